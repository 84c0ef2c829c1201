#pragma once
// The glintfake module's call log in a test: one file per test, named to the
// module through GLINTFAKE_LOG while the object lives. GUI thread of a test.

#include <QFile>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

namespace soapy_fixture {

// The module's call log: set for this process while alive; a server gets path().
class CallLog
{
public:
    CallLog()
    {
        path_ = dir_.filePath(QStringLiteral("calls.log"));
        qputenv("GLINTFAKE_LOG", QFile::encodeName(path_));
    }
    ~CallLog() { qunsetenv("GLINTFAKE_LOG"); }
    QString path() const { return path_; }
    QStringList lines() const
    {
        QFile f(path_);
        if (!f.open(QIODevice::ReadOnly))
            return {};
        return QString::fromUtf8(f.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    }
    int count(const QString& line) const { return int(lines().count(line)); }

private:
    QTemporaryDir dir_;
    QString path_;
};

}  // namespace soapy_fixture
