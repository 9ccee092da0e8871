// vellox-bench: decodes one JPEG file with one decoder into a framebuffer,
// for the benchmark driver (bench/run_bench.py).
//
//   vellox-bench [--eighth] [--repeat N] [--ppm OUT] DECODER FILE
//   vellox-bench --options N [--skip] [--repeat N] vellox FILE
//
// The file is loaded and the framebuffer allocated first; then exactly one
// call of vellox_bench_decode decodes it, the call that callgrind counts with
// --toggle-collect=vellox_bench_decode. --repeat N decodes N times more and
// reports the median wall-clock time (an optional extra: it depends on the
// machine and its load). Built as vellox-bench-heap, the program also counts
// the heap that the one decode allocates. Prints one line of key=value pairs:
// fnv is a hash of the framebuffer, and where it holds RGB888 fnv565 is the
// hash of the same pixels cut to RGB565 (little-endian), which the driver
// holds the RGB565 decodes to.
//
// --options N decodes with vellox alone, N being the options byte of
// vellox_decode_init (a scale or-ed with an output format), through
// vellox_bench_options into a framebuffer of that format; --skip passes every
// MCU over with vellox_skip_mcu instead. The driver counts the library's own
// functions there.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

#include "bench_decoders.h"
#ifdef VELLOX_BENCH_HEAP
#include "heap_count.h"
#endif

using namespace vellox_bench;

namespace {

int usage()
{
    std::fprintf(stderr, "usage: vellox-bench [--eighth] [--repeat N] [--ppm OUT] DECODER FILE\n"
                         "       vellox-bench --options N [--skip] [--repeat N] vellox FILE\n"
                         "decoders:");
    for (int i = 0; i < DecoderCount; i++)
        std::fprintf(stderr, " %s", decoder_name(static_cast<Decoder>(i)));
    std::fprintf(stderr, "\n");
    return 2;
}

}  // namespace

int main(int argc, char **argv)
{
    bool eighth = false, skip = false;
    int repeat = 0, options = -1;
    const char *ppm = nullptr;
    int a = 1;
    for (; a < argc && argv[a][0] == '-'; a++) {
        if (std::strcmp(argv[a], "--eighth") == 0)
            eighth = true;
        else if (std::strcmp(argv[a], "--repeat") == 0 && a + 1 < argc)
            repeat = std::atoi(argv[++a]);
        else if (std::strcmp(argv[a], "--options") == 0 && a + 1 < argc)
            options = std::atoi(argv[++a]);
        else if (std::strcmp(argv[a], "--skip") == 0)
            skip = true;
        else if (std::strcmp(argv[a], "--ppm") == 0 && a + 1 < argc)
            ppm = argv[++a];
        else
            return usage();
    }
    Decoder decoder;
    if (argc - a != 2 || !decoder_from_name(argv[a], &decoder))
        return usage();
    const char *path = argv[a + 1];
    if (options >= 0 && (decoder != Vellox || eighth || ppm != nullptr || options > 255 ||
                         options_pixel_bytes(options) == 0)) {
        std::fprintf(stderr, "vellox-bench: --options takes a valid options byte, vellox, no --eighth or --ppm\n");
        return 2;
    }
    if (skip && options < 0)
        return usage();
    if (eighth && !decoder_has_eighth(decoder)) {
        std::fprintf(stderr, "vellox-bench: %s has no 1/8 decoding\n", decoder_name(decoder));
        return 2;
    }

    std::ifstream file(path, std::ios::binary);
    std::vector<uint8_t> jpeg((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    int width = 0, height = 0;
    if (!file.good() && !file.eof()) {
        std::fprintf(stderr, "vellox-bench: cannot read %s\n", path);
        return 1;
    }
    if (jpeg.empty() || !frame_size(jpeg.data(), jpeg.size(), &width, &height)) {
        std::fprintf(stderr, "vellox-bench: %s: no JPEG frame header\n", path);
        return 1;
    }
    const int divisor = options >= 0 ? options_divisor(options) : eighth ? 8 : 1;
    const int out_w = scaled_side(width, divisor), out_h = scaled_side(height, divisor);
    const size_t pixel_bytes =
        static_cast<size_t>(options >= 0 ? options_pixel_bytes(options) : decoder_pixel_bytes(decoder));
    std::vector<uint8_t> rgb(static_cast<size_t>(out_w) * static_cast<size_t>(out_h) * pixel_bytes);
    auto decode = [&]() {
        return options >= 0 ? vellox_bench_options(options, skip, jpeg.data(), jpeg.size(), rgb.data(), out_w, out_h)
                            : vellox_bench_decode(decoder, eighth, jpeg.data(), jpeg.size(), rgb.data(), out_w, out_h);
    };

#ifdef VELLOX_BENCH_HEAP
    heap_count_begin();
#endif
    int result = decode();
#ifdef VELLOX_BENCH_HEAP
    HeapFigures heap = heap_count_end();
#endif
    if (result != 0) {
        std::fprintf(stderr, "vellox-bench: %s failed on %s (%d)\n", decoder_name(decoder), path, result);
        return 1;
    }

    // FNV-1a over the framebuffer: the same file and decoder give the same value.
    auto fnv = [](uint32_t h, uint8_t v) { return (h ^ v) * 16777619u; };
    uint32_t sum = 2166136261u;
    for (uint8_t v : rgb)
        sum = fnv(sum, v);
    std::printf("decoder=%s scale=1/%d options=%d skip=%d width=%d height=%d out_width=%d out_height=%d bytes=%zu fnv=%08x",
                decoder_name(decoder), divisor, options, skip ? 1 : 0, width, height, out_w, out_h,
                jpeg.size(), sum);
    if (pixel_bytes == 3 && !skip) {
        uint32_t sum565 = 2166136261u;
        for (size_t i = 0; i < rgb.size(); i += 3) {
            const unsigned v = (rgb[i] & 0xF8u) << 8 | (rgb[i + 1] & 0xFCu) << 3 | rgb[i + 2] >> 3;
            sum565 = fnv(fnv(sum565, static_cast<uint8_t>(v)), static_cast<uint8_t>(v >> 8));
        }
        std::printf(" fnv565=%08x", sum565);
    }
#ifdef VELLOX_BENCH_HEAP
    std::printf(" heap_peak=%zu heap_blocks=%zu heap_left=%zu", heap.peak, heap.allocations, heap.in_use);
#endif
    if (repeat > 0) {
        std::vector<double> ms;
        for (int i = 0; i < repeat; i++) {
            auto t0 = std::chrono::steady_clock::now();
            decode();
            ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
        }
        std::sort(ms.begin(), ms.end());
        std::printf(" ms_median=%.3f ms_min=%.3f", ms[ms.size() / 2], ms.front());
    }
    std::printf("\n");

    if (ppm != nullptr) {
        FILE *out = std::fopen(ppm, "wb");
        if (out == nullptr) {
            std::fprintf(stderr, "vellox-bench: cannot write %s\n", ppm);
            return 1;
        }
        std::fprintf(out, "P6\n%d %d\n255\n", out_w, out_h);
        std::fwrite(rgb.data(), 1, rgb.size(), out);
        std::fclose(out);
    }
    return 0;
}
