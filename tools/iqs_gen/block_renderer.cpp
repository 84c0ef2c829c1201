/*
 * Mixes noise and signals as floats in two reused scratch buffers, then encodes them once, so
 * clipping acts on the sum. The buffers belong to the object, so concurrent render() calls need
 * one renderer each.
 */
#include "block_renderer.h"

#include "noise_source.h"

#include "core/device_profile.h"

#include <algorithm>
#include <cmath>

BlockRenderer::BlockRenderer(const GenOptions& o)
    : encoder_(o.profile->source), samples_(o.profile->block_size / encoder_.bytes_per_sample()), seed_(o.seed),
      noise_power_(std::isfinite(o.noise_dbfs) ? static_cast<float>(std::pow(10.0, o.noise_dbfs / 10.0)) : 0.0f),
      re_(samples_), im_(samples_)
{
    // The seed follows the position in specs, so appending a signal leaves the sequences of
    // earlier ones unchanged.
    for (std::size_t i = 0; i < o.specs.size(); ++i)
        emitters_.push_back(std::make_unique<Emitter>(o.specs[i], o.rate, NoiseSource::mix(o.seed + 0x1000 * (i + 1))));
}

std::int64_t BlockRenderer::render(std::uint32_t block, unsigned char* out)
{
    std::fill(re_.begin(), re_.end(), 0.0f);
    std::fill(im_.begin(), im_.end(), 0.0f);
    if (noise_power_ > 0) {
        NoiseSource noise(NoiseSource::mix(seed_) + block);
        noise.add(re_.data(), im_.data(), samples_, noise_power_);
    }
    // Widened before multiplying: with 131072 samples a block, block 16384 already starts at 2^31.
    const std::int64_t first = static_cast<std::int64_t>(block) * samples_;
    for (auto& e : emitters_)
        e->add(re_.data(), im_.data(), first, samples_);
    return encoder_.encode(re_.data(), im_.data(), samples_, out);
}
