/*
 * stream_to_rgb565: decodes every JPEG of a stream of JPEGs laid end to end
 * in one memory array (an MJPEG stream, a firmware's bundle of images) into
 * an RGB565 framebuffer, one after the other.
 *
 * After VELLOX_DONE, vellox_input_position() counts the bytes the decoder
 * has used since its vellox_decode_init, and stands at or before the
 * image's end-of-image marker; the next vellox_decode_init starts there, and
 * its search for the start-of-image marker passes over that FF D9 (and over
 * nothing else: a stream whose images have no end-of-image markers works
 * the same).
 *
 * main() reads the stream from a file and writes each image's picture as
 * PREFIX-1.ppm, PREFIX-2.ppm, ... (each RGB565 pixel widened to 8 bits a
 * channel by repeating its top bits), printing one line per image and, at
 * the end, the count and the bytes left after the last image.
 *
 *     stream_to_rgb565 stream.mjpeg PREFIX
 *
 * Exit status: 0 every image whole; 1 usage or file error; 2 the decoder
 * refused an image (those before it are written); 4 an image's data ended
 * early (written, then the stream stops).
 */
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "vellox.h"

#define FB_WIDTH 320
#define FB_HEIGHT 240
static uint16_t framebuffer[FB_HEIGHT][FB_WIDTH]; /* RGB565 */

/* The part of the stream the current image is read from. */
typedef struct {
    const uint8_t *data;
    uint32_t size;
    uint32_t pos;     /* bytes handed to the decoder so far */
} memory_source;

static uint8_t supply(uint8_t *dst, uint8_t requested, uint8_t *delivered,
                      void *data)
{
    memory_source *src = (memory_source *)data;
    uint32_t n = src->size - src->pos;
    if (n > requested)
        n = requested;
    memcpy(dst, src->data + src->pos, n);
    src->pos += n;
    *delivered = (uint8_t)n;         /* 0 only at the end of the stream */
    return 0;
}

/* Decodes the image that vellox_decode_init has opened into the framebuffer
   (cut to it). Returns VELLOX_DONE when every MCU is placed, or the
   failure. */
static vellox_status draw_image(const vellox_image_desc *d)
{
    int32_t w = d->out_width < FB_WIDTH ? d->out_width : FB_WIDTH;
    int32_t h = d->out_height < FB_HEIGHT ? d->out_height : FB_HEIGHT;
    vellox_status status;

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
    return status;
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
    uint8_t *stream;
    uint32_t size, start = 0;
    unsigned images = 0;
    int result = 0;

    if (argc != 3) {
        fprintf(stderr, "usage: %s stream.mjpeg PREFIX\n", argv[0]);
        return 1;
    }
    stream = read_file(argv[1], &size);
    if (!stream) {
        fprintf(stderr, "%s: cannot read %s\n", argv[0], argv[1]);
        return 1;
    }

    /* One image per turn, each from where the last one's data ended. */
    while (start < size) {
        memory_source src;
        vellox_image_desc d;
        vellox_status status;
        char path[4096];

        src.data = stream + start;
        src.size = size - start;
        src.pos = 0;
        status = vellox_decode_init(&d, supply, &src, VELLOX_SCALE_1_1 | VELLOX_OUT_RGB565);
        if (status == VELLOX_NO_SOI && images > 0)
            break;                   /* no start of image in what is left */
        if (status == VELLOX_OK)
            status = draw_image(&d);
        if (status != VELLOX_DONE) {
            fprintf(stderr, "%s: image %u at byte %lu: vellox status %d (see vellox.h)\n",
                    argv[0], images + 1, (unsigned long)start, status);
            result = 2;
            break;
        }
        images++;
        snprintf(path, sizeof path, "%s-%u.ppm", argv[2], images);
        if (!write_ppm(path, d.out_width < FB_WIDTH ? d.out_width : FB_WIDTH,
                       d.out_height < FB_HEIGHT ? d.out_height : FB_HEIGHT)) {
            fprintf(stderr, "%s: cannot write %s\n", argv[0], path);
            result = 1;
            break;
        }
        printf("image %u: %ldx%ld at byte %lu\n", images, (long)d.out_width,
               (long)d.out_height, (unsigned long)start);
        if (vellox_data_ended_early()) {
            fprintf(stderr, "%s: image %u: the data ended early; its lower part is made up\n",
                    argv[0], images);
            result = 4;
            break;
        }
        start += vellox_input_position();
    }
    /* After the last image: its end-of-image marker, padding, or bytes in
       which the start of the next image was not found. */
    printf("%u images, %lu bytes left\n", images, (unsigned long)(size - start));
    free(stream);
    return result;
}
