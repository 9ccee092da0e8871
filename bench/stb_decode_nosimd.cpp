// stb_image built without its SSE2 paths; see stb_decode.h.
#define VELLOX_BENCH_STB_NO_SIMD
#include "stb_decode.cpp"
