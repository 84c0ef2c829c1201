#pragma once
// The program's arguments: one optional recording to replay (what a desktop file's %f and
// a double-click pass), -h/--help and --version. Qt's own options (-platform, -style, ...)
// are taken out by QApplication before this sees the list. GUI thread, before the window.

#include <QString>
#include <QStringList>

#include <optional>

class CommandLine
{
public:
    // Parses `arguments` (the program name first). A relative file is taken from `current_dir`.
    static CommandLine parse(const QStringList& arguments, const QString& current_dir);

    // Before QApplication: answers -h/--help/-v/--version without opening the window system,
    // so they work over ssh and in a console. The exit code when answered; nullopt otherwise
    // (also for a usage error, which the full parse after QApplication reports).
    static std::optional<int> answer_without_display(int argc, char* argv[]);

    // Run: start the program (with `file` if not empty). Otherwise print `text` and leave with
    // `exit_code`: 0 for help and version on stdout, 2 for a usage error on stderr.
    enum class Action { Run, Print, Fail };
    Action action = Action::Run;
    QString file;
    QString text;
    int exit_code = 0;
};
