/*
 * Draws seeded test pictures, encodes them with libjpeg, decodes JPEG data with libjpeg or vellox,
 * and measures how far two pictures differ. Data can run from make_picture through encode to a
 * byte vector, then through decode_vellox on one side and decode_reference or reduced_reference on
 * the other, with compare at the end. Each libjpeg job is split in two: an outer function owns the
 * vectors and strings, and an inner raw function holds the setjmp and reports failure as false
 * plus a message. The functions share no state except the environment variable that selects
 * libjpeg-turbo's C code, which has to be set before libjpeg is first used.
 */
#include "jpeg_support.h"

#include "files.h"

#include <algorithm>
#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <jpeglib.h>

#include "decode_run.h"
#include "place_mcu.h"

namespace vellox_test {

// ---------------------------------------------------------------------------
// Synthetic pictures

namespace {

// A stateless integer hash (the finaliser of MurmurHash3): the same inputs
// give the same "random" value on every machine.
uint32_t mix(uint32_t h)
{
    // Xor-shifts and odd multipliers can each be undone, so two different inputs never give the
    // same output. Zero maps to zero, which is why hash XORs the seed with a constant before the
    // first call.
    h ^= h >> 16;
    h *= 0x85EBCA6Bu;
    h ^= h >> 13;
    h *= 0xC2B2AE35u;
    h ^= h >> 16;
    return h;
}

// Folds the arguments in one after another, so their order counts: zone (1, 2) differs from zone
// (2, 1). The last argument works as a stream number that gives independent values for one
// position. The drawing functions use different numbers, and changing one changes the pixels of
// existing test pictures.
uint32_t hash(uint32_t seed, uint32_t a, uint32_t b = 0, uint32_t c = 0)
{
    uint32_t h = mix(seed ^ 0x9E3779B9u);
    h = mix(h ^ (a * 0x27D4EB2Fu));
    h = mix(h ^ (b * 0x165667B1u));
    return mix(h ^ (c * 0x61C88647u));
}

// Linear interpolation in integers: position 0 gives `from` and position `span` gives `to`. For
// example ramp(5, 15, 200, 56) is 200 + (-144 * 5) / 15 = 152.
uint8_t ramp(int pos, int span, int from, int to)
{
    // A picture one pixel wide or high has a span of 0, which would otherwise divide by zero.
    if (span <= 0) return static_cast<uint8_t>(from);
    return static_cast<uint8_t>(from + (to - from) * pos / span);
}

// Expects a three-channel image; with fewer channels the writes would land in the following
// pixels.
void put(Image &img, int x, int y, uint8_t r, uint8_t g, uint8_t b)
{
    img.at(x, y, 0) = r;
    img.at(x, y, 1) = g;
    img.at(x, y, 2) = b;
}

// Smooth ramps kept between 40 and 216 in every channel, so that neither
// encoding nor colour conversion clips anywhere.
void draw_gradient(Image &img, uint32_t seed)
{
    const int w = img.width, h = img.height;
    // At shift 8 red runs from 56 to 216 and green from 192 down to 48; at shift -8 red runs from
    // 40 to 200 and green from 208 down to 64. A wider shift would leave the promised range.
    const int shift = static_cast<int>(hash(seed, 1) % 17) - 8;  // -8..8
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++) {
            uint8_t r = ramp(x, w - 1, 48 + shift, 208 + shift);
            uint8_t g = ramp(y, h - 1, 200 - shift, 56 - shift);
            // x + y peaks at w + h - 2 in the bottom right corner, so blue reaches 192 exactly
            // there and the ramp runs diagonally.
            uint8_t b = ramp(x + y, w + h - 2, 64, 192);
            put(img, x, y, r, g, b);
        }
}

// Zones of 11 x 7 pixels, each with its own fine texture and two colours
// drawn from the whole range: one-pixel checkers, thin vertical lines,
// noise, diagonal stripes and a solid fill, with hard edges between zones.
void draw_busy(Image &img, uint32_t seed)
{
    for (int y = 0; y < img.height; y++)
        for (int x = 0; x < img.width; x++) {
            const uint32_t zx = static_cast<uint32_t>(x / 11), zy = static_cast<uint32_t>(y / 7);
            // These three hashes depend on the zone alone, so all its pixels share one pattern and
            // one pair of colours. Stream 0 picks the pattern, 1 and 2 the colours; the per-pixel
            // hashes below use 3 and 4.
            const uint32_t zone = hash(seed, zx, zy);
            const uint32_t c0 = hash(seed, zx, zy, 1), c1 = hash(seed, zx, zy, 2);
            bool second = false;
            switch (zone % 5) {
            // The patterns use picture coordinates, not zone coordinates, so two neighbouring
            // checker zones stay in phase across their border.
            case 0: second = ((x ^ y) & 1) != 0; break;  // one-pixel checkers
            case 1: second = x % 3 == 0; break;          // thin lines
            case 2: second = (hash(seed, static_cast<uint32_t>(x), static_cast<uint32_t>(y), 3) & 1) != 0; break;
            case 3: second = (x + y) % 6 < 3; break;     // diagonal stripes
            default: second = false; break;              // solid
            }
            const uint32_t c = second ? c1 : c0;
            if (zone % 5 == 2) {
                // Noise zone: every pixel its own colour.
                const uint32_t n = hash(seed, static_cast<uint32_t>(x), static_cast<uint32_t>(y), 4);
                put(img, x, y, static_cast<uint8_t>(n), static_cast<uint8_t>(n >> 8),
                    static_cast<uint8_t>(n >> 16));
            } else {
                // The three low bytes of the hash become R, G and B; the top byte is not used.
                put(img, x, y, static_cast<uint8_t>(c), static_cast<uint8_t>(c >> 8),
                    static_cast<uint8_t>(c >> 16));
            }
        }
}

// Rectangles of 13 x 11 pixels (not aligned to blocks), each of one colour
// whose channels lie between 64 and 192.
void draw_patches(Image &img, uint32_t seed)
{
    for (int y = 0; y < img.height; y++)
        for (int x = 0; x < img.width; x++) {
            const uint32_t c = hash(seed, static_cast<uint32_t>(x / 13), static_cast<uint32_t>(y / 11), 5);
            // Halving each byte before adding 64 keeps the channel in range: 0 gives 64, and 255
            // gives 64 + 127 = 191.
            put(img, x, y, static_cast<uint8_t>(64 + (c & 0xFF) / 2),
                static_cast<uint8_t>(64 + ((c >> 8) & 0xFF) / 2),
                static_cast<uint8_t>(64 + ((c >> 16) & 0xFF) / 2));
        }
}

// Rectangles of 9 x 7 pixels in the eight corners of the RGB cube: red,
// green, blue, cyan, magenta, yellow, black and white.
void draw_saturated(Image &img, uint32_t seed)
{
    for (int y = 0; y < img.height; y++)
        for (int x = 0; x < img.width; x++) {
            // Bits 0, 1 and 2 switch red, green and blue fully on. A value of 5 gives (255, 0,
            // 255), magenta; 0 is black and 7 is white.
            const uint32_t c = hash(seed, static_cast<uint32_t>(x / 9), static_cast<uint32_t>(y / 7), 6) % 8;
            put(img, x, y, (c & 1) ? 255 : 0, (c & 2) ? 255 : 0, (c & 4) ? 255 : 0);
        }
}

}  // namespace

const char *picture_name(Picture kind)
{
    // There is no default label, so a compiler that checks enum switches can point out a missing
    // enumerator. The return after the switch covers values outside the enum.
    switch (kind) {
    case Picture::Gradient: return "gradient";
    case Picture::Busy: return "busy";
    case Picture::Patches: return "patches";
    case Picture::Saturated: return "saturated";
    }
    return "?";
}

Image to_grey(const Image &image)
{
    if (image.channels == 1) return image;
    Image out(image.width, image.height, 1);
    for (int y = 0; y < image.height; y++)
        for (int x = 0; x < image.width; x++) {
            const int r = image.at(x, y, 0), g = image.at(x, y, 1), b = image.at(x, y, 2);
            // The weights add up to 256, so the shift by 8 divides by their sum and white stays
            // 255. The 128 rounds to nearest: pure red gives (77 * 255 + 128) >> 8 = 77.
            out.at(x, y, 0) = static_cast<uint8_t>((77 * r + 150 * g + 29 * b + 128) >> 8);
        }
    return out;
}

Image make_picture(Picture kind, int width, int height, int channels, uint32_t seed)
{
    // Drawing is done in RGB even when grey is asked for, so the grey and colour pictures of the
    // same arguments show the same shapes.
    Image rgb(width, height, 3);
    switch (kind) {
    case Picture::Gradient: draw_gradient(rgb, seed); break;
    case Picture::Busy: draw_busy(rgb, seed); break;
    case Picture::Patches: draw_patches(rgb, seed); break;
    case Picture::Saturated: draw_saturated(rgb, seed); break;
    }
    return channels == 1 ? to_grey(rgb) : rgb;
}

// ---------------------------------------------------------------------------
// Layouts

const char *layout_name(Layout layout)
{
    switch (layout) {
    case Layout::Gray: return "gray";
    case Layout::S444: return "444";
    case Layout::S422: return "422";
    case Layout::S440: return "440";
    case Layout::S420: return "420";
    }
    return "?";
}

int layout_scan_type(Layout layout)
{
    switch (layout) {
    case Layout::Gray: return VELLOX_SCAN_GRAY;
    case Layout::S444: return VELLOX_SCAN_444;
    case Layout::S422: return VELLOX_SCAN_422;
    case Layout::S440: return VELLOX_SCAN_440;
    case Layout::S420: return VELLOX_SCAN_420;
    }
    // Reached only by a value outside the enum.
    return -1;
}

int layout_mcu_width(Layout layout)
{
    // Chroma is sampled 1x1 in these layouts, so the MCU is 8 pixels times luma's horizontal
    // factor, which is 2 for 4:2:2 and 4:2:0. encode_raw sets the same factors, and the two must
    // agree.
    return layout == Layout::S422 || layout == Layout::S420 ? 16 : 8;
}

int layout_mcu_height(Layout layout)
{
    return layout == Layout::S440 || layout == Layout::S420 ? 16 : 8;
}

// ---------------------------------------------------------------------------
// libjpeg glue
//
// libjpeg reports errors by calling error_exit, which must not return; we
// jump back to the caller. The functions that call setjmp keep only trivially
// destructible locals, so the jump skips no destructor.

namespace {

// `pub` has to stay the first member: libjpeg hands back a pointer to it, and the handlers cast
// that pointer to the whole structure to reach `jump` and `message`.
struct ErrorManager {
    jpeg_error_mgr pub;
    jmp_buf jump;
    char message[JMSG_LENGTH_MAX];
};

void on_error_exit(j_common_ptr cinfo)
{
    // The text is formatted before the jump, because the code at the setjmp destroys the libjpeg
    // object that the message is built from.
    ErrorManager *err = reinterpret_cast<ErrorManager *>(cinfo->err);
    (*cinfo->err->format_message)(cinfo, err->message);
    longjmp(err->jump, 1);
}

// Warnings (for instance about corrupt data) are kept, not printed.
void on_output_message(j_common_ptr cinfo)
{
    // A later message overwrites an earlier one. A warning alone does not make decode_raw or
    // encode_raw fail, and its text is then dropped, since the message is copied out only after an
    // error.
    ErrorManager *err = reinterpret_cast<ErrorManager *>(cinfo->err);
    (*cinfo->err->format_message)(cinfo, err->message);
}

void init_errors(ErrorManager *err)
{
    // jpeg_std_error fills in all the handlers, so the two replacements must come after it.
    jpeg_std_error(&err->pub);
    err->pub.error_exit = on_error_exit;
    err->pub.output_message = on_output_message;
    err->message[0] = '\0';
}

// libjpeg-turbo's SIMD colour conversion makes memory checkers report reads of
// uninitialised values for some widths (4:4:0 at width 17, for one), though
// its pixels equal those of the plain C code. The suite runs under valgrind,
// so every libjpeg call here uses the C code: libjpeg-turbo reads this
// variable once, at its first use in the process.
void use_plain_c_code()
{
    // The static initialiser runs setenv once per process, at the first call. encode_raw and
    // decode_raw call this before anything of libjpeg; after libjpeg-turbo has read the variable,
    // setting it would have no effect.
    static const bool done = setenv("JSIMD_FORCENONE", "1", 1) == 0;
    (void)done;
}

// Compresses `image` into a buffer that jpeg_mem_dest allocates and the caller must free. `scans`
// is used by pointer, and `message` must have room for JMSG_LENGTH_MAX bytes, as the whole array
// is copied.
bool encode_raw(const Image &image, const EncodeOptions &opt, const jpeg_scan_info *scans, int scan_count,
                unsigned char **out, unsigned long *out_size, char *message)
{
    use_plain_c_code();
    jpeg_compress_struct cinfo;
    ErrorManager err;
    init_errors(&err);
    // The error manager and the jump target are both in place before jpeg_create_compress, since
    // creating the object can already raise an error.
    cinfo.err = &err.pub;
    // setjmp returns 0 on the direct call and 1 when on_error_exit jumps here, so this branch is
    // the failure exit for all the libjpeg calls below.
    if (setjmp(err.jump)) {
        std::memcpy(message, err.message, sizeof err.message);
        jpeg_destroy_compress(&cinfo);
        return false;
    }
    jpeg_create_compress(&cinfo);
    jpeg_mem_dest(&cinfo, out, out_size);

    cinfo.image_width = static_cast<JDIMENSION>(image.width);
    cinfo.image_height = static_cast<JDIMENSION>(image.height);
    cinfo.input_components = image.channels;
    cinfo.in_color_space = image.channels == 1 ? JCS_GRAYSCALE : image.channels == 4 ? JCS_CMYK : JCS_RGB;
    // The defaults are derived from in_color_space, so that must be set first. This call also
    // resets the coding parameters, so every option is applied after it.
    jpeg_set_defaults(&cinfo);
    if (image.channels == 4) {
        // jpeg_set_colorspace sets sampling factors of its own, in which YCCK is subsampled. The
        // factors must therefore be written after it, here and in the branches below.
        jpeg_set_colorspace(&cinfo, opt.ycck ? JCS_YCCK : JCS_CMYK);
        for (int c = 0; c < 4; c++)
            cinfo.comp_info[c].h_samp_factor = cinfo.comp_info[c].v_samp_factor = 1;
    } else if (opt.layout == Layout::Gray) {
        jpeg_set_colorspace(&cinfo, JCS_GRAYSCALE);
        cinfo.comp_info[0].h_samp_factor = 1;
        cinfo.comp_info[0].v_samp_factor = 1;
    } else {
        jpeg_set_colorspace(&cinfo, JCS_YCbCr);
        cinfo.comp_info[0].h_samp_factor =
            opt.layout == Layout::S422 || opt.layout == Layout::S420 ? 2 : 1;
        cinfo.comp_info[0].v_samp_factor =
            opt.layout == Layout::S440 || opt.layout == Layout::S420 ? 2 : 1;
        for (int c = 1; c < 3; c++) {
            cinfo.comp_info[c].h_samp_factor = 1;
            cinfo.comp_info[c].v_samp_factor = 1;
        }
        if (opt.rgb) {
            // Choosing RGB resets the components, so the factors just set for the layout no longer
            // count and all three components become 1x1. An explicit `sampling` can still change
            // them below.
            jpeg_set_colorspace(&cinfo, JCS_RGB);
            for (int c = 0; c < 3; c++)
                cinfo.comp_info[c].h_samp_factor = cinfo.comp_info[c].v_samp_factor = 1;
        }
    }
    // A nonzero first entry switches the whole override on, so every component in use then needs
    // valid factors: {2, 1, 1, 1, 1, 1} gives those of 4:2:2. The six entries serve components 0
    // to 2, so a four-channel image must leave them at 0.
    if (opt.sampling[0]) {
        for (int c = 0; c < cinfo.num_components; c++) {
            cinfo.comp_info[c].h_samp_factor = opt.sampling[static_cast<size_t>(2 * c)];
            cinfo.comp_info[c].v_samp_factor = opt.sampling[static_cast<size_t>(2 * c + 1)];
        }
    }
    // TRUE limits the quantiser steps to 255, which baseline JPEG requires even at very low
    // qualities.
    jpeg_set_quality(&cinfo, opt.quality, TRUE);
    cinfo.dct_method = JDCT_ISLOW;
    cinfo.optimize_coding = opt.optimize ? TRUE : FALSE;
    cinfo.arith_code = opt.arithmetic ? TRUE : FALSE;
    // Only one of the two fields is set, because libjpeg lets a row count override an MCU
    // interval.
    if (opt.restart_mcus > 0)
        cinfo.restart_interval = static_cast<unsigned int>(opt.restart_mcus);
    else if (opt.restart_rows > 0)
        cinfo.restart_in_rows = opt.restart_rows;
    if (opt.progressive) jpeg_simple_progression(&cinfo);
    // An explicit script comes last and so replaces the one jpeg_simple_progression installed;
    // with both options given, the scans are the sequential ones listed.
    if (scan_count > 0) {
        cinfo.scan_info = scans;
        cinfo.num_scans = scan_count;
    }

    jpeg_start_compress(&cinfo, TRUE);
    // Extra markers are accepted only between jpeg_start_compress and the first scanline. A
    // payload can hold at most 65533 bytes, since the two-byte length field counts itself too.
    for (const Marker &m : opt.markers)
        jpeg_write_marker(&cinfo, m.code, m.data.data(), static_cast<unsigned int>(m.data.size()));
    const size_t stride = static_cast<size_t>(image.width) * static_cast<size_t>(image.channels);
    while (cinfo.next_scanline < cinfo.image_height) {
        // libjpeg's interface takes a non-const row although it only reads from it here.
        // next_scanline is advanced by libjpeg and serves as both row index and loop counter.
        JSAMPROW row = const_cast<JSAMPROW>(image.pixels.data() + stride * cinfo.next_scanline);
        jpeg_write_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    return true;
}

// Decodes into `out`, which may be left partly filled when this returns false; decode_reference
// then clears it.
bool decode_raw(const std::vector<uint8_t> &jpeg, Image *out, RefColour colour, int scale_denom, char *message)
{
    use_plain_c_code();
    jpeg_decompress_struct cinfo;
    ErrorManager err;
    init_errors(&err);
    cinfo.err = &err.pub;
    if (setjmp(err.jump)) {
        std::memcpy(message, err.message, sizeof err.message);
        jpeg_destroy_decompress(&cinfo);
        return false;
    }
    jpeg_create_decompress(&cinfo);
    jpeg_mem_src(&cinfo, jpeg.data(), static_cast<unsigned long>(jpeg.size()));
    jpeg_read_header(&cinfo, TRUE);
    // A one-component file is given out as grey whichever colour the caller asked for.
    if (cinfo.num_components == 1)
        cinfo.out_color_space = JCS_GRAYSCALE;
    else
        cinfo.out_color_space = colour == RefColour::Rgb ? JCS_RGB : JCS_YCbCr;
    // These settings must lie between jpeg_read_header, which resets them to defaults, and
    // jpeg_start_decompress, which acts on them.
    cinfo.do_fancy_upsampling = FALSE;
    cinfo.dct_method = JDCT_ISLOW;
    cinfo.scale_num = 1;
    cinfo.scale_denom = static_cast<unsigned int>(scale_denom);
    jpeg_start_decompress(&cinfo);

    // The output size is known only after jpeg_start_decompress and already includes the scaling,
    // so 17 pixels at scale 1/8 give a width of 3.
    out->width = static_cast<int>(cinfo.output_width);
    out->height = static_cast<int>(cinfo.output_height);
    out->channels = cinfo.output_components;
    const size_t stride = static_cast<size_t>(out->width) * static_cast<size_t>(out->channels);
    // The vector belongs to the caller's image, so an error jump out of the read loop does not
    // bypass its destructor.
    out->pixels.assign(stride * static_cast<size_t>(out->height), 0);
    while (cinfo.output_scanline < cinfo.output_height) {
        JSAMPROW row = out->pixels.data() + stride * cinfo.output_scanline;
        jpeg_read_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    return true;
}

}  // namespace

std::vector<uint8_t> encode(const Image &image, const EncodeOptions &options, std::string *error)
{
    // libjpeg cannot turn grey input into YCbCr; give it RGB with equal channels.
    Image rgb;
    // Points at the caller's image unless the grey expansion below replaces it. `rgb` is declared
    // outside that block so that it outlives the compression.
    const Image *source = &image;
    if (image.channels == 1 && options.layout != Layout::Gray) {
        rgb = Image(image.width, image.height, 3);
        for (size_t i = 0; i < image.pixels.size(); i++)
            rgb.pixels[3 * i] = rgb.pixels[3 * i + 1] = rgb.pixels[3 * i + 2] = image.pixels[i];
        source = &rgb;
    }
    unsigned char *buffer = nullptr;
    unsigned long size = 0;
    char message[JMSG_LENGTH_MAX] = {0};
    // The scan script as libjpeg takes it; it must outlive the compression.
    std::vector<jpeg_scan_info> scans;
    for (const std::vector<int> &components : options.scans) {
        // Zero initialisation also sets Ah and Al to 0, meaning no successive approximation. A
        // script of {{0}, {1, 2}} gives one scan with component 0 and a second that interleaves
        // components 1 and 2.
        jpeg_scan_info s{};
        // component_index is a fixed array of MAX_COMPS_IN_SCAN entries, so longer lists are cut
        // to that length.
        s.comps_in_scan = static_cast<int>(std::min<size_t>(components.size(), MAX_COMPS_IN_SCAN));
        for (int i = 0; i < s.comps_in_scan; i++) s.component_index[i] = components[static_cast<size_t>(i)];
        s.Ss = 0;
        s.Se = 63;
        scans.push_back(s);
    }
    std::vector<uint8_t> result;
    if (encode_raw(*source, options, scans.data(), static_cast<int>(scans.size()), &buffer, &size, message)) {
        result.assign(buffer, buffer + size);
    } else if (error) {
        *error = message;
    }
    // jpeg_mem_dest allocates with malloc, hence free and not delete. The bytes were copied into
    // `result` before this, and a null buffer is fine here.
    std::free(buffer);
    return result;
}

std::vector<uint8_t> encode_busy(int width, int height, Layout layout, int restart_mcus, uint32_t seed)
{
    EncodeOptions o;
    o.layout = layout;
    o.restart_mcus = restart_mcus;
    o.quality = 80;
    std::string error;
    // The picture has three channels even for the grey layout, so libjpeg does the reduction to
    // luma in that case.
    const std::vector<uint8_t> jpeg = encode(make_picture(Picture::Busy, width, height, 3, seed), o, &error);
    if (jpeg.empty()) {  // a broken fixture, not a finding about vellox
        std::fprintf(stderr, "encode_busy: libjpeg failed: %s\n", error.c_str());
        std::abort();
    }
    return jpeg;
}

bool decode_reference(const std::vector<uint8_t> &jpeg, Image *out, std::string *error,
                      RefColour colour, int scale_denom)
{
    // Starts out empty and is filled by decode_raw on failure. Rows decoded before the error are
    // not kept: `out` becomes an empty image.
    char message[JMSG_LENGTH_MAX] = {0};
    if (decode_raw(jpeg, out, colour, scale_denom, message)) return true;
    *out = Image();
    if (error) *error = message;
    return false;
}

std::vector<uint8_t> pad_frame_to_mcus(const std::vector<uint8_t> &jpeg)
{
    // Rewrites the first matching frame header and returns; other segments are passed over.
    for (const Segment &seg : header_segments(jpeg)) {
        if (seg.code != 0xC0 && seg.code != 0xC1) continue;  // SOF0, or SOF1 with 8-bit samples
        const std::vector<uint8_t> &f = seg.payload;  // precision, height, width, count, components
        // The component count is at offset 5, so six bytes must exist before it is read. The next
        // check makes sure that all the three-byte component entries are there.
        if (f.size() < 6) return {};
        const int count = f[5];
        if (f.size() < 6 + 3 * static_cast<size_t>(count)) return {};
        int hmax = 1, vmax = 1;
        for (int c = 0; c < count; c++) {
            // The second byte of a component entry packs both factors, horizontal in the high four
            // bits and vertical in the low four: 0x21 means 2 across and 1 down.
            const uint8_t hv = f[6 + 3 * static_cast<size_t>(c) + 1];
            hmax = std::max(hmax, hv >> 4);
            vmax = std::max(vmax, hv & 15);
        }
        if (count == 1) hmax = vmax = 1;  // a single component is coded in 8x8 MCUs
        const int mw = 8 * hmax, mh = 8 * vmax;
        const int height = f[1] << 8 | f[2];
        const int width = f[3] << 8 | f[4];
        // Rounds up to whole MCUs. With 16x16 MCUs a picture of 17 x 33 becomes 32 x 48. The
        // results go into 16-bit fields, so they must stay below 65536.
        const int ph = (height + mh - 1) / mh * mh, pw = (width + mw - 1) / mw * mw;
        std::vector<uint8_t> out = jpeg;
        // Skips the two marker bytes and the two length bytes, so out[s + 1] is the byte read
        // above as f[1]. Just the four size bytes change and the file keeps its length.
        const size_t s = seg.offset + 4;
        out[s + 1] = static_cast<uint8_t>(ph >> 8);
        out[s + 2] = static_cast<uint8_t>(ph);
        out[s + 3] = static_cast<uint8_t>(pw >> 8);
        out[s + 4] = static_cast<uint8_t>(pw);
        return out;
    }
    return {};
}

Image reduced_reference(const std::vector<uint8_t> &jpeg, bool rgb)
{
    // A width still 0 after the loop means that no usable frame header was found.
    int width = 0, height = 0;
    std::vector<uint8_t> hv;  // sampling factors of each component
    for (const Segment &seg : header_segments(jpeg)) {
        if ((seg.code != 0xC0 && seg.code != 0xC1) || seg.payload.size() < 6) continue;
        height = seg.payload[1] << 8 | seg.payload[2];
        width = seg.payload[3] << 8 | seg.payload[4];
        // Entry c occupies payload bytes 6 + 3c to 8 + 3c, so the second test stops the loop
        // before an entry that is cut short.
        for (size_t c = 0; c < seg.payload[5] && 8 + 3 * c < seg.payload.size(); c++)
            hv.push_back(seg.payload[7 + 3 * c]);
    }
    const bool grey = hv.size() == 1;
    Image full;
    // The tests run in this order so that libjpeg is not called without a frame header. Subsampled
    // colour is decoded as YCbCr because luma and chroma are averaged over different areas before
    // conversion.
    if (width == 0 || hv.empty() ||
        !decode_reference(pad_frame_to_mcus(jpeg), &full, nullptr,
                          grey || rgb ? RefColour::Rgb : RefColour::YCbCr))
        return Image();
    // The size comes from the original header while `full` has the padded size, so even the last
    // block has all its 64 pixels. A 4:2:0 picture 17 wide gives 3 blocks across, read from 32
    // columns.
    Image out((width + 7) / 8, (height + 7) / 8, full.channels);
    auto mean = [&](int x0, int y0, int w, int h, int c) {
        long sum = 0;
        for (int y = y0; y < y0 + h; y++)
            for (int x = x0; x < x0 + w; x++) sum += full.at(x, y, c);
        // The mean stays a double, so rounding happens once, in to_byte, after any colour
        // conversion.
        return static_cast<double>(sum) / (w * h);
    };
    auto to_byte = [](double v) {
        // Rounds to nearest, then clamps, since the conversion can leave 0..255 for strong
        // colours.
        return static_cast<uint8_t>(std::min(255.0, std::max(0.0, std::floor(v + 0.5))));
    };
    int aw = 8, ah = 8;  // the area a chroma block covers
    if (!grey && !rgb && hv.size() >= 2) {
        // For 4:2:0 the factors are 0x22 and 0x11, so a chroma block covers 8 * 2 / 1 = 16 pixels
        // each way. Component 1 stands for both chroma components, which must therefore share
        // their factors. The max avoids dividing by zero.
        aw = 8 * (hv[0] >> 4) / std::max(1, hv[1] >> 4);
        ah = 8 * (hv[0] & 15) / std::max(1, hv[1] & 15);
    }
    for (int by = 0; by < out.height; by++)
        for (int bx = 0; bx < out.width; bx++) {
            if (grey || rgb) {
                for (int c = 0; c < full.channels; c++) out.at(bx, by, c) = to_byte(mean(8 * bx, 8 * by, 8, 8, c));
                continue;
            }
            const double y = mean(8 * bx, 8 * by, 8, 8, 0);
            // Integer division moves back to the start of the covering chroma block. With aw = 16,
            // blocks 2 and 3 both give cx = 16 and so share one Cb and Cr mean.
            const int cx = 8 * bx / aw * aw, cy = 8 * by / ah * ah;
            // Chroma is stored around 128, so neutral chroma becomes 0 and leaves R, G and B all
            // equal to luma.
            const double cb = mean(cx, cy, aw, ah, 1) - 128.0, cr = mean(cx, cy, aw, ah, 2) - 128.0;
            out.at(bx, by, 0) = to_byte(y + 1.402 * cr);
            out.at(bx, by, 1) = to_byte(y - 0.344136 * cb - 0.714136 * cr);
            out.at(bx, by, 2) = to_byte(y + 1.772 * cb);
        }
    return out;
}

// ---------------------------------------------------------------------------
// Decoding with vellox

VelloxDecode decode_vellox(const std::vector<uint8_t> &jpeg, const VelloxOptions &options)
{
    VelloxDecode r;
    RunSetup setup;
    setup.options = options.reduced ? VELLOX_SCALE_1_8 : VELLOX_SCALE_1_1;
    setup.chunk = options.chunk;
    setup.callAfterEnd = false;
    setup.recordOutput = false;
    // Each MCU placed as it comes, the descriptor checked first.
    bool geometry_ok = false;
    // The handler below captures these by reference. They get their values after start() has
    // succeeded; until then geometry_ok is false and the handler returns at once.
    int w = 0, h = 0, channels = 0;
    long long expected = 0;
    setup.onMcu = [&](size_t i, const vellox_image_desc &d) {
        const long long mcu = static_cast<long long>(i);
        // The run may deliver one MCU beyond the descriptor's count, which has no place in the
        // picture. The geometry test also protects the divisions below from a zero mcus_per_row.
        if (!geometry_ok || mcu >= expected) return;
        // MCUs come row by row: with 5 per row, index 7 is column 2 of row 1.
        const int mx = static_cast<int>(mcu % d.mcus_per_row);
        const int my = static_cast<int>(mcu / d.mcus_per_row);
        // Reduced output has one pixel per 8x8 block, so a 16-pixel side of an MCU yields 2
        // pixels.
        const int mcu_cols = options.reduced ? d.mcu_width / 8 : d.mcu_width;
        const int mcu_rows = options.reduced ? d.mcu_height / 8 : d.mcu_height;
        vellox_tool::place_mcu(d, options.reduced, mx * mcu_cols, my * mcu_rows,
                               vellox_tool::Pixels{r.image.pixels.data(), w, h, channels});
    };
    Decoder decoder(jpeg, setup);
    r.init_status = decoder.start();
    if (r.init_status == VELLOX_OK) {
        const vellox_image_desc &d = decoder->desc;
        channels = d.comps == 1 ? 1 : 3;
        w = options.reduced ? (d.width + 7) / 8 : d.width;
        h = options.reduced ? (d.height + 7) / 8 : d.height;
        // All of these must hold before a picture is allocated or an MCU buffer is read. If one
        // fails the image stays empty, but the status and counters are still reported.
        geometry_ok = d.width > 0 && d.height > 0 && d.mcus_per_row > 0 && d.mcus_per_col > 0 &&
                      (d.mcu_width == 8 || d.mcu_width == 16) && (d.mcu_height == 8 || d.mcu_height == 16) &&
                      d.mcu_buf_r && d.mcu_buf_g && d.mcu_buf_b;
        if (geometry_ok) r.image = Image(w, h, channels);
        // Multiplied as long long, so that large MCU counts do not overflow an int.
        expected = static_cast<long long>(d.mcus_per_row) * d.mcus_per_col;
    }
    // Called after a failed start as well, so the result carries the run's status and descriptor
    // in either case. The picture has to be allocated before this point.
    const DecodeRun &run = decoder.finish();
    r.status = run.status;
    r.desc = run.desc;
    r.mcus = static_cast<long long>(run.ok());
    r.callback_calls = decoder.callbackCalls();
    r.bytes_consumed = decoder.served();
    return r;
}

// ---------------------------------------------------------------------------
// Comparison

double psnr_from_sse(double sse, size_t count)
{
    // Identical data would divide by zero, so 99 stands in for an infinite PSNR, and also for an
    // empty channel. A mean squared error of 1 gives about 48.13 dB.
    if (count == 0 || sse <= 0.0) return 99.0;
    const double mse = sse / static_cast<double>(count);
    return 10.0 * std::log10(255.0 * 255.0 / mse);
}

Comparison compare(const Image &a, const Image &b, int threshold)
{
    Comparison c;
    // The pixel counts are compared too, because the fields are public and may disagree with the
    // vector's size.
    c.same_shape = a.width == b.width && a.height == b.height && a.channels == b.channels &&
                   a.pixels.size() == b.pixels.size();
    if (!c.same_shape) return c;
    c.channels = a.channels;
    // The totals have room for three channels, so four-channel images must not be passed in.
    std::array<double, 3> sse{}, sum{};
    for (int y = 0; y < a.height; y++)
        for (int x = 0; x < a.width; x++)
            for (int ch = 0; ch < a.channels; ch++) {
                const int va = a.at(x, y, ch), vb = b.at(x, y, ch);
                const int d = std::abs(va - vb);
                // The signed sum shows a bias and the squared one the spread: differences of +2
                // and -2 give a mean of 0 but a squared error of 8.
                sum[static_cast<size_t>(ch)] += va - vb;
                sse[static_cast<size_t>(ch)] += static_cast<double>(d) * d;
                if (d > threshold) c.over[static_cast<size_t>(ch)]++;
                // The strict comparison keeps the first pixel, in row order, that has the largest
                // difference. In an identical channel the worst position and values stay 0.
                if (d > c.max_diff[static_cast<size_t>(ch)]) {
                    c.max_diff[static_cast<size_t>(ch)] = d;
                    c.worst_x[static_cast<size_t>(ch)] = x;
                    c.worst_y[static_cast<size_t>(ch)] = y;
                    c.worst_a[static_cast<size_t>(ch)] = va;
                    c.worst_b[static_cast<size_t>(ch)] = vb;
                }
            }
    const size_t n = static_cast<size_t>(a.width) * static_cast<size_t>(a.height);
    for (size_t ch = 0; ch < static_cast<size_t>(a.channels); ch++) {
        c.psnr[ch] = psnr_from_sse(sse[ch], n);
        c.mean_diff[ch] = n ? sum[ch] / static_cast<double>(n) : 0.0;
    }
    return c;
}

std::string Comparison::describe() const
{
    if (!same_shape) return "images differ in shape";
    static const char *const names3[] = {"R", "G", "B"};
    std::string s;
    char line[200];
    for (int ch = 0; ch < channels; ch++) {
        const size_t i = static_cast<size_t>(ch);
        // Labels follow the channel count alone, so a YCbCr picture is also shown as R, G and B. A
        // channel reads like "R: max 3 at (4,2) 120 vs 117, psnr 45.10, bias +0.020, over 1", with
        // the value from the first image before that from the second.
        std::snprintf(line, sizeof line, "%s%s: max %d at (%d,%d) %d vs %d, psnr %.2f, bias %+.3f, over %zu",
                      ch ? "; " : "", channels == 1 ? "Y" : names3[ch], max_diff[i], worst_x[i],
                      worst_y[i], worst_a[i], worst_b[i], psnr[i], mean_diff[i], over[i]);
        s += line;
    }
    return s;
}

Image crop(const Image &image, int x, int y, int w, int h)
{
    // The rectangle must lie within the image, as neither this loop nor at() checks the range.
    Image out(w, h, image.channels);
    for (int j = 0; j < h; j++)
        for (int i = 0; i < w; i++)
            for (int c = 0; c < image.channels; c++) out.at(i, j, c) = image.at(x + i, y + j, c);
    return out;
}

Image block_means(const Image &image)
{
    Image out((image.width + 7) / 8, (image.height + 7) / 8, image.channels);
    for (int by = 0; by < out.height; by++)
        for (int bx = 0; bx < out.width; bx++)
            for (int c = 0; c < image.channels; c++) {
                // Unlike reduced_reference, which sees whole blocks, this averages what the
                // picture holds. At width 17 the last block of a full row of blocks is 1 x 8
                // pixels, so n is 8. The rounded-up output size guarantees that n is at least 1.
                int sum = 0, n = 0;
                for (int y = by * 8; y < std::min(by * 8 + 8, image.height); y++)
                    for (int x = bx * 8; x < std::min(bx * 8 + 8, image.width); x++) {
                        sum += image.at(x, y, c);
                        n++;
                    }
                // Adding n / 2 before the division rounds to nearest: a sum of 15 over 8 pixels
                // gives (15 + 4) / 8 = 2.
                out.at(bx, by, c) = static_cast<uint8_t>((sum + n / 2) / n);
            }
    return out;
}

void write_pnm(const std::string &path, const Image &image)
{
    // The header is text, and the raw samples follow it directly in the order Image stores them.
    // Anything but one channel is labelled P6, so the image must then have three.
    std::string head = std::string(image.channels == 1 ? "P5" : "P6") + "\n" + std::to_string(image.width) + " " +
                       std::to_string(image.height) + "\n255\n";
    std::vector<uint8_t> bytes(head.begin(), head.end());
    bytes.insert(bytes.end(), image.pixels.begin(), image.pixels.end());
    write_bytes(path, bytes);
}

}  // namespace vellox_test
