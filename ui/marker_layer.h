#pragma once
// The markers on the spectrum display: a MarkerSet on the trace in view
// (hold-max when it is shown, else the average), drawn over each frame, and
// what the mouse and the keys do with them.
//
// Each marker is a small triangle standing on the trace at its frequency
// (filled: the selected one; hollow: the others), its number over it, under
// a label with its number, frequency and level; markers 2 … 4 add their difference to marker 1
// (Δ frequency, Δ level) on a second line. A label that would cover another
// goes above it; one that would leave the plot at the top goes under its
// triangle. Without a trace the markers keep their frequencies but are not drawn.
//
// Mouse (the graph widget passes its events on before its own handling):
// a double-click in the plot places a marker on the highest bin within
// ±pick_reach pixels; a press on a marker's triangle or label selects it and a
// drag moves it along the trace (bin by bin, at the trace's level there),
// without panning. Keys (through the Model's KeyFilter): P peak search, N next
// peak, Delete removes the selected marker. A retune keeps the markers whose
// frequency is still in the band.
//
// GUI thread only; owned by the GraphWidget, painted on both passes of its
// foreground (see LayerPass).

#include "ui/layer_pass.h"
#include "ui/marker_set.h"

#include <QColor>
#include <QFont>
#include <QHash>
#include <QImage>
#include <QObject>
#include <QPen>
#include <QPointF>
#include <QRectF>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>
#include <vector>

class Model;

class MarkerLayer : public QObject
{
    Q_OBJECT

public:
    static constexpr double pick_reach = 10;  // pixels either side of a double-click

    // `trace`: the levels of the trace in view, or null when none is shown.
    using TraceSource = std::function<const std::vector<float>*()>;

    MarkerLayer(QObject* parent, Model* model, TraceSource trace, const QColor& background);

    const MarkerSet& set() const { return set_; }
    // The trace in view with the band's frequencies (levels null without one).
    MarkerTrace trace() const;
    std::vector<MarkerSet::Reading> readings() const { return set_.readings(trace()); }

    void paint(const LayerPass& pass) const;
    // Selects marker `number` (a click on its row in the table).
    void select(int number);

    // Mouse events in widget coordinates; each returns whether the markers took it.
    bool press(QPointF pos, const PlotGeometry& geometry);
    bool move(QPointF pos, const PlotGeometry& geometry);
    bool release();
    bool double_click(QPointF pos, const PlotGeometry& geometry);
    bool dragging() const { return bool(dragged); }

    // The marker whose triangle or label is at `pos`, the one drawn on top first; 0 if none.
    int marker_at(QPointF pos, const PlotGeometry& geometry) const;

    // The label's text: "1  2402.695 МГц  -30.2 дБ", and "Δ +3.555 МГц  -13.8 дБ" for 2 … 4.
    static QString label_text(const MarkerSet::Reading& reading);
    // Texts of the parts, as the table shows them too: "2402.695", "-30.2", "+3.555", "-13.8"; "—" for none.
    static QString mhz_text(double freq);
    static QString level_text(std::optional<float> level);
    static QString delta_mhz_text(std::optional<double> delta);
    static QString delta_level_text(std::optional<float> delta);

    // Keeps the markers whose frequency the band still holds.
    void band_changed();
    // P, N and Delete.
    void key_pressed(Qt::Key key, bool auto_repeat);

signals:
    // Markers placed, moved, selected or removed: the display redraws, the table lists them anew.
    void changed();

private:
    struct Placed
    {
        MarkerSet::Reading reading;
        QPointF tip;  // where the triangle stands on the trace
        QRectF glyph;
        QRectF number;
        QRectF label;
        QStringList lines;
    };
    // Where each marker is drawn, in drawing order (the selected one last); labels give
    // way to those of the layers drawn before them (the statistics overlay).
    std::vector<Placed> layout(const PlotGeometry& geometry) const;
    mutable std::vector<QRectF> avoid_;  // those layers' labels in the last frame laid out
    void log_marker(int number) const;

    mutable std::vector<Placed> placed_;  // laid out by the measuring pass for the drawing pass
    mutable bool measured = false;
    // The labels and glyphs as drawn, by text and sub-pixel position: a marker's label changes
    // only when its level does, and blitting it is several times cheaper than drawing text.
    static constexpr int cached_images = 64;
    mutable QHash<QString, QImage> images_;
    const QImage& image(const QString& key, const QRect& pixels, const std::function<void(QPainter&)>& draw) const;
    Model* model;
    TraceSource trace_source;
    MarkerSet set_;
    std::optional<int> dragged;

    QFont font;
    QFont number_font;
    double ascent = 0;
    double line_spacing = 0;
    QPen pen;
    QPen outline;
    QColor fill;
    QColor backing;
};
