#pragma once
// Renders whole blocks of a recording: noise floor, every signal, then the
// device's sample format. A block depends only on the options and its index,
// so several renderers (one per thread) produce the same file as one.

#include "emitter.h"
#include "gen_options.h"
#include "sample_encoder.h"

#include <cstdint>
#include <memory>
#include <vector>

class BlockRenderer
{
public:
    explicit BlockRenderer(const GenOptions& options);

    int samples_per_block() const { return samples_; }

    // Writes block's block_size sample bytes to out; returns the clipped components.
    std::int64_t render(std::uint32_t block, unsigned char* out);

private:
    SampleEncoder encoder_;
    int samples_;
    std::uint64_t seed_;
    float noise_power_;  // 0: no noise
    std::vector<std::unique_ptr<Emitter>> emitters_;
    std::vector<float> re_, im_;
};
