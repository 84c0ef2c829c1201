#pragma once
// The frequency ruler under the display: the selected device's whole tunable
// range in GHz, the received band, retune by click or drag. GUI thread only;
// it reads the Model and changes the band only through Model::tune.

#include <QColor>
#include <QFont>
#include <QPen>
#include <QRectF>
#include <QString>
#include <QSizeF>
#include <QWidget>

#include <memory>
#include <utility>
#include <vector>

class Model;

class RulerWidget : public QWidget
{
    Q_OBJECT

public:
    RulerWidget(QWidget* parent, Model* model);
    ~RulerWidget() override;

public slots:
    void recalc();

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    struct Drag
    {
        int press_x;
        double center;
    };
    struct Label
    {
        double x;
        double width;  // advance of the text
        bool ghz;      // whole GHz, in the bold font
        QString text;
    };

    // Labels at the multiples of the smallest step (a multiple of the tick
    // step) at which no two of them come closer than a gap; those the widget's
    // edges would cut are left out.
    void place_labels(double tick_step, double right);

    Model* model;
    QColor base_color;
    QPen label_pen;
    QPen ghz_pen;
    QFont label_font;
    QFont ghz_font;
    QSizeF label_size;
    QPen tick_pen;
    QRectF area;
    QRectF center_rect;
    QRectF band_rect;
    QColor center_color;
    QColor band_color;
    double scale = 1;
    double left_freq = 0;
    double x0 = 0;
    std::vector<std::pair<double, double>> ticks;
    std::vector<Label> labels;
    std::unique_ptr<Drag> drag;
};
