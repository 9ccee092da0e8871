// Measures how far vellox's output lies from libjpeg-turbo's decode of the
// same files over the end-to-end case set, and prints one table per mode:
// PSNR and largest difference per channel, per layout and per layout and
// picture kind, and per picture kind and quality. The tolerances of e2e_test.cpp come from these figures.
//
// Usage: measure_e2e            (all cases)
//        measure_e2e --worst    (also name the worst case of every row)
#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>

#include "e2e_cases.h"
#include "jpeg_support.h"

namespace vt = vellox_test;
using vellox_e2e::Case;

namespace {

// Pools the comparison of many decoded cases into one table row. Squared error and pixel count are
// summed over the cases, so a row's PSNR weighs each case by its size, while min_case_psnr and
// max_case_bias keep the worst single case, which the pooling would hide.
struct Tally {
    int channels = 0;
    std::array<double, 3> sse{};
    std::array<int, 3> max_diff{};
    std::array<std::string, 3> worst_case;
    size_t pixels = 0;
    size_t cases = 0;
    // The start value is also a ceiling: a row whose cases all lie above 99 dB shows 99.
    double min_case_psnr = 99.0;  // lowest PSNR of a single case, any channel
    double max_case_bias = 0.0;   // largest |mean(vellox - libjpeg)| of a case
                                  // of 64 pixels or more, any channel

    void add(const vt::Image &a, const vt::Image &b, const std::string &name)
    {
        // The latest case sets the channel count for the whole row, so grey and colour cases must
        // not share a Tally. b is read at a's coordinates and channels and must cover them.
        channels = a.channels;
        cases++;
        const vt::Comparison one = vt::compare(a, b);
        for (int c = 0; c < a.channels; c++)
        {
            min_case_psnr = std::min(min_case_psnr, one.psnr[static_cast<size_t>(c)]);
            // The mean of a tiny picture is mostly rounding, so 7 x 9 (63 pixels) is left out and
            // 8 x 8 (64) counts, the same limit as in check_within.
            if (a.width * a.height >= 64)
                max_case_bias = std::max(max_case_bias, std::abs(one.mean_diff[static_cast<size_t>(c)]));
        }
        for (int y = 0; y < a.height; y++)
            for (int x = 0; x < a.width; x++) {
                for (int c = 0; c < a.channels; c++) {
                    const size_t i = static_cast<size_t>(c);
                    const int d = std::abs(a.at(x, y, c) - b.at(x, y, c));
                    sse[i] += static_cast<double>(d) * d;
                    // Strictly greater, so the first case to reach the maximum keeps its name;
                    // with no difference at all the name stays empty.
                    if (d > max_diff[i]) {
                        max_diff[i] = d;
                        worst_case[i] = name;
                    }
                }
                // Counts positions, not samples, because sse is kept per channel.
                pixels++;
            }
    }
};

// Channels the row lacks are filled with dashes to keep the columns aligned. In the row of all
// grey cases the 2048 x 2048 picture supplies about 91% of the pixels (4,194,304 of 4,617,284) and
// dominates the pooled PSNR.
void print_row(const char *label, const Tally &t, bool worst)
{
    std::printf("| %-18s | %5zu |", label, t.cases);
    for (int c = 0; c < 3; c++) {
        const size_t i = static_cast<size_t>(c);
        if (c < t.channels)
            std::printf(" %6.2f | %3d |", vt::psnr_from_sse(t.sse[i], t.pixels), t.max_diff[i]);
        else
            std::printf("      - |   - |");
    }
    std::printf("       %6.2f    |    %5.3f   |\n", t.min_case_psnr, t.max_case_bias);
    if (worst)
        for (int c = 0; c < t.channels; c++)
            std::printf("|   worst %c: %s\n", "RGB"[c], t.worst_case[static_cast<size_t>(c)].c_str());
}

// Rows come out in the maps' string order, so q100 stands before q50. Either map may be empty and
// then adds no rows.
void print_table(const char *title, const std::map<std::string, Tally> &by_layout,
                 const std::map<std::string, Tally> &by_kind, bool worst) {
    std::printf("\n%s\n\n", title);
    std::printf("| %-18s | cases | R psnr | max | G psnr | max | B psnr | max | worst case psnr | worst bias |\n", "layout / picture");
    std::printf("|--------------------|-------|--------|-----|--------|-----|--------|-----|-----------------|------------|\n");
    for (const auto &[name, t] : by_layout) print_row(name.c_str(), t, worst);
    for (const auto &[name, t] : by_kind) print_row(name.c_str(), t, worst);
    std::printf("(grey images: the single channel is shown under R)\n");
}

}  // namespace

int main(int argc, char **argv)
{
    const bool worst = argc > 1 && std::strcmp(argv[1], "--worst") == 0;
    std::map<std::string, Tally> full_layout, full_kind, full_quality, red_layout, red_kind,
        red_quality, rgbmean_kind;
    int failures = 0;
    for (const Case &c : vellox_e2e::all_cases()) {
        const auto jpeg = vt::encode(c.picture_image(), c.options());
        vt::Image ref;
        // A case that fails here or below enters no table, but it is counted and turns the exit
        // status to 1.
        if (jpeg.empty() || !vt::decode_reference(jpeg, &ref)) {
            std::printf("libjpeg failed on %s\n", c.name().c_str());
            failures++;
            continue;
        }
        const vt::VelloxDecode full = vt::decode_vellox(jpeg, false);
        const vt::VelloxDecode reduced = vt::decode_vellox(jpeg, true);
        // The width is checked because Tally::add walks ref with the decoded picture's
        // coordinates.
        if (full.status != VELLOX_DONE || reduced.status != VELLOX_DONE || full.image.width != ref.width) {
            std::printf("vellox failed on %s: status %d / %d\n", c.name().c_str(), full.status,
                        reduced.status);
            failures++;
            continue;
        }
        const std::string layout = std::string(vt::layout_name(c.layout)) + " all";
        const std::string kind = std::string(vt::layout_name(c.layout)) + " " + vt::picture_name(c.picture);
        full_layout[layout].add(full.image, ref, c.name());
        full_kind[kind].add(full.image, ref, c.name());
        char quality[48];
        // The colour layouts share a row per picture kind and quality: S420 and S444 patches at
        // quality 90 are pooled. Grey gets its own prefix, since a Tally holds one channel count.
        std::snprintf(quality, sizeof quality, "%s%s q%d", c.layout == vt::Layout::Gray ? "gray " : "",
                      vt::picture_name(c.picture), c.quality);
        full_quality[quality].add(full.image, ref, c.name());
        // Made from the JPEG and not from ref: these means take whole blocks, and chroma over the
        // MCU, while ref holds only the visible pixels.
        const vt::Image rref = vt::reduced_reference(jpeg);
        red_layout[layout].add(reduced.image, rref, c.name());
        red_kind[kind].add(reduced.image, rref, c.name());
        red_quality[quality].add(reduced.image, rref, c.name());
        // For comparison only: plain RGB means of the visible pixels.
        rgbmean_kind[kind].add(reduced.image, vt::block_means(ref), c.name());
    }
    print_table("Full decoding against libjpeg-turbo (ISLOW, no fancy upsampling)", full_layout,
                full_kind, worst);
    print_table("Reduced decoding against block means of libjpeg-turbo's decode (whole blocks, "
                "chroma over the MCU)",
                red_layout, red_kind, worst);
    // Stands in for the layout half of the tables that have rows of one sort only.
    std::map<std::string, Tally> none;
    print_table("Full decoding by picture kind and quality (colour layouts together)", none,
                full_quality, worst);
    print_table("Reduced decoding by picture kind and quality (colour layouts together)", none,
                red_quality, worst);
    print_table("Reduced decoding against RGB means of the visible pixels (not used by the tests)",
                none, rgbmean_kind, worst);
    // Only failed cases affect the exit status; large differences are printed but not judged here.
    return failures ? 1 : 0;
}
