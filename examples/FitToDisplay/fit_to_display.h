// The drawing code of the FitToDisplay sketch: a JPEG from flash on a small
// display, at the largest scale at which it fits, one MCU rectangle of
// RGB565 pixels at a time. The sketch (and a host build of the same code,
// targets/host/fit_to_display.cpp) defines
//
//     static void drawRGB565(int16_t x, int16_t y, int16_t w, int16_t h, uint16_t *pixels);
//
// which gets w x h pixels, row by row, each 16-bit R5G6B5 value high byte
// first: the byte order display controllers (ILI9341, ST7735, ST7789) take.
#ifndef FIT_TO_DISPLAY_H
#define FIT_TO_DISPLAY_H

#include <stdint.h>
#include <string.h>

#include <vellox.h>

#if defined(__AVR__)
#include <avr/pgmspace.h>
typedef uint_farptr_t FlashAddress;  // anywhere in the 256 KB of a Mega
#define FLASH_ADDRESS(array) pgm_get_far_address(array)
#else
typedef const uint8_t *FlashAddress;
#define FLASH_ADDRESS(array) (array)
#endif

static void drawRGB565(int16_t x, int16_t y, int16_t w, int16_t h, uint16_t *pixels);

// A JPEG file in flash and how much of it the decoder has had.
struct FlashImage {
    FlashAddress bytes;
    uint32_t size;
    uint32_t served;
};

static uint8_t supplyFromFlash(uint8_t *dst, uint8_t requested, uint8_t *delivered, void *data)
{
    FlashImage *image = static_cast<FlashImage *>(data);
    uint32_t n = image->size - image->served;
    if (n > requested)
        n = requested;
#if defined(__AVR__)
    memcpy_PF(dst, image->bytes + image->served, n);
#else
    memcpy(dst, image->bytes + image->served, n);
#endif
    image->served += n;
    *delivered = static_cast<uint8_t>(n);
    return 0;
}

// What fitToDisplay chose: the scale as a shift (1/1 << shift) and where the
// image's top-left corner went.
struct FitResult {
    uint8_t scale_shift;  // 0 to 3: 1/1, 1/2, 1/4, 1/8
    int16_t left, top;
    int32_t out_width, out_height;
};

static int32_t smaller(int32_t a, int32_t b)
{
    return a < b ? a : b;
}

// Draws `image` on a display_width x display_height display: at the largest
// of 1/1, 1/2, 1/4 and 1/8 at which the whole image fits, centred; an image
// too large even at 1/8 is shown from its top-left corner, cut at the
// display's edges. The MCUs right of the display are skipped, and decoding
// stops after the last MCU row that shows. Returns VELLOX_DONE once every
// visible MCU is drawn, or the decoder's failure.
static vellox_status fitToDisplay(FlashImage *image, int16_t display_width, int16_t display_height,
                                  FitResult *fit)
{
    static const uint8_t scales[4] = {VELLOX_SCALE_1_1, VELLOX_SCALE_1_2, VELLOX_SCALE_1_4,
                                      VELLOX_SCALE_1_8};
    vellox_image_desc d;
    image->served = 0;
    vellox_status status = vellox_decode_init(&d, supplyFromFlash, image,
                                              VELLOX_SCALE_1_1 | VELLOX_OUT_RGB565_BE);
    if (status != VELLOX_OK)
        return status;
    // ceil(size / 2^shift): the image's size at that scale.
    uint8_t shift = 0;
    while (shift < 3 && (((d.width + (1L << shift) - 1) >> shift) > display_width ||
                         ((d.height + (1L << shift) - 1) >> shift) > display_height))
        shift++;
    if (shift > 0) {  // the headers again, for the chosen scale
        image->served = 0;
        status = vellox_decode_init(&d, supplyFromFlash, image, scales[shift] | VELLOX_OUT_RGB565_BE);
        if (status != VELLOX_OK)
            return status;
    }
    fit->scale_shift = shift;
    fit->out_width = d.out_width;
    fit->out_height = d.out_height;
    fit->left = static_cast<int16_t>(d.out_width < display_width ? (display_width - d.out_width) / 2 : 0);
    fit->top = static_cast<int16_t>(d.out_height < display_height ? (display_height - d.out_height) / 2 : 0);

    // The part of the image on the display, and the MCUs that cover it.
    int32_t shown_width = smaller(d.out_width, display_width - fit->left);
    int32_t shown_height = smaller(d.out_height, display_height - fit->top);
    int32_t shown_cols = (shown_width + d.out_mcu_width - 1) / d.out_mcu_width;
    int32_t shown_rows = (shown_height + d.out_mcu_height - 1) / d.out_mcu_height;

    for (int32_t row = 0; row < shown_rows; row++)
        for (int32_t col = 0; col < d.mcus_per_row; col++) {
            if (col >= shown_cols) {  // right of the display: read past it
                status = vellox_skip_mcu();
                if (status != VELLOX_OK)
                    return status;
                continue;
            }
            status = vellox_decode_mcu();
            if (status != VELLOX_OK)
                return status;
            int32_t x0 = col * d.out_mcu_width;
            int32_t y0 = row * d.out_mcu_height;
            int16_t w = static_cast<int16_t>(smaller(d.out_mcu_width, shown_width - x0));
            int16_t h = static_cast<int16_t>(smaller(d.out_mcu_height, shown_height - y0));
            int16_t x = static_cast<int16_t>(fit->left + x0);
            int16_t y = static_cast<int16_t>(fit->top + y0);
            // The rows lie mcu_stride bytes apart: one rectangle when they
            // follow each other, else one row at a time (a cut MCU).
            uint8_t *rows = d.mcu_pixels;
            if (static_cast<int32_t>(w) * 2 == d.mcu_stride) {
                drawRGB565(x, y, w, h, reinterpret_cast<uint16_t *>(rows));
            } else {
                for (int16_t r = 0; r < h; r++)
                    drawRGB565(x, static_cast<int16_t>(y + r), w, 1,
                               reinterpret_cast<uint16_t *>(rows + r * d.mcu_stride));
            }
        }
    return VELLOX_DONE;
}

#endif
