#pragma once
// Starts every display frame: the static layer (background, frame, grid,
// labels) with the glowmap laid over it, scaled to the plot and mirrored.
// It keeps the glowmap's rows scaled to the plot, so that a new map costs one
// gather a row and tells which parts of the frame it changed, and it
// composes any part of a frame on demand. GUI thread only; owned by the
// GraphWidget, which paints the static layer, hands over each new glowmap and
// composes the parts of its frame that must be redrawn.

#include <QImage>
#include <QRect>
#include <QRegion>
#include <QSize>

#include <cstdint>
#include <utility>
#include <vector>

class FrameComposer
{
public:
    // The static layer, of the frame's size, to paint into; call layer_painted() after.
    QImage& layer(QSize size);
    void layer_painted();
    bool has_layer(QSize size) const { return layer_.size() == size && !row_source_.empty(); }
    void invalidate() { row_source_.clear(); }

    // The glowmap for the frames to come: glow_size pixels of non-premultiplied
    // ARGB, row 0 at the bottom, or null for none, scaled by nearest pixel
    // centres into target. Returns the part of the frame that changed with it
    // (bands of whole changed rows, each as wide as its changed columns).
    QRegion set_glow(const std::uint32_t* glow, QSize glow_size, const QRect& target);

    // frame within `area` = the static layer with the glowmap over it. frame
    // must be premultiplied ARGB32 of the layer's size.
    void compose(QImage& frame, const QRect& area) const;

    // Source over for one premultiplied pixel.
    static std::uint32_t blend_over(std::uint32_t src, std::uint32_t dst);

private:
    QImage layer_;
    std::vector<int> row_source_;  // for each row, the first row of the layer just like it

    // The glowmap as laid over the frame: `area_` (the target within the
    // frame), the glowmap row of each of its rows, and each glowmap row
    // scaled to its width (w × glow rows), with whether it has partial alpha.
    QRect target_;
    QRect area_;
    QSize glow_size_;
    bool glow_ = false;
    std::vector<int> columns_;     // glowmap column of each area column
    std::vector<int> rows_;        // glowmap row of each area row
    std::vector<std::uint32_t> scaled_;
    std::vector<char> partial_;
    std::vector<char> shown_;      // whether the area shows each glowmap row
    std::vector<std::pair<int, int>> changed_;  // per glowmap row, the changed area columns [first, last)
    std::vector<std::uint32_t> row_;            // one glowmap row being gathered
};
