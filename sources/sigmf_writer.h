#pragma once
// Writes a recording as a SigMF pair: NAME.sigmf-data holds the device's bytes as they came,
// NAME.sigmf-meta the JSON description (datatype, rate, device, one capture per tuning).
// Threads: used only by Recorder, under its mutex (start/stop on the GUI thread, append on
// the source thread). The metadata is written at start, again once the first block is in
// and atomically (QSaveFile) at the end, so a killed program still leaves a readable pair.

#include "core/file_header.h"

#include <QJsonArray>
#include <QString>

#include <cstdint>
#include <memory>

class QFile;

class SigmfWriter
{
public:
    SigmfWriter();
    ~SigmfWriter();

    // "ci8" (HackRF), "cu8" (RTL-SDR), "ci16_le" (16-bit, Pluto); empty when unknown.
    static QString datatype_of(const FileHeader& header);
    static QString meta_path(const QString& base) { return base + QStringLiteral(".sigmf-meta"); }
    static QString data_path(const QString& base) { return base + QStringLiteral(".sigmf-data"); }

    // Creates both files exclusively. Returns false, creating nothing, when either exists
    // already (the caller tries the next name); throws Exception on any other failure.
    bool open(const QString& base, const FileHeader& header, const QString& hw);
    // Writes one block of samples; the capture list grows when the centre changes. Nothing
    // is counted until commit(), so a failure can be cut back to the last whole block.
    bool write(std::uint64_t timestamp_us, std::uint64_t center_freq, const unsigned char* data, std::size_t size);
    void commit();
    QString error_text() const;
    // Cuts the data back to the committed blocks, rewrites the metadata and closes.
    bool finish();
    // Deletes both files: a recording that got no block, or an unfinished conversion.
    void remove();
    std::uint64_t bytes() const { return committed_bytes_; }
    bool is_open() const { return data_ != nullptr; }

private:
    bool write_meta();

    std::unique_ptr<QFile> data_;
    QString base_;
    QString datatype_;
    QString hw_;
    std::uint32_t sample_rate_ = 0;
    int sample_bytes_ = 1;
    QJsonArray captures_;
    qsizetype committed_captures_ = 0;
    std::uint64_t last_center_ = 0;
    std::uint64_t written_bytes_ = 0;
    std::uint64_t committed_bytes_ = 0;
    QString error_;
};
