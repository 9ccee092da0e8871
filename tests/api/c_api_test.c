/*
 * The public header used from C99: the caller's loop of the header's opening
 * comment, run over the built-in test card. Checks the descriptor and that
 * every MCU arrives, then ends with VELLOX_DONE; then the same through the
 * random-access start from memory, its work area asked for first.
 */
#include <stdio.h>
#include <string.h>

#include "vellox.h"
#include "velloxtest_image.h"

static uint32_t served;

static uint8_t supply(uint8_t *dst, uint8_t want, uint8_t *got, void *data)
{
    uint32_t n = jpegdataSize - served;
    if (n > want)
        n = want;
    memcpy(dst, jpegdata + served, n);
    served += n;
    *got = (uint8_t)n;
    *(unsigned *)data += 1;
    return 0;
}

#define CHECK(cond)                                                  \
    do {                                                             \
        if (!(cond)) {                                               \
            fprintf(stderr, "%s:%d: failed: %s\n", __FILE__, __LINE__, #cond); \
            return 1;                                                \
        }                                                            \
    } while (0)

int main(void)
{
    vellox_image_desc d;
    unsigned calls = 0;
    int32_t mcus = 0;
    vellox_status status;

    CHECK(vellox_decode_init(&d, supply, &calls, 0) == VELLOX_OK);
    CHECK(calls > 0); /* the callback data reached the callback */
    CHECK(d.width == 256 && d.height == 128 && d.comps == 3);
    CHECK(d.mcus_per_row == 32 && d.mcus_per_col == 16);
    CHECK(d.scan_type == VELLOX_SCAN_444 && d.mcu_width == 8 && d.mcu_height == 8);
    CHECK(d.mcu_buf_r && d.mcu_buf_g && d.mcu_buf_b);
    CHECK(VELLOX_SCAN_GRAY == VELLOX_SCAN_GREY); /* callers of 0.3 still build */

    while ((status = vellox_decode_mcu()) == VELLOX_OK)
        mcus++;
    CHECK(status == VELLOX_DONE);
    CHECK(mcus == d.mcus_per_row * d.mcus_per_col);
    CHECK(vellox_decode_mcu() == VELLOX_DONE);

    {
        static uint8_t work[4096];
        CHECK(vellox_decode_init_memory(&d, jpegdata, jpegdataSize, work, 0, 0) == VELLOX_WORK_AREA_TOO_SMALL);
        CHECK(vellox_work_size_needed() > 0 && vellox_work_size_needed() <= sizeof work);
        CHECK(vellox_decode_init_memory(&d, jpegdata, jpegdataSize, work, vellox_work_size_needed(), 0) == VELLOX_OK);
        CHECK(vellox_scan_count() == 1 && d.mcus_per_row == 32 && d.mcus_per_col == 16);
        mcus = 0;
        while ((status = vellox_decode_mcu()) == VELLOX_OK)
            mcus++;
        CHECK(status == VELLOX_DONE && mcus == d.mcus_per_row * d.mcus_per_col);
    }
    return 0;
}
