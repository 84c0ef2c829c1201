/*
 * Builds the main window's controls and keeps them in step with the Model, which holds the
 * running, paused and recording state. User input goes to the Model, and its signals come back to
 * slots here, many of which end in update_state, where the widgets are set from the Model afresh.
 * Start-up is staged: the constructor wires everything up, late_init starts the device monitor and
 * the draw timer from the event loop, and the enumeration report then sets the stored source. The
 * draw timer carries spectra and glowmap to the graph, while the statistics timer, started on
 * calibration, refreshes the figures and the frame rate.
 */
#include "ui/main_window.h"

#include "app/config.h"
#include "core/device_profile.h"
#include "dsp/spec_task.h"
#include "engine/model.h"
#include "monitor/monitor_task.h"
#include "monitor/source_list.h"
#include "sources/replay_file.h"
#include "ui/control_column.h"
#include "ui/custom_standard_item.h"
#include "ui/flag_button.h"
#include "ui/frequency_field.h"
#include "ui/graph_widget.h"
#include "ui/key_filter.h"
#include "ui/measure_actions.h"
#include "ui/pre_roll_menu.h"
#include "ui/marker_table.h"
#include "ui/parameter_panel.h"
#include "ui/receiver_controls.h"
#include "ui/ruler_widget.h"
#include "ui/sigmf_export_action.h"
#include "ui/statistics_reader.h"
#include "ui/waterfall_pane.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QDateTime>
#include <QDebug>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QSplitter>
#include <QStandardItemModel>
#include <QThread>
#include <QVBoxLayout>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <exception>
#include <new>

namespace {

using SourceItem = CustomStandardItem<Model::SourcePair>;
using SelectorItem = CustomStandardItem<QString>;
using RateItem = CustomStandardItem<double>;

// The item behind a chooser row, or null for row -1 (Qt's "nothing selected"), a row past the end,
// a model of another kind or an item of another type. The callers' single null check covers all of
// these.
template <typename Item>
Item* item_at(QComboBox* box, int row)
{
    auto* items = qobject_cast<QStandardItemModel*>(box->model());
    if (!items || row < 0)
        return nullptr;
    return dynamic_cast<Item*>(items->item(row, 0));
}

// Puts a new item model on a chooser and selects `row` without reporting it. The
// chooser's own signal may be what led here (a choice the Model answered), so the
// old model is deleted later, never under the combo box's feet.
void replace_model(QComboBox* box, QStandardItemModel* items, int row)
{
    QAbstractItemModel* old = box->model();
    // Asked before setModel, because QComboBox deletes its previous model there if it is that
    // model's parent; `old` may then no longer be touched. A model parented to the window is not
    // deleted by the box and has to be disposed of here.
    const bool deleted_by_box = old && old->parent() == box;  // the combo box's own first model
    {
        // setModel selects a row by itself when the new model has any. Without the blocker that
        // row and the one set next would both reach the chooser's slot as if the user had picked
        // them, and go back to the Model as requests.
        const QSignalBlocker blocker(box);
        box->setModel(items);
        box->setCurrentIndex(row);
    }
    if (old && !deleted_by_box)
        old->deleteLater();
}

// By their freedesktop names, which Qt 6.7's QIcon::ThemeIcon values stand for too.
QIcon theme_icon(bool start)
{
    return QIcon::fromTheme(start ? QStringLiteral("media-playback-start") : QStringLiteral("media-playback-pause"));
}

const QString toggle_style = QStringLiteral("QPushButton:checked {   background-color: #3e8e41;}");

std::int64_t now_ns()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// Draw timer period; a broken draw_fps must not stop the display or spin the GUI thread.
int draw_interval_ms(float draw_fps)
{
    const float quotient = 1000.0f / draw_fps;
    // Written as a negated comparison so that NaN is caught along with zero and negative rates.
    // The finite check catches a positive rate so small that the quotient overflows to infinity.
    if (!(draw_fps > 0.0f) || !std::isfinite(quotient)) {
        qWarning() << "invalid draw_fps" << draw_fps << "using" << 30;
        return int(round_half_away(1000.0f / 30.0f));
    }
    // 60 frames per second give 16.67, hence 17 ms. A rate of 5000 gives 0.2, which rounds to 0
    // and is raised to 1, as a zero period would fire without pause; 0.5 gives 2000, cut to 1000.
    return int(std::clamp<long long>(round_half_away(quotient), 1, 1000));
}

}  // namespace

// Widgets come before the connections that use them, and update_state runs near the end because it
// dereferences the actions, choosers and buttons made on the way. Neither timer is started here:
// late_init starts the draw timer and model_calibrated the statistics timer.
MainWindow::MainWindow(Model* model) : model(model), draw_timer(this), stat_timer(this)
{
    Config& cfg = config();
    // Members with the window as parent (they leave the child list when destroyed), so tests can find them.
    draw_timer.setObjectName(QStringLiteral("draw_timer"));
    // Qt's default coarse timers may be off by about 5 percent of the interval, which would make
    // the frame spacing uneven.
    draw_timer.setTimerType(Qt::PreciseTimer);
    stat_timer.setObjectName(QStringLiteral("stat_timer"));

    // 1. Actions.
    exit_action = new QAction(QStringLiteral("E&xit"), this);
    connect(exit_action, &QAction::triggered, qApp, &QCoreApplication::quit);
    active_action = new QAction(QStringLiteral("&Active"), this);
    active_action->setCheckable(true);
    // KeyFilter accepts F4 at the shortcut check and swallows the press that follows, so one
    // keystroke does not trigger the action both through this shortcut and through key_pressed
    // below. The same goes for I.
    active_action->setShortcut(QKeySequence(Qt::Key_F4));
    // triggered, unlike toggled, is not emitted by setChecked, so update_state can refresh the
    // check mark without starting or stopping the Model.
    connect(active_action, &QAction::triggered, this, &MainWindow::toggle_active);
    auto_start_action = new QAction(QStringLiteral("Auto &Start"), this);
    auto_start_action->setCheckable(true);
    spectrum_action = new QAction(QStringLiteral("&Spectrum"), this);
    spectrum_action->setCheckable(true);
    hold_max_action = new QAction(QStringLiteral("Hold &Max"), this);
    hold_max_action->setCheckable(true);
    glowmap_action = new QAction(QStringLiteral("&Glowmap"), this);
    glowmap_action->setCheckable(true);
    info_action = new QAction(QStringLiteral("&Information"), this);
    info_action->setCheckable(true);
    info_action->setShortcut(QKeySequence(Qt::Key_I));
    for (auto [action, name] : {std::pair{exit_action, "exit_action"}, {active_action, "active_action"},
                                {auto_start_action, "auto_start_action"}, {spectrum_action, "spectrum_action"},
                                {hold_max_action, "hold_max_action"}, {glowmap_action, "glowmap_action"},
                                {info_action, "info_action"}})
        action->setObjectName(QString::fromLatin1(name));

    // 2. The application-wide keys come from the Model's key filter (R records there), whatever has the focus.
    connect(&model->key_filter(), &KeyFilter::key_pressed, this, [this](Qt::Key key, bool auto_repeat) {
        // A held key reports its press again and again; acting on the repeats would flip the run
        // or the information display for as long as the key is down.
        if (auto_repeat)
            return;
        if (key == Qt::Key_Escape)
            exit_action->trigger();
        else if (key == Qt::Key_I)
            info_action->trigger();
        else if (key == Qt::Key_F4 && active_action->isEnabled())
            active_action->trigger();
    });

    // 3. Menus.
    auto* menu_bar = new QMenuBar(this);
    setMenuBar(menu_bar);
    QMenu* file_menu = menu_bar->addMenu(QStringLiteral("&File"));
    file_menu->addAction(active_action);
    file_menu->addAction(auto_start_action);
    file_menu->addAction((new SigmfExportAction(this, config().record_dir))->action());
    file_menu->addSeparator();
    file_menu->addAction(exit_action);
    QMenu* view_menu = menu_bar->addMenu(QStringLiteral("&View"));
    view_menu->addAction(spectrum_action);
    view_menu->addAction(hold_max_action);
    view_menu->addAction(glowmap_action);
    view_menu->addAction(info_action);

    // 4. Source chooser; nothing is selected until the Model reports its source.
    source_box = new QComboBox(this);
    source_box->setObjectName(QStringLiteral("source_box"));
    {
        auto* items = new QStandardItemModel(source_box);
        for (const Model::SourcePair& pair : model->sources())
            items->appendRow(new SourceItem(display_text(pair.first, pair.second), pair));
        const QSignalBlocker blocker(source_box);
        source_box->setModel(items);
        // A filled model makes the box select its first row, which would show a source the Model
        // has not reported; -1 takes that selection back. The slot is connected only afterwards,
        // so none of this becomes a request.
        source_box->setCurrentIndex(-1);
    }
    // Meant for the user's choice alone: source_changed moves the row under a signal blocker, so a
    // source reported by the Model is not requested from it a second time.
    connect(source_box, &QComboBox::currentIndexChanged, this, [this](int index) {
        if (const SourceItem* item = item_at<SourceItem>(source_box, index))
            this->model->set_source(item->value.first, item->value.second, false);
    });
    // Copied before any restyling. restyle_control derives its colours from this copy and not from
    // the control's present ones, so repeated calls do not make a control lighter or darker each
    // time.
    base_palette = source_box->palette();

    // 5. Device and sample-rate choosers, file button (Tab order; hidden ones are passed), centre.
    selector_box = new QComboBox(this);
    selector_box->setObjectName(QStringLiteral("selector_box"));
    connect(selector_box, &QComboBox::currentIndexChanged, this, [this](int index) {
        if (const SelectorItem* item = item_at<SelectorItem>(selector_box, index))
            this->model->set_selector(item->value);
    });
    sample_rate_box = new QComboBox(this);
    sample_rate_box->setObjectName(QStringLiteral("sample_rate_box"));
    connect(sample_rate_box, &QComboBox::currentIndexChanged, this, [this](int index) {
        if (const RateItem* item = item_at<RateItem>(sample_rate_box, index))
            this->model->set_sample_rate(item->value);
    });
    file_button = new QPushButton(QStringLiteral("&Select File"), this);
    file_button->setObjectName(QStringLiteral("file_button"));
    connect(file_button, &QPushButton::clicked, this, &MainWindow::select_filename);
    auto* frequency_field = new FrequencyField(this, model);

    // 6. The source group shows either the device chooser or the file button.
    auto* source_group = new QWidget(this);
    auto* source_layout = new QVBoxLayout(source_group);
    source_layout->setContentsMargins(0, 0, 0, 0);
    source_layout->addWidget(source_box);
    source_layout->addWidget(selector_box);
    source_layout->addWidget(file_button);
    source_layout->addWidget(frequency_field);
    source_layout->addWidget(sample_rate_box);

    // 7. Buttons.
    flag_button = new FlagButton(this);
    flag_button->setObjectName(QStringLiteral("flag_button"));
    pause_button = new QPushButton(QStringLiteral("Pause"), this);
    pause_button->setObjectName(QStringLiteral("pause_button"));
    pause_button->setFixedHeight(40);
    pause_button->setStyleSheet(toggle_style);
    pause_button->setCheckable(true);
    pause_button->setIcon(theme_icon(false));
    record_button = new QPushButton(QStringLiteral("Record"), this);
    record_button->setObjectName(QStringLiteral("record_button"));
    record_button->setFixedHeight(40);
    record_button->setStyleSheet(toggle_style);
    record_button->setCheckable(true);
    record_button->setIcon(QIcon::fromTheme(QStringLiteral("media-record")));

    // 8. Gains and glowmap parameters; they write into the settings of the device in effect.
    auto* receiver_controls = new ReceiverControls(this, model);
    connect(receiver_controls, &ReceiverControls::message, this, &MainWindow::show_status_message);
    parameter_panel = new ParameterPanel(this, model);

    // 9. Layout.
    auto* central = new QWidget(this);
    setCentralWidget(central);
    auto* central_layout = new QHBoxLayout(central);
    central_layout->setContentsMargins(0, 0, 0, 0);
    auto* column = new ControlColumn(central, 190);
    left_panel = column->panel();
    display_panel = new QWidget(central);
    central_layout->addWidget(column);
    central_layout->addWidget(display_panel);

    QVBoxLayout* left_layout = column->rows();
    auto* device_label = new QLabel(QStringLiteral("Device"), left_panel);
    device_label->setAlignment(Qt::AlignCenter);
    // The order of this list is the order down the column.
    for (QWidget* control : std::initializer_list<QWidget*>{flag_button, device_label, source_group, pause_button,
                                                            record_button, receiver_controls, parameter_panel})
        left_layout->addWidget(control);
    left_layout->addStretch();

    auto* display_layout = new QVBoxLayout(display_panel);
    display_layout->setSpacing(0);
    display_layout->setContentsMargins(0, 0, 4, 0);
    graph = new GraphWidget(this, model);
    graph->setObjectName(QStringLiteral("graph"));
    // The column's last item is the stretch added above, so count() - 1 puts the table just before
    // it. The table is added this late because the graph supplying its markers has to exist first.
    left_layout->insertWidget(left_layout->count() - 1, new MarkerTable(left_panel, graph->markers()));
    ruler = new RulerWidget(this, model);
    ruler->setObjectName(QStringLiteral("ruler"));
    waterfall_pane = new WaterfallPane(display_panel, model, graph, view_menu);
    display_layout->addWidget(waterfall_pane->splitter(), 1);
    display_layout->addWidget(ruler);

    // Assigned ahead of the Model connections below, since slots behind them use status_bar
    // without checking it for null.
    setStatusBar(status_bar = new StatusBar(this));
    new MeasureActions(this, model, graph, status_bar, {file_menu, exit_action, view_menu});
    new PreRollMenu(file_menu, exit_action);

    // 10. Connections.
    connect(flag_button, &QPushButton::clicked, this, &MainWindow::toggle_active);
    connect(pause_button, &QPushButton::clicked, this, &MainWindow::pause_button_clicked);
    connect(frequency_field, &FrequencyField::message, this, &MainWindow::show_status_message);
    // Recording can fail to open its file; that must end as a message, not escape the event loop.
    connect(record_button, &QPushButton::pressed, this, [this] {
        try {
            this->model->start_recording();
        } catch (const std::exception& e) {
            qCritical() << "ERROR" << QThread::currentThread() << QString::fromUtf8(e.what());
            model_error(QString::fromUtf8(e.what()));
        }
    });
    // The button records while it is held: pressed starts, released stops. Qt emits clicked after
    // released, so the update_state connected to clicked runs once the stop has been requested.
    connect(record_button, &QPushButton::released, model, &Model::stop_recording);
    // The click toggles the button's own checked state; put it back to what the Model says.
    connect(record_button, &QPushButton::clicked, this, &MainWindow::update_state);
    connect(model, &Model::started, this, &MainWindow::model_started);
    connect(model, &Model::stopped, this, &MainWindow::model_stopped);
    connect(model, &Model::calibrated, this, &MainWindow::model_calibrated);
    connect(model, &Model::pause_started, this, &MainWindow::update_state);
    connect(model, &Model::pause_stopped, this, &MainWindow::update_state);
    connect(model, &Model::record_started, this, &MainWindow::model_record_started);
    connect(model, &Model::record_stopped, this, &MainWindow::model_record_stopped);
    // Queued, so that model_error, which stops the Model, runs from the event loop and not in the
    // middle of the Model code that emitted the error.
    connect(model, &Model::error, this, &MainWindow::model_error, Qt::QueuedConnection);
    // A recording that cannot be written is reported; acquisition goes on.
    connect(model, &Model::record_error, this, [this](const QString& text) {
        show_status_message(text.toHtmlEscaped(), StatusMessage::Error);
        update_state();
    });
    connect(&draw_timer, &QTimer::timeout, this, &MainWindow::draw_timer_timeout);
    connect(&stat_timer, &QTimer::timeout, this, &MainWindow::stat_timer_timeout);
    connect(model, &Model::device_attached, this, &MainWindow::model_device_attached);
    connect(model, &Model::device_detached, this, &MainWindow::model_device_detached);
    connect(&model->device_resume(), &DeviceResume::report, this, &MainWindow::show_status_message, Qt::QueuedConnection);
    connect(model, &Model::source_changed, this, &MainWindow::source_changed);
    connect(model, &Model::selector_changed, this, &MainWindow::selector_changed);
    connect(model, &Model::filename_changed, this, &MainWindow::filename_changed);
    connect(model, &Model::sample_rate_changed, this, &MainWindow::sample_rate_changed);

    connect(auto_start_action, &QAction::triggered, this, [] {
        config().auto_start = !config().auto_start;
        emit config().changed();
    });
    // Each display toggle flips its setting and clears what the graph no longer shows.
    const auto toggle = [this](QAction* action, bool& flag, void (GraphWidget::*clear)()) {
        // The slot keeps a reference to the setting, so toggle may only be given flags that
        // outlive the connection; those below are fields of the configuration. The clearing runs
        // in both directions, so a layer switched on again also starts empty and fills from the
        // next frames.
        connect(action, &QAction::triggered, this, [this, &flag, clear] {
            flag = !flag;
            emit config().changed();
            if (clear)
                (graph->*clear)();
            graph->set_dirty();
        });
    };
    toggle(spectrum_action, cfg.draw_spectrum, &GraphWidget::clear_spectrum);
    toggle(hold_max_action, cfg.draw_hold_max, &GraphWidget::clear_hold_max);
    toggle(glowmap_action, cfg.draw_glowmap, &GraphWidget::clear_glow_image);
    toggle(info_action, cfg.draw_stats, nullptr);

    // The stored normal geometry, so that a window shown maximized returns to it.
    setGeometry(cfg.geometry);
    update_state();

    // 11. The rest of start-up runs inside the event loop.
    QTimer::singleShot(0, this, &MainWindow::late_init);
}

MainWindow::~MainWindow() = default;

// Takes a rate in Hz: 2048000 reads "2.0 МГц". Rates less than 0.1 MHz apart can therefore share a
// label, which is why the chooser's items carry the exact rate as their value and the text is not
// parsed back.
QString MainWindow::sample_rate_text(double rate)
{
    return QString::asprintf("%.1f МГц", rate * 1e-6);
}

QString MainWindow::selector_text(DataSource source, const QString& selector)
{
    return SourceList::selector_text(source, selector);
}

// Reads isEnabled(), so it has to be called after setEnabled, and again after each change of it.
// setColor without a colour group writes the active, inactive and disabled groups alike, which
// leaves the shade chosen here as the one in force.
void MainWindow::restyle_control(QWidget* control)
{
    QPalette palette = control->palette();
    QColor button = base_palette.color(QPalette::Current, QPalette::Button);
    QColor text = base_palette.color(QPalette::Current, QPalette::ButtonText);
    if (!control->isEnabled()) {
        // lighter(120) multiplies the brightness by 1.2 and darker(150) divides it by 1.5: a text
        // brightness of 150 becomes 100.
        button = button.lighter(120);
        text = text.darker(150);
    }
    palette.setColor(QPalette::Button, button);
    palette.setColor(QPalette::ButtonText, text);
    control->setAutoFillBackground(true);
    control->setPalette(palette);
}

// Reads the Model and the configuration and changes neither, so slots may call it freely, even
// twice for one event. setChecked emits neither triggered nor clicked, so nothing is started or
// stopped from here.
void MainWindow::update_state()
{
    const Config& cfg = config();
    const bool running = model->running();
    const bool paused = model->paused();
    const bool recording = model->recording();
    const bool is_device = model->source() != DataSource::File;
    // A device source can start once a device is selected, a file source once the Model holds the
    // file's header.
    const bool can_start = is_device ? model->selector().has_value() : model->header().has_value();

    active_action->setEnabled(can_start);
    active_action->setChecked(running);

    auto_start_action->setChecked(cfg.auto_start);
    spectrum_action->setChecked(cfg.draw_spectrum);
    glowmap_action->setChecked(cfg.draw_glowmap);
    hold_max_action->setChecked(cfg.draw_hold_max);
    info_action->setChecked(cfg.draw_stats);

    // Source, device and file are locked for the length of a run; changing them takes a stop
    // first.
    for (QWidget* control : std::initializer_list<QWidget*>{source_box, selector_box, file_button}) {
        control->setEnabled(!running);
        restyle_control(control);
    }
    // A replay brings its sample rate in the file header, so the rate can be chosen only for a
    // device, and only while it is stopped.
    sample_rate_box->setEnabled(!running && is_device);
    restyle_control(sample_rate_box);

    flag_button->setEnabled(can_start);
    flag_button->setChecked(running);

    pause_button->setEnabled(running);
    pause_button->setChecked(paused);
    // Icon and text name what the next click does: a paused run shows the start icon and "Resume",
    // while the check mark shows the present state.
    pause_button->setIcon(theme_icon(paused));
    pause_button->setText(paused ? QStringLiteral("Resume") : QStringLiteral("Pause"));
    restyle_control(pause_button);

    // Recording needs live data: a paused run gives none, and a file being replayed is not
    // recorded again.
    record_button->setEnabled(running && !paused && is_device);
    record_button->setChecked(recording);
    restyle_control(record_button);
}

void MainWindow::late_init()
{
    qDebug() << "initialized";
    model->set_window(this);
    // Connected before the monitor exists so its first report cannot be missed.
    connect(model, &Model::enumerated, this, &MainWindow::first_enumeration, Qt::UniqueConnection);
    model->start_monitor(std::chrono::milliseconds(200));
    source_box->setFocus(Qt::OtherFocusReason);
    // draw_fps becomes a period here, once. From now on the timer ticks whether or not the Model
    // runs, and draw_frame decides at each tick what there is to do.
    draw_timer.start(draw_interval_ms(config().draw_fps));
}

void MainWindow::first_enumeration()
{
    const Config& cfg = config();
    // Has to precede the auto start, which starts whatever source the Model holds at that moment.
    model->set_source(cfg.source, cfg.transp, true);
    if (cfg.auto_start)
        toggle_active();
}

// Shared by the flag button, the menu action with its key, and the auto start. It asks the Model
// and not the control that was used, because Qt has already flipped that control's check mark.
void MainWindow::toggle_active()
{
    if (model->running())
        model->stop();
    else
        start_model();
}

// A start that throws ends as a status message: model_error shows the text and stops the Model.
// This is called from slots, and an exception must not pass from there into Qt's event loop.
void MainWindow::start_model()
{
    try {
        model->start(QSize(config().width, config().height));
    } catch (const std::exception& e) {
        const QString text = QString::fromUtf8(e.what());
        qCritical() << "ERROR" << QThread::currentThread() << text;
        model_error(text);
    } catch (...) {
        qCritical() << "unknown exception";
        model_error(QStringLiteral("unknown exception"));
    }
    // Needed after a failure above all: the click has already checked the button or the menu
    // action, and this puts them back to what the Model says.
    update_state();
}

// Leaves the button's look alone: the Model answers with pause_started or pause_stopped, and both
// are connected to update_state.
void MainWindow::pause_button_clicked()
{
    if (!model->running())
        return;
    if (model->paused())
        model->resume();
    else
        model->pause();
}

void MainWindow::source_changed()
{
    const DataSource source = model->source();
    const DataTransp transp = model->transp();
    qDebug().noquote() << "source changed:" << display_text(source, transp);

    if (auto* items = qobject_cast<QStandardItemModel*>(source_box->model())) {
        for (int row = 0; row < items->rowCount(); ++row) {
            const SourceItem* item = item_at<SourceItem>(source_box, row);
            if (item && item->value == Model::SourcePair(source, transp)) {
                // Without the blocker the new row would be taken for a user's choice and passed to
                // set_source, right while the Model is reporting that source. If no row matches,
                // the chooser keeps the row it had.
                const QSignalBlocker blocker(source_box);
                source_box->setCurrentIndex(row);
                break;
            }
        }
    }

    const bool is_file = source == DataSource::File;
    selector_box->setVisible(!is_file);
    file_button->setVisible(is_file);

    parameter_panel->load();
    update_state();
}

void MainWindow::selector_changed(std::optional<QString> selector)
{
    const DataSource source = model->source();
    auto* items = new QStandardItemModel(this);
    // Row 0 is the fallback when no entry equals the reported selector. In an empty list it is no
    // valid row, and the chooser then shows nothing.
    int row = 0;
    const QList<QString>& selectors = model->selectors();
    for (int i = 0; i < selectors.size(); ++i) {
        items->appendRow(new SelectorItem(selector_text(source, selectors[i]), selectors[i]));
        if (selector && selectors[i] == *selector)
            row = i;
    }
    replace_model(selector_box, items, row);

    // Cleared before the search, so that a selector without a matching device, or a Model without
    // a monitor, leaves no earlier device's description standing.
    status_bar->clear_info();
    if (selector && model->monitor()) {
        for (const DeviceInfo& device : model->monitor()->devices_copy()) {
            if (device_kind(device) == source && device.serial == *selector) {
                // Product and manufacturer go into rich text, so they are escaped: a "<" in a name
                // would otherwise be read as markup. Passing both to one arg() call replaces them
                // in a single pass, so a "%2" inside the product name stays as it is.
                status_bar->set_info(QStringLiteral("Устройство: <b>%1</b>, производитель: <b>%2</b>")
                                         .arg(device.product.toHtmlEscaped(), device.manufacturer.toHtmlEscaped()));
                break;
            }
        }
    }
}

void MainWindow::sample_rate_changed(std::optional<Frequency> sample_rate)
{
    auto* items = new QStandardItemModel(this);
    int row = 0;
    const QList<double>& rates = model->sample_rates();
    for (int i = 0; i < rates.size(); ++i) {
        items->appendRow(new RateItem(sample_rate_text(rates[i]), rates[i]));
        if (sample_rate && rates[i] == *sample_rate)
            row = i;
    }
    // The row is set without a report, so rebuilding the list does not send a rate back to the
    // Model.
    replace_model(sample_rate_box, items, row);
}

// Shows the file on its button, where baseName keeps what precedes the first dot (scan.v2.iq reads
// scan), and its header's contents in the status bar. Without a header the information line stays
// empty.
void MainWindow::filename_changed(QString filename, std::optional<FileHeader> header)
{
    status_bar->clear_info();
    // A button reads '&' as a mnemonic marker: a file name's own '&' is doubled.
    file_button->setText(filename.isEmpty() ? QStringLiteral("Select File")
                                            : QFileInfo(filename).baseName().replace(QLatin1Char('&'), QStringLiteral("&&")));
    if (header) {
        const QString device = model->profile() ? model->profile()->name : QStringLiteral("?");
        // The band is shown as center minus and plus half the span: a center of 100 MHz with a
        // span of 20 MHz reads 90.0 - 110.0.
        const double center = header->center();
        const double span = header->span();
        status_bar->set_info(
            QStringLiteral("Файл записан: <b>%1</b>, <b>%2 сек</b>, <b>%3 Мбайт</b>, устройство: <b>%4</b> "
                           "<b>%5МГц</b>, полоса: <b>%6 - %7 МГц</b>")
                .arg(QDateTime::fromMSecsSinceEpoch(header->recorded_at()).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")))
                .arg(double(float(header->duration_ms()) * 0.001f), 0, 'f', 1)
                .arg(double(ReplayFile::stored_size(filename)) * 1e-6, 0, 'f', 0)
                .arg(device.toHtmlEscaped())
                .arg(double(header->sample_rate()) * 1e-6, 0, 'f', 1)
                .arg((center - span * 0.5) * 1e-6, 0, 'f', 1)
                .arg((center + span * 0.5) * 1e-6, 0, 'f', 1));
    }
    parameter_panel->load();
    graph->leave_range();
    update_state();
}

void MainWindow::select_filename()
{
    Config& cfg = config();
    QFileDialog dialog(nullptr, QStringLiteral("Select File"), cfg.initial_dir, QString());
    dialog.setFileMode(QFileDialog::ExistingFile);
    dialog.setViewMode(QFileDialog::Detail);
    dialog.setNameFilters(ReplayFile::name_filters());
    if (dialog.exec() != QDialog::Accepted)
        return;
    const QString dir = dialog.directory().path();
    // The directory is remembered only after an accepted dialog, and changed is emitted only when
    // it differs, so choosing another file in the same place does not announce a change.
    if (dir != cfg.initial_dir) {
        cfg.initial_dir = dir;
        emit cfg.changed();
    }
    const QStringList files = dialog.selectedFiles();
    if (!files.isEmpty())
        model->set_filename(files.first());
}

void MainWindow::model_started()
{
    qDebug() << "model started";
    parameter_panel->load();  // a replay reads its file's header again at start
    // Also moves the frame-rate baseline to the start of the run, so that the next measurement
    // does not reach back into the time before it.
    draw_stat(true);
    update_state();
}

void MainWindow::model_stopped()
{
    // Counterpart of the start in model_calibrated. The draw timer keeps running, and draw_frame
    // fetches no new spectra while the Model is stopped.
    stat_timer.stop();
    // Give every display buffer of the run back, so the next start may resize the pools.
    graph->clear_spectrum();
    graph->clear_hold_max();
    graph->clear_glow_image();
    graph->clear_statistics();
    update_state();
}

void MainWindow::model_calibrated()
{
    qDebug() << "model calibrated";
    // Read at each calibration, so a changed interval takes effect with the next one.
    std::chrono::milliseconds interval = config().stat_interval;
    if (interval.count() <= 0) {
        // A zero period would spin the GUI thread on statistics.
        qWarning() << "invalid stat_interval" << interval.count() << "using" << 1000;
        interval = std::chrono::milliseconds(1000);
    }
    stat_timer.start(interval);
    update_state();
}

// Reached through the queued error signal, and directly when a start or the opening of a recording
// throws. In each case the run ends, whereas a record_error from the Model is only shown and
// acquisition continues.
void MainWindow::model_error(QString text)
{
    qCritical() << "model error:" << text;
    // Error texts are plain (paths, device messages); the label renders rich text.
    show_status_message(text.toHtmlEscaped(), StatusMessage::Error);
    model->stop();
}

void MainWindow::model_device_attached(DeviceInfo device)
{
    update_state();
    show_status_message(QStringLiteral("Устройство подключено: <b>%1</b>, производитель: <b>%2</b>")
                            .arg(device.product.toHtmlEscaped(), device.manufacturer.toHtmlEscaped()),
                        StatusMessage::Info);
    // Plugging a device in starts a run only with auto start set, no run in progress and USB as
    // the transport in effect; otherwise it is just reported.
    if (config().auto_start && !model->running() && model->transp() == DataTransp::Usb)
        start_model();
}

// Reports and refreshes the controls; it does not itself stop a run.
void MainWindow::model_device_detached(DeviceInfo device)
{
    update_state();
    show_status_message(QStringLiteral("Устройство отключено: <b>%1</b>, производитель: <b>%2</b>")
                            .arg(device.product.toHtmlEscaped(), device.manufacturer.toHtmlEscaped()),
                        StatusMessage::Info);
}

void MainWindow::model_record_started()
{
    draw_stat(false);
    update_state();
}

void MainWindow::model_record_stopped(float duration, QString filename)
{
    // The file name is substituted last, so a percent sequence such as "%1" in a path is not taken
    // for a placeholder. Sizes are in units of 1,000,000 bytes.
    const QString message = QStringLiteral("Сохранено <b>%1</b> сек (<b>%2</b> МБайт) в файл %3")
                                .arg(double(duration), 0, 'f', 1)
                                .arg(double(QFileInfo(filename).size()) * 1e-6, 0, 'f', 1)
                                .arg(filename.toHtmlEscaped());
    qDebug() << message;
    show_status_message(message, StatusMessage::Info);
    draw_stat(false);
    update_state();
}

void MainWindow::show_status_message(QString message, StatusMessage status)
{
    status_bar->show_message(message, status);
}

void MainWindow::draw_timer_timeout()
{
    // Nothing may leave a slot (Qt would abort): a display that cannot get its
    // buffers ends the run with one message, like a failing worker.
    try {
        draw_frame();
    } catch (const std::bad_alloc&) {
        // bad_alloc derives from std::exception, so its handler has to stand first; after the
        // general one it would not be reached, and the user would see the library's terse text.
        qCritical() << "ERROR" << QThread::currentThread() << "out of memory for the display";
        model->fail(QStringLiteral("Недостаточно памяти для отображения: работа остановлена"));
    } catch (const std::exception& e) {
        qCritical() << "ERROR" << QThread::currentThread() << QString::fromUtf8(e.what());
        model->fail(QString::fromUtf8(e.what()));
    }
}

void MainWindow::draw_frame()
{
    waterfall_pane->draw_tick();
    // Stopped or paused, no new data is fetched, but the graph is still refreshed so that changes
    // made meanwhile can appear.
    if (!model->running() || model->paused()) {
        graph->refresh();
        return;
    }
    const Config& cfg = config();
    if (cfg.draw_spectrum || cfg.draw_hold_max) {
        if (SpecTask* spec = model->spec_task()) {
            // Three sets of buffers circulate (task slots, these spares, the graph's), so
            // neither this thread nor the spectrum thread allocates per frame.
            spec->take_outputs(spare_average, spare_hold_max);
            // An empty average means there is nothing to hand over at this tick, and the graph
            // keeps the spectra it has.
            if (!spare_average.empty()) {
                graph->set_spectra(std::move(spare_average), std::move(spare_hold_max));
                graph->set_dirty();
            }
        }
    }
    if (cfg.draw_glowmap)
        colour_glowmap();
    // While recording or replaying the figures are redrawn at each tick, not just at the
    // statistics interval. Passing false leaves the frame-rate measurement to the slower timer.
    if (model->recording() || model->replay())
        draw_stat(false);
    graph->refresh();
}

// A graph without an image, as after the glowmap was toggled, asks for colouring even if no new
// heat has come. The heat values are written straight into the graph's own cells, and an empty
// result leaves its image in place.
void MainWindow::colour_glowmap()
{
    // A map with no new heat is not coloured again; the graph keeps showing it.
    if (Vector<std::uint32_t> image =
            glowmap_colouring.colour(*model, !graph->has_glow_image(), &graph->heat_cells()))
        graph->set_glow_image(std::move(image));
}

void MainWindow::stat_timer_timeout()
{
    try {
        // A failure here is only logged and the tick goes on to draw what can be read, unlike one
        // in draw_timer_timeout, which ends the run.
        model->update_stats();
    } catch (const std::exception& e) {
        qCritical() << "ERROR" << QThread::currentThread() << QString::fromUtf8(e.what());
    }
    if (model->running())
        model->update_task_params();
    draw_stat(true);
}

// With update_fps the frame rate is measured since the last such call; without it that baseline
// stays put, so calls in between do not shorten the measured stretch. When there are no statistics
// the graph gets a default set and a flag saying so.
void MainWindow::draw_stat(bool update_fps)
{
    const std::optional<Statistics> stats = read_statistics(*model);
    if (update_fps) {
        const std::int64_t n = graph->paint_count();
        const std::int64_t old = std::exchange(graph->fps_count, n);
        const std::int64_t now = now_ns();
        const std::int64_t dt = now - graph->fps_time;
        graph->fps_time = now;
        // 30 paints in 500,000,000 ns give 30 × 1e9 / 5e8 = 60 frames per second.
        const float rate = float(n - old) * 1e9f / float(dt);
        // A clock set back or two measurements in the same nanosecond give no rate.
        graph->fps = std::isfinite(rate) && rate > 0.0f ? double(rate) : 0.0;
    }
    // A separate copy, because the waterfall pane adds its own figures before the set goes to the
    // graph.
    Statistics copy = stats.value_or(Statistics{});
    waterfall_pane->fill_statistics(copy, update_fps);
    graph->set_statistics(copy, stats.has_value());
    graph->set_dirty();
}

void MainWindow::closeEvent(QCloseEvent* event)
{
    // Stopped while the window's widgets still exist, since the stop leads to model_stopped, which
    // clears the graph's buffers.
    if (model->running())
        model->stop();
    Config& cfg = config();
    // normalGeometry is what a maximized window returns to, so closing while maximized does not
    // store the full-screen size as the normal one.
    if (normalGeometry() != cfg.geometry) {
        cfg.geometry = normalGeometry();
        emit cfg.changed();
    }
    if (isMaximized() != cfg.maximized) {
        cfg.maximized = isMaximized();
        emit cfg.changed();
    }
    event->accept();
}

// Runs at each show event, so an ordinary window shown again goes back to the stored geometry then
// too.
void MainWindow::showEvent(QShowEvent* event)
{
    QMainWindow::showEvent(event);
    // A maximized window keeps its stored normal geometry (set at construction) for later.
    if (!(windowState() & (Qt::WindowMaximized | Qt::WindowFullScreen)))
        setGeometry(config().geometry);
}
