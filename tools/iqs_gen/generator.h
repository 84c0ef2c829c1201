#pragma once
// Writes the recording the options describe. Blocks are rendered on several
// threads and written in order by the calling thread; block n carries the
// time start + n * samples_per_block / rate, as a receiver delivering at that
// rate would have stamped it.

#include "gen_options.h"

#include <cstdint>

class Generator
{
public:
    struct Result
    {
        std::uint32_t blocks = 0;
        std::uint64_t bytes = 0;
        std::int64_t clipped = 0;      // components beyond full scale
        std::uint64_t components = 0;  // components written
        std::uint32_t duration_ms = 0;
    };

    // Throws Exception on an existing output (without force), a write
    // failure or an interruption; nothing is left behind then.
    static Result run(const GenOptions& options);

    // Makes a running run() stop after its current block; safe in a signal handler.
    static void interrupt();
};
