// Writing the decoded picture as PNG, PPM or PGM, row by row as vellox-decode
// receives it from decode_rows, or all at once after the decode (BufferSink).
#ifndef VELLOX_TOOLS_IMAGE_WRITER_H
#define VELLOX_TOOLS_IMAGE_WRITER_H

#include <cstdint>
#include <cstdio>
#include <memory>
#include <vector>

#include "decode_image.h"

namespace vellox_tool {

enum class Format { none, png, ppm, pgm };

// Writes to a FILE* as rows arrive; a failed write keeps the errno that
// explains it.
class ImageWriter : public RowSink {
public:
    int error = 0; // errno of a failed write
    virtual bool begin(FILE *out, const Geometry &g) = 0;
    virtual bool finish() = 0;
};

// zlib's level for PNG output: 1, the fastest, by default. Level 1 with the
// Up filter alone wrote a 6000x6000 photo in 1.7 s (47.0 MB), against 9.1 s
// (45.1 MB) at zlib's default level 6 with libpng's adaptive filters; at
// level 1 the Up filter beat None (2.7 s, 70.6 MB), Sub (2.0 s, 52.3 MB) and
// the adaptive choice (3.3 s, 50.1 MB). From level 2 on libpng chooses each
// row's filter, for the smallest files.
constexpr int kDefaultPngLevel = 1;

// PNG (8 bits, grey or RGB like the image) at `png_level` (0 to 9), PGM, or
// PPM (grey widened to RGB).
std::unique_ptr<ImageWriter> make_writer(Format f, int png_level = kDefaultPngLevel);

// Keeps every row, for outputs that must not see a byte before the decode
// has succeeded.
class BufferSink : public RowSink {
public:
    explicit BufferSink(const Geometry &g)
        : row_bytes_(static_cast<size_t>(g.width) * static_cast<size_t>(g.channels))
    {
        pixels_.reserve(row_bytes_ * static_cast<size_t>(g.height));
    }

    bool row(const uint8_t *pixels) override
    {
        pixels_.insert(pixels_.end(), pixels, pixels + row_bytes_);
        return true;
    }

    bool replay(RowSink &to) const
    {
        for (size_t at = 0; at < pixels_.size(); at += row_bytes_)
            if (!to.row(&pixels_[at]))
                return false;
        return true;
    }

private:
    size_t row_bytes_;
    std::vector<uint8_t> pixels_;
};

}  // namespace vellox_tool

#endif  // VELLOX_TOOLS_IMAGE_WRITER_H
