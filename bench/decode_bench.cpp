// Decoding speed of vellox against libjpeg-turbo on the same files, whole
// images into a row-major buffer: vellox through its public interface with
// the caller's MCU placement, libjpeg-turbo with its accurate integer IDCT
// and plain chroma replication (the closest match to what vellox computes)
// and with its defaults (fast paths and fancy upsampling).
#include <benchmark/benchmark.h>

#include <jpeglib.h>

#include <cstdio>

#include "jpeg_support.h"
#include "velloxtest_image.h"

using namespace vellox_test;

namespace {

// One input file with its full frame size, which report() uses for reduced decodes too.
struct Sample {
    const char *name;
    std::vector<uint8_t> jpeg;
    int width, height;
};

const std::vector<Sample> &samples()
{
    // Built on the first call, which registerAll makes before main, so encoding stays out of the
    // timed loops. The vector never changes afterwards, so an index taken at registration still
    // names the same sample when the benchmark runs.
    static const std::vector<Sample> all = [] {
        std::vector<Sample> s;
        s.push_back({"testcard_256x128_444", {jpegdata, jpegdata + jpegdataSize}, 256, 128});
        struct Make {
            const char *name;
            Layout layout;
            int restart;
        } makes[] = {
            {"busy_1024x768_420", Layout::S420, 0},
            {"busy_1024x768_444", Layout::S444, 0},
            {"busy_1024x768_420_rst4", Layout::S420, 4},
            {"busy_1024x768_gray", Layout::Gray, 0},
        };
        for (const Make &m : makes) {
            EncodeOptions o;
            o.quality = 85;
            o.layout = m.layout;
            o.restart_mcus = m.restart;
            Image picture = make_picture(Picture::Busy, 1024, 768, 3);
            s.push_back({m.name, encode(picture, o), 1024, 768});
        }
        return s;
    }();
    return all;
}

void report(benchmark::State &state, const Sample &sample)
{
    // Both counters are per-iteration amounts that the library multiplies by the iterations and
    // divides by the elapsed time: a 1024 x 768 sample counts 0.786432 Mpixel, so 100 iterations
    // in one second report about 78.6 Mpixel/s.
    double pixels = double(sample.width) * sample.height;
    state.counters["Mpixel/s"] = benchmark::Counter(pixels * 1e-6, benchmark::Counter::kIsIterationInvariantRate);
    state.counters["MB/s in"] = benchmark::Counter(sample.jpeg.size() * 1e-6, benchmark::Counter::kIsIterationInvariantRate);
}

void BM_vellox(benchmark::State &state, size_t index, bool reduced)
{
    const Sample &sample = samples()[index];
    for (auto _ : state) {
        VelloxDecode d = decode_vellox(sample.jpeg, reduced);
        // Success is VELLOX_DONE, the status that ends the MCU sequence, not VELLOX_OK. After
        // SkipWithError the loop must be left explicitly.
        if (d.status != VELLOX_DONE) {
            state.SkipWithError("vellox failed");
            break;
        }
        benchmark::DoNotOptimize(d.image.pixels.data());
    }
    report(state, sample);
}

void BM_libjpeg(benchmark::State &state, size_t index, bool defaults)
{
    const Sample &sample = samples()[index];
    // Kept outside the loop so that only the first iteration allocates; later resizes ask for the
    // same size.
    std::vector<uint8_t> out;
    for (auto _ : state) {
        jpeg_decompress_struct cinfo;
        jpeg_error_mgr jerr;
        // The error manager has to be in place before jpeg_create_decompress, which already
        // reports its errors through it.
        cinfo.err = jpeg_std_error(&jerr);
        jpeg_create_decompress(&cinfo);
        jpeg_mem_src(&cinfo, sample.jpeg.data(), sample.jpeg.size());
        jpeg_read_header(&cinfo, TRUE);
        // These settings must come after jpeg_read_header, which resets them to the defaults, and
        // before jpeg_start_decompress, which acts on them.
        if (!defaults) {
            cinfo.dct_method = JDCT_ISLOW;
            cinfo.do_fancy_upsampling = FALSE;
        }
        jpeg_start_decompress(&cinfo);
        // The output dimensions are final only after jpeg_start_decompress. The output colour
        // space is left at its default, so a greyscale file gives one byte a pixel: a stride of
        // 1024 at width 1024, against 3072 for RGB.
        size_t stride = size_t(cinfo.output_width) * cinfo.output_components;
        out.resize(stride * cinfo.output_height);
        while (cinfo.output_scanline < cinfo.output_height) {
            JSAMPROW row = out.data() + stride * cinfo.output_scanline;
            jpeg_read_scanlines(&cinfo, &row, 1);
        }
        jpeg_finish_decompress(&cinfo);
        jpeg_destroy_decompress(&cinfo);
        benchmark::DoNotOptimize(out.data());
    }
    report(state, sample);
}

int registerAll()
{
    for (size_t i = 0; i < samples().size(); i++) {
        std::string name = samples()[i].name;
        benchmark::RegisterBenchmark(("vellox/" + name).c_str(), BM_vellox, i, false);
        benchmark::RegisterBenchmark(("vellox_reduced/" + name).c_str(), BM_vellox, i, true);
        benchmark::RegisterBenchmark(("libjpeg_islow_nofancy/" + name).c_str(), BM_libjpeg, i, false);
        benchmark::RegisterBenchmark(("libjpeg_default/" + name).c_str(), BM_libjpeg, i, true);
    }
    return 0;
}

// Initialising this constant runs the registration before main, which then finds the benchmarks in
// place.
const int registered = registerAll();

}  // namespace

BENCHMARK_MAIN();
