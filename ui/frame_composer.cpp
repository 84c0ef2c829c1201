#include "ui/frame_composer.h"

#include <algorithm>
#include <cstring>
#include <string_view>
#include <unordered_map>

QImage& FrameComposer::layer(QSize size)
{
    if (layer_.size() != size)
        layer_ = QImage(size, QImage::Format_ARGB32_Premultiplied);
    row_source_.clear();
    return layer_;
}

void FrameComposer::layer_painted()
{
    // Most rows of the layer are alike (the plot between the level lines);
    // composing from one copy of each keeps the frame's source in cache.
    const int height = layer_.height();
    const std::size_t row_bytes = std::size_t(layer_.width()) * sizeof(std::uint32_t);
    row_source_.resize(std::size_t(height));
    std::unordered_map<std::size_t, int> first_of;
    for (int y = 0; y < height; ++y) {
        const char* row = reinterpret_cast<const char*>(layer_.constScanLine(y));
        const std::size_t hash = std::hash<std::string_view>()(std::string_view(row, row_bytes));
        const auto [it, fresh] = first_of.try_emplace(hash, y);
        const bool same = !fresh && std::memcmp(layer_.constScanLine(it->second), row, row_bytes) == 0;
        row_source_[std::size_t(y)] = same ? it->second : y;
    }
}

void FrameComposer::compose(QImage& frame, const std::uint32_t* glow, QSize glow_size, const QRect& target)
{
    if (frame.size() != layer_.size() || row_source_.size() != std::size_t(layer_.height()))
        return;
    const int width = frame.width();
    const int height = frame.height();
    const std::size_t row_bytes = std::size_t(width) * sizeof(std::uint32_t);
    uchar* out = frame.bits();
    const uchar* in = layer_.constBits();
    const qsizetype out_stride = frame.bytesPerLine();
    const qsizetype in_stride = layer_.bytesPerLine();

    const int w = glow_size.width();
    const int h = glow_size.height();
    QRect area;
    if (glow && w > 0 && h > 0 && target.width() > 0 && target.height() > 0)
        area = target & frame.rect();
    if (!area.isEmpty()) {
        columns_.resize(std::size_t(area.width()));
        for (int x = area.left(); x <= area.right(); ++x)
            columns_[std::size_t(x - area.left())] = std::min(w - 1, int((x - target.left() + 0.5) * w / target.width()));
        row_.resize(std::size_t(area.width()));
    }

    // Rows outside the glowmap are copies of the layer; rows inside take each
    // glowmap pixel over the layer's. Colour-map entries are opaque or, entry
    // 0, fully transparent, so the common case is a select; partial alpha is
    // blended.
    int gathered = -1;
    bool partial = false;
    for (int y = 0; y < height; ++y) {
        auto* dst = reinterpret_cast<std::uint32_t*>(out + y * out_stride);
        const auto* base = reinterpret_cast<const std::uint32_t*>(in + row_source_[std::size_t(y)] * in_stride);
        if (area.isEmpty() || y < area.top() || y > area.bottom()) {
            std::memcpy(dst, base, row_bytes);
            continue;
        }
        // Row 0 holds the bottom of the scale, so the image is mirrored: its last row at the top.
        const int row = h - 1 - std::min(h - 1, int((y - target.top() + 0.5) * h / target.height()));
        if (row != gathered) {
            // Every target row of one glowmap row repeats the same pixels: gather them once.
            const std::uint32_t* src = glow + std::size_t(row) * std::size_t(w);
            std::uint32_t odd_alpha = 0;  // non-zero when some alpha is neither 0 nor 255
            for (std::size_t i = 0; i < row_.size(); ++i) {
                const std::uint32_t pixel = src[columns_[i]];
                odd_alpha |= ((pixel >> 24) + 1) & 0xfeu;
                row_[i] = pixel;
            }
            partial = odd_alpha != 0;
            gathered = row;
        }
        std::memcpy(dst, base, std::size_t(area.left()) * sizeof(std::uint32_t));
        std::memcpy(dst + area.right() + 1, base + area.right() + 1,
                    std::size_t(width - area.right() - 1) * sizeof(std::uint32_t));
        std::uint32_t* __restrict__ d = dst + area.left();
        const std::uint32_t* __restrict__ b = base + area.left();
        const std::uint32_t* __restrict__ g = row_.data();
        const std::size_t n = row_.size();
        if (!partial) {
            // Branch-free so that it vectorises: the mix of hot and cold cells is unpredictable.
            for (std::size_t i = 0; i < n; ++i) {
                const std::uint32_t mask = 0u - std::uint32_t((g[i] >> 24) != 0);
                d[i] = (g[i] & mask) | (b[i] & ~mask);
            }
        } else {
            for (std::size_t i = 0; i < n; ++i) {
                const std::uint32_t alpha = g[i] >> 24;
                d[i] = alpha == 255 ? g[i] : alpha == 0 ? b[i] : blend_over(qPremultiply(g[i]), b[i]);
            }
        }
    }
}

std::uint32_t FrameComposer::blend_over(std::uint32_t src, std::uint32_t dst)
{
    // dst × (255 − alpha) / 255 + src, per channel.
    const std::uint32_t inverse = 255 - (src >> 24);
    std::uint32_t out = 0;
    for (int shift = 0; shift < 32; shift += 8) {
        const std::uint32_t d = (dst >> shift) & 0xffu;
        const std::uint32_t s = (src >> shift) & 0xffu;
        const std::uint32_t t = d * inverse + 128;
        out |= std::min(255u, s + ((t + (t >> 8)) >> 8)) << shift;
    }
    return out;
}
