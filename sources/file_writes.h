#pragma once
// The file checks and writes the recorder and the SigMF writer share. Any thread
// (each call works on the file it is given).

#include <QString>

#include <cstddef>

class QFile;
class QFileDevice;

// A name is taken if anything stands there: a dangling link would still make O_EXCL fail.
bool occupied(const QString& path);

// Writes everything or reports failure. QFile already loops over short writes, so a second
// call after a short one hits the error itself and leaves its text in errorString().
bool write_all(QFile& file, const unsigned char* data, std::size_t size);

// The file's error text, or a generic one when the device reported none.
QString error_of(const QFileDevice& file);
