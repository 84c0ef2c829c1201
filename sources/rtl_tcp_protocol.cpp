/*
 * Converts between rtl_tcp's bytes and plain values, and looks up what a greeting's tuner number
 * implies. Both directions go through one pair of big-endian helpers, so the host's byte order
 * does not matter. The tuner stays a raw number from parsing to lookup: a type outside the enum
 * still parses, then gets an empty gain list and a name that shows the number.
 */
#include "sources/rtl_tcp_protocol.h"

#include <QtEndian>

namespace RtlTcp {

namespace {

std::uint32_t read_be32(const char* p)
{
    return qFromBigEndian<std::uint32_t>(reinterpret_cast<const uchar*>(p));
}

void append_be32(QByteArray& out, std::uint32_t value)
{
    uchar bytes[4];
    qToBigEndian(value, bytes);
    out.append(reinterpret_cast<const char*>(bytes), 4);
}

}  // namespace

std::optional<Greeting> parse_greeting(const QByteArray& bytes, QString* error)
{
    const auto fail = [error](const QString& text) {
        if (error)
            *error = text;
        return std::nullopt;
    };
    // The length comes first because the reads at offsets 4 and 8 need all 12 bytes. Bytes after
    // the twelfth are ignored.
    if (bytes.size() < greeting_size)
        return fail(QStringLiteral("%1 of %2 greeting bytes").arg(bytes.size()).arg(greeting_size));
    if (!bytes.startsWith("RTL0"))
        return fail(QStringLiteral("greeting starts with \"%1\" instead of \"RTL0\"")
                        .arg(QString::fromLatin1(bytes.left(4).toHex(' '))));
    return Greeting{read_be32(bytes.constData() + 4), read_be32(bytes.constData() + 8)};
}

QByteArray greeting(const Greeting& g)
{
    QByteArray out("RTL0");
    append_be32(out, g.tuner);
    append_be32(out, g.gain_count);
    return out;
}

QByteArray command(Command code, std::uint32_t argument)
{
    // One byte holding the code, then four of argument: Frequency with 100000000 becomes 01 05 f5
    // e1 00.
    QByteArray out(1, char(code));
    append_be32(out, argument);
    return out;
}

QList<int> tuner_gains(std::uint32_t tuner)
{
    // librtlsdr's tables (rtlsdr_get_tuner_gains), which rtl_tcp counts but does not send.
    switch (Tuner(tuner)) {
    case Tuner::E4000: return {-10, 15, 40, 65, 90, 115, 140, 165, 190, 215, 240, 290, 340, 420};
    case Tuner::Fc0012: return {-99, -40, 71, 179, 192};
    case Tuner::Fc0013:
        return {-99, -73, -65, -63, -60, -58, -54, 58, 61, 63, 65, 67, 68, 70, 71, 179, 181, 182, 184, 186, 188, 191, 197};
    case Tuner::R820t:
    case Tuner::R828d:
        return {0,   9,   14,  27,  37,  77,  87,  125, 144, 157, 166, 197, 207, 229, 254,
                280, 297, 328, 338, 364, 372, 386, 402, 421, 434, 439, 445, 480, 496};
    case Tuner::Fc2580:  // no gain steps: the server has one "gain" of 0
    case Tuner::Unknown: break;
    }
    // A number outside the enum matches no case and ends here too.
    return {};
}

QString tuner_name(std::uint32_t tuner)
{
    switch (Tuner(tuner)) {
    case Tuner::E4000: return QStringLiteral("E4000");
    case Tuner::Fc0012: return QStringLiteral("FC0012");
    case Tuner::Fc0013: return QStringLiteral("FC0013");
    case Tuner::Fc2580: return QStringLiteral("FC2580");
    case Tuner::R820t: return QStringLiteral("R820T");
    case Tuner::R828d: return QStringLiteral("R828D");
    case Tuner::Unknown: break;
    }
    // Keeps the raw number visible: 9 gives "unknown (9)".
    return QStringLiteral("unknown (%1)").arg(tuner);
}

}  // namespace RtlTcp
