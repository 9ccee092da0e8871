// stb_image's JPEG decoder, compiled twice: as shipped (stb_decode.cpp) and
// with STBI_NO_SIMD (stb_decode_nosimd.cpp). Each copy is private to its file.
#ifndef VELLOX_BENCH_STB_DECODE_H
#define VELLOX_BENCH_STB_DECODE_H

#include <cstddef>
#include <cstdint>

namespace vellox_bench {

// stbi_load_from_memory with 3 components wanted: the image as RGB, row-major,
// allocated by stb_image; nullptr on failure.
uint8_t *stb_load_rgb(const uint8_t *jpeg, size_t size, int *width, int *height);
void stb_free(uint8_t *image);

uint8_t *stb_load_rgb_nosimd(const uint8_t *jpeg, size_t size, int *width, int *height);
void stb_free_nosimd(uint8_t *image);

}  // namespace vellox_bench

#endif  // VELLOX_BENCH_STB_DECODE_H
