/*
 * Builds test signals, packs them into a receiver's byte layout, and works out in plain loops the
 * spectrum those bytes should give. Sample vectors come from tone and noise and can be summed with
 * operator+; encode turns them into bytes, and reference_frame decodes such bytes again. Both
 * choose the layout by sample_size first and source second, so an offset or byte position changed
 * in one must change in the other.
 */
#pragma once
// Sample blocks in each receiver's encoding, and a plain reference of the
// spectrum maths to compare the task's output with.

#include "core/device_profile.h"

#include <fftw3.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

namespace dsp_test {

using Complex = std::complex<double>;

// Full-scale components → bytes of the profile's encoding (RTL-SDR: unsigned, centred on 127.5).
inline std::vector<unsigned char> encode(const DeviceProfile& profile, const std::vector<Complex>& samples)
{
    std::vector<unsigned char> bytes(samples.size() * std::size_t(profile.sample_size));
    for (std::size_t i = 0; i < samples.size(); ++i) {
        const double c[2] = {samples[i].real(), samples[i].imag()};
        for (int j = 0; j < 2; ++j) {
            if (profile.sample_size == 4) {
                // +1.0 scales to 32768, one more than an int16 holds, so it is clamped to 32767;
                // −1.0 fits exactly as −32768.
                const auto v = std::int16_t(std::clamp(std::lround(c[j] * 32768.0), -32768L, 32767L));
                std::memcpy(&bytes[4 * i + 2 * j], &v, 2);
            } else if (profile.source == DataSource::RtlSdr) {
                // 0.0 gives 127.5, which lround takes to 128; 1.0 gives 256 and is clamped to 255,
                // −1.0 gives −1 and is clamped to 0.
                bytes[2 * i + j] = (unsigned char)std::clamp(std::lround(c[j] * 128.0 + 127.5), 0L, 255L);
            } else {
                bytes[2 * i + j] = (unsigned char)(signed char)std::clamp(std::lround(c[j] * 128.0), -128L, 127L);
            }
        }
    }
    return bytes;
}

// The frequency is `bin` cycles per n samples; a fractional bin falls between two DFT bins, and
// the phase runs on past n when more samples are asked for.
inline std::vector<Complex> tone(int samples, double bin, int n, double amplitude)
{
    std::vector<Complex> s(static_cast<std::size_t>(samples));
    for (int i = 0; i < samples; ++i)
        s[std::size_t(i)] = std::polar(amplitude, 2 * M_PI * bin * i / n);
    return s;
}

inline std::vector<Complex> noise(int samples, double sigma, unsigned seed)
{
    std::mt19937 rng(seed);
    std::normal_distribution<double> g(0, sigma);
    std::vector<Complex> s(static_cast<std::size_t>(samples));
    for (auto& v : s)
        v = Complex(g(rng), g(rng));
    return s;
}

// The result has the length of a; b must be at least as long.
inline std::vector<Complex> operator+(std::vector<Complex> a, const std::vector<Complex>& b)
{
    for (std::size_t i = 0; i < a.size(); ++i)
        a[i] += b[i];
    return a;
}

// One frame straight from the definition: decode, Hann window, DFT, 10·log10 of the power
// minus 10·log10(n²), zero frequency moved to n/2.
inline std::vector<float> reference_frame(const DeviceProfile& profile, const unsigned char* bytes, int n)
{
    std::vector<fftwf_complex> in(static_cast<std::size_t>(n)), out(static_cast<std::size_t>(n));
    const float scale = profile.data_type == 1 ? 1.0f / 128 : 1.0f / 32768;
    for (int i = 0; i < n; ++i) {
        // The divisor n − 1 makes the window 0 at both ends. Taking i = 0 separately also avoids
        // 0/0 when n is 1.
        const float w = i == 0 ? 0.0f : 0.5f * (1.0f - float(std::cos(i * 2 * M_PI / double(float(n - 1)))));
        for (int j = 0; j < 2; ++j) {
            float c;
            if (profile.sample_size == 4) {
                std::int16_t v;
                std::memcpy(&v, bytes + 4 * i + 2 * j, 2);
                c = v;
            } else if (profile.source == DataSource::RtlSdr) {
                c = float(bytes[2 * i + j]) - 127.5f;
            } else {
                c = float(static_cast<signed char>(bytes[2 * i + j]));
            }
            in[std::size_t(i)][j] = c * scale * w;
        }
    }
    // FFTW_ESTIMATE plans without touching the arrays; a measuring mode would overwrite the input
    // filled above.
    fftwf_plan plan = fftwf_plan_dft_1d(n, in.data(), out.data(), FFTW_FORWARD, FFTW_ESTIMATE);
    fftwf_execute(plan);
    fftwf_destroy_plan(plan);
    const float k = -10.0f * float(std::log10(double(n) * n));
    std::vector<float> frame(static_cast<std::size_t>(n));
    const int half = (n + 1) / 2;
    for (int b = 0; b < n; ++b) {
        const float re = out[std::size_t(b)][0], im = out[std::size_t(b)][1];
        // With n = 8, half is 4: b = 0 goes to 4, b = 4 to 0 and b = 7 to 3. The added n is needed
        // because % keeps the sign of a negative b − half. A bin without power becomes −inf.
        frame[std::size_t(((b - half) % n + n) % n)] = 10.0f * std::log10(re * re + im * im) + k;
    }
    return frame;
}

} // namespace dsp_test
