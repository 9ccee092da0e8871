// The packed output formats as functions of other pixels, from their
// definitions in vellox.h: RGB888 of a greyscale or RGB-coded image is the
// planes' R, G, B (a greyscale image's one value three times; a YCbCr
// image's packed green is clamped once where the planes clamp it after each
// correction, see tests/output), RGB565 is RGB888 cut to 5, 6 and 5 bits,
// low byte first or high byte first, and the grey of an RGB-coded image the
// integer BT.601 luma (77 R + 150 G + 29 B + 128) >> 8.
#ifndef VELLOX_TEST_KIT_PACKED_PIXELS_H
#define VELLOX_TEST_KIT_PACKED_PIXELS_H

#include <cstddef>
#include <cstdint>
#include <vector>

#include "vellox.h"

namespace vellox_test {

// Planes' pixels as R, G, B: a greyscale image's (`colour`
// VELLOX_COLOUR_GREY) values tripled, the others as they are.
inline std::vector<uint8_t> planes_as_rgb(const std::vector<uint8_t> &planes, int colour)
{
    if (colour != VELLOX_COLOUR_GREY)
        return planes;
    std::vector<uint8_t> out;
    out.reserve(planes.size() * 3);
    for (uint8_t v : planes)
        out.insert(out.end(), {v, v, v});
    return out;
}

inline std::vector<uint8_t> rgb_to_565(const std::vector<uint8_t> &rgb, bool bigEndian)
{
    std::vector<uint8_t> out;
    for (size_t i = 0; i + 2 < rgb.size(); i += 3) {
        const unsigned v = (rgb[i] >> 3) << 11 | (rgb[i + 1] >> 2) << 5 | rgb[i + 2] >> 3;
        const uint8_t lo = static_cast<uint8_t>(v & 0xFF), hi = static_cast<uint8_t>(v >> 8);
        out.push_back(bigEndian ? hi : lo);
        out.push_back(bigEndian ? lo : hi);
    }
    return out;
}

inline std::vector<uint8_t> rgb_luma(const std::vector<uint8_t> &rgb)
{
    std::vector<uint8_t> out;
    for (size_t i = 0; i + 2 < rgb.size(); i += 3)
        out.push_back(static_cast<uint8_t>((77 * rgb[i] + 150 * rgb[i + 1] + 29 * rgb[i + 2] + 128) >> 8));
    return out;
}

}  // namespace vellox_test

#endif  // VELLOX_TEST_KIT_PACKED_PIXELS_H
