#pragma once
// The glowmap sizes a run accepts. Larger maps cost gigabytes and freeze the GUI
// while they are zero-filled; their cell count is always taken in 64 bits.

#include <QSize>

#include <cstdint>

struct GlowmapSize
{
    static constexpr int min_width = 64, max_width = 16384;
    static constexpr int min_height = 16, max_height = 4096;

    static bool valid(QSize size)
    {
        return size.width() >= min_width && size.width() <= max_width && size.height() >= min_height &&
               size.height() <= max_height;
    }
    static std::int64_t cells(QSize size) { return std::int64_t(size.width()) * std::int64_t(size.height()); }
};
