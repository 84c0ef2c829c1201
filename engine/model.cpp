#include "engine/model.h"

#include "app/config.h"
#include "core/device_profile.h"
#include "core/exception.h"
#include "dsp/heat_task.h"
#include "dsp/spec_task.h"
#include "engine/glowmap_size.h"
#include "engine/worker_pool.h"
#include "engine/worker_thread.h"
#include "monitor/monitor_task.h"
#include "monitor/source_list.h"
#include "sources/device_task_factory.h"
#include "sources/play_task.h"
#include "sources/replay_file.h"
#include "sources/sdr_config.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDebug>
#include <QFile>
#include <QFileInfo>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <new>
#include <stdexcept>
#include <typeinfo>

namespace {
// A request that does not apply now is logged and ignored.
bool applies(bool condition, const char* why)
{
    if (!condition)
        qWarning() << why;
    return condition;
}
}

Model::Model()
    : source_(config().source), transp_(config().transp), filename_(config().file_path()),
      profile_(DeviceProfile::for_source(config().source)), block_pool_(DeviceProfile::hackrf.block_size),
      frame_pool_(config().fft_size), scratch_pool_(0), image_pool_(0)
{
    sources_ = {{DataSource::HackRF, DataTransp::Usb}, {DataSource::Pluto, DataTransp::Usb},
                {DataSource::Pluto, DataTransp::Ip},   {DataSource::RtlSdr, DataTransp::Usb},
                {DataSource::RtlSdr, DataTransp::Ip},  {DataSource::Soapy, DataTransp::Usb},
                {DataSource::File, DataTransp::File}};

    color_map_.load_setting(config().cmap);
    qDebug() << "color map:" << color_map_.size();
    if (color_map_.size() == 0)
        throw Exception(QStringLiteral("Colour map \"%1\" holds no valid colour").arg(config().cmap));

    connect(&key_filter_, &KeyFilter::key_pressed, this,
            [this](Qt::Key key, bool auto_repeat) {
                if (key == Qt::Key_R && !auto_repeat && running() && !recording() && source_ != DataSource::File)
                    start_recording();
            },
            Qt::DirectConnection);
    connect(&key_filter_, &KeyFilter::key_released, this,
            [this](Qt::Key key, bool auto_repeat) {
                if (key == Qt::Key_R && !auto_repeat && running() && recording())
                    stop_recording();
            },
            Qt::DirectConnection);
    if (QCoreApplication::instance())
        QCoreApplication::instance()->installEventFilter(&key_filter_);
    connect(&soapy_catalog_, &SoapyCatalog::listed, this, &Model::soapy_listed);
}

Model::~Model()
{
    if (QCoreApplication::instance())
        QCoreApplication::instance()->removeEventFilter(&key_filter_);
    // The monitor goes first, so its thread no longer uses this object while the run is taken
    // down.
    stop_monitor();
    if (running())
        stop();
    // Worker bodies hold `this` and use the recorder and the block pool, so they must have ended
    // before the members are destroyed. stop() alone does not ensure that, as it may leave a run
    // finishing in the background.
    joiner_.wait_all();
}

void Model::select_profile(DataSource source)
{
    switch (source) {
    case DataSource::HackRF: settings_ = &config().hackrf; break;
    case DataSource::Pluto: settings_ = &config().pluto; break;
    case DataSource::RtlSdr: settings_ = &config().rtlsdr; break;
    case DataSource::Soapy: settings_ = &config().soapy; break;
    default: settings_ = nullptr; break;
    }
    // A live receiver keeps to its device's limits; a recording of one only to its kind's.
    profile_ = settings_ && source_ != DataSource::File ? &settings_->profile() : DeviceProfile::for_source(source);
}

void Model::set_source(DataSource source, DataTransp transp, bool force)
{
    if (running()) {
        qWarning() << "model running";
        return;
    }
    if (!force && source == source_ && transp == transp_)
        return;
    source_ = source;
    transp_ = transp;
    Config& cfg = config();
    if (cfg.source != source) {
        cfg.source = source;
        emit cfg.changed();
    }
    if (cfg.transp != transp) {
        cfg.transp = transp;
        emit cfg.changed();
    }
    select_profile(source);
    if (source == DataSource::File)
        load_header(filename_);
    if (source == DataSource::Soapy)
        soapy_catalog_.refresh(cfg.soapy.remotes);
    rebuild_selectors();
    rebuild_sample_rates();

    emit source_changed(source_, transp_);
    if (source_ == DataSource::File)
        emit filename_changed(filename_, header_);
    else
        emit selector_changed(selector_);
    emit sample_rate_changed(sample_rate_);

    if (source_ == DataSource::File) {
        if (header_)
            tune(header_->center(), header_->span());
    } else if (settings_) {
        tune(settings_->center_freq, sample_rate_.value_or(0));
    }
}

// A device offers the rates of its settings, a file just the one in its header. With neither, the
// list stays empty and sample_rate_ unset, and tune() then falls back on its span argument.
void Model::rebuild_sample_rates()
{
    sample_rates_.clear();
    sample_rate_.reset();
    if (source_ != DataSource::File) {
        if (!settings_)
            return;
        sample_rate_ = settings_->sample_rate.load();
        sample_rates_ = settings_->offered_rates();
    } else if (header_) {
        sample_rate_ = double(header_->sample_rate());
        sample_rates_.append(*sample_rate_);
    }
}

void Model::rebuild_selectors()
{
    const std::vector<DeviceInfo> devices = monitor_ ? monitor_->devices_copy() : std::vector<DeviceInfo>{};
    SourceList list =
        SourceList::rebuild(source_, transp_, devices, config().pluto, filename_, settings_, selector_);
    selectors_ = list.selectors;
    selector_ = list.selector;
    if (source_ == DataSource::Soapy)
        config().soapy.select_device(selector_.value_or(QString()), running());
    if (list.settings_changed)
        emit config().changed();
}

void Model::set_selector(const QString& text)
{
    if (selector_ && *selector_ == text)
        return;
    if (source_ == DataSource::Soapy) {  // the device brings its rates and range
        if (text == SourceList::soapy_refresh)  // the choice stays; the list follows when the scan is done
            soapy_catalog_.refresh(config().soapy.remotes);
        else
            settings_->selector = text;
        return soapy_listed();
    }
    selector_ = text;
    if (settings_ && settings_->selector != text) {
        settings_->selector = text;
        emit config().changed();
    }
    emit selector_changed(selector_);
}

void Model::soapy_listed()
{
    if (source_ != DataSource::Soapy)
        return;
    config().soapy.set_devices(soapy_catalog_.devices());
    rebuild_selectors();
    if (running())  // the labels, range and gains of the device in use; its rate stays
        return emit selector_changed(selector_);
    rebuild_sample_rates();
    emit selector_changed(selector_);
    emit sample_rate_changed(sample_rate_);
    tune(settings_->center_freq, sample_rate_.value_or(0));
    emit config().changed();
}

void Model::set_sample_rate(Frequency rate)
{
    if (sample_rate_ && *sample_rate_ == rate)
        return;
    // Stored before tune() is called, because tune() takes the rate from sample_rate_ and looks at
    // its span argument only when that is unset or when the argument is 0.
    sample_rate_ = rate;
    emit sample_rate_changed(sample_rate_);
    if (settings_) {
        if (settings_->sample_rate != rate) {
            settings_->sample_rate = rate;
            emit config().changed();
        }
        tune(settings_->center_freq, rate);
    }
}

void Model::set_filename(const QString& path)
{
    if (path == filename_)
        return;
    filename_ = path;
    load_header(path);
    if (config().filename != path) {
        config().filename = path;
        emit config().changed();
    }
    sample_rates_.clear();
    if (header_) {
        sample_rate_ = double(header_->sample_rate());
        sample_rates_.append(*sample_rate_);
    }
    if (source_ == DataSource::File)
        rebuild_selectors();
    emit filename_changed(filename_, header_);
    emit sample_rate_changed(sample_rate_);
    if (header_)
        tune(header_->center(), header_->span());
}

// Moves the band and returns the one now in force, which may differ from the request because the
// centre is clamped. Zero for the centre or the span keeps the current value. Any other span is
// replaced by sample_rate_ when that is set. Without a profile there are no limits to clamp to,
// and the band stays as it is.
Band Model::tune(double center, double span)
{
    if (!profile_)
        return band_;
    const double rate = sample_rate_.value_or(span);
    const double new_span = span == 0 ? band_.span : rate;
    double new_center = band_.center;
    if (center != 0) {
        const double lo = std::max(profile_->freq_min, 0.0);
        const double hi = std::min(profile_->freq_max, 1e10);
        const double mid = (lo + hi) / 2;
        const double half = (hi + rate - lo) / 2;
        // This reduces to lo − rate/2 + new_span/2, and the upper limit to hi + rate/2 −
        // new_span/2. With lo = 24 MHz, hi = 1700 MHz and rate and span both 2 MHz, mid is 862 and
        // half 839, so the limits are 23 + 1 = 24 and 1701 − 1 = 1700 MHz: the centre itself may
        // reach both ends of the range.
        const double low_limit = mid - half + new_span / 2;
        const double high_limit = half + mid - new_span / 2;
        new_center = center < low_limit ? low_limit : std::min(center, high_limit);
    }
    // Compared after clamping, so repeated requests beyond a limit emit nothing once the band sits
    // at that limit.
    if (new_center == band_.center && new_span == band_.span)
        return band_;
    band_ = Band{new_center, new_span};
    // Compared with the task's own centre, so a change of span alone does not retune the device.
    if (running() && source_task_ && source_task_->center() != new_center)
        source_task_->retune_to(new_center);
    if (settings_ && settings_->center_freq != new_center) {
        settings_->center_freq = new_center;
        emit config().changed();
    }
    emit band_changed(band_);
    return band_;
}

void Model::load_header(const QString& path)
{
    header_.reset();
    profile_ = nullptr;
    settings_ = nullptr;
    header_error_.clear();
    const QFileInfo info(path);
    if (!info.exists() || !info.isFile()) {
        header_error_ = FileNotFoundException(path).message();
        return;
    }
    try {
        const FileHeader header = ReplayFile::open(path)->header();
        header_ = header;
        select_profile(header.source() <= 4 ? DataSource(header.source()) : DataSource::File);
    } catch (const std::exception& e) {
        header_error_ = QString::fromUtf8(e.what());
        qWarning() << header_error_;
    }
}

// On failure this throws with running() still false, no thread started and started() not emitted,
// so the caller can simply try again.
void Model::start(QSize size)
{
    if (running()) {
        qWarning() << "already running";
        return;
    }
    // A run still ending in the background uses the shared pools, which build_tasks() may resize
    // or replace, and may still hold the device.
    if (joiner_.busy())
        throw Exception(QStringLiteral("Предыдущий запуск ещё завершается: устройство не ответило на остановку. "
                                       "Повторите запуск позже"));
    qDebug() << "start";
    // Cleared before any thread exists. Left true by the last stop(), it would make
    // thread_failed() treat the new run's errors as late ones and only log them; failed_ below
    // would likewise turn them into warnings.
    stop_requested_ = false;
    size_ = size;
    paused_ = false;
    recording_ = false;
    replay_ = (source_ == DataSource::File);
    failed_ = false;
    try {
        prepare_start();
        build_tasks();
    } catch (...) {
        // Nothing was started: drop what was built so the next start begins afresh.
        delete source_thread_;
        delete spec_thread_;
        delete heat_thread_;
        source_thread_ = spec_thread_ = heat_thread_ = nullptr;
        source_task_.reset();
        spec_task_.reset();
        heat_task_.reset();
        replay_ = false;
        throw;
    }
    // Consumers start before the source that feeds them.
    heat_thread_->start(QThread::InheritPriority);
    spec_thread_->start(QThread::InheritPriority);
    source_thread_->start(QThread::InheritPriority);

    running_ = true;
    emit started();
    qDebug() << "started";
}

void Model::prepare_start()
{
    if (source_ == DataSource::File) {
        const QFileInfo info(filename_);
        if (!info.exists() || !info.isFile())
            throw FileNotFoundException(filename_);
        // Read again at each start, since the file may have changed after it was chosen. This also
        // restores the recording device's profile and settings.
        load_header(filename_);
        if (!header_)
            throw Exception(header_error_);
        // The spectrum and heat tasks need the recording device's profile and settings.
        if (!profile_ || !settings_)
            throw Exception(QStringLiteral("Файл записан неизвестным устройством: %1").arg(header_->source()));
        tune(header_->center(), header_->span());
    }
    if (!GlowmapSize::valid(size_))
        throw Exception(QStringLiteral("Неверный размер glowmap: %1 x %2").arg(size_.width()).arg(size_.height()));
}

// Returns a thread that is built but not yet running; start() launches the three once all of them
// exist. Whatever the body captures by pointer must outlive the thread.
QThread* Model::start_thread(const char* name, std::function<void()> body)
{
    return new WorkerThread([this, name, body = std::move(body)] {
        QThread::currentThread()->setObjectName(QString::fromLatin1(name));
        // Nothing may leave a thread body (that would terminate the program), not
        // even a failure to allocate the message about a failure.
        try {
            try {
                body();
            } catch (const std::bad_alloc&) {
                // Caught ahead of std::exception, its base class. QStringLiteral keeps its text in
                // static data, so making these two strings needs no heap when memory has run out.
                thread_failed(QStringLiteral("out of memory"), QStringLiteral("Недостаточно памяти: обработка остановлена"));
            } catch (const std::exception& e) {
                const QString text = QString::fromUtf8(e.what());
                thread_failed(text, text);
            } catch (...) {
                thread_failed(QStringLiteral("unknown exception"), QStringLiteral("unknown exception"));
            }
        } catch (...) {
            // Not even the message could be made: the other threads and the display still report.
        }
    });
}

void Model::thread_failed(const QString& log_text, const QString& text)
{
    // Worker thread. A device failing while its run is being stopped (a
    // network Pluto cut off mid-refill) is no news to the user who stopped it.
    if (stop_requested_.load()) {
        qWarning() << "error after stop:" << QThread::currentThread()->objectName() << log_text;
        return;
    }
    qCritical() << "ERROR" << QThread::currentThread()->objectName() << log_text;
    fail(text);
}

void Model::fail(const QString& text)
{
    // Only the first caller in a run gets false back from the exchange. If three threads fail
    // together, one error reaches the user and two go to the log.
    if (failed_.exchange(true)) {
        qWarning() << "further error in the same run:" << text;
        return;
    }
    // Emitted on the failing thread; with Qt's automatic connection a receiver living in another
    // thread gets it through its event loop.
    emit error(text);
}

// Builds from the far end back, heat, spectrum, source, because each body captures a raw pointer
// to the stage it feeds. These pointers stay valid when stop() moves the unique_ptrs to the
// joiner, since the tasks themselves do not move.
void Model::build_tasks()
{
    // At most 16384 · 4096 = 67,108,864 cells, well within int, so narrowing the 64-bit count
    // loses nothing.
    const int n = int(GlowmapSize::cells(size_));  // bounded by prepare_start()
    for (auto* pool : {&scratch_pool_, &image_pool_}) {
        if (pool->size() != n) {
            qDebug() << "pool resize" << pool->size() << "to" << n;
            pool->resize(n);
        }
    }

    if (source_ != DataSource::File && !DeviceProfile::for_source(source_))
        throw std::runtime_error("Unsupported source type");
    if (!settings_ || !profile_)
        throw std::bad_cast();

    // Both stages share one pool, kept from run to run: no run is left that uses it here.
    if (!stage_pool_ || stage_pool_->threads() != config().spectrum_threads)
        stage_pool_ = std::make_unique<WorkerPool>(config().spectrum_threads);
    heat_task_ = std::make_unique<HeatTask>(settings_, size_);
    HeatTask* heat = heat_task_.get();
    heat->set_pool(stage_pool_.get());
    // The run number is copied now, on the GUI thread; reading run_ later from the heat thread
    // would race with stop().
    heat_thread_ = start_thread("heat", [this, heat, run = run_] {
        heat->thread = QThread::currentThread();
        bool first = true;
        // The flag lives in the closure, hence mutable. The first callback clears it and asks for
        // the calibration; later ones return at once.
        heat->run([this, first, run]() mutable {
            if (!first)
                return;
            first = false;
            qDebug() << "second calibration";
            schedule_calibration(run);
        });
    });

    // A replay runs at its file's rate, whatever the recording device's setting says.
    const double rate = source_ == DataSource::File ? double(header_->sample_rate()) : 0.0;
    spec_task_ = std::make_unique<SpecTask>(settings_, profile_, &frame_pool_, rate);
    // As wide as the glowmap, so that each waterfall column covers the same bins as the map's.
    spec_task_->set_waterfall(std::make_unique<WaterfallRows>(size_.width()));
    SpecTask* spec = spec_task_.get();
    spec->set_pool(stage_pool_.get());
    spec_thread_ = start_thread("spec", [spec, heat] {
        spec->thread = QThread::currentThread();
        spec->run([heat](const Band& band, std::vector<SpectrumFrame>&& frames) {
            HeatJob job{std::move(frames), band};
            // A job the heat task does not take is destroyed at the end of this call, which gives
            // its frame buffers back to the pool.
            heat->push(job);
        });
    });

    make_source_task();
}

void Model::make_source_task()
{
    const char* name = "play";
    record_feed_.prepare(source_ == DataSource::File ? 0.0 : config().pre_roll, *profile_);
    if (source_ == DataSource::File) {
        source_task_ = std::make_unique<PlayTask>(filename_, &block_pool_);
    } else {
        const Band band{double(round_half_away(band_.center)), settings_->sample_rate};
        DeviceTask device = make_device_task(source_, transp_, selector_.value_or(QString()), &block_pool_, band, settings_);
        source_task_ = std::move(device.task);
        name = device.name;
        resume_.watch(*source_task_);
    }
    ScanTask* task = source_task_.get();
    SpecTask* spec = spec_task_.get();
    HeatTask* heat = heat_task_.get();
    // The source opens its device once spectrum (FFT plan) and heat are ready: no block is dropped at start.
    source_thread_ = start_thread(name, [this, task, spec, heat] {
        if (!spec->ready.wait(task->stop_flag) || !heat->ready.wait(task->stop_flag))
            return;
        task->run([this, spec](const Band& band, const unsigned long& time_us, Vector<unsigned char>&& block) {
            if (!record_feed_.take(band, time_us, block.data(), std::size_t(block.size())) &&
                !record_failure_posted_.exchange(true))
                QMetaObject::invokeMethod(this, [this] { record_write_failed(); }, Qt::QueuedConnection);
            SpectrumJob job{std::move(block), band, std::int64_t(time_us)};
            if (!spec->push(job))
                block = std::move(job.block);
        });
        record_feed_.release();
    });
}

void Model::schedule_calibration(std::uint64_t run)
{
    // Called on the heat thread: hop to the GUI thread, then wait tune_interval there.
    // Either step may outlast the run (stop() only joins the threads): only its own run is calibrated.
    QMetaObject::invokeMethod(
        this,
        [this, run] {
            QTimer::singleShot(config().tune_interval, this, [this, run] {
                // stop() raises run_, so a timer set in run 4 does nothing once run_ is 5, even if
                // a new run has already begun.
                if (run == run_)
                    calibrate();
            });
        },
        Qt::QueuedConnection);
}

// The rates are measured before the tasks update their parameters. calibrated() is emitted even
// when nothing is running.
void Model::calibrate()
{
    update_stats();
    if (running())
        update_task_params();
    emit calibrated();
}

void Model::update_task_params()
{
    if (!running())
        return;
    if (source_task_)
        source_task_->update_params();
    if (spec_task_)
        spec_task_->update_params();
    if (heat_task_)
        heat_task_->update_params();
}

void Model::stop()
{
    if (!applies(running(), "not running"))
        return;
    qDebug() << "stop";
    stop_requested_ = true;
    if (recording())
        stop_recording();

    // A source stuck in a device call must not hold up the GUI thread: the run
    // ends in the background when its source takes longer than a healthy stop
    // (a few block periods: 55 ms at the lowest sample rate).
    std::vector<RunJoiner::Worker> run;
    const auto hand_over = [&run](auto& task, QThread*& thread) {
        if (task)
            task->request_stop();
        run.push_back({std::move(task), std::exchange(thread, nullptr)});
    };
    hand_over(source_task_, source_thread_);
    hand_over(spec_task_, spec_thread_);
    hand_over(heat_task_, heat_thread_);
    joiner_.retire(std::move(run), std::chrono::milliseconds(250));

    paused_ = false;
    recording_ = false;
    replay_ = false;
    running_ = false;
    ++run_;
    emit stopped();
    qDebug() << "stopped";
}

void Model::pause()
{
    if (!applies(running(), "not running") || !applies(!paused(), "already paused"))
        return;
    qDebug() << "pause";
    paused_ = true;
    emit pause_started();
}

void Model::resume()
{
    if (!applies(running(), "not running") || !applies(paused(), "not paused"))
        return;
    qDebug() << "resume";
    paused_ = false;
    emit pause_stopped();
}

void Model::start_recording()
{
    if (!applies(running(), "not running") || !applies(!recording(), "already recording"))
        return;
    if (!applies(source_ != DataSource::File, "cannot record file source"))
        return;
    qDebug() << "record start";
    const QString path = config().record_dir + QStringLiteral("/%1.iqs").arg(
                             QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd-hh-mm-ss")));
    qDebug() << "filename:" << path;
    const FileHeader header = FileHeader::make(
        std::uint32_t(sample_rate_.value_or(0)), std::uint64_t(round_half_away(band_.center - band_.span / 2)),
        std::uint64_t(round_half_away(band_.center + band_.span / 2)), profile_->data_type,
        std::uint8_t(profile_->source), std::uint32_t(profile_->block_size), QDateTime::currentMSecsSinceEpoch());
    const bool serial = selector_ && !selector_->isEmpty();
    const QString hw = display_text(source_, transp_) + (serial ? QStringLiteral(" serial ") + *selector_ : QString());
    try {
        recorder_.start(path, header, record_format_setting(config().record_format), hw);
    } catch (const std::exception& e) {
        // No caller catches here (button, R key): report it and keep acquiring.
        const QString text = QString::fromUtf8(e.what());
        qCritical() << "ERROR" << "record:" << text;
        emit record_error(text);
        return;
    }
    record_failure_posted_ = false;
    record_feed_.recording_started();
    recording_ = true;
    emit record_started();
}

void Model::stop_recording()
{
    if (!applies(running(), "not running") || !applies(recording(), "not recording"))
        return;
    qDebug() << "record stop";
    const float duration = record_feed_.stop();
    recording_ = false;
    emit record_stopped(duration, recorder_.filename());
}

// Both tests matter: if a new recording has begun by the time the call arrives, recording() is
// true again, but failed() is false for it and it must not be stopped.
void Model::record_write_failed()
{
    // Queued from the source thread: the recording it was about may be over already.
    if (!recording() || !recorder_.failed())
        return;
    const QString text = recorder_.error_text();
    if (recorder_.discarded())
        recording_ = false;  // nothing was saved, so only the error is worth saying
    else
        stop_recording();
    emit record_error(text);
}

void Model::update_stats()
{
    std::lock_guard lock(stats_mutex_);
    // The load covers the time since the previous reading, whoever asked for it, so a calibration
    // shortens the span of the next regular reading. If sample() throws, the guard releases the
    // mutex.
    statistics_.cpu_load = cpu_meter_.sample();
    if (running()) {
        if (source_task_)
            source_task_->update_rates();
        if (spec_task_)
            spec_task_->update_rates();
        if (heat_task_)
            heat_task_->update_rates();
    }
}

void Model::start_monitor(std::chrono::milliseconds interval)
{
    if (monitor_) {
        qWarning() << "Monitor already running";
        return;
    }
    monitor_ = std::make_unique<MonitorTask>();
    MonitorTask* task = monitor_.get();
    connect(task, &MonitorTask::device_attached, this, [this](const DeviceInfo& d) { monitor_device_changed(d, true); },
            Qt::QueuedConnection);
    connect(task, &MonitorTask::device_detached, this, [this](const DeviceInfo& d) { monitor_device_changed(d, false); },
            Qt::QueuedConnection);
    connect(task, &MonitorTask::enumerated, this, [this] { qDebug() << "enumerated"; emit enumerated(); }, Qt::QueuedConnection);
    QWidget* widget = window_;
    monitor_thread_ = new WorkerThread([this, task, interval, widget] {
        QThread::currentThread()->setObjectName(QStringLiteral("monitor"));
        try {
            task->start(interval, widget, &MonitorTask::supported);
        } catch (const std::exception& e) {
            const QString text = QString::fromUtf8(e.what());
            qCritical() << "ERROR" << QThread::currentThread()->objectName() << text;
            emit error(text);
        } catch (...) {
            emit error(QStringLiteral("unknown exception"));
        }
    });
    monitor_thread_->start(QThread::InheritPriority);
}

void Model::stop_monitor()
{
    if (!monitor_) {
        qWarning() << "Monitor not running";
        return;
    }
    if (monitor_thread_) {
        qDebug() << "monitor stop";
        monitor_->request_stop();
        // Unlike stop(), this blocks until the thread has ended. Deleting a QThread that still
        // runs is fatal, and its body uses the task through a raw pointer, so the task is released
        // last.
        monitor_thread_->wait();
        delete monitor_thread_;
        monitor_thread_ = nullptr;
        monitor_->thread = nullptr;
        qDebug() << "monitor stopped";
    } else {
        qWarning() << "monitor not running";
    }
    monitor_.reset();
}

void Model::monitor_device_changed(const DeviceInfo& device, bool attached)
{
    qDebug() << (attached ? "attached:" : "detached:") << usb_ids_text(device).toLatin1().constData()
             << "manufacturer:" << device.manufacturer << "product:" << device.product << "serial:" << device.serial;
    if (source_ == DataSource::Soapy)  // any USB device may be one a SoapySDR module drives
        soapy_catalog_.refresh(config().soapy.remotes);
    if (device_kind(device) == source_) {
        if (!attached)
            resume_.detached(device);  // stops the run if it was this device's
        rebuild_selectors();
        emit selector_changed(selector_);
        if (attached)
            resume_.attached(device);
    }
    emit (attached ? device_attached(device) : device_detached(device));
}
