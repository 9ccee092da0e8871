// Shared helpers for tests that need real JPEG files: synthetic pictures,
// encoding and reference decoding with libjpeg, decoding with vellox through
// its public interface alone, and pixel comparison.
//
// Images are row-major with interleaved channels (1 = grey, 3 = RGB; 4 =
// CMYK, for encoding only).
// Nothing here draws on the environment: every picture is a function of its
// kind, size and seed.
#ifndef VELLOX_TEST_JPEG_SUPPORT_H
#define VELLOX_TEST_JPEG_SUPPORT_H

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "jpeg_facts.h"
#include "vellox.h"

namespace vellox_test {

struct Image {
    int width = 0;
    int height = 0;
    int channels = 0;             // 1, 3 (or 4 to encode)
    std::vector<uint8_t> pixels;  // width * height * channels bytes

    Image() = default;
    Image(int w, int h, int c)
        : width(w), height(h), channels(c),
          pixels(static_cast<size_t>(w) * static_cast<size_t>(h) * static_cast<size_t>(c)) {}

    uint8_t &at(int x, int y, int c)
    {
        return pixels[(static_cast<size_t>(y) * static_cast<size_t>(width) +
                       static_cast<size_t>(x)) * static_cast<size_t>(channels) +
                      static_cast<size_t>(c)];
    }
    uint8_t at(int x, int y, int c) const
    {
        return pixels[(static_cast<size_t>(y) * static_cast<size_t>(width) +
                       static_cast<size_t>(x)) * static_cast<size_t>(channels) +
                      static_cast<size_t>(c)];
    }
    bool operator==(const Image &o) const
    {
        return width == o.width && height == o.height && channels == o.channels &&
               pixels == o.pixels;
    }
    bool operator!=(const Image &o) const { return !(*this == o); }
};

// ---------------------------------------------------------------------------
// Synthetic pictures

enum class Picture {
    Gradient,   // smooth ramps in moderate ranges, no clipping anywhere
    Busy,       // edges, thin lines, checkers and noise over the whole range
    Patches,    // rectangles of moderately saturated colours (64..192)
    Saturated,  // rectangles of fully saturated colours, black and white
};

const char *picture_name(Picture kind);

// A picture of the given kind, `channels` 1 (grey) or 3 (RGB). The same
// arguments always give the same pixels; `seed` varies the random parts.
Image make_picture(Picture kind, int width, int height, int channels, uint32_t seed = 1);

// Grey version of an RGB image (integer BT.601 luma), or a copy of a grey one.
Image to_grey(const Image &image);

// Writes the picture as PGM (one channel) or PPM (three).
void write_pnm(const std::string &path, const Image &image);

// ---------------------------------------------------------------------------
// Encoding with libjpeg

enum class Layout {
    Gray,  // one component
    S444,  // YCbCr, luma 1x1
    S422,  // luma 2x1 (16x8 MCU)
    S440,  // luma 1x2 (8x16 MCU)
    S420,  // luma 2x2 (16x16 MCU)
};

const char *layout_name(Layout layout);  // "gray", "444", "422", "440", "420"
int layout_scan_type(Layout layout);     // the matching VELLOX_SCAN_* value
int layout_mcu_width(Layout layout);     // 8 or 16
int layout_mcu_height(Layout layout);    // 8 or 16

struct Marker {
    int code;                   // e.g. 0xFE (COM) or 0xE0 + n (APPn)
    std::vector<uint8_t> data;  // the payload, without the length field
};

struct EncodeOptions {
    int quality = 75;
    Layout layout = Layout::S444;  // chroma is always sampled 1x1
    int restart_mcus = 0;          // restart interval in MCUs; 0 = none
    int restart_rows = 0;          // restart interval in MCU rows (used when
                                   // restart_mcus is 0); 0 = none
    bool optimize = false;         // optimized Huffman tables
    bool arithmetic = false;       // arithmetic coding (refused by vellox)
    bool progressive = false;      // progressive scans (refused by vellox)
    std::vector<Marker> markers;   // written after SOI and the JFIF header,
                                   // ahead of the tables and the frame header
    // Sampling factors h, v of components 0, 1, 2 in place of the layout's
    // (component 0 alone for Gray); all 0 keeps the layout's.
    std::array<uint8_t, 6> sampling{};
    bool rgb = false;              // code R, G, B without a colour transform
                                   // (libjpeg then writes an Adobe APP14 with
                                   // transform 0, no JFIF APP0, ids 'R' 'G' 'B')
    // A scan script: the frame components (indexes from 0) each scan codes,
    // every scan sequential (spectral selection 0..63, no successive
    // approximation). Empty: one interleaved scan.
    std::vector<std::vector<int>> scans;
    bool ycck = false;             // a 4-channel image: code YCCK, not CMYK
                                   // (every component sampled 1x1 either way)
};

// Encodes `image` (grey, RGB or CMYK) into a JPEG file in memory. A grey image
// given a colour layout is encoded as RGB with equal channels; an RGB image
// given the grey layout is reduced to luma by libjpeg. Returns an empty
// vector and sets *error (if given) when libjpeg fails.
std::vector<uint8_t> encode(const Image &image, const EncodeOptions &options,
                            std::string *error = nullptr);

// A busy picture (edges, lines, noise: every coefficient in use) of RGB
// pixels, encoded at quality 80 in `layout` with a restart interval of
// `restart_mcus` (0: none). Aborts the program if libjpeg fails.
std::vector<uint8_t> encode_busy(int width, int height, Layout layout, int restart_mcus = 0,
                                 uint32_t seed = 3);

// ---------------------------------------------------------------------------
// Reference decoding with libjpeg

enum class RefColour {
    Rgb,    // RGB, or grey for a one-component file
    YCbCr,  // the decoded components without colour conversion
};

// Decodes with libjpeg with plain replication of chroma (no fancy
// upsampling) and the accurate integer IDCT, the way vellox places chroma:
// what `djpeg -nosmooth -dct int` gives. A `scale_denom` of 2, 4 or 8
// decodes at that fraction of each side (djpeg -scale 1/n), with libjpeg's
// reduced inverse transforms; the picture is then ceil(width / n) x
// ceil(height / n). Returns false and sets *error (if given) when libjpeg
// fails.
bool decode_reference(const std::vector<uint8_t> &jpeg, Image *out,
                      std::string *error = nullptr, RefColour colour = RefColour::Rgb,
                      int scale_denom = 1);

// A copy of `jpeg` whose frame header declares the width and height rounded
// up to whole MCUs. The entropy-coded data is the same, so a decoder then
// also shows the pixels that the MCUs hold beyond the image's edges.
// Returns an empty vector when no SOF0 or SOF1 frame header is found.
std::vector<uint8_t> pad_frame_to_mcus(const std::vector<uint8_t> &jpeg);

// What vellox's reduced output should approach, from libjpeg's decode of
// the same file: one pixel per 8x8 block, ceil(width / 8) x ceil(height / 8).
// A block's reduced pixel is its DC value, the mean of all 64 samples, those
// beyond the image's edge included, so libjpeg decodes the file with its
// frame widened to whole MCUs (pad_frame_to_mcus) and every block is seen
// whole. Luma (or each component of a grey or RGB-coded file, `rgb`) is
// averaged over its block; Cb and Cr over the area their chroma block
// covers, (8 hy / hc) x (8 vy / vc) pixels, since a luma block's pixel takes
// the DC value of that chroma block; the means are then converted with the
// JFIF equations. (Averaging RGB pixels instead would mix in the chroma of
// part of that area only, which is not what a DC-only pixel can show.)
// Returns an empty image when libjpeg fails or no frame header is found.
Image reduced_reference(const std::vector<uint8_t> &jpeg, bool rgb = false);

// ---------------------------------------------------------------------------
// Decoding with vellox

struct VelloxDecode {
    vellox_status init_status = 0;   // result of vellox_decode_init
    vellox_status status = 0;        // the final status: VELLOX_DONE on success
    long long mcus = 0;              // MCUs delivered with VELLOX_OK
    vellox_image_desc desc{};        // as filled by vellox_decode_init
    Image image;                     // the assembled, cropped picture
    size_t callback_calls = 0;
    size_t bytes_consumed = 0;       // bytes handed to the decoder
};

struct VelloxOptions {
    bool reduced = false;
    size_t chunk = 255;  // most bytes delivered per callback call
};

// Decodes `jpeg` through vellox_decode_init / vellox_decode_mcu with the
// kit's driver (decode_run.h), the input served from memory, and assembles
// the picture. Full mode gives width x height pixels, reduced mode
// ceil(width / 8) x ceil(height / 8); one channel for a one-component image
// (the red plane), three otherwise. MCUs are placed in scan order and cropped
// at the right and bottom edges. Decoding stops at the first status other
// than VELLOX_OK, or after one MCU more than the descriptor's counts allow
// (then `status` stays VELLOX_OK and `mcus` exceeds the count).
VelloxDecode decode_vellox(const std::vector<uint8_t> &jpeg, const VelloxOptions &options);
inline VelloxDecode decode_vellox(const std::vector<uint8_t> &jpeg, bool reduced = false)
{
    VelloxOptions o;
    o.reduced = reduced;
    return decode_vellox(jpeg, o);
}

// ---------------------------------------------------------------------------
// Comparison

struct Comparison {
    int channels = 0;
    std::array<int, 3> max_diff{};          // largest |a - b| per channel
    std::array<double, 3> psnr{};           // per channel; 99 when identical
    std::array<double, 3> mean_diff{};      // mean of a - b per channel (bias)
    std::array<size_t, 3> over{};           // pixels with |a - b| > threshold
    std::array<int, 3> worst_x{}, worst_y{};  // where max_diff was first seen
    std::array<int, 3> worst_a{}, worst_b{};  // the two values there
    bool same_shape = false;

    // A one-line summary naming the worst pixel of every channel.
    std::string describe() const;
};

// Compares two images of the same shape (same_shape false otherwise).
Comparison compare(const Image &a, const Image &b, int threshold = 0);

// The rectangle [x, x + w) x [y, y + h) of `image`.
Image crop(const Image &image, int x, int y, int w, int h);

// One pixel per 8x8 block: the rounded mean of the block's pixels, blocks at
// the right and bottom edges averaged over the pixels they hold.
Image block_means(const Image &image);

// PSNR of one channel from a sum of squared errors over `count` samples.
double psnr_from_sse(double sse, size_t count);

}  // namespace vellox_test

#endif  // VELLOX_TEST_JPEG_SUPPORT_H
