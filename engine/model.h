#pragma once
// The centre of the program: the selected source and its tuning, the
// start/stop/pause/record state machine and the worker pipeline. Lives on the
// GUI thread; the user interface only talks to it (slots, setters, signals).
// Worker threads only emit `error` (queued to the window) and read the atomic
// state flags; the retune in tune() is the only write into a running task,
// made under that task's mutex.

#include "core/buffer_pool.h"
#include "core/file_header.h"
#include "core/statistics.h"
#include "core/types.h"
#include "dsp/color_map.h"
#include "engine/cpu_meter.h"
#include "engine/run_joiner.h"
#include "monitor/device_resume.h"
#include "monitor/soapy_catalog.h"
#include "sources/record_feed.h"
#include "sources/recorder.h"
#include "ui/key_filter.h"

#include <QList>
#include <QObject>
#include <QSize>
#include <QString>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

class QThread;
class QWidget;
class SDRConfig;
struct DeviceProfile;
class ScanTask;
class SpecTask;
class HeatTask;
class WorkerPool;
class MonitorTask;

class Model : public QObject
{
    Q_OBJECT

public:
    using SourcePair = std::pair<DataSource, DataTransp>;

    Model();
    ~Model() override;

    // Read access for the user interface.
    bool running() const { return running_.load(); }
    bool paused() const { return paused_.load(); }
    bool recording() const { return recording_.load(); }
    bool replay() const { return replay_.load(); }
    // A stopped run's threads are still ending in the background (a device
    // that did not answer the stop); start() is refused until they have.
    bool finishing() const { return joiner_.busy(); }
    QSize size() const { return size_; }
    QWidget* window() const { return window_; }
    void set_window(QWidget* window) { window_ = window; }
    const QList<SourcePair>& sources() const { return sources_; }
    DataSource source() const { return source_; }
    DataTransp transp() const { return transp_; }
    const std::optional<QString>& selector() const { return selector_; }
    const QList<QString>& selectors() const { return selectors_; }
    const QList<double>& sample_rates() const { return sample_rates_; }
    std::optional<Frequency> sample_rate() const { return sample_rate_; }
    const QString& filename() const { return filename_; }
    const std::optional<FileHeader>& header() const { return header_; }
    const DeviceProfile* profile() const { return profile_; }
    SDRConfig* settings() const { return settings_; }
    Band band() const { return band_; }

    const ColorMap& color_map() const { return color_map_; }
    ColorMap& color_map() { return color_map_; }  // the View menu switches it live
    BufferPool<unsigned char>& block_pool() { return block_pool_; }
    BufferPool<float>& frame_pool() { return frame_pool_; }
    BufferPool<std::uint32_t>& scratch_pool() { return scratch_pool_; }
    BufferPool<std::uint32_t>& image_pool() { return image_pool_; }

    // The running tasks (null while stopped) and the monitor (null when off).
    ScanTask* source_task() const { return source_task_.get(); }
    SpecTask* spec_task() const { return spec_task_.get(); }
    HeatTask* heat_task() const { return heat_task_.get(); }
    MonitorTask* monitor() const { return monitor_.get(); }
    // The SoapySDR devices on offer; scanned again when chosen, on "Refresh" and on USB changes.
    SoapyCatalog& soapy_catalog() { return soapy_catalog_; }
    // Restarts a receiver that comes back (an unplugged one, a network Pluto reconnecting).
    DeviceResume& device_resume() { return resume_; }
    Recorder& recorder() { return recorder_; }
    KeyFilter& key_filter() { return key_filter_; }

    // Statistics record and its lock (GUI thread; lock order: this, then one task stats mutex).
    std::mutex& stats_mutex() { return stats_mutex_; }
    Statistics& statistics() { return statistics_; }

    void set_source(DataSource source, DataTransp transp, bool force);
    void set_selector(const QString& text);
    void set_sample_rate(Frequency rate);
    void set_filename(const QString& path);
    Band tune(double center, double span);
    void load_header(const QString& path);
    void update_stats();
    void rebuild_selectors();

    // Calls update_params on the running tasks, source first.
    void update_task_params();

    // A failure that ends the run (a worker thread's exception, the display
    // out of memory): the first of a run emits `error`, whose handler stops
    // the run; those following in its wake are only logged. Any thread.
    void fail(const QString& text);

public slots:
    void start(QSize size);
    void stop();
    void pause();
    void resume();
    void start_recording();
    void stop_recording();
    void start_monitor(std::chrono::milliseconds interval);
    void stop_monitor();

signals:
    void started();
    void stopped();
    void calibrated();
    void pause_started();
    void pause_stopped();
    void record_started();
    void record_stopped(float duration, QString filename);
    void source_changed(DataSource source, DataTransp transp);
    void selector_changed(std::optional<QString> selector);
    void filename_changed(QString filename, std::optional<FileHeader> header);
    void sample_rate_changed(std::optional<Frequency> sample_rate);
    void band_changed(Band band);
    void error(QString text);
    void device_attached(DeviceInfo device);
    void device_detached(DeviceInfo device);
    void enumerated();
    // A recording could not be opened or a block write failed; acquisition goes on.
    // A recording that failed before its first block left no file and gets no record_stopped.
    void record_error(QString text);

private:
    void prepare_start();
    void build_tasks();
    void make_source_task();
    QThread* start_thread(const char* name, std::function<void()> body);
    void thread_failed(const QString& log_text, const QString& text);
    void calibrate();
    void schedule_calibration(std::uint64_t run);
    void monitor_device_changed(const DeviceInfo& device, bool attached);
    // The SoapySDR catalog listed anew (or another device was chosen): selectors, rates, range.
    void soapy_listed();
    void select_profile(DataSource source);
    void record_write_failed();
    void rebuild_sample_rates();

    std::atomic_bool running_{false};
    std::atomic_bool paused_{false};
    std::atomic_bool recording_{false};
    std::atomic_bool replay_{false};
    std::uint64_t run_ = 0;  // counts finished runs; GUI thread only
    std::atomic_bool failed_{false};  // this run has reported its failure
    QSize size_{-1, -1};
    QWidget* window_ = nullptr;

    std::unique_ptr<MonitorTask> monitor_;
    QThread* monitor_thread_ = nullptr;
    std::unique_ptr<ScanTask> source_task_;
    QThread* source_thread_ = nullptr;
    std::unique_ptr<SpecTask> spec_task_;
    QThread* spec_thread_ = nullptr;
    std::unique_ptr<HeatTask> heat_task_;
    QThread* heat_thread_ = nullptr;
    RunJoiner joiner_;
    std::unique_ptr<WorkerPool> stage_pool_;  // the spectrum and heat tasks' threads; outlives every run (joiner_ first)
    std::atomic_bool stop_requested_{false};  // the run's failures are logged, not shown

    QList<SourcePair> sources_;
    DataSource source_;
    DataTransp transp_;
    std::optional<QString> selector_;
    QList<QString> selectors_;
    QList<double> sample_rates_;
    std::optional<Frequency> sample_rate_;
    QString filename_;
    std::optional<FileHeader> header_;
    QString header_error_;  // why the last header could not be read
    const DeviceProfile* profile_ = nullptr;
    SDRConfig* settings_ = nullptr;
    Band band_;

    Statistics statistics_;
    CpuMeter cpu_meter_;
    std::mutex stats_mutex_;

    ColorMap color_map_;
    BufferPool<unsigned char> block_pool_;
    BufferPool<float> frame_pool_;
    BufferPool<std::uint32_t> scratch_pool_;
    BufferPool<std::uint32_t> image_pool_;
    Recorder recorder_;
    RecordFeed record_feed_{recorder_};
    std::atomic_bool record_failure_posted_{false};
    KeyFilter key_filter_;
    DeviceResume resume_{*this};
    SoapyCatalog soapy_catalog_;
};
