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
// has succeeded, and for a picture to be oriented (which takes all of it).
class BufferSink : public RowSink {
public:
    explicit BufferSink(const Geometry &g, int orientation = 1)
        : geometry_(g), orientation_(orientation),
          row_bytes_(static_cast<size_t>(g.width) * static_cast<size_t>(g.channels))
    {
        pixels_.reserve(row_bytes_ * static_cast<size_t>(g.height));
    }

    bool row(const uint8_t *pixels) override
    {
        pixels_.insert(pixels_.end(), pixels, pixels + row_bytes_);
        return true;
    }

    // The picture's geometry as replay() hands it on.
    Geometry replayed_geometry() const { return oriented_geometry(geometry_, orientation_); }

    // Hands on the rows kept, turned as the orientation says.
    bool replay(RowSink &to) const
    {
        if (orientation_ <= 1 || orientation_ > 8) {
            for (size_t at = 0; at < pixels_.size(); at += row_bytes_)
                if (!to.row(&pixels_[at]))
                    return false;
            return true;
        }
        if (pixels_.size() != row_bytes_ * static_cast<size_t>(geometry_.height))
            return false;  // not the whole picture: nothing to turn
        const Geometry o = replayed_geometry();
        std::vector<uint8_t> row(static_cast<size_t>(o.width) * static_cast<size_t>(o.channels));
        for (int32_t y = 0; y < o.height; y++) {
            oriented_row(pixels_, geometry_, orientation_, y, row.data());
            if (!to.row(row.data()))
                return false;
        }
        return true;
    }

private:
    Geometry geometry_;
    int orientation_;
    size_t row_bytes_;
    std::vector<uint8_t> pixels_;
};

}  // namespace vellox_tool

#endif  // VELLOX_TOOLS_IMAGE_WRITER_H
