// Shows a JPEG from flash on a 320 x 240 display at the largest scale at
// which it fits (1/1, 1/2, 1/4 or 1/8 of each side), centred, and upright:
// a phone photo's EXIF orientation turns each MCU on its way to the display.
// A progressive JPEG is decoded whole, read out of order from flash in a
// work area of 3.3 KB (or, one that needs more, shown as its preview at
// 1/8). A picture too large even
// at 1/8 is cut at the display's edges: the MCUs off the display are skipped
// (vellox_skip_mcu reads them without making pixels) and decoding stops
// after the last MCU row that shows.
//
// The image is a photo-like 640 x 480 picture (26,132 bytes), drawn at 1/2.
// The decoder hands out each MCU as RGB565 with the high byte first
// (VELLOX_OUT_RGB565_BE), ready for the display: replace drawRGB565() with
// your display library's call (see below). Without a display the sketch
// prints a checksum of what it would draw.
#include <vellox.h>

#include "fit_to_display.h"
#include "photo_jpeg.h"

const int16_t DISPLAY_WIDTH = 320;
const int16_t DISPLAY_HEIGHT = 240;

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

// ---- the sketch -----------------------------------------------------------

static void hex8(uint32_t v)
{
    for (int8_t shift = 28; shift >= 0; shift -= 4)
        Serial.print("0123456789ABCDEF"[(v >> shift) & 15]);
}

void setup()
{
    Serial.begin(115200);
    FlashImage image = {FLASH_ADDRESS(photo_jpeg), photo_jpeg_size, 0};
    FitResult fit = {0, 0, 0, 0, 0, 0, 0};
    unsigned long start = millis();
    vellox_status status = fitToDisplay(&image, DISPLAY_WIDTH, DISPLAY_HEIGHT, &fit);
    unsigned long took = millis() - start;
    if (status != VELLOX_DONE) {
        Serial.print("vellox failed, status ");
        Serial.println(status);
    } else {
        // The same line as the host build of the drawing code prints.
        Serial.print("fit 1/");
        Serial.print(1 << fit.scale_shift);
        Serial.print(' ');
        Serial.print(fit.out_width);
        Serial.print('x');
        Serial.print(fit.out_height);
        Serial.print(" at ");
        Serial.print(fit.left);
        Serial.print(',');
        Serial.print(fit.top);
        Serial.print(" pixels ");
        Serial.print(drawn_pixels);
        Serial.print(" checksum 0x");
        hex8(checksum);
        Serial.println();
        Serial.print("took ");
        Serial.print(took);
        Serial.println(" ms");
    }
    Serial.flush();
#if defined(__AVR__)
    // Done: sleep with interrupts off (an emulator stops here).
    cli();
    SMCR = 1 << SE;
    __asm__ volatile("sleep");
#endif
}

void loop()
{
}
