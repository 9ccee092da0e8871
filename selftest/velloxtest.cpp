// velloxtest: decodes the built-in test card through the public interface and
// prints the sum of every decoded red, green and blue value.
//
// Exit status 0 after printing "---- sum 0x%08X %u", 1 on any decoding
// failure, with nothing printed.

#include <stdio.h>
#include <string.h>

#include "vellox.h"
#include "velloxtest_image.h"

static uint32_t doff;  // bytes of jpegdata served so far

static uint8_t vellox_need_bytes_callback(uint8_t *dst, uint8_t requested, uint8_t *delivered,
                                          void *data)
{
    (void)data;
    uint32_t n = jpegdataSize - doff;
    if (n > requested)
        n = requested;
    memcpy(dst, jpegdata + doff, n);
    doff += n;
    *delivered = static_cast<uint8_t>(n);
    return 0;
}

int main()
{
    doff = 0;
    vellox_image_desc desc;
    vellox_status status = vellox_decode_init(&desc, vellox_need_bytes_callback, nullptr, 0);
    if (status != VELLOX_OK)
        return 1;

    uint32_t sum = 0;
    while ((status = vellox_decode_mcu()) == VELLOX_OK) {
        if (desc.scan_type != VELLOX_SCAN_444)
            continue;
        for (int i = 0; i < 64; i++)
            sum += desc.mcu_buf_b[i] + desc.mcu_buf_g[i] + desc.mcu_buf_r[i];
    }
    if (status != VELLOX_DONE)
        return 1;

    printf("---- sum 0x%08X %u\n", static_cast<unsigned>(sum), static_cast<unsigned>(sum));
    return 0;
}
