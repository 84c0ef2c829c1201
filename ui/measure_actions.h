#pragma once
// The display's measuring entries of the window's menus: View → "Autoscale"
// (key A) sets the level range of the device in use from the traces on show
// (see autoscale.h); File → "Save image…" (Ctrl+S) writes the frame that went
// to the screen as PNG; File → "Export spectrum…" writes the held spectra as
// CSV (see frame_export.h). The file dialogs propose a name with the date, time
// and centre frequency in the record directory. Every outcome is a status
// message. The keys come from the Model's key filter like W for the waterfall.
//
// The spectra are those the graph holds. The averaged spectrum arrives while
// either trace is on, so it counts even while its own trace is hidden; the
// hold-max only while its trace is on. With both traces off nothing is on show.
//
// GUI thread only.

#include <QObject>
#include <QString>

#include <functional>

class GraphWidget;
class Model;
class QAction;
class QMenu;
class QWidget;
class StatusBar;

class MeasureActions : public QObject
{
    Q_OBJECT

public:
    // Asks for the file to write (caption, proposed path, name filter); empty: cancelled.
    using NameChooser = std::function<QString(const QString& caption, const QString& proposed, const QString& filter)>;

    struct Menus
    {
        QMenu* file = nullptr;
        QAction* file_before = nullptr;  // the file entries go before it
        QMenu* view = nullptr;
    };

    MeasureActions(QWidget* window, Model* model, GraphWidget* graph, StatusBar* status_bar, Menus menus);

    QAction* autoscale_action() const { return autoscale_action_; }
    QAction* save_image_action() const { return save_image_action_; }
    QAction* export_action() const { return export_action_; }
    // Tests answer in place of the dialog.
    void set_name_chooser(NameChooser chooser) { chooser_ = std::move(chooser); }

    // Where the dialogs start: the record directory, a name ending in `suffix`.
    QString proposed_path(const QString& suffix) const;

    // What the entries do. The files hold what was on show when asked, not when the dialog closed.
    void autoscale();
    void save_image();
    void export_spectrum();

private:
    QString choose(const QString& caption, const QString& suffix, const QString& filter);
    void report(const QString& message, bool error);

    QWidget* window;
    Model* model;
    GraphWidget* graph;
    StatusBar* status_bar;
    NameChooser chooser_;
    QAction* autoscale_action_;
    QAction* save_image_action_;
    QAction* export_action_;
};
