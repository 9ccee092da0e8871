// The drawing code of the FitToDisplay sketch: a JPEG from flash on a small
// display, at the largest scale at which it fits, upright as its EXIF
// orientation says, one MCU rectangle of RGB565 pixels at a time; a
// progressive JPEG as its preview. The sketch (and a host build of the same code,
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

// What fitToDisplay chose: the scale as a shift (1/1 << shift), where the
// picture's top-left corner went, its size as shown (upright), and whether
// it is a progressive file's preview.
// The same bytes read out of order, for the random-access start.
static uint8_t readFromFlash(uint32_t offset, uint8_t *dst, uint8_t count, uint8_t *delivered, void *data)
{
    FlashImage *image = static_cast<FlashImage *>(data);
    uint32_t n = offset < image->size ? image->size - offset : 0;
    if (n > count)
        n = count;
#if defined(__AVR__)
    memcpy_PF(dst, image->bytes + offset, n);
#else
    memcpy(dst, image->bytes + offset, n);
#endif
    *delivered = static_cast<uint8_t>(n);
    return 0;
}

// A progressive file is decoded whole through the random-access start, its
// state in this work area: what the common encoders' files need through a
// read-at callback (cjpeg's 10 scans of a 4:2:0 photo about 2.4 KB, jpegli's
// about 3.2 KB; the size does not depend on the picture's). A file that
// needs more is shown as its preview at 1/8.
static uint8_t workArea[3328];

struct FitResult {
    uint8_t scale_shift;  // 0 to 3: 1/1, 1/2, 1/4, 1/8
    int16_t left, top;
    int32_t out_width, out_height;
    uint8_t orientation;  // the EXIF orientation applied: 1 (as stored) to 8
    uint8_t preview;      // 1: a progressive file too large for the work area, shown as its preview at 1/8
};

static int32_t smaller(int32_t a, int32_t b)
{
    return a < b ? a : b;
}

static int32_t larger(int32_t a, int32_t b)
{
    return a > b ? a : b;
}

// ---- turning the picture upright -------------------------------------------
//
// A phone stores its photo as the sensor saw it and says in the EXIF
// orientation (the descriptor's `orientation`) how to show it: 1 as stored,
// 2 mirrored left to right, 3 turned half round, 4 mirrored top to bottom,
// 5 mirrored along the main diagonal, 6 turned a quarter clockwise, 7
// mirrored along the other diagonal, 8 turned a quarter anticlockwise
// (ImageMagick's -auto-orient: -flop, -rotate 180, -flip, -transpose,
// -rotate 90, -transverse, -rotate 270). 5 to 8 swap the sides. Each MCU is
// turned on its way to the display: a rectangle of the stored picture is a
// rectangle of the upright one.

static bool swapsSides(uint8_t orientation)
{
    return orientation >= 5 && orientation <= 8;
}

// Where the stored pixel (x, y) of a w x h picture shows upright.
static void uprightPixelOf(uint8_t orientation, int32_t x, int32_t y, int32_t w, int32_t h,
                           int32_t *X, int32_t *Y)
{
    switch (orientation) {
    case 2: *X = w - 1 - x; *Y = y; break;
    case 3: *X = w - 1 - x; *Y = h - 1 - y; break;
    case 4: *X = x; *Y = h - 1 - y; break;
    case 5: *X = y; *Y = x; break;
    case 6: *X = h - 1 - y; *Y = x; break;
    case 7: *X = h - 1 - y; *Y = w - 1 - x; break;
    case 8: *X = y; *Y = w - 1 - x; break;
    default: *X = x; *Y = y; break;
    }
}

// The stored pixel (x, y) that shows at (X, Y) upright: the turn undone.
static void storedPixelOf(uint8_t orientation, int32_t X, int32_t Y, int32_t w, int32_t h,
                          int32_t *x, int32_t *y)
{
    switch (orientation) {
    case 2: *x = w - 1 - X; *y = Y; break;
    case 3: *x = w - 1 - X; *y = h - 1 - Y; break;
    case 4: *x = X; *y = h - 1 - Y; break;
    case 5: *x = Y; *y = X; break;
    case 6: *x = Y; *y = h - 1 - X; break;
    case 7: *x = w - 1 - Y; *y = h - 1 - X; break;
    case 8: *x = w - 1 - Y; *y = X; break;
    default: *x = X; *y = Y; break;
    }
}

// A rectangle, [x0, x1) x [y0, y1); empty unless x0 < x1 and y0 < y1.
struct Box {
    int32_t x0, y0, x1, y1;
};

// A rectangle of the w x h stored picture turned upright (`upright`), or
// one of the upright picture turned back: the box that its two opposite
// corners' pixels bound.
static Box turnedBox(uint8_t orientation, const Box &b, int32_t w, int32_t h, bool upright)
{
    int32_t ax, ay, bx, by;
    if (upright) {
        uprightPixelOf(orientation, b.x0, b.y0, w, h, &ax, &ay);
        uprightPixelOf(orientation, b.x1 - 1, b.y1 - 1, w, h, &bx, &by);
    } else {
        storedPixelOf(orientation, b.x0, b.y0, w, h, &ax, &ay);
        storedPixelOf(orientation, b.x1 - 1, b.y1 - 1, w, h, &bx, &by);
    }
    Box out = {smaller(ax, bx), smaller(ay, by), larger(ax, bx) + 1, larger(ay, by) + 1};
    return out;
}

// ---- showing it -------------------------------------------------------------

// The decoder opened for `image` at 1/2^shift, RGB565 high byte first: from
// its first byte on, or, `whole`, read out of order by the random-access
// start.
static vellox_status openAt(FlashImage *image, uint8_t shift, bool whole, vellox_image_desc *d)
{
    static const uint8_t scales[4] = {VELLOX_SCALE_1_1, VELLOX_SCALE_1_2, VELLOX_SCALE_1_4,
                                      VELLOX_SCALE_1_8};
    const uint8_t options = scales[shift] | VELLOX_OUT_RGB565_BE;
    if (whole)
        return vellox_decode_init_random(d, readFromFlash, image, workArea, sizeof workArea, options);
    image->served = 0;
    return vellox_decode_init(d, supplyFromFlash, image, options);
}

// Draws `part` (stored pixels of the MCU the decoder has just made, whose
// top-left pixel is x0, y0) upright at its place on the display.
static void drawPart(const vellox_image_desc &d, const FitResult *fit, int32_t x0, int32_t y0,
                     const Box &part)
{
    const uint8_t *mcu = d.mcu_pixels;
    if (fit->orientation <= 1) {  // as stored: the MCU's rows straight from the decoder
        const int16_t w = static_cast<int16_t>(part.x1 - part.x0), h = static_cast<int16_t>(part.y1 - part.y0);
        uint8_t *rows = d.mcu_pixels + (part.y0 - y0) * d.mcu_stride + 2 * (part.x0 - x0);
        const int16_t x = static_cast<int16_t>(fit->left + part.x0), y = static_cast<int16_t>(fit->top + part.y0);
        // The rows lie mcu_stride bytes apart: one rectangle when they
        // follow each other, else one row at a time (a cut MCU).
        if (static_cast<int32_t>(w) * 2 == d.mcu_stride) {
            drawRGB565(x, y, w, h, reinterpret_cast<uint16_t *>(rows));
        } else {
            for (int16_t r = 0; r < h; r++)
                drawRGB565(x, static_cast<int16_t>(y + r), w, 1,
                           reinterpret_cast<uint16_t *>(rows + r * d.mcu_stride));
        }
        return;
    }
    // Turned: the part's upright rectangle, filled row by row from the
    // stored pixels that show there, each pixel's two bytes as the decoder
    // left them. An MCU is at most 16 x 16 pixels.
    static uint16_t turned[16 * 16];
    const Box up = turnedBox(fit->orientation, part, d.out_width, d.out_height, true);
    uint16_t *out = turned;
    for (int32_t Y = up.y0; Y < up.y1; Y++)
        for (int32_t X = up.x0; X < up.x1; X++) {
            int32_t x, y;
            storedPixelOf(fit->orientation, X, Y, d.out_width, d.out_height, &x, &y);
            memcpy(out++, mcu + (y - y0) * d.mcu_stride + 2 * (x - x0), 2);
        }
    drawRGB565(static_cast<int16_t>(fit->left + up.x0), static_cast<int16_t>(fit->top + up.y0),
               static_cast<int16_t>(up.x1 - up.x0), static_cast<int16_t>(up.y1 - up.y0), turned);
}

// Draws `image` on a display_width x display_height display, upright as its
// EXIF orientation says: at the largest of 1/1, 1/2, 1/4 and 1/8 at which
// the whole upright picture fits, centred; a picture too large even at 1/8
// is shown from its top-left corner, cut at the display's edges. The MCUs
// that do not show are skipped, and decoding stops after the last MCU row
// that does. A progressive file is decoded whole as any other, or, where
// it needs more than the work area, shown as its preview at 1/8 (the first
// scan's block means), cut likewise. Returns VELLOX_DONE once every visible
// MCU is drawn, or the decoder's failure.
static vellox_status fitToDisplay(FlashImage *image, int16_t display_width, int16_t display_height,
                                  FitResult *fit)
{
    vellox_image_desc d;
    vellox_status status = openAt(image, 0, false, &d);
    uint8_t shift = 0, opened = 0;
    bool whole = false;
    fit->preview = 0;
    if (status == VELLOX_PROGRESSIVE && d.progressive) {
        // Refused by the sequential start: read whole, out of order, or
        // where the work area is too small, as the preview at 1/8.
        whole = true;
        status = openAt(image, 0, true, &d);
        if (status == VELLOX_WORK_AREA_TOO_SMALL) {
            whole = false;
            fit->preview = 1;
            shift = opened = 3;
            status = openAt(image, shift, false, &d);
        }
    }
    if (status != VELLOX_OK)
        return status;
    fit->orientation = d.orientation >= 2 && d.orientation <= 8 ? d.orientation : 1;
    const bool swap = swapsSides(fit->orientation);
    const int32_t fit_width = swap ? display_height : display_width;
    const int32_t fit_height = swap ? display_width : display_height;
    // ceil(size / 2^shift): the picture's size at that scale.
    while (shift < 3 && (((d.width + (1L << shift) - 1) >> shift) > fit_width ||
                         ((d.height + (1L << shift) - 1) >> shift) > fit_height))
        shift++;
    if (shift != opened) {  // the headers again, for the chosen scale
        status = openAt(image, shift, whole, &d);
        if (status != VELLOX_OK)
            return status;
    }
    fit->scale_shift = shift;
    fit->out_width = swap ? d.out_height : d.out_width;
    fit->out_height = swap ? d.out_width : d.out_height;
    fit->left = static_cast<int16_t>(fit->out_width < display_width ? (display_width - fit->out_width) / 2 : 0);
    fit->top = static_cast<int16_t>(fit->out_height < display_height ? (display_height - fit->out_height) / 2 : 0);

    // The part of the upright picture on the display, that part as stored,
    // and the last MCU row it reaches.
    const Box shown = {0, 0, smaller(fit->out_width, display_width - fit->left),
                       smaller(fit->out_height, display_height - fit->top)};
    const Box stored = turnedBox(fit->orientation, shown, d.out_width, d.out_height, false);
    const int32_t last_row = (stored.y1 - 1) / d.out_mcu_height;

    for (int32_t row = 0; row <= last_row; row++)
        for (int32_t col = 0; col < d.mcus_per_row; col++) {
            const int32_t x0 = col * d.out_mcu_width, y0 = row * d.out_mcu_height;
            const Box part = {larger(x0, stored.x0), larger(y0, stored.y0),
                              smaller(x0 + d.out_mcu_width, stored.x1),
                              smaller(y0 + d.out_mcu_height, stored.y1)};
            if (part.x0 >= part.x1 || part.y0 >= part.y1) {  // off the display: read past it
                status = vellox_skip_mcu();
                if (status != VELLOX_OK)
                    return status;
                continue;
            }
            status = vellox_decode_mcu();
            if (status != VELLOX_OK)
                return status;
            drawPart(d, fit, x0, y0, part);
        }
    return VELLOX_DONE;
}

#endif
