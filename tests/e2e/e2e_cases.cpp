#include "e2e_cases.h"

#include <algorithm>
#include <cmath>

namespace vt = vellox_test;

namespace vellox_e2e {

const Layout kLayouts[5] = {Layout::Gray, Layout::S444, Layout::S422, Layout::S440, Layout::S420};
const Picture kPictures[4] = {Picture::Gradient, Picture::Busy, Picture::Patches,
                              Picture::Saturated};

std::string Case::name() const
{
    std::string s = std::string("L") + vt::layout_name(layout) + "_" + vt::picture_name(picture) +
                    "_q" + std::to_string(quality);
    if (restart_mcus) s += "_rst" + std::to_string(restart_mcus);
    if (!restart_mcus && restart_rows) s += "_rstrow" + std::to_string(restart_rows);
    if (optimize) s += "_opt";
    s += "_" + std::to_string(width) + "x" + std::to_string(height);
    if (seed != 1) s += "_s" + std::to_string(seed);
    return s;
}

vt::EncodeOptions Case::options() const
{
    vt::EncodeOptions o;
    o.layout = layout;
    o.quality = quality;
    o.restart_mcus = restart_mcus;
    o.restart_rows = restart_rows;
    o.optimize = optimize;
    return o;
}

Image Case::picture_image() const
{
    return vt::make_picture(picture, width, height, layout == Layout::Gray ? 1 : 3, seed);
}

std::vector<Case> all_cases()
{
    struct Size { int w, h; };
    static const Size sizes[] = {{1, 1},   {7, 9},   {8, 8},    {16, 16},  {17, 33},
                                 {33, 17}, {64, 48}, {100, 75}, {257, 131}};
    static const int qualities[] = {50, 75, 90, 100};
    struct Restart { int mcus, rows; };
    static const Restart restarts[] = {{0, 0}, {1, 0}, {5, 0}, {0, 1}};

    std::vector<Case> cases;
    // Breadth: every layout, picture kind and size; the options rotate so
    // that each of them meets every layout and picture kind.
    unsigned k = 0;
    for (Layout layout : kLayouts)
        for (Picture picture : kPictures)
            for (const Size &s : sizes) {
                const Restart &r = restarts[(k / 3) % 4];
                cases.push_back(Case{layout, picture, qualities[k % 4], r.mcus, r.rows,
                                     (k / 5) % 2 == 1, s.w, s.h, 1 + k % 3});
                k++;
            }
    // Depth: every option combination on one picture that is not whole MCUs
    // in either direction, for every layout.
    for (Layout layout : kLayouts)
        for (int q : qualities)
            for (const Restart &r : restarts)
                for (bool opt : {false, true})
                    cases.push_back(Case{layout, Picture::Patches, q, r.mcus, r.rows, opt, 100, 75, 1});
    // Count: 2048 x 2048 grey pixels are 65,536 MCUs; a 16-bit count would
    // hold 0 and end the image at once. Every MCU must arrive.
    cases.push_back(Case{Layout::Gray, Picture::Gradient, 50, 0, 0, false, 2048, 2048, 1});
    return cases;
}

// Full decoding against libjpeg-turbo (accurate integer IDCT, chroma
// replicated). Three sources of difference, none of them a fault:
//  - rounding in the IDCT and the colour conversion, up to 3 or 4 levels on
//    moderate pictures (2 in grey);
//  - the prescaled quantisation tables carry 4 fractional bits, so a
//    quantiser of 1 (quality 100) is rounded by up to a fifth at the high
//    frequencies; with dense fine detail at quality 100 that reaches some 20
//    to 30 levels;
//  - green is clamped to 0..255 after the Cb correction and again after the
//    Cr correction, on purpose; on saturated colours (and the random colours
//    of the busy picture) green then ends up to some 30 levels from
//    libjpeg-turbo's.
// Measured maxima (R, G, B / grey): moderate pictures 3, 3, 4 / 2; busy 6, 23,
// 7 / 4 and at quality 100 28, 29, 24 / 19; saturated 4, 31, 5 / 2 and at
// quality 100 10, 26, 11 / 7. The PSNR floors lie about 1 dB under the lowest
// single-case PSNR measured; grey must also keep its mean within a quarter of
// a level, which a rounding fault in the IDCT's descale would break.
Tolerance full_tolerance(const Case &c)
{
    const bool q100 = c.quality >= 100;
    switch (c.picture) {
    case Picture::Gradient:
    case Picture::Patches: return {4, 4, 5, 3, 46.0, 0.25};
    case Picture::Busy: return q100 ? Tolerance{29, 30, 25, 20, 33.0, 0.25}
                                    : Tolerance{7, 24, 8, 5, 41.0, 0.25};
    case Picture::Saturated: return q100 ? Tolerance{11, 32, 12, 8, 25.0, 0.25}
                                         : Tolerance{5, 32, 6, 3, 25.0, 0.25};
    }
    return {0, 0, 0, 0, 99.0, 0.0};
}

// Reduced decoding against reduced_reference. The DC value is the exact
// block mean before clamping and IDCT rounding, so grey agrees within a
// level. Colour adds the rounding of the integer conversion; on saturated
// pictures libjpeg-turbo's clamped samples no longer average to the DC
// value, and green meets the intended double clamp. Measured maxima:
// moderate 2, 2, 2 / 1; busy 2, 2, 3 / 1; saturated 6, 15, 7 / 2.
Tolerance reduced_tolerance(const Case &c)
{
    switch (c.picture) {
    case Picture::Gradient:
    case Picture::Patches: return {3, 3, 3, 2, 43.0, 0.25};
    case Picture::Busy: return {3, 3, 4, 2, 41.0, 0.25};
    case Picture::Saturated: return {7, 16, 8, 3, 32.0, 0.25};
    }
    return {0, 0, 0, 0, 99.0, 0.0};
}

std::string check_within(const Image &got, const Image &want, const Tolerance &tol)
{
    const vt::Comparison cmp = vt::compare(got, want);
    if (!cmp.same_shape)
        return "shape " + std::to_string(got.width) + "x" + std::to_string(got.height) + "x" +
               std::to_string(got.channels) + ", expected " + std::to_string(want.width) + "x" +
               std::to_string(want.height) + "x" + std::to_string(want.channels);
    bool ok = true;
    const int limits[3] = {got.channels == 1 ? tol.grey : tol.r, tol.g, tol.b};
    for (int c = 0; c < got.channels; c++) {
        const size_t i = static_cast<size_t>(c);
        ok = ok && cmp.max_diff[i] <= limits[c] && cmp.psnr[i] >= tol.min_psnr;
    }
    if (got.channels == 1 && got.width * got.height >= 64)
        ok = ok && std::abs(cmp.mean_diff[0]) <= tol.max_grey_bias;
    return ok ? std::string() : cmp.describe();
}

}  // namespace vellox_e2e
