// The bodies of the spectrum kernels for one instruction set. No include guard:
// spectrum_kernels.cpp (baseline) and spectrum_kernels_v3.cpp (built with AVX2 and
// FMA) each include it once, with GW_KERNEL_NS naming the variant's namespace.
// Everything here has internal linkage and calls no out-of-line templates of the
// standard library, so that no AVX2 code can be shared with the baseline by the linker.
// Every block of the vector width is computed the same way, the tail (padded) too,
// so a value's result does not depend on its position or its neighbours.

#include "dsp/spectrum_kernels.h"

#include <cfloat>
#include <cstdint>
#include <cstring>
#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

#ifndef GW_KERNEL_NS
#error "GW_KERNEL_NS must name the variant"
#endif

namespace {
namespace GW_KERNEL_NS {

#if defined(__AVX2__)
#define GW_LANES 8
#else
#define GW_LANES 4
#endif
constexpr int lanes = GW_LANES;

typedef float fv __attribute__((vector_size(4 * lanes)));
typedef std::int32_t iv __attribute__((vector_size(4 * lanes)));
typedef std::uint32_t uv __attribute__((vector_size(4 * lanes)));

template <class V>
inline V load(const void* p)
{
    V v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

template <class V>
inline void store(void* p, V v)
{
    // Through an unaligned alias rather than memcpy, which GCC turns into an integer move.
    typedef V unaligned __attribute__((aligned(1), may_alias));
    *static_cast<unaligned*>(p) = v;
}

inline fv splat(float x)
{
    return x - fv{};  // x − 0 is x for every x, so this folds to a broadcast
}

template <class To, class From>
inline To bits(From v)
{
    static_assert(sizeof(To) == sizeof(From));
    return __builtin_bit_cast(To, v);
}

// a where the mask lane is all ones, else b.
inline fv select(iv mask, fv a, fv b)
{
    return bits<fv>((mask & bits<iv>(a)) | (~mask & bits<iv>(b)));
}

inline bool all(iv mask)
{
#if GW_LANES == 8
    return _mm256_movemask_ps(bits<__m256>(mask)) == 0xff;
#elif defined(__SSE2__)
    return _mm_movemask_ps(bits<__m128>(mask)) == 0xf;
#else
    for (int i = 0; i < lanes; ++i)
        if (!mask[i])
            return false;
    return true;
#endif
}

inline fv fmadd(fv a, fv b, fv c)
{
#if GW_LANES == 8 && defined(__FMA__)
    return _mm256_fmadd_ps(a, b, c);
#else
    return a * b + c;  // two roundings: no fused multiply-add in the baseline
#endif
}

// --- conversion --------------------------------------------------------------

// The `lanes` components at p as floats. Sign or zero extension by the ISA's own
// instructions: compilers turn a generic byte-to-int vector conversion into scalar code.
enum class Raw { s8, u8, s16 };

template <Raw raw>
inline fv widen(const unsigned char* p)
{
#if GW_LANES == 8
    iv v;
    if constexpr (raw == Raw::s16)
        v = bits<iv>(_mm256_cvtepi16_epi32(load<__m128i>(p)));
    else if constexpr (raw == Raw::s8)
        v = bits<iv>(_mm256_cvtepi8_epi32(_mm_loadl_epi64(static_cast<const __m128i*>(static_cast<const void*>(p)))));
    else
        v = bits<iv>(_mm256_cvtepu8_epi32(_mm_loadl_epi64(static_cast<const __m128i*>(static_cast<const void*>(p)))));
    return __builtin_convertvector(v, fv);
#elif defined(__SSE2__)
    __m128i x;
    if constexpr (raw == Raw::s16) {
        x = _mm_loadl_epi64(static_cast<const __m128i*>(static_cast<const void*>(p)));
        x = _mm_srai_epi32(_mm_unpacklo_epi16(x, x), 16);
    } else {
        x = _mm_cvtsi32_si128(load<int>(p));
        if constexpr (raw == Raw::s8) {
            x = _mm_unpacklo_epi8(x, x);
            x = _mm_srai_epi32(_mm_unpacklo_epi16(x, x), 24);
        } else {
            const __m128i zero = _mm_setzero_si128();
            x = _mm_unpacklo_epi16(_mm_unpacklo_epi8(x, zero), zero);
        }
    }
    return __builtin_convertvector(bits<iv>(x), fv);
#else
    fv v;
    for (int i = 0; i < lanes; ++i) {
        if constexpr (raw == Raw::s16)
            v[i] = float(std::int16_t(p[2 * i] | (p[2 * i + 1] << 8)));
        else if constexpr (raw == Raw::s8)
            v[i] = float(static_cast<signed char>(p[i]));
        else
            v[i] = float(p[i]);
    }
    return v;
#endif
}

// dst[j] = (src[j] − centre) · w[j]; the centre is 127.5 for unsigned components.
template <Raw raw>
inline void convert(const unsigned char* src, const float* w, float* dst, int count)
{
    constexpr int size = raw == Raw::s16 ? 2 : 1;  // bytes per component
    auto block = [](const unsigned char* s, const float* ww) {
        const fv v = widen<raw>(s);
        return (raw == Raw::u8 ? v - 127.5f : v) * load<fv>(ww);
    };
    int j = 0;
    for (; j + lanes <= count; j += lanes)
        store(dst + j, block(src + j * size, w + j));
    if (j < count) {
        const int rest = count - j;
        unsigned char s[lanes * size] = {};
        float ww[lanes] = {}, d[lanes];
        std::memcpy(s, src + j * size, std::size_t(rest * size));
        std::memcpy(ww, w + j, std::size_t(rest) * sizeof(float));
        store(d, block(s, ww));
        std::memcpy(dst + j, d, std::size_t(rest) * sizeof(float));
    }
}

void convert_s8(const signed char* src, const float* w, float* dst, int count)
{
    convert<Raw::s8>(reinterpret_cast<const unsigned char*>(src), w, dst, count);
}

void convert_u8(const unsigned char* src, const float* w, float* dst, int count)
{
    convert<Raw::u8>(src, w, dst, count);
}

void convert_s16(const unsigned char* src, const float* w, float* dst, int count)
{
    convert<Raw::s16>(src, w, dst, count);
}

// --- power in dB -------------------------------------------------------------

// |z|² of the `lanes` complex values in a (first half) and b (second half).
inline fv power(fv a, fv b)
{
#if GW_LANES == 8
    // Deinterleaved within each 128-bit half (one shuffle each), put in order once at the end.
    const fv re = __builtin_shufflevector(a, b, 0, 2, 8, 10, 4, 6, 12, 14);
    const fv im = __builtin_shufflevector(a, b, 1, 3, 9, 11, 5, 7, 13, 15);
    const fv p = fmadd(re, re, im * im);
    return __builtin_shufflevector(p, p, 0, 1, 4, 5, 2, 3, 6, 7);
#else
    const fv re = __builtin_shufflevector(a, b, 0, 2, 4, 6);
    const fv im = __builtin_shufflevector(a, b, 1, 3, 5, 7);
    return fmadd(re, re, im * im);
#endif
}

// 10·log10(x) + offset. x = 2^e · m with m in [√½, √2), found by subtracting the bits
// of √½; then 10·log10(m) = t·R(t), t = m − 1, with R of degree 6 interpolated at the
// Chebyshev nodes of that interval: within 2e-6 dB of the exact value before rounding,
// about the float resolution of the result. Estrin's scheme keeps the dependency chain
// short, so that both FMA pipes stay busy instead of each block waiting on itself.
// `maybe_tiny`: x may be zero, subnormal or NaN (normalised first; zero and NaN give
// −inf); otherwise every lane must be a normal positive number or +inf. Both give the
// same result for normal x.
template <bool maybe_tiny>
inline fv db(fv x, fv offset)
{
    fv xs = x;
    iv tiny{};
    if constexpr (maybe_tiny) {
        tiny = ~(x >= FLT_MIN);
        xs = select(tiny, x * 8388608.0f, x);
    }
    const uv i = bits<uv>(xs) - 0x3f3504f3u;
    fv e = __builtin_convertvector(bits<iv>(i) >> 23, fv);
    if constexpr (maybe_tiny)
        e -= select(tiny, splat(23.0f), splat(0.0f));
    const fv m = bits<fv>((i & 0x007fffffu) + 0x3f3504f3u);
    const fv t = m - 1.0f;
    const fv t2 = t * t, t4 = t2 * t2;
    const fv b0 = fmadd(splat(-2.1715105143e+00f), t, splat(4.3429492808e+00f));
    const fv b1 = fmadd(splat(-1.0822764527e+00f), t, splat(1.4467896708e+00f));
    const fv b2 = fmadd(splat(-8.0665162780e-01f), t, splat(8.9140869026e-01f));
    const fv r = fmadd(fmadd(splat(5.0629208792e-01f), t2, b2), t4, fmadd(b1, t2, b0));
    const fv d = fmadd(t, r, fmadd(e, splat(3.01029995664f), offset));  // 10·log10(2) per octave
    if constexpr (maybe_tiny)
        return select(x > 0.0f, d, splat(-__builtin_inff()));
    return d;
}

// dB of the `lanes` complex values at s.
inline fv db_block(const float* s, fv offset)
{
    const fv p = power(load<fv>(s), load<fv>(s + lanes));
    // Zero and subnormal power are rare (an all-zero frame): their blocks take the longer way.
    return all(p >= FLT_MIN) ? db<false>(p, offset) : db<true>(p, offset);
}

inline fv max_op(fv h, fv v)
{
#if GW_LANES == 8
    return _mm256_max_ps(v, h);  // v > h ? v : h
#elif defined(__SSE2__)
    return _mm_max_ps(v, h);
#else
    return select(v > h, v, h);
#endif
}

// m·(1 − α) + v·α, which at α = 1 is exactly v (m + (v − m)·α would not be).
inline fv blend_op(fv m, fv v, fv keep, fv alpha)
{
    return select(m == -__builtin_inff(), v, fmadd(m, keep, v * alpha));
}

void power_db(const float* src, float* dst, int count, float offset)
{
    const fv off = splat(offset);
    int k = 0;
    for (; k + 2 * lanes <= count; k += 2 * lanes) {
        const fv p0 = power(load<fv>(src + 2 * k), load<fv>(src + 2 * k + lanes));
        const fv p1 = power(load<fv>(src + 2 * k + 2 * lanes), load<fv>(src + 2 * k + 3 * lanes));
        if (all((p0 >= FLT_MIN) & (p1 >= FLT_MIN))) {
            store(dst + k, db<false>(p0, off));
            store(dst + k + lanes, db<false>(p1, off));
        } else {
            store(dst + k, db<true>(p0, off));
            store(dst + k + lanes, db<true>(p1, off));
        }
    }
    for (; k + lanes <= count; k += lanes)
        store(dst + k, db_block(src + 2 * k, off));
    if (k < count) {
        const int rest = count - k;
        float s[2 * lanes] = {}, d[lanes];
        std::memcpy(s, src + 2 * k, std::size_t(2 * rest) * sizeof(float));
        store(d, db_block(s, off));
        std::memcpy(dst + k, d, std::size_t(rest) * sizeof(float));
    }
}

// --- hold-max, average, decay ------------------------------------------------

// Runs op on every block of `lanes` values of a (updated in place) and b; the tail padded.
template <class Op>
inline void update(float* a, const float* b, int n, Op op)
{
    int k = 0;
    for (; k + lanes <= n; k += lanes)
        store(a + k, op(load<fv>(a + k), load<fv>(b + k)));
    if (k < n) {
        const int rest = n - k;
        float x[lanes] = {}, y[lanes] = {};
        std::memcpy(x, a + k, std::size_t(rest) * sizeof(float));
        std::memcpy(y, b + k, std::size_t(rest) * sizeof(float));
        store(x, op(load<fv>(x), load<fv>(y)));
        std::memcpy(a + k, x, std::size_t(rest) * sizeof(float));
    }
}

void hold_max(float* hold, const float* f, int n)
{
    update(hold, f, n, max_op);
}

void blend(float* avg, const float* f, int n, float alpha)
{
    const fv keep = splat(1.0f - alpha), a = splat(alpha);
    update(avg, f, n, [=](fv m, fv v) { return blend_op(m, v, keep, a); });
}

void subtract(float* v, int n, float d)
{
    const fv dv = splat(d);
    update(v, v, n, [=](fv x, fv) { return x - dv; });
}

void decay_add(float* a, const float* p, int n, float d)
{
    const fv dv = splat(d);
    update(a, p, n, [=](fv x, fv y) { return x * dv + y; });
}

bool any_neg_inf(const float* v, int n)
{
    const float neg_inf = -__builtin_inff();
    const fv target = splat(neg_inf);
    iv hit{};
    int k = 0;
    for (; k + lanes <= n; k += lanes)
        hit |= load<fv>(v + k) == target;
    bool any = false;
    for (int j = 0; j < lanes; ++j)
        any = any || hit[j] != 0;
    for (; k < n; ++k)
        any = any || v[k] == neg_inf;
    return any;
}

#undef GW_LANES

} // namespace GW_KERNEL_NS
} // namespace
