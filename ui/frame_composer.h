#pragma once
// Starts every display frame: copies the static layer (background, frame,
// grid, labels) into the frame and lays the glowmap over it, scaled to the
// plot and mirrored, in one pass over the pixels. GUI thread only; owned by
// the GraphWidget, which paints the static layer and calls compose per frame.

#include <QImage>
#include <QRect>
#include <QSize>

#include <cstdint>
#include <vector>

class FrameComposer
{
public:
    // The static layer, of the frame's size, to paint into; call layer_painted() after.
    QImage& layer(QSize size);
    void layer_painted();
    bool has_layer(QSize size) const { return layer_.size() == size && !row_source_.empty(); }
    void invalidate() { row_source_.clear(); }

    // frame = the static layer, with the glowmap (glow_size pixels of
    // non-premultiplied ARGB, row 0 at the bottom; may be null) scaled by
    // nearest pixel centres into target. frame must be premultiplied ARGB32
    // of the layer's size.
    void compose(QImage& frame, const std::uint32_t* glow, QSize glow_size, const QRect& target);

    // Source over for one premultiplied pixel.
    static std::uint32_t blend_over(std::uint32_t src, std::uint32_t dst);

private:
    QImage layer_;
    std::vector<int> row_source_;      // for each row, the first row of the layer just like it
    std::vector<int> columns_;         // glowmap column of each target column
    std::vector<std::uint32_t> row_;   // one glowmap row, scaled to the target width
};
