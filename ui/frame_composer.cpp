#include "ui/frame_composer.h"

#include <algorithm>
#include <cstring>
#include <string_view>
#include <unordered_map>

namespace {

// d = g where g is not transparent, else b. Branch-free so that it vectorises:
// the mix of hot and cold cells is unpredictable. The AVX2 clone is picked at
// load time (not in sanitizer builds, whose runtime is not up that early).
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__) && !defined(__SANITIZE_THREAD__) \
    && !defined(__SANITIZE_ADDRESS__)
__attribute__((target_clones("avx2", "default")))
#endif
void select_over(const std::uint32_t* __restrict__ g, const std::uint32_t* __restrict__ b, std::uint32_t* __restrict__ d,
                 std::size_t count)
{
    for (std::size_t i = 0; i < count; ++i) {
        const std::uint32_t mask = 0u - std::uint32_t((g[i] >> 24) != 0);
        d[i] = (g[i] & mask) | (b[i] & ~mask);
    }
}

// out[i] = src[columns[i]]; returns non-zero when some alpha is neither 0 nor 255.
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__) && !defined(__SANITIZE_THREAD__) \
    && !defined(__SANITIZE_ADDRESS__)
__attribute__((target_clones("avx2", "default")))
#endif
std::uint32_t gather(const std::uint32_t* __restrict__ src, const int* __restrict__ columns,
                     std::uint32_t* __restrict__ out, std::size_t count)
{
    std::uint32_t odd_alpha = 0;
    for (std::size_t i = 0; i < count; ++i) {
        const std::uint32_t pixel = src[columns[i]];
        odd_alpha |= ((pixel >> 24) + 1) & 0xfeu;
        out[i] = pixel;
    }
    return odd_alpha;
}

}  // namespace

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

QRegion FrameComposer::set_glow(const std::uint32_t* glow, QSize glow_size, const QRect& target)
{
    const int w = glow_size.width();
    const int h = glow_size.height();
    QRect area;
    if (glow && w > 0 && h > 0 && target.width() > 0 && target.height() > 0)
        area = target & layer_.rect();
    if (area.isEmpty()) {
        // Gone: what it covered is the static layer again.
        const QRegion changed = glow_ ? QRegion(area_) : QRegion();
        glow_ = false;
        area_ = QRect();
        return changed;
    }

    // A new layout or map size: every row is new.
    const bool fresh = !glow_ || area != area_ || target != target_ || glow_size != glow_size_;
    if (fresh) {
        columns_.resize(std::size_t(area.width()));
        for (int x = area.left(); x <= area.right(); ++x)
            columns_[std::size_t(x - area.left())] = std::min(w - 1, int((x - target.left() + 0.5) * w / target.width()));
        // Row 0 holds the bottom of the scale, so the image is mirrored: its last row at the top.
        rows_.resize(std::size_t(area.height()));
        for (int y = area.top(); y <= area.bottom(); ++y)
            rows_[std::size_t(y - area.top())] = h - 1 - std::min(h - 1, int((y - target.top() + 0.5) * h / target.height()));
        scaled_.assign(std::size_t(area.width()) * std::size_t(h), 0);
        partial_.assign(std::size_t(h), 0);
        shown_.assign(std::size_t(h), 0);
        for (const int row : rows_)
            shown_[std::size_t(row)] = 1;
        row_.resize(std::size_t(area.width()));
    }
    const QRegion before = glow_ ? QRegion(area_) : QRegion();
    glow_ = true;
    area_ = area;
    target_ = target;
    glow_size_ = glow_size;

    // Each glowmap row the area shows, gathered to the area's width and
    // compared with what it showed so far: its changed columns.
    const std::size_t n = columns_.size();
    changed_.assign(std::size_t(h), {-1, -1});
    for (int row = 0; row < h; ++row) {
        if (!shown_[std::size_t(row)])
            continue;
        const std::uint32_t* src = glow + std::size_t(row) * std::size_t(w);
        std::uint32_t* kept = scaled_.data() + std::size_t(row) * n;
        std::uint32_t* gathered = row_.data();
        const std::uint32_t odd_alpha = gather(src, columns_.data(), gathered, n);
        std::size_t first = 0, end = n;
        if (!fresh) {
            while (first < n && kept[first] == gathered[first])
                ++first;
            if (first == n)
                continue;
            while (kept[end - 1] == gathered[end - 1])
                --end;
        }
        std::memcpy(kept + first, gathered + first, (end - first) * sizeof(std::uint32_t));
        partial_[std::size_t(row)] = odd_alpha != 0;
        changed_[std::size_t(row)] = {int(first), int(end)};
    }
    if (fresh)
        return before + QRegion(area);

    // Runs of area rows whose glowmap rows changed, each as wide as its changed columns.
    QRegion region;
    int band_top = -1, band_left = 0, band_right = 0;
    const auto close_band = [&](int bottom) {
        if (band_top >= 0)
            region += QRect(area.left() + band_left, area.top() + band_top, band_right - band_left, bottom - band_top);
        band_top = -1;
    };
    for (int y = 0; y < area.height(); ++y) {
        const auto [first, last] = changed_[std::size_t(rows_[std::size_t(y)])];
        if (first < 0) {
            close_band(y);
            continue;
        }
        if (band_top < 0) {
            band_top = y;
            band_left = first;
            band_right = last;
        } else {
            band_left = std::min(band_left, first);
            band_right = std::max(band_right, last);
        }
    }
    close_band(area.height());
    return region;
}

void FrameComposer::compose(QImage& frame, const QRect& rect) const
{
    if (frame.size() != layer_.size() || row_source_.size() != std::size_t(layer_.height()))
        return;
    const QRect area = rect & frame.rect();
    if (area.isEmpty())
        return;
    uchar* out = frame.bits();
    const uchar* in = layer_.constBits();
    const qsizetype out_stride = frame.bytesPerLine();
    const qsizetype in_stride = layer_.bytesPerLine();
    // The part of the rows with the glowmap over the layer.
    const QRect glow_part = glow_ ? area & area_ : QRect();
    const int gl = glow_part.left(), gr = glow_part.right();
    const std::size_t n = columns_.size();

    for (int y = area.top(); y <= area.bottom(); ++y) {
        auto* dst = reinterpret_cast<std::uint32_t*>(out + y * out_stride);
        const auto* base = reinterpret_cast<const std::uint32_t*>(in + row_source_[std::size_t(y)] * in_stride);
        if (glow_part.isEmpty() || y < glow_part.top() || y > glow_part.bottom()) {
            std::memcpy(dst + area.left(), base + area.left(), std::size_t(area.width()) * sizeof(std::uint32_t));
            continue;
        }
        if (gl > area.left())
            std::memcpy(dst + area.left(), base + area.left(), std::size_t(gl - area.left()) * sizeof(std::uint32_t));
        if (gr < area.right())
            std::memcpy(dst + gr + 1, base + gr + 1, std::size_t(area.right() - gr) * sizeof(std::uint32_t));

        // Colour-map entries are opaque or, entry 0, fully transparent, so the
        // common case is a select; partial alpha is blended.
        const int row = rows_[std::size_t(y - area_.top())];
        std::uint32_t* __restrict__ d = dst + gl;
        const std::uint32_t* __restrict__ b = base + gl;
        const std::uint32_t* __restrict__ g = scaled_.data() + std::size_t(row) * n + std::size_t(gl - area_.left());
        const int count = gr - gl + 1;
        if (!partial_[std::size_t(row)]) {
            select_over(g, b, d, std::size_t(count));
        } else {
            for (int i = 0; i < count; ++i) {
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
