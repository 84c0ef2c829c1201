// The spectrum kernels, every variant this CPU runs, against the plain formulas:
// edge values (zero, subnormal, full scale, −inf), lengths that leave a tail after
// the vector blocks, and pointers off the vector alignment.

#include "dsp/spectrum_kernels.h"

#include <QtTest>

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <vector>

namespace {

// Each kernel is run through the table of function pointers that SpectrumKernels::available()
// returns, so one test body covers every variant. A test tiles a short pattern of edge values with
// repeat(), copies it into Skewed buffers, calls the kernel and checks each output against the
// scalar formula written out in the test. Buffers the kernels write in place or fill carry one
// extra element, set to 42, that must survive the call. The _data slots supply rows to the slot of
// the same name, which reads them with QFETCH.
constexpr float inf = std::numeric_limits<float>::infinity();

// Longer than any vector block, odd, and around the block sizes (4 and 8 lanes).
const int lengths[] = {1, 2, 3, 4, 5, 7, 8, 9, 15, 16, 17, 31, 33, 1023, 1024, 1025};

// Worst power_db error accepted against 10·log10 in double: the polynomial's own error
// is about 2e-6 dB; the rest is the float rounding of the result (3e-5 dB at ±400 dB).
constexpr double db_tolerance = 1e-4;

// A buffer whose data() starts `skew` bytes past a 64-byte boundary.
template <class T>
class Skewed
{
public:
    // The 128 spare bytes hold the worst case of 63 bytes to reach the boundary plus the skew, so
    // a skew may be at most 65. The storage starts zeroed.
    Skewed(std::size_t count, std::size_t skew) : bytes_(count * sizeof(T) + 128)
    {
        const auto base = reinterpret_cast<std::uintptr_t>(bytes_.data());
        // The outer modulo turns a distance of 64 into 0 when the storage is already aligned. With
        // base % 64 == 48 and skew 4 the offset is 16 + 4 = 20, and data() lands 4 bytes past a
        // boundary.
        offset_ = (64 - base % 64) % 64 + skew;
    }
    T* data() { return reinterpret_cast<T*>(bytes_.data() + offset_); }

private:
    std::vector<unsigned char> bytes_;
    // Holds only for this object's own allocation: a copy would keep the number while its new
    // storage may sit at another alignment.
    std::size_t offset_;
};

// Repeats `pattern` to `count` values, shifted by `start` so that each value of the
// pattern meets every position within a vector block.
template <class T>
std::vector<T> repeat(const std::vector<T>& pattern, int count, int start = 0)
{
    std::vector<T> v(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i)
        v[std::size_t(i)] = pattern[std::size_t(i + start) % pattern.size()];
    return v;
}

// Builds the message for a failed check. any_neg_inf() passes -1 as the position when no single
// value is to blame.
QString where(const SpectrumKernels* k, int count, int i)
{
    return QString("%1, %2 values, at %3").arg(k->name).arg(count).arg(i);
}

// The formula 10·log10f(re² + im²) + offset, with the power in float as the kernels
// have it and the logarithm in double.
double db_reference(float re, float im, float offset)
{
    // Squaring in float matters for tiny input: 3e-23 squared rounds up to the smallest subnormal
    // and has a finite dB value, while 2e-23 squared rounds to 0. A power in double would be
    // finite for both and disagree with the kernels.
    const float p = re * re + im * im;
    return 10.0 * std::log10(double(p)) + offset;
}

} // namespace

// QTest::addColumn and QFETCH carry values by meta-type, so these vector types must be declared
// before the class uses them.
Q_DECLARE_METATYPE(std::vector<float>)
Q_DECLARE_METATYPE(std::vector<int>)

class TestSpectrumKernels : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test runs this slot before the others. An empty list would make their loops over the
    // variants pass without testing anything, so it fails here, and before front() is called on
    // it.
    void initTestCase()
    {
        const auto variants = SpectrumKernels::available();
        QVERIFY(!variants.empty());
        // Compares addresses: best() must return the very table that heads the list, not merely an
        // equal one.
        QCOMPARE(&SpectrumKernels::best(), variants.front());
        for (const SpectrumKernels* k : variants)
            qInfo("variant: %s", k->name);
    }

    // Components as raw integers of their format, each exactly representable: the
    // conversion must equal the formula bit for bit.
    void convert_data()
    {
        QTest::addColumn<int>("format");  // 0 signed 8-bit, 1 unsigned 8-bit, 2 signed 16-bit
        QTest::addColumn<std::vector<int>>("values");
        // Nine values here and seven weights in convert() share no factor with each other or with
        // 4 or 8 lanes. From 1023 values on, each component therefore meets each weight in each
        // lane.
        QTest::newRow("s8 full scale") << 0 << std::vector<int>{-128, 127, 0, -1, 1, -127, 64, -64, 3};
        QTest::newRow("u8 full scale") << 1 << std::vector<int>{0, 255, 127, 128, 1, 254, 200, 13, 99};
        QTest::newRow("s16 full scale") << 2 << std::vector<int>{-32768, 32767, 0, -1, 1, 12345, -23456, 256, -255};
    }
    void convert()
    {
        QFETCH(int, format);
        QFETCH(std::vector<int>, values);
        const std::vector<float> weights{0.0f, 1.0f, 7.8125e-3f, 3.0517578125e-5f, 0.73f, 1e-30f, 2.5e-6f};
        for (const SpectrumKernels* k : SpectrumKernels::available()) {
            for (int count : lengths) {
                // The skew counts bytes for the source, so odd skews put 16-bit components on odd
                // addresses. The float buffers are skewed in steps of 4 bytes and stay aligned for
                // a float.
                for (std::size_t skew : {0, 1, 2, 3}) {
                    const auto raw = repeat(values, count, int(skew));
                    const auto w = repeat(weights, count, 1);
                    const int size = format == 2 ? 2 : 1;
                    Skewed<unsigned char> src(std::size_t(count * size), skew);
                    Skewed<float> win(std::size_t(count), 4 * (skew % 2)), dst(std::size_t(count) + 1, 4 * skew);
                    for (int i = 0; i < count; ++i) {
                        if (format == 2) {
                            // For -255, which is 0xFF01, the low byte 0x01 goes first and 0xFF
                            // second. The shift of a negative value keeps its sign bits, and the
                            // mask cuts them down to one byte.
                            const auto v = std::int16_t(raw[std::size_t(i)]);
                            src.data()[2 * i] = std::uint8_t(v & 0xff);  // little-endian, as the receivers send it
                            src.data()[2 * i + 1] = std::uint8_t((v >> 8) & 0xff);
                        } else {
                            // The cast keeps the low 8 bits, so -128 is stored as 0x80 and reads
                            // as -128 again through the signed char pointer passed to convert_s8.
                            src.data()[i] = std::uint8_t(raw[std::size_t(i)]);
                        }
                    }
                    std::memcpy(win.data(), w.data(), w.size() * sizeof(float));
                    dst.data()[count] = 42.0f;  // past the end: must stay untouched
                    if (format == 0)
                        k->convert_s8(reinterpret_cast<const signed char*>(src.data()), win.data(), dst.data(), count);
                    else if (format == 1)
                        k->convert_u8(src.data(), win.data(), dst.data(), count);
                    else
                        k->convert_s16(src.data(), win.data(), dst.data(), count);
                    for (int i = 0; i < count; ++i) {
                        // Unsigned components are centred on 127.5: 0 becomes -127.5, 255 becomes
                        // 127.5, and 127 and 128 become -0.5 and 0.5, so none maps to zero.
                        const float c = format == 1 ? float(raw[std::size_t(i)]) - 127.5f : float(raw[std::size_t(i)]);
                        const float expected = c * w[std::size_t(i)];
                        // Exact equality can be asked because c is exact in float and the product
                        // is rounded once, whatever the vector width. The == also lets 0 and -0
                        // match, which a negative component times the zero weight needs.
                        QVERIFY2(dst.data()[i] == expected,
                                 qPrintable(where(k, count, i) + QString(": %1, expected %2").arg(dst.data()[i]).arg(expected)));
                    }
                    QCOMPARE(dst.data()[count], 42.0f);
                }
            }
        }
    }

    // Pairs (re, im) of FFT output.
    void power_db_data()
    {
        QTest::addColumn<std::vector<float>>("pairs");
        QTest::addColumn<float>("offset");
        // The square of -0 is +0, so the signs must not matter, and adding the offset leaves -inf
        // as it is.
        QTest::newRow("zeros give -inf") << std::vector<float>{0, 0, 0, 0, -0.0f, 0, 0, -0.0f} << 0.0f;
        // Zero and non-zero powers share a vector block here, so the -inf must be chosen lane by
        // lane. The pair (3, 4) has power 25, or 13.98 dB, and gives about -52.22 with the offset.
        QTest::newRow("zeros among values") << std::vector<float>{0, 0, 1, 0, 0, 0, 0.5f, -0.5f, 0, 0, 3, 4} << -66.2f;
        // Squares below FLT_MIN: subnormal power (finite dB), or 0 after rounding (−inf). One
        // component each, so that a fused multiply-add rounds the power as the formula does.
        QTest::newRow("subnormal power") << std::vector<float>{1e-20f, 0, 0, 3e-21f, 1e-22f, 0, 3e-23f, 0, 2e-23f, 0,
                                                              0, 1.0842e-19f, 1.0843e-19f, 0}
                                         << -66.2f;
        // The first two pairs square to 0 and must give -inf although their components are not
        // zero. In the third the tiny part vanishes beside 1, which leaves 0 dB.
        QTest::newRow("subnormal components") << std::vector<float>{1e-40f, 0, FLT_TRUE_MIN, FLT_TRUE_MIN, 1.0f, 1e-40f}
                                              << 0.0f;
        // Full scale through a 2048-point Hann window: at most about 1024·√2 per component.
        QTest::newRow("full scale") << std::vector<float>{1024, 0, -1024, 1024, 0, -1448.2f, 1023.5f, -1023.5f} << -66.2f;
        // 1.3e19 squared is 1.69e38, just under the largest float of about 3.4e38, while 1e-30
        // squared underflows to 0 and must give -inf in the same call.
        QTest::newRow("large and small") << std::vector<float>{1e18f, 1e18f, 1.3e19f, 0, 1e-15f, 2e-16f, 7e-10f, 7e-10f,
                                                              1e-30f, 0, 123.456f, -654.321f}
                                         << -66.2f;
        // Around √½ and √2, where the mantissa range switches, and powers of two.
        QTest::newRow("mantissa boundaries") << std::vector<float>{0.8408964f, 0, 0.8408965f, 0, 1.1892071f, 0, 1.1892072f, 0,
                                                                  1, 0, 0.5f, 0, 2, 0, 0.70710677f, 0.70710677f}
                                             << 0.0f;
        QTest::newRow("noise-like") << std::vector<float>{0.013f, -0.002f, -0.31f, 0.27f, 3e-5f, -8e-6f, 0.5f, 0.49f,
                                                         -1e-3f, 2e-3f, 7.7f, -0.01f, 1e-4f, 1e-4f}
                                    << 12.5f;
    }
    void power_db()
    {
        QFETCH(std::vector<float>, pairs);
        QFETCH(float, offset);
        const int n_pairs = int(pairs.size() / 2);
        for (const SpectrumKernels* k : SpectrumKernels::available()) {
            // Collected over all lengths and starts for the log line; the pass or fail decision is
            // made on each value below.
            double worst = 0;
            for (int count : lengths) {
                for (int start = 0; start < std::min(n_pairs, 3); ++start) {
                    // With a skew of 4 bytes the two halves of a pair can lie on either side of a
                    // vector boundary.
                    Skewed<float> src(2 * std::size_t(count), 4 * std::size_t(start % 2));
                    Skewed<float> dst(std::size_t(count) + 1, 4 * std::size_t(start));
                    for (int i = 0; i < count; ++i) {
                        const int p = (i + start) % n_pairs;
                        src.data()[2 * i] = pairs[std::size_t(2 * p)];
                        src.data()[2 * i + 1] = pairs[std::size_t(2 * p + 1)];
                    }
                    dst.data()[count] = 42.0f;
                    k->power_db(src.data(), dst.data(), count, offset);
                    QCOMPARE(dst.data()[count], 42.0f);
                    for (int i = 0; i < count; ++i) {
                        const float re = src.data()[2 * i], im = src.data()[2 * i + 1];
                        const float got = dst.data()[i];
                        QVERIFY2(!std::isnan(got), qPrintable(where(k, count, i)));
                        // Zero power is split off first: got and the reference would both be -inf,
                        // and their difference is NaN, which no tolerance accepts.
                        if (re * re + im * im == 0.0f) {
                            QVERIFY2(got == -inf, qPrintable(where(k, count, i) + QString(": %1").arg(got)));
                            continue;
                        }
                        const double err = std::abs(double(got) - db_reference(re, im, offset));
                        worst = std::max(worst, err);
                        QVERIFY2(err <= db_tolerance,
                                 qPrintable(where(k, count, i) + QString(": %1 dB off for (%2, %3)").arg(err).arg(re).arg(im)));
                    }
                }
            }
            qInfo("%s: worst %.2g dB", k->name, worst);
        }
    }

    // Every float power over the whole normal range and the subnormals, in steps of
    // 1/4096 of an octave: the polynomial's error stays far below 0.01 dB everywhere,
    // and the variants agree.
    void power_db_sweep()
    {
        std::vector<float> pairs;
        // Walks bit patterns, which for positive floats rise with the value. A step of 0x800 is
        // 2048 of the 2^23 mantissa steps in an octave, which gives 1,040,384 powers. The end,
        // 0x7f000000, is 2^127, so squaring the root again cannot overflow.
        for (std::uint32_t bits = 1; bits < 0x7f000000u; bits += 0x800u) {
            float p;
            std::memcpy(&p, &bits, 4);
            // The kernel squares this root again, so the power it sees may differ from p by
            // rounding. The reference is therefore computed from the same root and not from p.
            pairs.push_back(std::sqrt(p));
            pairs.push_back(0.0f);
        }
        const int count = int(pairs.size() / 2);
        std::vector<std::vector<float>> results;
        for (const SpectrumKernels* k : SpectrumKernels::available()) {
            std::vector<float> out(static_cast<std::size_t>(count));
            k->power_db(pairs.data(), out.data(), count, 0.0f);
            double worst = 0;
            for (int i = 0; i < count; ++i) {
                const float re = pairs[std::size_t(2 * i)];
                if (re * re == 0.0f) {
                    QCOMPARE(out[std::size_t(i)], -inf);
                    continue;
                }
                worst = std::max(worst, std::abs(double(out[std::size_t(i)]) - db_reference(re, 0, 0)));
            }
            qInfo("%s: worst %.2g dB over %d powers", k->name, worst, count);
            QVERIFY2(worst <= db_tolerance, qPrintable(QString("%1: %2 dB").arg(k->name).arg(worst)));
            results.push_back(std::move(out));
        }
        // The first variant is the yardstick for the others; with a single variant there is
        // nothing to compare.
        for (std::size_t v = 1; v < results.size(); ++v) {
            for (int i = 0; i < count; ++i) {
                const float a = results[0][std::size_t(i)], b = results[v][std::size_t(i)];
                // The equality test must come first: where both results are -inf the difference is
                // NaN and the second test would fail.
                QVERIFY2(a == b || std::abs(a - b) <= 1e-4f, qPrintable(QString("at %1: %2 vs %3").arg(i).arg(a).arg(b)));
            }
        }
    }

    // hold, frame and expected result, repeated along the vector blocks.
    void hold_max_data()
    {
        QTest::addColumn<std::vector<float>>("hold");
        QTest::addColumn<std::vector<float>>("frame");
        // In the fourth pair 0 meets -0: they compare equal, so the held +0 must stay, sign
        // included.
        QTest::newRow("larger, smaller, equal") << std::vector<float>{-50, -60, -70, 0, 3}
                                                << std::vector<float>{-40, -61, -70, -0.0f, 2.9999f};
        QTest::newRow("-inf on either side") << std::vector<float>{-inf, -inf, -80, -inf}
                                             << std::vector<float>{-90, -inf, -inf, 10};
        // Fails if subnormals are flushed to zero in the comparison: 1e-40 and 2e-40 would then
        // look equal and the smaller, held value would stay.
        QTest::newRow("subnormal and tiny") << std::vector<float>{1e-40f, -1e-40f, FLT_MIN, -400}
                                            << std::vector<float>{2e-40f, -2e-40f, 0, -400.0001f};
    }
    void hold_max()
    {
        QFETCH(std::vector<float>, hold);
        QFETCH(std::vector<float>, frame);
        for (const SpectrumKernels* k : SpectrumKernels::available()) {
            for (int count : lengths) {
                for (int start = 0; start < 3; ++start) {
                    const auto h0 = repeat(hold, count, start), f = repeat(frame, count, start);
                    Skewed<float> h(std::size_t(count) + 1, 4 * std::size_t(start));
                    std::memcpy(h.data(), h0.data(), h0.size() * sizeof(float));
                    h.data()[count] = 42.0f;
                    k->hold_max(h.data(), f.data(), count);
                    for (int i = 0; i < count; ++i) {
                        // The strict comparison keeps the held value on a tie. A variant that
                        // takes the frame's value on equality would differ for 0 against -0.
                        const float expected = f[std::size_t(i)] > h0[std::size_t(i)] ? f[std::size_t(i)] : h0[std::size_t(i)];
                        // Compares bytes, since == would accept the wrong sign of zero.
                        QVERIFY2(std::memcmp(&h.data()[i], &expected, 4) == 0, qPrintable(where(k, count, i)));
                    }
                    QCOMPARE(h.data()[count], 42.0f);
                }
            }
        }
    }

    void blend_data()
    {
        QTest::addColumn<std::vector<float>>("avg");
        QTest::addColumn<std::vector<float>>("frame");
        QTest::addColumn<float>("alpha");
        // Read together with frame below, the eight pairs cover -inf in the average only, in the
        // frame only and in both, besides finite values. At weight 0.5 the first pair, -50 and
        // -40, gives -45.
        const std::vector<float> avg{-50, -60, -inf, -70, 0, -120.5f, -inf, -33.3f};
        const std::vector<float> frame{-40, -61, -80, -inf, 1, -120.5f, -inf, -20};
        QTest::newRow("small weight") << avg << frame << 1e-3f;
        QTest::newRow("half") << avg << frame << 0.5f;
        QTest::newRow("weight 1: the frame itself") << avg << frame << 1.0f;
        // 1 - FLT_MIN rounds to 1, so finite averages hardly move, yet an average of -inf must
        // still restart from the frame and a frame of -inf must still pull the result to -inf.
        QTest::newRow("smallest weight") << avg << frame << FLT_MIN;
    }
    void blend()
    {
        QFETCH(std::vector<float>, avg);
        QFETCH(std::vector<float>, frame);
        QFETCH(float, alpha);
        for (const SpectrumKernels* k : SpectrumKernels::available()) {
            for (int count : lengths) {
                for (int start = 0; start < 3; ++start) {
                    const auto a0 = repeat(avg, count, start), f = repeat(frame, count, start);
                    Skewed<float> a(std::size_t(count) + 1, 4 * std::size_t(start));
                    std::memcpy(a.data(), a0.data(), a0.size() * sizeof(float));
                    a.data()[count] = 42.0f;
                    k->blend(a.data(), f.data(), count, alpha);
                    for (int i = 0; i < count; ++i) {
                        const float m = a0[std::size_t(i)], v = f[std::size_t(i)], got = a.data()[i];
                        const QString at = where(k, count, i) + QString(": %1").arg(got);
                        // The plain formula fails for an average of -inf: it would stay there for
                        // good, or become NaN at weight 1, where -inf is multiplied by 0. This
                        // case is tested before the frame's -inf, so two -inf values are expected
                        // to give -inf.
                        if (m == -inf || alpha == 1.0f) {
                            // Restart from the frame, or the frame alone: exactly its value.
                            QVERIFY2(got == v, qPrintable(at));
                        } else if (v == -inf) {
                            QVERIFY2(got == -inf, qPrintable(at));
                        } else {
                            // The FMA variant rounds once where the formula rounds twice.
                            const double expected = double(m * (1.0f - alpha) + v * alpha);
                            // The bound is relative for results beyond 1 dB in size and absolute
                            // below that, where a relative one would be too tight near zero.
                            QVERIFY2(std::abs(got - expected) <= 1e-6 * std::max(1.0, std::abs(expected)), qPrintable(at));
                        }
                    }
                    QCOMPARE(a.data()[count], 42.0f);
                }
            }
        }
    }

    void subtract()
    {
        const std::vector<float> values{-50, -inf, 0, 1e-40f, -120.25f, 37};
        for (const SpectrumKernels* k : SpectrumKernels::available()) {
            for (int count : lengths) {
                for (int start = 0; start < 3; ++start) {
                    const auto v0 = repeat(values, count, start);
                    Skewed<float> v(std::size_t(count) + 1, 4 * std::size_t(start));
                    std::memcpy(v.data(), v0.data(), v0.size() * sizeof(float));
                    v.data()[count] = 42.0f;
                    // 0.0625 is 1/16 and exact in float. One subtraction rounds once, so the check
                    // below can ask for equality, and -inf stays -inf.
                    k->subtract(v.data(), count, 0.0625f);
                    for (int i = 0; i < count; ++i)
                        QVERIFY2(v.data()[i] == v0[std::size_t(i)] - 0.0625f, qPrintable(where(k, count, i)));
                    QCOMPARE(v.data()[count], 42.0f);
                }
            }
        }
    }
    // a·d + p in float, and −inf found wherever it sits (first lane, tail, alone).
    void decay_add()
    {
        const std::vector<float> a_values{-50, -120.25f, 0, 1e-40f, 37, -3.5f};
        const std::vector<float> p_values{-1.5f, 0, 1e-38f, -60, 2.25f, -0.125f};
        for (const SpectrumKernels* k : SpectrumKernels::available()) {
            for (int count : lengths) {
                for (int start = 0; start < 3; ++start) {
                    const auto a0 = repeat(a_values, count, start);
                    // Both patterns have six values, so the extra shift fixes which ones meet: -50
                    // pairs with 0, and with the factor 0.8125 gives -40.625.
                    const auto p0 = repeat(p_values, count, start + 1);
                    Skewed<float> a(std::size_t(count) + 1, 4 * std::size_t(start));
                    // The skew runs against that of a: 0 and 8 bytes, then 4 and 4, then 8 and 0.
                    // Aligning one pointer thus does not always align the other.
                    Skewed<float> p(std::size_t(count), 4 * std::size_t(2 - start));
                    std::memcpy(a.data(), a0.data(), a0.size() * sizeof(float));
                    std::memcpy(p.data(), p0.data(), p0.size() * sizeof(float));
                    a.data()[count] = 42.0f;
                    const float d = 0.8125f;
                    k->decay_add(a.data(), p.data(), count, d);
                    for (int i = 0; i < count; ++i) {
                        const float want = a0[std::size_t(i)] * d + p0[std::size_t(i)];
                        // One rounding (a fused multiply-add) or two: either is the formula in float.
                        QVERIFY2(std::abs(a.data()[i] - want) <= 1e-6f * std::max(1.0f, std::abs(want)),
                                 qPrintable(where(k, count, i)));
                    }
                    QCOMPARE(a.data()[count], 42.0f);
                }
            }
        }
    }

    void any_neg_inf()
    {
        // -FLT_MAX is the lowest finite value and must not count as -inf.
        const std::vector<float> values{-50, 0, 1e-40f, -120.25f, 37, -FLT_MAX};
        for (const SpectrumKernels* k : SpectrumKernels::available()) {
            for (int count : lengths) {
                for (int start = 0; start < 3; ++start) {
                    auto v0 = repeat(values, count, start);
                    Skewed<float> v(std::size_t(count) + 1, 4 * std::size_t(start));
                    std::memcpy(v.data(), v0.data(), v0.size() * sizeof(float));
                    v.data()[count] = -inf;  // past the end: never looked at
                    QVERIFY2(!k->any_neg_inf(v.data(), count), qPrintable(where(k, count, -1)));
                    // First, middle and last position; for a count of 1 the three coincide. The
                    // range check below would matter for a count of 0, where the last position is
                    // -1.
                    for (int at : {0, count / 2, count - 1}) {
                        if (at < 0 || at >= count)
                            continue;
                        v.data()[at] = -inf;
                        QVERIFY2(k->any_neg_inf(v.data(), count), qPrintable(where(k, count, at)));
                        // Puts the old value back, so that the next position is found on its own
                        // and not thanks to this one.
                        v.data()[at] = v0[std::size_t(at)];
                    }
                }
            }
        }
    }
};

// Runs the slots under a QCoreApplication, so no display is needed. The moc output is included
// after it because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(TestSpectrumKernels)
#include "test_spectrum_kernels.moc"
