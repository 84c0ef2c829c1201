#pragma once
// The recording named on the command line. Checked before the Model exists: a good one
// becomes the file source, the remembered file and the chooser's directory, as if chosen in
// the chooser, and is replayed once the window's first device enumeration is done; a bad one
// changes no setting and is reported in the status bar. Start-up errors found before the
// window (directories that cannot be made) are shown there too. GUI thread.

#include <QString>
#include <QStringList>

class Config;
class MainWindow;
class Model;

class StartFile
{
public:
    // `path` absolute, or empty for none.
    explicit StartFile(const QString& path);

    // Why the replay cannot open `path`, as the status bar says it; empty when it can.
    static QString check(const QString& path);

    bool good() const { return !path_.isEmpty() && error_.isEmpty(); }
    const QString& error() const { return error_; }

    // A good file into the settings the Model starts from.
    void apply(Config& cfg) const;
    // After the first enumeration: the replay of a good file started, `errors` and a bad
    // file's error shown in red.
    void connect(Model* model, MainWindow* window, const QStringList& errors) const;

private:
    QString path_;
    QString error_;
};
