#pragma once
// What to generate, read from the command line.

#include "signal_spec.h"

#include <QString>
#include <QStringList>

#include <cstdint>
#include <vector>

struct DeviceProfile;
class QCommandLineParser;

struct GenOptions
{
    const DeviceProfile* profile = nullptr;
    double center = 0;            // Hz
    double rate = 0;              // samples per second
    std::uint32_t blocks = 0;
    double noise_dbfs = -40;      // total noise power; -inf for none
    std::vector<SignalSpec> specs;
    std::uint64_t seed = 1;
    std::int64_t start_ms = 0;    // recorded_at and the first block's time
    QString output;
    int threads = 1;              // block renderers
    bool force = false;
    bool quiet = false;

    // Declares the options on parser (with --help and --version).
    static void declare(QCommandLineParser& parser);
    // Reads and checks them after parser.parse(); throws Exception with a
    // message for the user. now_ms is the default start time.
    static GenOptions from(const QCommandLineParser& parser, std::int64_t now_ms);
};
