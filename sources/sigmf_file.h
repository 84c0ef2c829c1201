#pragma once
// A SigMF recording (the .sigmf-meta JSON beside its .sigmf-data samples) replayed as the
// pipeline's blocks. ci8, cu8 and ci16_le pass through as the HackRF, RTL-SDR and Pluto
// sample formats; cf32_le becomes 16-bit with 1.0 at full scale, clipped beyond it.
// Blocks take their centre from the capture they start in, and their time from that
// capture's core:datetime and the sample index (from 0 when no capture has one).
// Play thread; the model opens one on the GUI thread to read the header only.

#include "sources/replay_file.h"

#include <QFile>

#include <optional>
#include <vector>

class SigmfFile final : public ReplayFile
{
public:
    // `path` is either file of the pair. Reads and checks the metadata and the data file's
    // length; throws RecordException with the reason in Russian (logged in English).
    explicit SigmfFile(const QString& path);

    // "name.sigmf-meta" for either name of the pair, and "name.sigmf-data".
    static QString meta_path(const QString& path);
    static QString data_path(const QString& path);

    std::uint64_t block_count() const override { return block_count_; }
    bool rewind(QString& error) override;
    bool read_block(BlockHeader& block, unsigned char* buffer, std::size_t buffer_size, QString& error,
                    QString& what) override;
    void pass_done() override;

    const QString& datatype() const { return datatype_; }
    std::uint64_t sample_count() const { return sample_count_; }
    // cf32 samples clipped to full scale in the pass that ended last.
    std::uint64_t clipped_last_pass() const { return clipped_last_pass_; }

private:
    struct Capture
    {
        std::uint64_t sample_start = 0;
        std::uint64_t frequency = 0;
        std::optional<std::int64_t> datetime_us;
    };

    void parse(const QByteArray& json, const QString& name);
    std::uint64_t timestamp_at(std::uint64_t sample) const;
    const Capture& capture_at(std::uint64_t sample) const;

    QFile data_;
    QString datatype_;
    bool float_samples_ = false;
    int file_sample_size_ = 0;  // bytes of one complex sample in the data file
    double rate_ = 0;
    std::vector<Capture> captures_;
    std::uint64_t sample_count_ = 0;
    std::uint64_t samples_per_block_ = 0;
    std::uint64_t block_count_ = 0;
    std::uint64_t next_block_ = 0;
    std::vector<float> floats_;
    std::uint64_t clipped_ = 0;
    std::uint64_t clipped_last_pass_ = 0;
};
