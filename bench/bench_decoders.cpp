// The decoders behind one call; see bench_decoders.h.
#include "bench_decoders.h"

#include <csetjmp>
#include <cstdio>
#include <cstring>

#include <jpeglib.h>

#include "stb_decode.h"
#include "vellox.h"

namespace vellox_bench {

namespace {

const char *const kNames[DecoderCount] = {"vellox", "libjpeg-accurate", "libjpeg-defaults",
                                          "stb", "stb-nosimd", "vellox-random", "libjpeg-rgb565"};

// ---------------------------------------------------------------------------
// vellox: the caller's byte supplier over memory, and the caller's placement
// of each MCU into the framebuffer: tools/place_mcu.h's slot by slot copy,
// specialised to three bytes a pixel (a greyscale image copied into all
// three) and to full size or 1/8, with the eight pixels of a slot row
// unrolled.

struct MemoryInput {
    const uint8_t *next;
    size_t left;
};

uint8_t supply(uint8_t *dst, uint8_t requested, uint8_t *delivered, void *data)
{
    MemoryInput *in = static_cast<MemoryInput *>(data);
    size_t n = requested < in->left ? requested : in->left;
    std::memcpy(dst, in->next, n);
    in->next += n;
    in->left -= n;
    *delivered = static_cast<uint8_t>(n);
    return 0;
}

// Copies the MCU whose top left output pixel is (x0, y0) into the
// framebuffer, `cols` x `rows` of its pixels (fewer at the right and bottom
// edges). Plane layout: four 8x8 slots (64 top right, 128 bottom left), each
// eight rows of eight bytes; a greyscale image has the same value in all
// three planes.
void place_full(const vellox_image_desc &d, uint8_t *rgb, size_t stride, int32_t x0, int32_t y0,
                int32_t cols, int32_t rows)
{
    // Slot by slot, each row of a slot a run of up to eight pixels.
    for (int32_t sy = 0; sy < rows; sy += 8) {
        for (int32_t sx = 0; sx < cols; sx += 8) {
            const int slot = (sx >> 3) * 64 + (sy >> 3) * 128;
            const int32_t n = cols - sx < 8 ? cols - sx : 8;
            const int32_t m = rows - sy < 8 ? rows - sy : 8;
            for (int32_t y = 0; y < m; y++) {
                uint8_t *out =
                    rgb + static_cast<size_t>(y0 + sy + y) * stride + static_cast<size_t>(x0 + sx) * 3;
                const uint8_t *r = d.mcu_buf_r + slot + 8 * y, *g = d.mcu_buf_g + slot + 8 * y,
                              *b = d.mcu_buf_b + slot + 8 * y;
#pragma GCC unroll 8
                for (int32_t k = 0; k < n; k++, out += 3) {
                    out[0] = r[k];
                    out[1] = g[k];
                    out[2] = b[k];
                }
            }
        }
    }
}

// Reduced output: one pixel per 8x8 block, pixel (i, j) of the MCU at byte
// 64 i + 128 j of the planes. A greyscale image writes the red plane only.
void place_reduced(const vellox_image_desc &d, uint8_t *rgb, size_t stride, int32_t x0, int32_t y0,
                   int32_t cols, int32_t rows)
{
    const bool grey = d.comps == 1;
    for (int32_t j = 0; j < rows; j++) {
        uint8_t *out = rgb + static_cast<size_t>(y0 + j) * stride + static_cast<size_t>(x0) * 3;
        for (int32_t i = 0; i < cols; i++) {
            int k = 64 * i + 128 * j;
            *out++ = d.mcu_buf_r[k];
            *out++ = grey ? d.mcu_buf_r[k] : d.mcu_buf_g[k];
            *out++ = grey ? d.mcu_buf_r[k] : d.mcu_buf_b[k];
        }
    }
}

// Through vellox_decode_init, or with `random` through
// vellox_decode_init_memory in a work area of 64 KB (it uses what the file
// needs).
int decode_vellox(bool reduce, const uint8_t *jpeg, size_t size, uint8_t *rgb, int out_width,
                  int out_height, bool random = false)
{
    MemoryInput input{jpeg, size};
    vellox_image_desc d;
    static uint8_t work[1 << 16];
    const vellox_status started =
        random ? vellox_decode_init_memory(&d, jpeg, static_cast<uint32_t>(size), work, sizeof work, reduce ? 1 : 0)
               : vellox_decode_init(&d, supply, &input, reduce ? 1 : 0);
    if (started != VELLOX_OK)
        return 1;
    if (output_side(d.width, reduce) != out_width || output_side(d.height, reduce) != out_height)
        return 2;
    const size_t stride = static_cast<size_t>(out_width) * 3;
    // Output pixels per MCU: its size in pixels, or one per 8x8 block.
    const int32_t mcu_cols = reduce ? d.mcu_width / 8 : d.mcu_width;
    const int32_t mcu_rows = reduce ? d.mcu_height / 8 : d.mcu_height;
    int32_t x0 = 0, y0 = 0;
    for (;;) {
        vellox_status st = vellox_decode_mcu();
        if (st == VELLOX_DONE)
            break;
        if (st != VELLOX_OK)
            return 3;
        if (y0 >= out_height)
            return 4;  // more MCUs than the frame holds
        int32_t cols = out_width - x0 < mcu_cols ? out_width - x0 : mcu_cols;
        int32_t rows = out_height - y0 < mcu_rows ? out_height - y0 : mcu_rows;
        if (reduce)
            place_reduced(d, rgb, stride, x0, y0, cols, rows);
        else
            place_full(d, rgb, stride, x0, y0, cols, rows);
        x0 += mcu_cols;
        if (x0 >= out_width) {
            x0 = 0;
            y0 += mcu_rows;
        }
    }
    return y0 >= out_height ? 0 : 5;  // fewer MCUs than the frame holds
}

// Any options byte: a plain copy of what each MCU defines, clipped at the
// image's edges. Planes at scale 1/n: each 8x8 slot holds its block's
// (8/n) x (8/n) pixels in its top-left corner, rows 8 bytes apart; a
// greyscale image is read from the red plane.
int decode_vellox_options(int options, bool skip, const uint8_t *jpeg, size_t size, uint8_t *out,
                          int out_width, int out_height)
{
    const int bytes = options_pixel_bytes(options);
    if (bytes == 0)
        return 9;
    MemoryInput input{jpeg, size};
    vellox_image_desc d;
    if (vellox_decode_init(&d, supply, &input, static_cast<uint8_t>(options)) != VELLOX_OK)
        return 1;
    if (d.out_width != out_width || d.out_height != out_height)
        return 2;
    const size_t stride = static_cast<size_t>(out_width) * static_cast<size_t>(bytes);
    const int32_t side = 8 / options_divisor(options);  // a block's pixels per side
    const bool planes = d.mcu_pixels == nullptr;
    int32_t x0 = 0, y0 = 0;
    for (;;) {
        vellox_status st = skip ? vellox_skip_mcu() : vellox_decode_mcu();
        if (st == VELLOX_DONE)
            break;
        if (st != VELLOX_OK)
            return 3;
        if (y0 >= out_height)
            return 4;
        const int32_t cols = out_width - x0 < d.out_mcu_width ? out_width - x0 : d.out_mcu_width;
        const int32_t rows = out_height - y0 < d.out_mcu_height ? out_height - y0 : d.out_mcu_height;
        for (int32_t y = 0; y < rows && !skip; y++) {
            uint8_t *o = out + static_cast<size_t>(y0 + y) * stride + static_cast<size_t>(x0) * static_cast<size_t>(bytes);
            if (!planes) {
                std::memcpy(o, d.mcu_pixels + y * d.mcu_stride, static_cast<size_t>(cols) * static_cast<size_t>(bytes));
                continue;
            }
            for (int32_t x = 0; x < cols; x++, o += 3) {
                const int k = (x / side) * 64 + (y / side) * 128 + (y % side) * 8 + x % side;
                o[0] = d.mcu_buf_r[k];
                o[1] = d.comps == 1 ? d.mcu_buf_r[k] : d.mcu_buf_g[k];
                o[2] = d.comps == 1 ? d.mcu_buf_r[k] : d.mcu_buf_b[k];
            }
        }
        x0 += d.out_mcu_width;
        if (x0 >= out_width) {
            x0 = 0;
            y0 += d.out_mcu_height;
        }
    }
    return y0 >= out_height ? 0 : 5;
}

// ---------------------------------------------------------------------------
// libjpeg-turbo: scanlines straight into the framebuffer's rows. Errors
// return through longjmp instead of ending the process. Into RGB565 it
// dithers by default, which would make its output another picture's:
// dithering is turned off, as a display driver that wants the plain
// conversion does.

struct ErrorManager {
    jpeg_error_mgr pub;
    std::jmp_buf jump;
};

void on_error(j_common_ptr cinfo)
{
    std::longjmp(reinterpret_cast<ErrorManager *>(cinfo->err)->jump, 1);
}

void on_message(j_common_ptr) {}

int decode_libjpeg(bool defaults, bool rgb565, bool eighth, const uint8_t *jpeg, size_t size,
                   uint8_t *rgb, int out_width, int out_height)
{
    jpeg_decompress_struct cinfo;
    ErrorManager err;
    cinfo.err = jpeg_std_error(&err.pub);
    err.pub.error_exit = on_error;
    err.pub.output_message = on_message;
    if (setjmp(err.jump)) {
        jpeg_destroy_decompress(&cinfo);
        return 1;
    }
    jpeg_create_decompress(&cinfo);
    jpeg_mem_src(&cinfo, jpeg, static_cast<unsigned long>(size));
    jpeg_read_header(&cinfo, TRUE);
    cinfo.out_color_space = rgb565 ? JCS_RGB565 : JCS_RGB;  // greyscale files too: R = G = B
    if (rgb565)
        cinfo.dither_mode = JDITHER_NONE;
    if (!defaults) {
        cinfo.dct_method = JDCT_ISLOW;
        cinfo.do_fancy_upsampling = FALSE;
    }
    if (eighth) {
        cinfo.scale_num = 1;
        cinfo.scale_denom = 8;
    }
    jpeg_start_decompress(&cinfo);
    if (static_cast<int>(cinfo.output_width) != out_width ||
        static_cast<int>(cinfo.output_height) != out_height || cinfo.output_components != 3) {
        jpeg_destroy_decompress(&cinfo);
        return 2;
    }
    const size_t stride = static_cast<size_t>(out_width) * (rgb565 ? 2 : 3);
    JSAMPROW rows[16];
    while (cinfo.output_scanline < cinfo.output_height) {
        JDIMENSION n = cinfo.output_height - cinfo.output_scanline;
        if (n > 16)
            n = 16;
        for (JDIMENSION i = 0; i < n; i++)
            rows[i] = rgb + static_cast<size_t>(cinfo.output_scanline + i) * stride;
        jpeg_read_scanlines(&cinfo, rows, n);
    }
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    return 0;
}

// ---------------------------------------------------------------------------
// stb_image: it allocates the image it returns; the caller copies it into
// its framebuffer and frees it.

int decode_stb(bool simd, const uint8_t *jpeg, size_t size, uint8_t *rgb, int out_width,
               int out_height)
{
    int w = 0, h = 0;
    uint8_t *image = simd ? stb_load_rgb(jpeg, size, &w, &h) : stb_load_rgb_nosimd(jpeg, size, &w, &h);
    if (image == nullptr)
        return 1;
    int result = 2;
    if (w == out_width && h == out_height) {
        std::memcpy(rgb, image, static_cast<size_t>(w) * static_cast<size_t>(h) * 3);
        result = 0;
    }
    simd ? stb_free(image) : stb_free_nosimd(image);
    return result;
}

}  // namespace

const char *decoder_name(Decoder d)
{
    return d >= 0 && d < DecoderCount ? kNames[d] : "?";
}

bool decoder_from_name(const char *name, Decoder *d)
{
    for (int i = 0; i < DecoderCount; i++)
        if (std::strcmp(name, kNames[i]) == 0) {
            *d = static_cast<Decoder>(i);
            return true;
        }
    return false;
}

bool decoder_has_eighth(Decoder d)
{
    return d != Stb && d != StbNoSimd;
}

int decoder_pixel_bytes(Decoder d)
{
    return d == LibjpegRGB565 ? 2 : 3;
}

int options_divisor(int options)
{
    static const int divisors[4] = {1, 8, 2, 4};  // VELLOX_SCALE_1_1, _1_8, _1_2, _1_4
    return divisors[options & 3];
}

int options_pixel_bytes(int options)
{
    switch (options & ~3) {
    case VELLOX_OUT_PLANES:
    case VELLOX_OUT_RGB888: return 3;
    case VELLOX_OUT_RGB565:
    case VELLOX_OUT_RGB565_BE: return 2;
    case VELLOX_OUT_GREY: return 1;
    default: return 0;
    }
}

bool frame_size(const uint8_t *jpeg, size_t size, int *width, int *height)
{
    jpeg_decompress_struct cinfo;
    ErrorManager err;
    cinfo.err = jpeg_std_error(&err.pub);
    err.pub.error_exit = on_error;
    err.pub.output_message = on_message;
    if (setjmp(err.jump)) {
        jpeg_destroy_decompress(&cinfo);
        return false;
    }
    jpeg_create_decompress(&cinfo);
    jpeg_mem_src(&cinfo, jpeg, static_cast<unsigned long>(size));
    jpeg_read_header(&cinfo, TRUE);
    *width = static_cast<int>(cinfo.image_width);
    *height = static_cast<int>(cinfo.image_height);
    jpeg_destroy_decompress(&cinfo);
    return true;
}

}  // namespace vellox_bench

extern "C" __attribute__((noinline)) int vellox_bench_decode(int decoder, int eighth,
                                                             const uint8_t *jpeg, size_t size,
                                                             uint8_t *rgb, int out_width,
                                                             int out_height)
{
    using namespace vellox_bench;
    switch (decoder) {
    case Vellox: return decode_vellox(eighth != 0, jpeg, size, rgb, out_width, out_height);
    case VelloxRandom: return decode_vellox(eighth != 0, jpeg, size, rgb, out_width, out_height, true);
    case LibjpegAccurate:
    case LibjpegDefaults:
    case LibjpegRGB565:
        return decode_libjpeg(decoder == LibjpegDefaults, decoder == LibjpegRGB565, eighth != 0, jpeg,
                              size, rgb, out_width, out_height);
    case Stb:
    case StbNoSimd:
        if (eighth)
            return 9;
        return decode_stb(decoder == Stb, jpeg, size, rgb, out_width, out_height);
    default: return 9;
    }
}

extern "C" __attribute__((noinline)) int vellox_bench_options(int options, int skip,
                                                              const uint8_t *jpeg, size_t size,
                                                              uint8_t *out, int out_width,
                                                              int out_height)
{
    return vellox_bench::decode_vellox_options(options, skip != 0, jpeg, size, out, out_width,
                                               out_height);
}
