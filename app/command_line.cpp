/*
 * Turns the program's arguments into one result that tells main to run, print or fail. A start
 * parses up to twice: answer_without_display() first, under a short-lived QCoreApplication and
 * only if a help or version option appears, then main under the full application object. Both
 * passes read the name and version from the application object, so those must be set before
 * parse() is called.
 */
#include "app/command_line.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>

#include <cstdio>

CommandLine CommandLine::parse(const QStringList& arguments, const QString& current_dir)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Spectrum analyser for SDR receivers."));
    const QCommandLineOption help = parser.addHelpOption();
    const QCommandLineOption version = parser.addVersionOption();
    parser.addPositionalArgument(QStringLiteral("file"),
                                 QStringLiteral("Recording to replay: .iqs, .sigmf-meta or .sigmf-data."),
                                 QStringLiteral("[file]"));

    CommandLine result;
    const QString usage = QStringLiteral("Try '%1 --help'.\n").arg(QStringLiteral("glintwave"));
    // Unlike process(), parse() neither prints nor exits, which leaves that to the caller. It is
    // tested before help and version, so an unknown option next to --help still gives exit code 2.
    if (!parser.parse(arguments)) {
        result.action = Action::Fail;
        result.text = QStringLiteral("glintwave: %1\n%2").arg(parser.errorText(), usage);
        result.exit_code = 2;
        return result;
    }
    if (parser.isSet(help)) {
        result.action = Action::Print;
        result.text = parser.helpText();
        return result;
    }
    if (parser.isSet(version)) {
        result.action = Action::Print;
        result.text = QStringLiteral("%1 %2\n").arg(QCoreApplication::applicationName(),
                                                    QCoreApplication::applicationVersion());
        return result;
    }
    const QStringList files = parser.positionalArguments();
    if (files.size() > 1) {
        result.action = Action::Fail;
        result.text = QStringLiteral("glintwave: one recording at a time, not %1\n%2").arg(files.size()).arg(usage);
        result.exit_code = 2;
        return result;
    }
    // An empty argument counts as no file. From /home/u/x, "../a.iqs" becomes /home/u/a.iqs.
    if (!files.isEmpty() && !files.first().isEmpty())
        result.file = QDir::cleanPath(QDir(current_dir).absoluteFilePath(files.first()));
    return result;
}

std::optional<int> CommandLine::answer_without_display(int argc, char* argv[])
{
    // A cheap literal match that only decides whether parsing is worthwhile. For "-- --help" it
    // matches, but parse() then sees a file name, the action stays Run and the result is nullopt.
    static const QStringList asks{"-h", "--help", "-?", "--help-all", "-v", "--version"};
    bool asked = false;
    for (int i = 1; i < argc; ++i)
        asked = asked || asks.contains(QString::fromLocal8Bit(argv[i]));
    if (!asked)
        return std::nullopt;
    // Destroyed on return, because only one application object may exist and main creates the
    // next.
    QCoreApplication core(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("glintwave"));
    QCoreApplication::setApplicationVersion(QStringLiteral(GLINTWAVE_VERSION));
    const CommandLine args = parse(QCoreApplication::arguments(), QDir::currentPath());
    if (args.action != Action::Print)
        return std::nullopt;
    std::fputs(args.text.toLocal8Bit().constData(), stdout);
    return 0;
}
