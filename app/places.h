#pragma once
// Where the settings, the FFT wisdom and the recordings live. A program in a directory of
// its own (a build tree, an unpacked archive, beside an AppImage) keeps them there, as it
// always did; one installed under a system prefix, or whose directory it may not write,
// uses the user's standard places (~/.config, ~/.cache, ~/.local/share). Decided once at
// start-up, on the GUI thread, after the application has its name.

#include <QString>
#include <QStringList>

#include <functional>

class Places
{
public:
    // Whether a directory may be written to by this process.
    using Probe = std::function<bool(const QString& dir)>;

    // The real probe: access(2), which also knows read-only mounts and root's rights.
    static bool writable(const QString& dir);
    // /usr, /usr/local and the prefix this build installs to.
    static QStringList system_prefixes();
    // Why the program in `dir` cannot keep its files beside itself; empty when it can.
    static QString not_portable_reason(const QString& dir, const QStringList& prefixes, const Probe& writable);
    // The places for a program in `dir`: `dir` itself, or the standard ones of QStandardPaths.
    static Places choose(const QString& dir, const QStringList& prefixes, const Probe& writable);

    // Makes the directories; one error text for each that cannot be made.
    QStringList create() const;
    // One log line for the decision and one for each place.
    void log() const;

    QString record_dir() const { return data_dir + QStringLiteral("/record"); }

    bool portable = true;
    // Why not portable; empty when portable.
    QString reason;
    QString settings_dir;  // glintwave.ini
    QString cache_dir;     // fftw_wisdom.txt
    QString data_dir;      // record/ and relative recording names
};
