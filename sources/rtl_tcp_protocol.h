#pragma once
// The rtl_tcp wire format: the server's 12-byte greeting ("RTL0", tuner type,
// gain count, big-endian), the 5-byte commands (code, big-endian argument)
// and the tuner gain tables the server does not send. Plain functions, any thread.

#include <QByteArray>
#include <QList>
#include <QString>

#include <cstdint>
#include <optional>

namespace RtlTcp {

constexpr int greeting_size = 12;
constexpr int command_size = 5;

// librtlsdr's tuner types, as the greeting carries them.
enum class Tuner : std::uint32_t { Unknown = 0, E4000 = 1, Fc0012 = 2, Fc0013 = 3, Fc2580 = 4, R820t = 5, R828d = 6 };

enum class Command : std::uint8_t {
    Frequency = 0x01,
    SampleRate = 0x02,
    GainMode = 0x03,  // 1: manual
    Gain = 0x04,      // tenths of a dB
    FreqCorrection = 0x05,
    AgcMode = 0x08,
};

struct Greeting
{
    std::uint32_t tuner = 0;
    std::uint32_t gain_count = 0;
};

// The greeting, or nullopt when the bytes are not one (`error` says why, plain text).
std::optional<Greeting> parse_greeting(const QByteArray& bytes, QString* error = nullptr);
QByteArray greeting(const Greeting& greeting);

QByteArray command(Command code, std::uint32_t argument);

// The gains librtlsdr offers for that tuner, tenths of a dB, ascending; empty
// for an unknown tuner (or one without gain steps).
QList<int> tuner_gains(std::uint32_t tuner);
QString tuner_name(std::uint32_t tuner);

}  // namespace RtlTcp
