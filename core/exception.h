#pragma once

#include <QByteArray>
#include <QString>

#include <exception>

// Errors that carry the text finally shown to the user.
class Exception : public std::exception
{
public:
    explicit Exception(const QString& message) : message_(message), utf8_(message.toUtf8()) {}

    const char* what() const noexcept override { return utf8_.constData(); }
    const QString& message() const { return message_; }

private:
    QString message_;
    QByteArray utf8_;  // built once so what() cannot fail
};

// IQ samples file format errors.
class RecordException : public Exception
{
public:
    using Exception::Exception;
};

class FileNotFoundException : public Exception
{
public:
    explicit FileNotFoundException(const QString& filename)
        : Exception(QStringLiteral("Файл не найден: %1").arg(filename)), filename_(filename) {}

    const QString& filename() const { return filename_; }

private:
    QString filename_;
};
