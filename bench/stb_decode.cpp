// stb_image as Debian ships it (libstb-dev), JPEG only; see stb_decode.h.
#include "stb_decode.h"

#ifdef VELLOX_BENCH_STB_NO_SIMD
#define STBI_NO_SIMD
// Both builds compile this source, so each needs its own function names to link into one program.
#define LOAD stb_load_rgb_nosimd
#define FREE stb_free_nosimd
#else
#define LOAD stb_load_rgb
#define FREE stb_free
#endif

#define STB_IMAGE_IMPLEMENTATION
#define STB_IMAGE_STATIC
#define STBI_ONLY_JPEG
#define STBI_NO_STDIO
#include <stb/stb_image.h>

namespace vellox_bench {

uint8_t *LOAD(const uint8_t *jpeg, size_t size, int *width, int *height)
{
    // Takes the file's own component count, which is dropped: even a grey JPEG comes back as 3
    // bytes a pixel.
    int comps = 0;
    return stbi_load_from_memory(jpeg, static_cast<int>(size), width, height, &comps, 3);
}

void FREE(uint8_t *image)
{
    stbi_image_free(image);
}

}  // namespace vellox_bench
