#pragma once
// What travels between the worker threads. Each job owns its buffers through
// pool handles; destroying a job gives them back.

#include "core/buffer_pool.h"
#include "core/types.h"

#include <cstdint>
#include <vector>

using SpectrumFrame = Vector<float>;  // fft_size dB values, zero frequency in the middle

struct SpectrumJob
{
    Vector<unsigned char> block;  // raw samples; size() = bytes
    Band band;
    std::int64_t time_us = 0;  // the block's time: its arrival when live, the recording's stamp in a replay
};

struct HeatJob
{
    std::vector<SpectrumFrame> frames;
    Band band;
};
