/*
 * memory_to_rgb565: draws a JPEG that lies in memory on a 320x240 RGB565
 * display, one MCU at a time, as firmware would: no framebuffer, only the
 * decoder's own MCU buffer, so it runs on a board with a few KB of RAM.
 *
 * The part between the README markers is the decoding itself, shown as it
 * stands in the README: a byte supplier that reads a memory array, and the
 * loop that hands each MCU's packed RGB565 pixels to the display driver.
 * The rest is the host's stand-in for the firmware: a display driver that
 * keeps what it is sent in the display's memory, and main(), which reads a
 * JPEG file into memory, draws it and writes the display's picture as a PPM
 * file (each RGB565 pixel widened to 8 bits a channel by repeating its top
 * bits, so that the top bits are the RGB565 value again).
 *
 *     memory_to_rgb565 in.jpg out.ppm [bytes-present]
 *
 * bytes-present (a test hook) keeps only that many bytes of the file in
 * memory, as when a download or a copy into RAM was cut short.
 *
 * Exit status: 0 a whole picture; 1 usage or file error; 2 the decoder
 * refused the JPEG; 3 the JPEG is not all in memory (the byte supplier's
 * own failure); 4 the data ended early (the picture is written, its lower
 * part made up).
 */
#include <stdio.h>
#include <stdlib.h>

/* README: begin */
#include <stdint.h>
#include <string.h>

#include "vellox.h"

#define DISPLAY_WIDTH 320
#define DISPLAY_HEIGHT 240

/* The display driver's call: a w x h rectangle at (x, y), rows `stride` bytes
   apart, RGB565 pixels high byte first, as SPI display controllers (ILI9341,
   ST7789) take them: set the address window, send the rows. */
void display_draw(int32_t x, int32_t y, int32_t w, int32_t h, const uint8_t *pixels,
                  int32_t stride);

/* A JPEG in memory: `size` bytes long (from an image bundle's index, say),
   of which the array holds the first `present` (fewer when a copy or a
   download was cut short). */
typedef struct {
    const uint8_t *data;
    uint32_t size;
    uint32_t present;
    uint32_t pos;     /* bytes handed to the decoder so far */
} memory_source;

/* The byte supplier's own failure: codes from VELLOX_CALLBACK_CODE_FIRST
   (64) on come back from vellox unchanged. */
#define SOURCE_INCOMPLETE VELLOX_CALLBACK_CODE_FIRST

/* decode_jpeg's result when the picture is drawn but the data ran out
   (out of the range of vellox's statuses and the callback's codes). */
#define PICTURE_CUT_SHORT 256

static uint8_t supply(uint8_t *dst, uint8_t requested, uint8_t *delivered,
                      void *data)
{
    memory_source *src = (memory_source *)data;
    uint32_t n = src->size - src->pos;
    if (n > requested)
        n = requested;
    if (src->pos + n > src->present)
        return SOURCE_INCOMPLETE;    /* never deliver 0 for missing bytes */
    memcpy(dst, src->data + src->pos, n);
    src->pos += n;
    *delivered = (uint8_t)n;         /* 0 only at the end of the JPEG */
    return 0;
}

/* Draws the JPEG at the display's top left corner, cut to the display.
   Returns 0 for a whole picture, PICTURE_CUT_SHORT, or the failure: a
   vellox status (2 to 63) or the supplier's code (SOURCE_INCOMPLETE). */
static int decode_jpeg(memory_source *src, vellox_image_desc *d)
{
    vellox_status status = vellox_decode_init(d, supply, src,
                                              VELLOX_SCALE_1_1 | VELLOX_OUT_RGB565_BE);
    if (status != VELLOX_OK)
        return status;
    int32_t w = d->out_width < DISPLAY_WIDTH ? d->out_width : DISPLAY_WIDTH;
    int32_t h = d->out_height < DISPLAY_HEIGHT ? d->out_height : DISPLAY_HEIGHT;

    for (int32_t mcu = 0; (status = vellox_decode_mcu()) == VELLOX_OK; mcu++) {
        int32_t x0 = (mcu % d->mcus_per_row) * d->out_mcu_width;
        int32_t y0 = (mcu / d->mcus_per_row) * d->out_mcu_height;
        /* The MCU's pixels, cut at the picture's or the display's edge. */
        int32_t mw = w - x0 < d->out_mcu_width ? w - x0 : d->out_mcu_width;
        int32_t mh = h - y0 < d->out_mcu_height ? h - y0 : d->out_mcu_height;
        if (mw > 0 && mh > 0)
            display_draw(x0, y0, mw, mh, d->mcu_pixels, d->mcu_stride);
    }
    if (status != VELLOX_DONE)
        return status;               /* a vellox status or the supplier's code */
    if (vellox_data_ended_early())
        return PICTURE_CUT_SHORT;    /* drawn, but its lower part is made up */
    return 0;
}
/* README: end */

/* The host's display: its memory, RGB565 values, which display_draw
   fills as the controller would. */
static uint16_t display_memory[DISPLAY_HEIGHT][DISPLAY_WIDTH];

void display_draw(int32_t x, int32_t y, int32_t w, int32_t h, const uint8_t *pixels,
                  int32_t stride)
{
    for (int32_t r = 0; r < h; r++)
        for (int32_t c = 0; c < w; c++) {
            const uint8_t *px = pixels + r * stride + 2 * c;
            display_memory[y + r][x + c] = (uint16_t)((uint16_t)px[0] << 8 | px[1]);
        }
}

/* The display's top left w x h pixels as a binary PPM. */
static int write_ppm(const char *path, int32_t w, int32_t h)
{
    FILE *f = fopen(path, "wb");
    if (!f)
        return 0;
    fprintf(f, "P6\n%ld %ld\n255\n", (long)w, (long)h);
    for (int32_t y = 0; y < h; y++)
        for (int32_t x = 0; x < w; x++) {
            uint16_t p = display_memory[y][x];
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
    memory_source src;
    vellox_image_desc d;
    int result;

    if (argc != 3 && argc != 4) {
        fprintf(stderr, "usage: %s in.jpg out.ppm [bytes-present]\n", argv[0]);
        return 1;
    }
    src.data = read_file(argv[1], &src.size);
    if (!src.data) {
        fprintf(stderr, "%s: cannot read %s\n", argv[0], argv[1]);
        return 1;
    }
    src.present = src.size;
    if (argc == 4) {
        unsigned long present = strtoul(argv[3], NULL, 10);
        if (present < src.present)
            src.present = (uint32_t)present;
    }
    src.pos = 0;

    result = decode_jpeg(&src, &d);
    free((void *)src.data);
    if (result == SOURCE_INCOMPLETE) {
        fprintf(stderr, "%s: %s: only %lu of its %lu bytes are in memory (source failure %d)\n",
                argv[0], argv[1], (unsigned long)src.present, (unsigned long)src.size, result);
        return 3;
    }
    if (result != 0 && result != PICTURE_CUT_SHORT) {
        fprintf(stderr, "%s: %s: vellox status %d (see vellox.h)\n", argv[0], argv[1], result);
        return 2;
    }
    if (!write_ppm(argv[2], d.out_width < DISPLAY_WIDTH ? d.out_width : DISPLAY_WIDTH,
                   d.out_height < DISPLAY_HEIGHT ? d.out_height : DISPLAY_HEIGHT)) {
        fprintf(stderr, "%s: cannot write %s\n", argv[0], argv[2]);
        return 1;
    }
    printf("%ldx%ld\n", (long)d.out_width, (long)d.out_height);
    if (result == PICTURE_CUT_SHORT) {
        fprintf(stderr, "%s: %s: the data ended early; the lower part is made up\n",
                argv[0], argv[1]);
        return 4;
    }
    return 0;
}
