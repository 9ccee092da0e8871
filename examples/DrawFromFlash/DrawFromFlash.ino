// Draws a JPEG stored in flash on a display, one MCU at a time, through the
// kind of call small colour displays take: a rectangle of RGB565 pixels.
//
// The image is the 256 x 128 test card as 4:2:0 with restart markers
// (7,473 bytes). Replace drawRGB565() with your display driver's call, e.g.
// tft.drawRGBBitmap(x, y, pixels, w, h) or pushColors() after setAddrWindow().
// Without a display the sketch prints a checksum of what it would draw.
#include <string.h>

#include <vellox.h>

#include "testcard_420_jpeg.h"

// ---- the display ----------------------------------------------------------

static uint32_t drawn_pixels;
static uint32_t checksum;

// Draws a w x h rectangle at (x, y) from RGB565 pixels, row by row.
static void drawRGB565(int16_t x, int16_t y, int16_t w, int16_t h, const uint16_t *pixels)
{
    (void)x;
    (void)y;
    for (int32_t i = 0; i < static_cast<int32_t>(w) * h; i++)
        checksum = checksum * 31 + pixels[i];
    drawn_pixels += static_cast<uint32_t>(w) * h;
}

// ---- the decoder ----------------------------------------------------------

static uint32_t served;

static uint8_t supply(uint8_t *dst, uint8_t requested, uint8_t *delivered, void *)
{
    uint32_t n = testcard_420_jpeg_size - served;
    if (n > requested)
        n = requested;
#if defined(__AVR__)
    memcpy_PF(dst, pgm_get_far_address(testcard_420_jpeg) + served, n);
#else
    memcpy(dst, testcard_420_jpeg + served, n);
#endif
    served += n;
    *delivered = static_cast<uint8_t>(n);
    return 0;
}

static inline uint16_t rgb565(uint8_t r, uint8_t g, uint8_t b)
{
    return static_cast<uint16_t>(((r & 0xF8) << 8) | ((g & 0xFC) << 3) | (b >> 3));
}

// Decodes the whole image; returns VELLOX_DONE on success.
static vellox_status drawJpeg(int16_t left, int16_t top)
{
    static uint16_t block[16 * 16];  // one MCU in RGB565, 512 bytes
    vellox_image_desc d;
    served = 0;
    vellox_status status = vellox_decode_init(&d, supply, NULL, 0);
    if (status != VELLOX_OK)
        return status;
    for (int32_t mcu = 0; (status = vellox_decode_mcu()) == VELLOX_OK; mcu++) {
        int32_t x0 = (mcu % d.mcus_per_row) * d.mcu_width;
        int32_t y0 = (mcu / d.mcus_per_row) * d.mcu_height;
        // Edge MCUs reach past the image: draw only the part inside it.
        int16_t w = static_cast<int16_t>(d.width - x0 < d.mcu_width ? d.width - x0 : d.mcu_width);
        int16_t h = static_cast<int16_t>(d.height - y0 < d.mcu_height ? d.height - y0 : d.mcu_height);
        uint16_t *p = block;
        for (int16_t y = 0; y < h; y++)
            for (int16_t x = 0; x < w; x++) {
                // 8x8 slots: 0 top left, 64 top right, 128 bottom left, 192 bottom right.
                uint8_t i = static_cast<uint8_t>((x >> 3) * 64 + (y >> 3) * 128 + (y & 7) * 8 + (x & 7));
                *p++ = rgb565(d.mcu_buf_r[i], d.mcu_buf_g[i], d.mcu_buf_b[i]);
            }
        drawRGB565(static_cast<int16_t>(left + x0), static_cast<int16_t>(top + y0), w, h, block);
    }
    return status;
}

void setup()
{
    Serial.begin(115200);
    unsigned long start = millis();
    vellox_status status = drawJpeg(0, 0);
    unsigned long took = millis() - start;
    if (status != VELLOX_DONE) {
        Serial.print("vellox failed, status ");
        Serial.println(status);
        return;
    }
    Serial.print("drew ");
    Serial.print(drawn_pixels);
    Serial.print(" pixels in ");
    Serial.print(took);
    Serial.print(" ms, checksum ");
    Serial.println(checksum, HEX);
}

void loop()
{
}
