// Placing vellox's MCUs into a picture: the one piece of a caller's code
// that knows how the decoder lays out its planes. vellox-decode and the
// tests both place MCUs with it.
#ifndef VELLOX_TOOLS_PLACE_MCU_H
#define VELLOX_TOOLS_PLACE_MCU_H

#include <cstddef>
#include <cstdint>

#include "vellox.h"

namespace vellox_tool {

// Pixels held by the caller: `height` rows of `width` pixels, one after
// another, each pixel `channels` bytes: 1 (grey, from the red plane) or 3
// (red, green, blue).
struct Pixels {
    uint8_t *data;
    int32_t width;
    int32_t height;
    int channels;
};

// Copies the MCU that vellox_decode_mcu has just decoded into `to`, its top
// left pixel at (x0, y0), dropping the pixels past `to`'s right and bottom
// edges. The planes hold four 8x8 slots, 0 top left, 64 top right, 128
// bottom left and 192 bottom right, each eight rows of eight bytes; in
// reduced mode (`reduce`) each 8x8 block gives one pixel, the first byte of
// its slot.
inline void place_mcu(const vellox_image_desc &d, bool reduce, int32_t x0, int32_t y0,
                      const Pixels &to)
{
    const int32_t cols = reduce ? d.mcu_width / 8 : d.mcu_width;
    const int32_t rows = reduce ? d.mcu_height / 8 : d.mcu_height;
    for (int32_t y = 0; y < rows && y0 + y < to.height; y++) {
        uint8_t *out = to.data + (static_cast<size_t>(y0 + y) * static_cast<size_t>(to.width) +
                                  static_cast<size_t>(x0)) * static_cast<size_t>(to.channels);
        for (int32_t x = 0; x < cols && x0 + x < to.width; x++) {
            const int i = reduce ? x * 64 + y * 128
                                 : (x >> 3) * 64 + (y >> 3) * 128 + (y & 7) * 8 + (x & 7);
            *out++ = d.mcu_buf_r[i];
            if (to.channels == 3) {
                *out++ = d.mcu_buf_g[i];
                *out++ = d.mcu_buf_b[i];
            }
        }
    }
}

}  // namespace vellox_tool

#endif  // VELLOX_TOOLS_PLACE_MCU_H
