// Draws a JPEG stored in flash on a display, one MCU at a time, through the
// kind of call small colour displays take: a rectangle of RGB565 pixels. The
// decoder makes them itself (VELLOX_OUT_RGB565_BE), high byte first, the
// order display controllers take.
//
// The image is the 256 x 128 test card as 4:2:0 with restart markers
// (7,483 bytes). Replace drawRGB565() with your display library's call (see
// below). Without a display the sketch prints a checksum of what it would
// draw.
#include <string.h>

#include <vellox.h>

#include "testcard_420_jpeg.h"

// ---- the display ----------------------------------------------------------

static uint32_t drawn_pixels;
static uint32_t checksum;

// Draws a w x h rectangle at (x, y) from RGB565 pixels, row by row, each
// high byte first. With a display library:
//   - Adafruit_GFX: drawRGBBitmap(x, y, pixels, w, h) takes a non-const
//     uint16_t * for pixels in RAM (a const one selects its overload for
//     PROGMEM, which would read flash at that address), and values in the
//     CPU's byte order. Its byte-order switch for high-byte-first pixels is
//     the last argument of writePixels on its SPI displays:
//       tft.startWrite(); tft.setAddrWindow(x, y, w, h);
//       tft.writePixels(pixels, w * h, true, true);  // block, bigEndian
//       tft.endWrite();
//   - TFT_eSPI: tft.pushImage(x, y, w, h, pixels) with tft.setSwapBytes(false)
//     (its default) sends these bytes as they lie; setSwapBytes(true) is for
//     values in the CPU's order, such as VELLOX_OUT_RGB565 on a little-endian
//     board.
// The pointer is not const so that it goes straight to either call.
static void drawRGB565(int16_t x, int16_t y, int16_t w, int16_t h, uint16_t *pixels)
{
    (void)x;
    (void)y;
    const uint8_t *bytes = reinterpret_cast<const uint8_t *>(pixels);
    for (int32_t i = 0; i < 2L * w * h; i++)
        checksum = checksum * 31 + bytes[i];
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

// Decodes the whole image; returns VELLOX_DONE on success.
static vellox_status drawJpeg(int16_t left, int16_t top)
{
    vellox_image_desc d;
    served = 0;
    vellox_status status = vellox_decode_init(&d, supply, NULL, VELLOX_OUT_RGB565_BE);
    if (status != VELLOX_OK)
        return status;
    for (int32_t mcu = 0; (status = vellox_decode_mcu()) == VELLOX_OK; mcu++) {
        int32_t x0 = (mcu % d.mcus_per_row) * d.out_mcu_width;
        int32_t y0 = (mcu / d.mcus_per_row) * d.out_mcu_height;
        // Edge MCUs reach past the image: draw only the part inside it.
        int16_t w = static_cast<int16_t>(d.out_width - x0 < d.out_mcu_width ? d.out_width - x0 : d.out_mcu_width);
        int16_t h = static_cast<int16_t>(d.out_height - y0 < d.out_mcu_height ? d.out_height - y0 : d.out_mcu_height);
        int16_t x = static_cast<int16_t>(left + x0);
        int16_t y = static_cast<int16_t>(top + y0);
        // The rows lie mcu_stride bytes apart: one rectangle when they
        // follow each other, else one row at a time (a cut edge MCU).
        if (static_cast<int32_t>(w) * 2 == d.mcu_stride) {
            drawRGB565(x, y, w, h, reinterpret_cast<uint16_t *>(d.mcu_pixels));
        } else {
            for (int16_t r = 0; r < h; r++)
                drawRGB565(x, static_cast<int16_t>(y + r), w, 1,
                           reinterpret_cast<uint16_t *>(d.mcu_pixels + r * d.mcu_stride));
        }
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
