#include "sample_encoder.h"

#include <algorithm>
#include <cstring>

SampleEncoder::SampleEncoder(DataSource source) : source_(source) {}

namespace {
// out = trunc(clamp(scale * x, lo, hi) + shift) - bias. With a shift that makes
// the sum positive, truncation is floor, so this rounds (shift = bias + 0.5) or
// floors (shift = bias) and compiles to a vector conversion, which floor() and
// lrint() would not. A component counts as clipped when it lies outside
// [lo, hi] by more than the rounding would absorb.
struct Quantiser
{
    float scale, lo, hi, shift;
    int bias;
    float clip_lo, clip_hi;
};

typedef float Floats __attribute__((vector_size(16)));
typedef int Ints __attribute__((vector_size(16)));

// Written with vector types: the compiler's vectoriser keeps the clamp, the
// conversion and the narrowing store scalar.
template <typename Out>
std::int64_t quantise(const float* re, const float* im, int count, Out* out, const Quantiser& q)
{
    constexpr int n = 4;
    Ints clipped = {0, 0, 0, 0};
    auto convert = [&](Floats a) {
        a *= q.scale;
        clipped -= (a < q.clip_lo) + (a > q.clip_hi);  // true is -1
        a = a < q.lo ? Floats{} + q.lo : a;
        a = a > q.hi ? Floats{} + q.hi : a;
        return __builtin_convertvector(a + q.shift, Ints) - q.bias;
    };
    int i = 0;
    for (; i + n <= count; i += n) {
        Floats a, b;
        std::memcpy(&a, re + i, sizeof a);
        std::memcpy(&b, im + i, sizeof b);
        const Ints qa = convert(a), qb = convert(b);
        for (int l = 0; l < n; ++l) {
            out[2 * (i + l)] = static_cast<Out>(qa[l]);
            out[2 * (i + l) + 1] = static_cast<Out>(qb[l]);
        }
    }
    for (; i < count; ++i) {  // the unused lanes are zero and never clip
        Floats a = {re[i]}, b = {im[i]};
        const Ints qa = convert(a), qb = convert(b);
        out[2 * i] = static_cast<Out>(qa[0]);
        out[2 * i + 1] = static_cast<Out>(qb[0]);
    }
    return std::int64_t(clipped[0]) + clipped[1] + clipped[2] + clipped[3];
}

constexpr Quantiser signed8{128.0f, -128.0f, 127.0f, 128.5f, 128, -128.5f, 127.5f};
constexpr Quantiser signed16{32768.0f, -32768.0f, 32767.0f, 32768.5f, 32768, -32768.5f, 32767.5f};
// 127.5 + 128 x to the integer below, so noise-dithered values average to 127.5 + 128 x.
constexpr Quantiser unsigned8{128.0f, -128.0f, 127.99f, 128.0f, 0, -128.0f, 128.0f};
} // namespace

std::int64_t SampleEncoder::encode(const float* re, const float* im, int count, unsigned char* out) const
{
    switch (source_) {
    case DataSource::Pluto: {
        // Little-endian 16-bit on every host: build the bytes explicitly.
        std::int64_t clipped = 0;
        constexpr int chunk = 1024;
        std::int16_t tmp[2 * chunk];
        for (int done = 0; done < count; done += chunk) {
            const int n = std::min(chunk, count - done);
            clipped += quantise<std::int16_t>(re + done, im + done, n, tmp, signed16);
            unsigned char* o = out + 4 * done;
            for (int j = 0; j < 2 * n; ++j) {
                const auto v = static_cast<std::uint16_t>(tmp[j]);
                o[2 * j] = static_cast<unsigned char>(v & 0xff);
                o[2 * j + 1] = static_cast<unsigned char>(v >> 8);
            }
        }
        return clipped;
    }
    case DataSource::RtlSdr:
        return quantise<unsigned char>(re, im, count, out, unsigned8);
    default:
        return quantise<signed char>(re, im, count, reinterpret_cast<signed char*>(out), signed8);
    }
}
