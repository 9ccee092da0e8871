// vellox self-test: decodes the built-in 256 x 128 test card from flash and
// prints the sum of every decoded red, green and blue value over Serial,
// exactly as the host's velloxtest does:
//
//     ---- sum 0x00956EAB 9793195
//
// Any other line means the decoder computes differently on this board.
#include <string.h>

#include <vellox.h>

#include "testcard_jpeg.h"

static uint32_t served;  // bytes of the image handed to the decoder so far

// The byte supplier: copies the next bytes of the image from flash.
static uint8_t supply(uint8_t *dst, uint8_t requested, uint8_t *delivered, void *)
{
    uint32_t n = testcard_jpeg_size - served;
    if (n > requested)
        n = requested;
#if defined(__AVR__)
    // A far read: the image may lie above the first 64 KB of flash.
    memcpy_PF(dst, pgm_get_far_address(testcard_jpeg) + served, n);
#else
    memcpy(dst, testcard_jpeg + served, n);
#endif
    served += n;
    *delivered = static_cast<uint8_t>(n);
    return 0;
}

static void hex8(uint32_t v)
{
    for (int8_t shift = 28; shift >= 0; shift -= 4)
        Serial.print("0123456789ABCDEF"[(v >> shift) & 15]);
}

void setup()
{
    Serial.begin(115200);

    served = 0;
    vellox_image_desc d;
    vellox_status status = vellox_decode_init(&d, supply, NULL, 0);
    uint32_t sum = 0;
    if (status == VELLOX_OK) {
        while ((status = vellox_decode_mcu()) == VELLOX_OK) {
            if (d.scan_type != VELLOX_SCAN_444)
                continue;
            for (uint8_t i = 0; i < 64; i++)
                sum += static_cast<uint32_t>(d.mcu_buf_b[i]) + d.mcu_buf_g[i] + d.mcu_buf_r[i];
        }
    }
    if (status != VELLOX_DONE) {
        Serial.print("vellox failed, status ");
        Serial.println(status);
    } else {
        Serial.print("---- sum 0x");
        hex8(sum);
        Serial.print(' ');
        Serial.println(sum);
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
