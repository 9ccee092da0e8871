/* Decodes the self-test image through the library the parent linked and
   prints the version and the MCU count. */
#include <stdio.h>
#include <string.h>

#include "vellox.h"
#include "velloxtest_image.h"

static uint32_t served;

static uint8_t supply(uint8_t *dst, uint8_t want, uint8_t *got, void *data)
{
    uint32_t n = jpegdataSize - served;
    (void)data;
    if (n > want)
        n = want;
    memcpy(dst, jpegdata + served, n);
    served += n;
    *got = (uint8_t)n;
    return 0;
}

int main(void)
{
    vellox_image_desc d;
    uint32_t mcus = 0;
    vellox_status s = vellox_decode_init(&d, supply, NULL, 0);
    while (s == VELLOX_OK && (s = vellox_decode_mcu()) == VELLOX_OK)
        mcus++;
    printf("vellox %s: %u MCUs, status %u\n", VELLOX_VERSION_STRING, (unsigned)mcus, (unsigned)s);
    return s == VELLOX_DONE ? 0 : 1;
}
