/*
 * Makes a forward transform plan by trying the cheapest route first: stored wisdom, then planning
 * in the requested mode, then ESTIMATE. Wisdom file steps run inside guarded(), so only a failure
 * of all three attempts throws from the planning itself. A newly made plan is followed by a save,
 * which lets a later run skip the slow search.
 */
#include "dsp/fft_plan.h"

#include "app/config.h"

#include <QDebug>
#include <QFile>
#include <QFileInfo>
#include <QString>

#include <chrono>
#include <cstdio>
#include <exception>
#include <stdexcept>

namespace {

// Matches whole values, so a mode combined with further flag bits prints as "?".
QString mode_name(unsigned mode)
{
    switch (mode) {
    case FFTW_ESTIMATE: return QStringLiteral("ESTIMATE");
    case FFTW_MEASURE: return QStringLiteral("MEASURE");
    case FFTW_PATIENT: return QStringLiteral("PATIENT");
    case FFTW_EXHAUSTIVE: return QStringLiteral("EXHAUSTIVE");
    default: return QStringLiteral("?");
    }
}

std::function<void()>& plan_hook()
{
    // Built on first use, so the setter works even during static initialisation; returning a
    // reference lets the setter and create_plan() share it.
    static std::function<void()> hook;
    return hook;
}

QString wisdom_path()
{
    return config().wisdom_path();
}

// A failing wisdom file must never stop planning: report it and go on.
template <typename F>
void guarded(F&& step)
{
    try {
        step();
    } catch (const std::exception& e) {
        qCritical() << "ERROR" << e.what();
    } catch (...) {
        qCritical() << "unknown exception";
    }
}

} // namespace

void set_plan_hook(std::function<void()> hook)
{
    plan_hook() = std::move(hook);
}

// The caller owns the plan and releases it with fftwf_destroy_plan. Calls must not overlap, with
// each other or with other planner calls, because FFTW's planner works on global state.
fftwf_plan create_plan(int size, fftwf_complex* input, fftwf_complex* output, unsigned mode)
{
    qDebug() << "create plan:" << mode_name(mode);
    const auto start = std::chrono::system_clock::now();
    // Calling an empty std::function would throw, hence the test. The hook's time is part of the
    // duration logged at the end.
    if (plan_hook())
        plan_hook()();

    // Must come before the first planning attempt, which looks only at wisdom in memory. Importing
    // adds to what is already there.
    if (config().load_wisdom) {
        guarded([] {
            const QString path = wisdom_path();
            if (path.isEmpty() || !QFileInfo::exists(path))
                return;  // first run: nothing to load yet
            if (fftwf_import_wisdom_from_filename(QFile::encodeName(path).constData()))
                qDebug() << "wisdom loaded from file" << path;
            else
                qWarning() << "wisdom file unreadable or rejected by FFTW, planning without it:" << path;
        });
    }

    // Wisdom already in memory from an earlier plan of this process counts too.
    fftwf_plan plan = fftwf_plan_dft_1d(size, input, output, FFTW_FORWARD, FFTW_WISDOM_ONLY);
    // Null here is no error: it means that no known wisdom fits this transform.
    if (!plan) {
        qDebug() << "no wisdom found, creating new plan...";
        // Modes above ESTIMATE time real transforms and overwrite both arrays, so these must not
        // hold samples still needed.
        plan = fftwf_plan_dft_1d(size, input, output, FFTW_FORWARD, mode);
        if (!plan) {
            // Flags the planner cannot satisfy (e.g. a stray FFTW_WISDOM_ONLY bit): the task still needs a plan.
            qWarning() << "planner refused mode" << mode << "- falling back to ESTIMATE";
            plan = fftwf_plan_dft_1d(size, input, output, FFTW_FORWARD, FFTW_ESTIMATE);
            if (!plan)
                throw std::runtime_error("FFT plan creation failed");
        }
        // Runs only after new planning, since a plan made from wisdom adds nothing to store. The
        // export writes all wisdom gathered in the process, imported entries included, which is
        // why replacing the file keeps them.
        guarded([] {
            const QString path = wisdom_path();
            if (path.isEmpty())
                return;
            // When the file cannot be opened the save is skipped and the plan is still returned.
            if (FILE* f = std::fopen(QFile::encodeName(path).constData(), "w")) {
                fftwf_export_wisdom_to_file(f);
                std::fclose(f);
                qDebug() << "wisdom saved to file" << path;
            }
        });
    }

    const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now() - start);
    const double seconds = double(elapsed.count()) * 0.001;
    qDebug() << "plan initialized:" << qSetRealNumberPrecision(1) << seconds << "sec";
    return plan;
}
