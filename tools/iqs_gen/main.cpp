// iqs-gen: writes IQ samples files with known signals in them, for replaying,
// testing and demonstrating the analyser without a receiver.

#include "gen_options.h"
#include "generator.h"

#include "core/device_profile.h"
#include "core/exception.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDateTime>
#include <QElapsedTimer>

#include <csignal>
#include <cstdio>

namespace {
// Reports on stderr, keeping stdout for the summary; usage adds the hint for mistakes on the
// command line.
void fail(const QString& message, bool usage)
{
    std::fprintf(stderr, "iqs-gen: %s\n", qUtf8Printable(message));
    if (usage)
        std::fprintf(stderr, "Try 'iqs-gen --help' for the options.\n");
}
}

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("iqs-gen"));
    QCoreApplication::setApplicationVersion(QStringLiteral(GLINTWAVE_VERSION));

    QCommandLineParser parser;
    GenOptions::declare(parser);
    // parse() leaves errors to the caller, unlike process(), which would exit by itself. That
    // allows the program's own message and status 2, but help and version must be handled here
    // too.
    if (!parser.parse(QCoreApplication::arguments())) {
        fail(parser.errorText(), true);
        return 2;
    }
    // showHelp() and showVersion() end the process. They come before the options are checked, so
    // --help works with an otherwise incomplete command line.
    if (parser.isSet(QStringLiteral("help")))
        parser.showHelp(0);
    if (parser.isSet(QStringLiteral("version")))
        parser.showVersion();

    GenOptions options;
    try {
        options = GenOptions::from(parser, QDateTime::currentMSecsSinceEpoch());
    } catch (const Exception& e) {
        fail(e.message(), true);
        return 2;
    }

    // Ctrl-C removes the unfinished file instead of leaving a recording with no block count.
    std::signal(SIGINT, [](int) { Generator::interrupt(); });
    // Both handlers are in place before run() creates the file. They only set a flag, which run()
    // tests before each block; it then throws, and the exit status is 1.
    std::signal(SIGTERM, [](int) { Generator::interrupt(); });

    QElapsedTimer timer;
    timer.start();
    Generator::Result result;
    try {
        result = Generator::run(options);
    } catch (const Exception& e) {
        fail(e.message(), false);
        return 1;
    }
    // Covers the whole of run(), including closing the file.
    const double seconds = timer.nsecsElapsed() * 1e-9;

    // Clipping is only a warning: it is printed even with quiet set, and the exit status stays 0.
    if (result.clipped > 0)
        std::fprintf(stderr, "iqs-gen: warning: %lld of %llu sample components clipped at full scale\n",
                     static_cast<long long>(result.clipped), static_cast<unsigned long long>(result.components));
    if (!options.quiet)
        std::printf("%s: %s, %.6f MHz, %.6g MS/s, %u blocks (%.3f s, %.1f MB) in %.3f s\n",
                    qUtf8Printable(options.output), qUtf8Printable(options.profile->name), options.center / 1e6,
                    options.rate / 1e6, result.blocks, result.duration_ms / 1000.0, result.bytes / 1e6, seconds);
    return 0;
}
