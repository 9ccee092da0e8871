/*
 * progressive_to_rgb565: decodes a JPEG that lies in memory, progressive or
 * not, into an RGB565 framebuffer at full size, as firmware would draw a
 * photo from a web service (or one it holds in flash) on a 320x240 display.
 *
 * A progressive file's scans each hold a part of every block, so the
 * decoder reads them all at once, MCU by MCU, from the bytes in memory
 * (vellox_decode_init_memory). Its state for that lies in a work area of
 * the caller's: a fixed 8 KB here, which holds what libjpeg's, mozjpeg's and
 * jpegli's scripts need (about 2 KB for a 320x240 4:2:0 file); the size a
 * file needs is asked for first.
 *
 *     progressive_to_rgb565 in.jpg out.ppm
 *
 * writes the framebuffer's picture as a PPM file, as memory_to_rgb565 does,
 * and prints the image's size, its scan count and the work area it took.
 *
 * Exit status: 0 a whole picture; 1 usage or file error; 2 the decoder
 * refused the JPEG; 3 the work area is too small for it; 4 the data ended
 * early (the picture is written, its lower part or detail made up).
 */
#include <stdio.h>
#include <stdlib.h>

#include <stdint.h>
#include <string.h>

#include "vellox.h"

#define FB_WIDTH 320
#define FB_HEIGHT 240
static uint16_t framebuffer[FB_HEIGHT][FB_WIDTH]; /* RGB565 */

#define WORK_AREA_SIZE 8192
static uint8_t work_area[WORK_AREA_SIZE];

/* decode_jpeg's result when the picture is drawn but the data ran out. */
#define PICTURE_CUT_SHORT 256

/* Draws the JPEG of `size` bytes at `jpeg` at the framebuffer's top left
   corner, cut to the smaller of the two. Returns 0 for a whole picture,
   PICTURE_CUT_SHORT, or a vellox status. */
static int decode_jpeg(const uint8_t *jpeg, uint32_t size, vellox_image_desc *d)
{
    /* Asked with no work area at all, the start says what the file needs. */
    vellox_status status = vellox_decode_init_memory(d, jpeg, size, NULL, 0,
                                                     VELLOX_SCALE_1_1 | VELLOX_OUT_RGB565);
    if (status != VELLOX_WORK_AREA_TOO_SMALL)
        return status;
    if (vellox_work_size_needed() > WORK_AREA_SIZE)
        return VELLOX_WORK_AREA_TOO_SMALL;
    status = vellox_decode_init_memory(d, jpeg, size, work_area, WORK_AREA_SIZE,
                                       VELLOX_SCALE_1_1 | VELLOX_OUT_RGB565);
    if (status != VELLOX_OK)
        return status;
    int32_t w = d->out_width < FB_WIDTH ? d->out_width : FB_WIDTH;
    int32_t h = d->out_height < FB_HEIGHT ? d->out_height : FB_HEIGHT;

    for (int32_t mcu = 0; (status = vellox_decode_mcu()) == VELLOX_OK; mcu++) {
        int32_t x0 = (mcu % d->mcus_per_row) * d->out_mcu_width;
        int32_t y0 = (mcu / d->mcus_per_row) * d->out_mcu_height;
        for (int32_t y = 0; y < d->out_mcu_height && y0 + y < h; y++) {
            const uint8_t *px = d->mcu_pixels + y * d->mcu_stride;
            for (int32_t x = 0; x < d->out_mcu_width && x0 + x < w; x++)
                framebuffer[y0 + y][x0 + x] =
                    (uint16_t)(px[2 * x] | (uint16_t)px[2 * x + 1] << 8);
        }
    }
    if (status != VELLOX_DONE)
        return status;
    if (vellox_data_ended_early())
        return PICTURE_CUT_SHORT;
    return 0;
}

/* The framebuffer's top left w x h pixels as a binary PPM. */
static int write_ppm(const char *path, int32_t w, int32_t h)
{
    FILE *f = fopen(path, "wb");
    if (!f)
        return 0;
    fprintf(f, "P6\n%ld %ld\n255\n", (long)w, (long)h);
    for (int32_t y = 0; y < h; y++)
        for (int32_t x = 0; x < w; x++) {
            uint16_t p = framebuffer[y][x];
            unsigned r = p >> 11, g = (p >> 5) & 63, b = p & 31;
            unsigned char rgb[3];
            rgb[0] = (unsigned char)(r << 3 | r >> 2);
            rgb[1] = (unsigned char)(g << 2 | g >> 4);
            rgb[2] = (unsigned char)(b << 3 | b >> 2);
            fwrite(rgb, 1, 3, f);
        }
    return fclose(f) == 0;
}

/* The whole file in a buffer of malloc; null when it cannot be read. */
static uint8_t *read_file(const char *path, uint32_t *size)
{
    FILE *f = fopen(path, "rb");
    uint8_t *bytes = NULL;
    long n;
    if (!f)
        return NULL;
    if (fseek(f, 0, SEEK_END) == 0 && (n = ftell(f)) >= 0 && n <= 0x7FFFFFFFL &&
        fseek(f, 0, SEEK_SET) == 0 && (bytes = (uint8_t *)malloc(n ? (size_t)n : 1)) != NULL &&
        fread(bytes, 1, (size_t)n, f) == (size_t)n) {
        *size = (uint32_t)n;
    } else {
        free(bytes);
        bytes = NULL;
    }
    fclose(f);
    return bytes;
}

int main(int argc, char **argv)
{
    vellox_image_desc d;
    uint32_t size = 0;
    int result;
    uint8_t *jpeg;

    if (argc != 3) {
        fprintf(stderr, "usage: %s in.jpg out.ppm\n", argv[0]);
        return 1;
    }
    jpeg = read_file(argv[1], &size);
    if (!jpeg) {
        fprintf(stderr, "%s: cannot read %s\n", argv[0], argv[1]);
        return 1;
    }
    result = decode_jpeg(jpeg, size, &d);
    free(jpeg);
    if (result == VELLOX_WORK_AREA_TOO_SMALL) {
        fprintf(stderr, "%s: %s needs a work area of %lu bytes, more than the %d here\n", argv[0], argv[1],
                (unsigned long)vellox_work_size_needed(), WORK_AREA_SIZE);
        return 3;
    }
    if (result != 0 && result != PICTURE_CUT_SHORT) {
        fprintf(stderr, "%s: %s: the decoder refused it (status %d)\n", argv[0], argv[1], result);
        return 2;
    }
    int32_t w = d.out_width < FB_WIDTH ? d.out_width : FB_WIDTH;
    int32_t h = d.out_height < FB_HEIGHT ? d.out_height : FB_HEIGHT;
    if (!write_ppm(argv[2], w, h)) {
        fprintf(stderr, "%s: cannot write %s\n", argv[0], argv[2]);
        return 1;
    }
    printf("%ldx%ld, %u scans, work area %lu bytes\n", (long)d.width, (long)d.height,
           (unsigned)vellox_scan_count(), (unsigned long)vellox_work_size_needed());
    if (result == PICTURE_CUT_SHORT) {
        fprintf(stderr, "%s: %s: the data ended early\n", argv[0], argv[1]);
        return 4;
    }
    return 0;
}
