#pragma once
// The program's only window: menus, the control column, the display (graph and
// waterfall, a WaterfallPane) with its ruler and the status bar. It keeps every control in step with the Model
// (update_state), hands the user's choices to the Model, pulls the newest
// spectra and glowmap on the draw timer and shows the Model's reports as
// temporary status messages (StatusBar); the glowmap parameter boxes are a
// ParameterPanel, the list of markers under them a MarkerTable. GUI thread only; the Model's `error` signal, which workers
// emit, arrives queued.

#include "core/file_header.h"
#include "core/types.h"
#include "ui/glowmap_colouring.h"
#include "ui/status_bar.h"

#include <QMainWindow>
#include <QPalette>
#include <QTimer>

#include <vector>

#include <optional>

class FlagButton;
class GraphWidget;
class Model;
class ParameterPanel;
class QAction;
class QComboBox;
class QPushButton;
class RulerWidget;
class WaterfallPane;

class MainWindow : public QMainWindow
{
    Q_OBJECT

public:
    explicit MainWindow(Model* model);
    ~MainWindow() override;

    // How long a temporary status message stays on show.
    static constexpr int message_lifetime_ms = StatusBar::message_lifetime_ms;

    // Text of a sample rate in the chooser: "20.0 МГц".
    static QString sample_rate_text(double rate);
    // Text of a device selector in the chooser: HackRF serials lose their zero padding.
    static QString selector_text(DataSource source, const QString& selector);

    void start_model();

public slots:
    void late_init();
    void update_state();
    void source_changed();
    void selector_changed(std::optional<QString> selector);
    void filename_changed(QString filename, std::optional<FileHeader> header);
    void sample_rate_changed(std::optional<Frequency> sample_rate);
    void select_filename();
    void model_started();
    void model_stopped();
    void model_calibrated();
    void model_error(QString text);
    void model_device_attached(DeviceInfo device);
    void model_device_detached(DeviceInfo device);
    void model_record_started();
    void model_record_stopped(float duration, QString filename);
    void pause_button_clicked();
    void draw_timer_timeout();
    void stat_timer_timeout();
    void draw_stat(bool update_fps);
    void show_status_message(QString message, StatusMessage status);
    void toggle_active();

protected:
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void restyle_control(QWidget* control);
    // One draw tick: spectra and glowmap to the graph (may throw std::bad_alloc).
    void draw_frame();
    void colour_glowmap();
    void first_enumeration();

    Model* model;
    QTimer draw_timer;
    QTimer stat_timer;
    QAction* exit_action = nullptr;
    QAction* active_action = nullptr;
    QAction* auto_start_action = nullptr;
    QAction* spectrum_action = nullptr;
    QAction* hold_max_action = nullptr;
    QAction* glowmap_action = nullptr;
    QAction* info_action = nullptr;
    StatusBar* status_bar = nullptr;
    QWidget* left_panel = nullptr;
    QWidget* display_panel = nullptr;
    QComboBox* source_box = nullptr;
    QComboBox* selector_box = nullptr;
    QComboBox* sample_rate_box = nullptr;
    QPushButton* file_button = nullptr;
    FlagButton* flag_button = nullptr;
    QPushButton* pause_button = nullptr;
    QPushButton* record_button = nullptr;
    ParameterPanel* parameter_panel = nullptr;
    GraphWidget* graph = nullptr;
    RulerWidget* ruler = nullptr;
    WaterfallPane* waterfall_pane = nullptr;
    QPalette base_palette;
    GlowmapColouring glowmap_colouring;
    // Spectrum storage passed between the spectrum task's output slots and the graph.
    std::vector<float> spare_average;
    std::vector<float> spare_hold_max;
};
