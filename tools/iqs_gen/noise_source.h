#pragma once
// Complex white Gaussian noise, cheap enough for tens of megasamples per second:
// xorshift64* supplies 32 random bits per sample, which pick a Rayleigh radius
// and a phase from two tables.

#include <array>
#include <cstdint>

class NoiseSource
{
public:
    explicit NoiseSource(std::uint64_t seed);

    // Adds noise of mean power sigma2 (E|z|^2) to count samples.
    void add(float* re, float* im, int count, float sigma2);
    // Overwrites count samples with noise of unit mean power.
    void fill(float* re, float* im, int count);

    std::uint64_t next()
    {
        state_ ^= state_ >> 12;
        state_ ^= state_ << 25;
        state_ ^= state_ >> 27;
        return state_ * 0x2545F4914F6CDD1DULL;
    }

    // A well-mixed 64-bit value from any input; seeds and per-event choices.
    static std::uint64_t mix(std::uint64_t x);

private:
    struct Tables;
    static const Tables& tables();

    std::uint64_t state_;
};
