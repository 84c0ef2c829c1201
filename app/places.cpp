/*
 * Decides whether the program keeps its files beside itself or in the user's standard directories.
 * choose() takes an empty answer from not_portable_reason() as portable and fills in the paths,
 * which create() then makes and log() reports. Prefixes and write probe are passed in, so the
 * decision itself is not tied to the real system.
 */
#include "app/places.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include <utility>

#include <unistd.h>

namespace {

// Symbolic links resolved where the path exists, so /usr reached through a link still counts.
QString real_path(const QString& path)
{
    // canonicalFilePath() is empty for a path that does not exist; the path as given is then used.
    const QString canonical = QFileInfo(path).canonicalFilePath();
    return QDir::cleanPath(canonical.isEmpty() ? path : canonical);
}

bool under(const QString& dir, const QString& prefix)
{
    // The added slash makes the match end at a whole directory name: /usr/bin is under /usr,
    // /usr2/bin is not.
    return dir == prefix || dir.startsWith(prefix + QLatin1Char('/'));
}

}  // namespace

bool Places::writable(const QString& dir)
{
    return ::access(QFile::encodeName(dir).constData(), W_OK) == 0;
}

QStringList Places::system_prefixes()
{
    QStringList prefixes{QStringLiteral("/usr"), QStringLiteral("/usr/local")};
#ifdef GLINTWAVE_INSTALL_PREFIX
    const QString install = QDir::cleanPath(QStringLiteral(GLINTWAVE_INSTALL_PREFIX));
    if (!prefixes.contains(install))
        prefixes.append(install);
#endif
    return prefixes;
}

QString Places::not_portable_reason(const QString& dir, const QStringList& prefixes, const Probe& writable)
{
    const QString real = real_path(dir);
    for (const QString& prefix : prefixes) {
        const QString p = real_path(prefix);
        // A prefix of "/" would make every directory an installed one.
        if (p.isEmpty() || p == QLatin1String("/"))
            continue;
        if (under(real, p))
            return QStringLiteral("program directory %1 is under the system prefix %2").arg(dir, prefix);
    }
    // Tested after the prefixes, because root can write under /usr and the probe alone would then
    // call an installed program portable.
    if (!writable(dir))
        return QStringLiteral("program directory %1 is not writable").arg(dir);
    return {};
}

// The application name must be set before this call, since QStandardPaths builds the standard
// locations from it.
Places Places::choose(const QString& dir, const QStringList& prefixes, const Probe& writable)
{
    Places places;
    places.reason = not_portable_reason(dir, prefixes, writable);
    places.portable = places.reason.isEmpty();
    if (places.portable) {
        places.settings_dir = places.cache_dir = places.data_dir = dir;
    } else {
        // Recordings are the program's data, not documents or music: beside its other data,
        // where the file chooser opens and the record messages name them.
        places.settings_dir = QStandardPaths::writableLocation(QStandardPaths::AppConfigLocation);
        places.cache_dir = QStandardPaths::writableLocation(QStandardPaths::CacheLocation);
        places.data_dir = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    }
    return places;
}

QStringList Places::create() const
{
    QStringList errors;
    // The Russian words are in the genitive to fit after "каталог" in the message below.
    const std::pair<QString, QString> dirs[] = {{QStringLiteral("настроек"), settings_dir},
                                                {QStringLiteral("кэша"), cache_dir},
                                                {QStringLiteral("записей"), record_dir()}};
    // mkpath() also makes missing parents and succeeds for an existing directory, so a repeated
    // start adds no errors. A failure does not end the loop, and the list can hold up to three
    // texts.
    for (const auto& [what, dir] : dirs) {
        if (dir.isEmpty() || !QDir().mkpath(dir))
            errors.append(QStringLiteral("Не удалось создать каталог %1: %2").arg(what, dir));
    }
    return errors;
}

void Places::log() const
{
    if (portable)
        qDebug() << "places: portable, beside the program";
    else
        qDebug().noquote() << "places: standard," << reason;
    qDebug() << "settings dir:" << settings_dir;
    qDebug() << "cache dir:" << cache_dir;
    qDebug() << "record dir:" << record_dir();
}
