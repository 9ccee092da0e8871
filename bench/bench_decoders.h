// The decoders the benchmark compares, each behind the same call: decode a
// JPEG file held in memory into the caller's RGB framebuffer (row-major,
// 3 bytes a pixel, greyscale files as R = G = B; libjpeg-rgb565's 2 bytes a
// pixel), at full size or at 1/8 of each side. Each goes through its library's public interface the way an
// application would, so the instructions counted include the caller's work:
// vellox's byte supplier and MCU placement, libjpeg-turbo's scanline loop,
// the copy of stb_image's returned image into the framebuffer.
#ifndef VELLOX_BENCH_DECODERS_H
#define VELLOX_BENCH_DECODERS_H

#include <cstddef>
#include <cstdint>

namespace vellox_bench {

enum Decoder : int {
    Vellox,            // public interface, reduced mode for 1/8
    LibjpegAccurate,   // JDCT_ISLOW, chroma replicated (do_fancy_upsampling off)
    LibjpegDefaults,   // the library's defaults: JDCT_ISLOW, fancy upsampling
    Stb,               // stb_image as shipped (SSE2 paths on x86-64); no 1/8
    StbNoSimd,         // stb_image built with STBI_NO_SIMD; no 1/8
    VelloxRandom,      // vellox_decode_init_memory (every scan of a progressive file)
    LibjpegRGB565,     // as LibjpegAccurate, into JCS_RGB565 (native byte order)
                       // without dithering: a display's framebuffer
    DecoderCount
};

// "vellox", "libjpeg-accurate", "libjpeg-defaults", "stb", "stb-nosimd",
// "vellox-random", "libjpeg-rgb565".
const char *decoder_name(Decoder d);
// Parses a name as above; false if there is no such decoder.
bool decoder_from_name(const char *name, Decoder *d);
// stb_image has no scaled decoding.
bool decoder_has_eighth(Decoder d);
// Bytes per pixel of the decoder's framebuffer: 3, or 2 for libjpeg-rgb565.
int decoder_pixel_bytes(Decoder d);

// Width and height of the file's frame, from its headers (libjpeg-turbo's
// jpeg_read_header). False if they cannot be read.
bool frame_size(const uint8_t *jpeg, size_t size, int *width, int *height);

// The output size: the frame size, or ceil(side / 8) for 1/8.
inline int output_side(int side, bool eighth) { return eighth ? (side + 7) / 8 : side; }

// vellox's options byte (VELLOX_SCALE_* | VELLOX_OUT_*): the divisor of its
// scale (1, 2, 4 or 8), and the bytes per pixel of its framebuffer (planes
// are placed as RGB, 3; RGB565 2; grey 1). 0 for an invalid value.
int options_divisor(int options);
int options_pixel_bytes(int options);
inline int scaled_side(int side, int divisor) { return (side + divisor - 1) / divisor; }

}  // namespace vellox_bench

// Decodes `jpeg` with `decoder` into `rgb`, which holds out_width * out_height
// * decoder_pixel_bytes(decoder) bytes for the output size of the file (see
// output_side). Returns 0 on success; non-zero when the decoder fails or the file's size differs from
// the framebuffer's. One exported, never-inlined function, so that callgrind
// can count exactly the decode (--toggle-collect=vellox_bench_decode).
extern "C" int vellox_bench_decode(int decoder, int eighth, const uint8_t *jpeg, size_t size,
                                   uint8_t *rgb, int out_width, int out_height);

// vellox alone with any options byte of vellox_decode_init: each MCU decoded
// and copied into `out` (out_width * out_height pixels of
// options_pixel_bytes(options) bytes, rows packed), or with `skip` every MCU
// passed over with vellox_skip_mcu and nothing written. The driver counts
// vellox_decode_init, vellox_decode_mcu and vellox_skip_mcu alone here, so
// the copy is not in the figure; it is there so that the output can be
// held to the other decodes (planes and RGB888 give the same bytes).
extern "C" int vellox_bench_options(int options, int skip, const uint8_t *jpeg, size_t size,
                                    uint8_t *out, int out_width, int out_height);

#endif  // VELLOX_BENCH_DECODERS_H
