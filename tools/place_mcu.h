// Placing vellox's MCUs into a picture: the one piece of a caller's code
// that knows how the decoder lays out its planes (VELLOX_OUT_PLANES). The
// tests' in-process decoder places MCUs with it; vellox-decode takes the
// packed formats instead, an independent path the tests compare it with.
#ifndef VELLOX_TOOLS_PLACE_MCU_H
#define VELLOX_TOOLS_PLACE_MCU_H

#include <algorithm>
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
// bottom left and 192 bottom right, each eight rows of eight bytes, so the
// copy goes slot by slot, a row of a slot at a time. In reduced mode
// (`reduce`) each 8x8 block gives one pixel, the first byte of its slot.
inline void place_mcu(const vellox_image_desc &d, bool reduce, int32_t x0, int32_t y0,
                      const Pixels &to)
{
    const int32_t span = reduce ? 1 : 8;  // output pixels of a slot, across and down
    const int32_t cols = std::min(d.mcu_width / 8 * span, to.width - x0);
    const int32_t rows = std::min(d.mcu_height / 8 * span, to.height - y0);
    for (int32_t sy = 0; sy < rows; sy += span) {
        for (int32_t sx = 0; sx < cols; sx += span) {
            const int slot = VELLOX_SLOT(sx / span, sy / span);
            for (int32_t y = sy; y < std::min(sy + span, rows); y++) {
                const size_t first = static_cast<size_t>(y0 + y) * static_cast<size_t>(to.width) +
                                     static_cast<size_t>(x0 + sx);
                uint8_t *out = to.data + first * static_cast<size_t>(to.channels);
                for (int i = slot + (y - sy) * 8, end = i + std::min(span, cols - sx); i < end; i++) {
                    *out++ = d.mcu_buf_r[i];
                    if (to.channels == 3) {
                        *out++ = d.mcu_buf_g[i];
                        *out++ = d.mcu_buf_b[i];
                    }
                }
            }
        }
    }
}

}  // namespace vellox_tool

#endif  // VELLOX_TOOLS_PLACE_MCU_H
