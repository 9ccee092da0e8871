// Writes the fuzz seeds: small images of the project's synthetic pictures,
// encoded with libjpeg in every MCU layout, with and without restart
// intervals and optimised tables, plus the refused kinds (arithmetic),
// progressive files (previewed at 1/8 in colour or in grey, refused at full
// size), frames without Huffman tables, Exif orientations and images
// carrying extra marker segments; then every options value (every scale
// with every output format, and the invalid ones) under the skip patterns,
// and progressive previews, frames without Huffman tables and EXIF segments
// under more of them. Each seed starts with the driver's 8-byte control
// header (delivery.h); most use the plain header, a few the other delivery
// patterns, reduced output and a failing callback.
//
// Usage: make_seeds <output directory>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <jpeglib.h>

#include "jpeg_support.h"
#include "segment_builder.h"

using namespace vellox_test;

namespace {

struct Header {
    uint8_t flags, chunk, emptyEvery, overEvery, failHi, failLo, failValue, seed;
};

const Header kPlain = {0, 0, 0, 0, 0, 0, 0, 0};

int gCount = 0;
std::string gDir;

bool write(const std::string &name, const Header &h, const std::vector<uint8_t> &jpeg)
{
    std::string path = gDir + "/" + name;
    std::FILE *f = std::fopen(path.c_str(), "wb");
    if (!f)
        return false;
    const uint8_t head[8] = {h.flags, h.chunk, h.emptyEvery, h.overEvery,
                             h.failHi, h.failLo, h.failValue, h.seed};
    bool ok = std::fwrite(head, 1, sizeof head, f) == sizeof head &&
              std::fwrite(jpeg.data(), 1, jpeg.size(), f) == jpeg.size();
    ok = std::fclose(f) == 0 && ok;
    gCount++;
    return ok;
}

// Streams near the work bound of one MCU (decode_fuzzer.h): Huffman tables
// whose longest codes are almost all 1-bits, so that nearly every coded byte
// is 0xFF and takes a stuffed 0x00 with it. Every block reads a DC pattern
// of 17 1-bits that matches no code (difference 0), then 63 AC codes of 16
// bits (fifteen 1-bits and a 0) each with 15 extra 1-bits: 1970 bits of the
// 1984 the bound allows. With `gap`, a restart interval of 1 and that many
// bytes of 0x00 in front of every restart marker, the search's share too.
struct Bits {
    std::vector<uint8_t> out;
    uint32_t acc = 0;
    int n = 0;
    void put(uint32_t v, int count) {
        for (int i = count - 1; i >= 0; i--) {
            acc = (acc << 1) | ((v >> i) & 1);
            if (++n == 8) flush();
        }
    }
    void flush() {
        out.push_back(static_cast<uint8_t>(acc));
        if (static_cast<uint8_t>(acc) == 0xFF) out.push_back(0x00);
        acc = 0;
        n = 0;
    }
    void pad() { while (n) put(1, 1); }
};

// `chroma` is each chroma component's factors (h << 4 | v) under 2x2 luma:
// 0x11 gives 6 blocks per MCU, 0x12 the most there can be, 8.
std::vector<uint8_t> worstCase(int width, int height, bool colour, size_t gap, uint8_t chroma = 0x11)
{
    std::vector<uint8_t> j = {0xFF, 0xD8};
    auto segment = [&](uint8_t code, const std::vector<uint8_t> &body) {
        j.push_back(0xFF);
        j.push_back(code);
        j.push_back(static_cast<uint8_t>((body.size() + 2) >> 8));
        j.push_back(static_cast<uint8_t>(body.size() + 2));
        j.insert(j.end(), body.begin(), body.end());
    };
    std::vector<uint8_t> dqt(65, 1);
    dqt[0] = 0x00;
    segment(0xDB, dqt);
    const int comps = colour ? 3 : 1;
    std::vector<uint8_t> sof = {8, static_cast<uint8_t>(height >> 8), static_cast<uint8_t>(height),
                                static_cast<uint8_t>(width >> 8), static_cast<uint8_t>(width),
                                static_cast<uint8_t>(comps)};
    for (int c = 0; c < comps; c++) {
        sof.push_back(static_cast<uint8_t>(c + 1));
        sof.push_back(colour ? (c == 0 ? 0x22 : chroma) : 0x11);
        sof.push_back(0);
    }
    segment(0xC0, sof);
    // DC table 0: the single code "0"; a run of 1-bits matches nothing.
    std::vector<uint8_t> dc = {0x00, 1};
    dc.insert(dc.end(), 15, 0);
    dc.push_back(0x00);
    segment(0xC4, dc);
    // AC table 0: one code of each length 1 to 15, then 1111111111111110 at
    // length 16 for symbol 0x0F (run 0, size 15).
    std::vector<uint8_t> ac = {0x10};
    for (int i = 0; i < 15; i++) ac.push_back(1);
    ac.push_back(1);
    for (int i = 0; i < 15; i++) ac.push_back(0x01);
    ac.push_back(0x0F);
    segment(0xC4, ac);
    if (gap) segment(0xDD, {0, 1});
    std::vector<uint8_t> sos = {static_cast<uint8_t>(comps)};
    for (int c = 0; c < comps; c++) {
        sos.push_back(static_cast<uint8_t>(c + 1));
        sos.push_back(0x00);
    }
    sos.insert(sos.end(), {0, 63, 0});
    segment(0xDA, sos);

    const int mcuW = colour ? 16 : 8, mcuH = colour ? 16 : 8;
    const int mcus = ((width + mcuW - 1) / mcuW) * ((height + mcuH - 1) / mcuH);
    const int blocks = colour ? 4 + 2 * (chroma >> 4) * (chroma & 15) : 1;
    for (int m = 0; m < mcus; m++) {
        Bits bits;
        for (int b = 0; b < blocks; b++) {
            bits.put(0x1FFFF, 17);
            for (int k = 1; k < 64; k++) {
                bits.put(0xFFFE, 16);
                bits.put(0x7FFF, 15);
            }
        }
        bits.pad();
        j.insert(j.end(), bits.out.begin(), bits.out.end());
        if (gap && m + 1 < mcus) {
            j.insert(j.end(), gap, 0x00);
            j.push_back(0xFF);
            j.push_back(static_cast<uint8_t>(0xD0 + (m & 7)));
        }
    }
    j.push_back(0xFF);
    j.push_back(0xD9);
    return j;
}

// DC differences coded with the standard's DC table 0 or 1 (Annex K.3):
// the category's code, then its low bits.
void putDc(BitPacker &bits, int diff, int table)
{
    const HuffTable &t = standard_tables()[static_cast<size_t>(table)];
    const CanonicalCode code = canonical(t.counts);
    int category = 0;
    for (int m = diff < 0 ? -diff : diff; m; m >>= 1)
        category++;
    bits.put(code.codes[static_cast<size_t>(category)], code.sizes[static_cast<size_t>(category)]);
    if (category)
        bits.put(static_cast<uint32_t>(diff < 0 ? diff + (1 << category) - 1 : diff), category);
}

// A progressive 32 x 16 file whose first scan is a DC scan of `scan` (Al
// `al`), with a restart interval of `restart` MCUs, the standard tables
// left out (default ones): 4:2:0 YCbCr or grey. Only the first scan is
// written; an EOI ends it.
std::vector<uint8_t> progressiveFirstScan(bool colour, const std::vector<ScanComp> &scan, int al, int restart)
{
    JpegBuilder b;
    b.soi().dqt(0, 4).dqt(1, 6).sof(kSOF2, 32, 16, colour ? ycc(2, 2) : grey());
    if (restart)
        b.dri(static_cast<uint16_t>(restart));
    Bytes sos = sos_payload(scan);
    sos[sos.size() - 2] = 0;  // Se: DC only
    sos[sos.size() - 1] = static_cast<uint8_t>(al);
    b.segment(kSOS, sos);
    // Blocks per MCU of the scan and the MCUs: the luma alone is coded block
    // by block (4 x 2), an interleaved scan by 16 x 16 MCUs (2).
    const bool interleaved = scan.size() > 1;
    const int mcus = interleaved ? 2 : 8, lumaBlocks = interleaved ? 4 : 1;
    const int diffs[] = {37, -5, 0, 3, -120, 1, 64, -2, 9, 0, -33, 7};
    int k = 0;
    BitPacker bits;  // one interval's bits, padded before each marker
    for (int m = 0; m < mcus; m++) {
        for (int i = 0; i < lumaBlocks; i++)
            putDc(bits, diffs[k++ % 12], 0);
        if (interleaved)
            for (int c = 0; c < 2; c++)
                putDc(bits, diffs[k++ % 12] / 2, 1);
        if (restart && (m + 1) % restart == 0 && m + 1 < mcus) {
            b.bytes(bits.bytes());
            bits = BitPacker();
            b.marker(static_cast<uint8_t>(kRST0 + (m / restart) % 8));
        }
    }
    b.bytes(bits.bytes());
    return b.eoi().data();
}

// An Exif APP1 payload: a TIFF header in the given byte order and an IFD0
// of the given entries, each of count 1 with its value left-justified in its
// 4 bytes, and no next IFD. (0x0112 of type 3, SHORT, is the orientation.)
struct IfdEntry {
    uint16_t tag, type, value;
};

std::vector<uint8_t> exifPayload(bool bigEndian, const std::vector<IfdEntry> &entries)
{
    std::vector<uint8_t> e = {'E', 'x', 'i', 'f', 0, 0};
    auto put16 = [&](uint16_t v) {
        e.push_back(static_cast<uint8_t>(bigEndian ? v >> 8 : v));
        e.push_back(static_cast<uint8_t>(bigEndian ? v : v >> 8));
    };
    auto put32 = [&](uint32_t v) {
        put16(static_cast<uint16_t>(bigEndian ? v >> 16 : v));
        put16(static_cast<uint16_t>(bigEndian ? v : v >> 16));
    };
    e.push_back(bigEndian ? 'M' : 'I');
    e.push_back(bigEndian ? 'M' : 'I');
    put16(42);
    put32(8);  // IFD0 right behind the header
    put16(static_cast<uint16_t>(entries.size()));
    for (const IfdEntry &entry : entries) {
        put16(entry.tag);
        put16(entry.type);
        put32(1);
        put16(entry.value);
        put16(0);
    }
    put32(0);
    return e;
}

// An orientation behind a resolution unit, as cameras write IFD0.
std::vector<uint8_t> exifOrientation(bool bigEndian, uint16_t value)
{
    return exifPayload(bigEndian, {{0x0128, 3, 2}, {0x0112, 3, value}});
}

// The file without its DHT segments.
std::vector<uint8_t> withoutDht(const std::vector<uint8_t> &jpeg)
{
    std::vector<uint8_t> out;
    size_t copied = 0;
    for (const Segment &seg : header_segments(jpeg)) {
        if (seg.code != 0xC4) continue;
        out.insert(out.end(), jpeg.begin() + static_cast<std::ptrdiff_t>(copied),
                   jpeg.begin() + static_cast<std::ptrdiff_t>(seg.offset));
        copied = seg.offset + 4 + seg.payload.size();
    }
    out.insert(out.end(), jpeg.begin() + static_cast<std::ptrdiff_t>(copied), jpeg.end());
    return out;
}

// The header's flags byte for an options value (delivery.h): bit 0 and bits
// 4 to 7, beside the delivery flags of `flags`.
uint8_t withOptions(uint8_t flags, uint8_t options)
{
    return static_cast<uint8_t>(flags | (options & 1) | (options >> 1) << 4);
}

// Seed bytes choosing each skip pattern (delivery.h, byte 7): none, every
// other MCU, every other MCU row, all but a viewport, a random half.
const uint8_t kSkipSeeds[] = {0x00, 0x81, 0xA2, 0xC7, 0xEB};

// A colour progressive file whose first scan holds the luma's DC alone (a
// grey preview), written by libjpeg with a scan script of its own: the three
// DC scans one component each, luma first, then each component's AC.
std::vector<uint8_t> greyFirstProgressive(const Image &img, uint8_t lumaFactors)
{
    static const jpeg_scan_info script[] = {
        {1, {0, 0, 0, 0}, 0, 0, 0, 0},  {1, {1, 0, 0, 0}, 0, 0, 0, 0},  {1, {2, 0, 0, 0}, 0, 0, 0, 0},
        {1, {0, 0, 0, 0}, 1, 63, 0, 0}, {1, {1, 0, 0, 0}, 1, 63, 0, 0}, {1, {2, 0, 0, 0}, 1, 63, 0, 0},
    };
    jpeg_compress_struct c;
    jpeg_error_mgr err;
    c.err = jpeg_std_error(&err);  // exits on an error: a broken seed tool
    jpeg_create_compress(&c);
    unsigned char *buffer = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&c, &buffer, &size);
    c.image_width = static_cast<JDIMENSION>(img.width);
    c.image_height = static_cast<JDIMENSION>(img.height);
    c.input_components = 3;
    c.in_color_space = JCS_RGB;
    jpeg_set_defaults(&c);
    jpeg_set_quality(&c, 70, TRUE);
    c.comp_info[0].h_samp_factor = lumaFactors >> 4;
    c.comp_info[0].v_samp_factor = lumaFactors & 15;
    c.scan_info = script;
    c.num_scans = static_cast<int>(sizeof script / sizeof script[0]);
    jpeg_start_compress(&c, TRUE);
    const size_t stride = static_cast<size_t>(img.width) * 3;
    while (c.next_scanline < c.image_height) {
        JSAMPROW row = const_cast<JSAMPROW>(img.pixels.data() + stride * c.next_scanline);
        jpeg_write_scanlines(&c, &row, 1);
    }
    jpeg_finish_compress(&c);
    jpeg_destroy_compress(&c);
    std::vector<uint8_t> out(buffer, buffer + size);
    std::free(buffer);
    return out;
}

// The file without the one DHT segment whose table is `table` (class and
// number byte; libjpeg writes one table a segment).
std::vector<uint8_t> withoutDhtTable(const std::vector<uint8_t> &jpeg, uint8_t table)
{
    std::vector<uint8_t> out = jpeg;
    for (const Segment &seg : header_segments(jpeg))
        if (seg.code == 0xC4 && !seg.payload.empty() && seg.payload[0] == table) {
            const auto at = out.begin() + static_cast<std::ptrdiff_t>(seg.offset);
            out.erase(at, at + 4 + static_cast<std::ptrdiff_t>(seg.payload.size()));
            break;
        }
    return out;
}

// An IFD0 of one entry.
std::vector<uint8_t> exifEntry(bool bigEndian, uint16_t tag, uint16_t value, uint16_t type = 3)
{
    return exifPayload(bigEndian, {{tag, type, value}});
}

}  // namespace

int main(int argc, char **argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <output directory>\n", argv[0]);
        return 2;
    }
    gDir = argv[1];

    const Layout layouts[] = {Layout::Gray, Layout::S444, Layout::S422, Layout::S440, Layout::S420};
    struct Shape { int w, h; Picture pic; };
    const Shape shapes[] = {{16, 16, Picture::Busy}, {23, 9, Picture::Gradient},
                            {40, 24, Picture::Saturated}};
    struct Variant { const char *name; int restartMcus, restartRows; bool optimize; int quality; };
    const Variant variants[] = {
        {"plain", 0, 0, false, 75}, {"rst1", 1, 0, false, 50}, {"rst3opt", 3, 0, true, 90},
        {"rstrow", 0, 1, true, 30},
    };

    bool ok = true;
    for (Layout layout : layouts)
        for (const Shape &s : shapes)
            for (const Variant &v : variants) {
                EncodeOptions o;
                o.layout = layout;
                o.quality = v.quality;
                o.restart_mcus = v.restartMcus;
                o.restart_rows = v.restartRows;
                o.optimize = v.optimize;
                const int channels = layout == Layout::Gray ? 1 : 3;
                Image img = make_picture(s.pic, s.w, s.h, channels, static_cast<uint32_t>(s.w * 31 + s.h));
                std::vector<uint8_t> jpeg = encode(img, o);
                if (jpeg.empty())
                    return 1;
                std::string name = std::string("seed-") + layout_name(layout) + "-" +
                                   std::to_string(s.w) + "x" + std::to_string(s.h) + "-" + v.name;
                ok = write(name, kPlain, jpeg) && ok;
            }

    // One image in each layout under every delivery pattern of the driver.
    struct Pattern { const char *name; Header h; };
    const Pattern patterns[] = {
        {"reduced", {1, 0, 0, 0, 0, 0, 0, 0}},
        {"reduced2", {3, 7, 0, 0, 0, 0, 0, 9}},
        {"chunk1", {0, 1, 0, 0, 0, 0, 0, 0}},
        {"short", {2, 40, 0, 0, 0, 0, 0, 77}},
        {"empty3", {0, 5, 3, 0, 0, 0, 0, 0}},
        {"over2", {0, 0, 0, 2, 0, 0, 0, 0}},
        {"fail1", {0, 0, 0, 0, 0, 1, 7, 0}},
        {"fail4", {0, 16, 0, 0, 0, 4, 200, 0}},
        {"failkeep", {12, 3, 0, 0, 0, 20, 1, 0}},
    };
    for (Layout layout : layouts) {
        EncodeOptions o;
        o.layout = layout;
        o.restart_mcus = 2;
        const int channels = layout == Layout::Gray ? 1 : 3;
        std::vector<uint8_t> jpeg = encode(make_picture(Picture::Patches, 32, 32, channels, 5), o);
        if (jpeg.empty())
            return 1;
        for (const Pattern &p : patterns)
            ok = write(std::string("seed-") + layout_name(layout) + "-32x32-" + p.name, p.h, jpeg) && ok;

        // Failures inside the scan: one byte per call, so call n + 1 reads
        // byte n, a few bytes into the coded data.
        size_t headerEnd = 0;
        for (const Segment &seg : header_segments(jpeg))
            if (seg.code == 0xDA)
                headerEnd = seg.offset + 4 + seg.payload.size();
        const size_t call = headerEnd + 12;
        const uint8_t hi = static_cast<uint8_t>(call >> 8), lo = static_cast<uint8_t>(call);
        ok = write(std::string("seed-") + layout_name(layout) + "-32x32-failscan",
                   {0, 1, 0, 0, hi, lo, 42, 0}, jpeg) && ok;
        ok = write(std::string("seed-") + layout_name(layout) + "-32x32-failscankeep",
                   {12, 1, 0, 0, hi, lo, 1, 0}, jpeg) && ok;
    }

    // A restart marker behind a run of bytes the search must skip: 1535 is
    // the most it passes over, 3000 runs it out of budget.
    for (size_t gap : {1535, 3000}) {
        EncodeOptions o;
        o.layout = Layout::Gray;
        o.restart_mcus = 1;
        std::vector<uint8_t> jpeg = encode(make_picture(Picture::Gradient, 16, 8, 1, 4), o);
        for (size_t i = 0; i + 1 < jpeg.size(); i++)
            if (jpeg[i] == 0xFF && jpeg[i + 1] == 0xD0) {
                jpeg.insert(jpeg.begin() + static_cast<std::ptrdiff_t>(i), gap, 0x5A);
                break;
            }
        ok = write("seed-gray-rstgap" + std::to_string(gap), {0, 1, 0, 0, 0, 0, 0, 0}, jpeg) && ok;
    }

    // Kinds the decoder refuses, and extra segments ahead of the frame.
    {
        Image img = make_picture(Picture::Gradient, 16, 16, 3, 2);
        EncodeOptions o;
        o.progressive = true;
        ok = write("seed-progressive", kPlain, encode(img, o)) && ok;
        o.progressive = false;
        o.arithmetic = true;
        ok = write("seed-arithmetic", kPlain, encode(img, o)) && ok;
        o.arithmetic = false;
        o.markers = {{0xFE, {'v', 'e', 'l', 'l', 'o', 'x'}}, {0xE1, {1, 2, 3}}, {0xEF, {}}};
        ok = write("seed-markers", kPlain, encode(img, o)) && ok;

        // A frame of two components: the third dropped from the frame header
        // (its length adjusted) and from the scan header.
        o.markers.clear();
        std::vector<uint8_t> two = encode(img, o);
        for (const Segment &seg : header_segments(two))
            if (seg.code == 0xC0) {
                const size_t at = seg.offset;
                two[at + 3] = static_cast<uint8_t>(two[at + 3] - 3);  // length
                two[at + 9] = 2;                                     // components
                two.erase(two.begin() + static_cast<std::ptrdiff_t>(at + 16),
                          two.begin() + static_cast<std::ptrdiff_t>(at + 19));
                break;
            }
        ok = write("seed-two-components", kPlain, two) && ok;
    }

    // Progressive files: libjpeg's (an interleaved DC first scan at Al 1,
    // colour preview) at 1/8 and in grey, and first scans written here: the
    // luma's DC alone (grey preview), interleaved at Al 0 with restarts, a
    // grey frame, and a Cb scan first (refused). Every one at 1/8.
    const Header reduced = {1, 0, 0, 0, 0, 0, 0, 0};
    {
        EncodeOptions o;
        o.progressive = true;
        o.layout = Layout::S420;
        o.restart_mcus = 1;
        ok = write("seed-progressive-reduced", reduced, encode(make_picture(Picture::Busy, 24, 24, 3, 8), o)) && ok;
        o.layout = Layout::Gray;
        o.restart_mcus = 0;
        ok = write("seed-progressive-grey-reduced", reduced, encode(make_picture(Picture::Busy, 24, 16, 1, 8), o)) && ok;
        ok = write("seed-progressive-luma-first", reduced, progressiveFirstScan(true, {{1, 0, 0}}, 0, 0)) && ok;
        ok = write("seed-progressive-luma-first-rst", reduced, progressiveFirstScan(true, {{1, 0, 0}}, 2, 3)) && ok;
        ok = write("seed-progressive-dc-rst", reduced, progressiveFirstScan(true, scan_ycc(), 0, 1)) && ok;
        ok = write("seed-progressive-grey-frame", reduced, progressiveFirstScan(false, scan_grey(), 1, 0)) && ok;
        ok = write("seed-progressive-cb-first", reduced, progressiveFirstScan(true, {{2, 1, 0}}, 0, 0)) && ok;
    }

    // Frames without Huffman tables (coded with the standard's, which are
    // then the defaults), colour and grey, full size and at 1/8; and Exif
    // orientations in both byte orders, one unreadable (value 9).
    {
        EncodeOptions o;
        o.layout = Layout::S422;
        o.restart_mcus = 2;
        const std::vector<uint8_t> colour = encode(make_picture(Picture::Patches, 40, 24, 3, 12), o);
        o.layout = Layout::Gray;
        o.restart_mcus = 0;
        const std::vector<uint8_t> grey = encode(make_picture(Picture::Patches, 24, 16, 1, 12), o);
        ok = write("seed-no-dht", kPlain, withoutDht(colour)) && ok;
        ok = write("seed-no-dht-reduced", reduced, withoutDht(colour)) && ok;
        ok = write("seed-no-dht-grey", kPlain, withoutDht(grey)) && ok;

        o.layout = Layout::S420;
        const Image img = make_picture(Picture::Gradient, 16, 16, 3, 13);
        o.markers = {{0xE1, exifOrientation(false, 6)}};
        ok = write("seed-exif-ii", kPlain, encode(img, o)) && ok;
        o.markers = {{0xE1, exifOrientation(true, 8)}, {0xE1, exifOrientation(false, 3)}};
        ok = write("seed-exif-mm", kPlain, encode(img, o)) && ok;
        o.markers = {{0xE1, exifOrientation(true, 9)}};
        ok = write("seed-exif-bad", kPlain, encode(img, o)) && ok;
    }

    // Layouts other encoders write: greyscale with larger factors, 4:4:4 and
    // 4:2:2 as ffmpeg writes them, 4:4:0 in 16x16 MCUs, RGB files; each plain,
    // with restarts, reduced, and with a truncated scan behind an EOI.
    struct Extra { const char *name; Layout layout; std::array<uint8_t, 6> sampling; bool rgb; };
    const Extra extras[] = {
        {"gray22", Layout::Gray, {2, 2, 0, 0, 0, 0}, false},
        {"444tall", Layout::S444, {1, 2, 1, 2, 1, 2}, false},
        {"444wide", Layout::S444, {2, 1, 2, 1, 2, 1}, false},
        {"422big", Layout::S444, {2, 2, 1, 2, 1, 2}, false},
        {"440big", Layout::S444, {2, 2, 2, 1, 2, 1}, false},
        {"rgb", Layout::S444, {}, true},
        {"rgbwide", Layout::S444, {2, 1, 2, 1, 2, 1}, true},
        {"rgbtall", Layout::S444, {1, 2, 1, 2, 1, 2}, true},
    };
    for (const Extra &e : extras) {
        EncodeOptions o;
        o.layout = e.layout;
        o.sampling = e.sampling;
        o.rgb = e.rgb;
        o.quality = 60;
        const int channels = e.layout == Layout::Gray ? 1 : 3;
        const Image img = make_picture(Picture::Patches, 40, 24, channels, 11);
        std::vector<uint8_t> jpeg = encode(img, o);
        if (jpeg.empty())
            return 1;
        ok = write(std::string("seed-") + e.name, kPlain, jpeg) && ok;
        ok = write(std::string("seed-") + e.name + "-reduced", {1, 0, 0, 0, 0, 0, 0, 0}, jpeg) && ok;
        std::vector<uint8_t> cut(jpeg.begin(), jpeg.begin() + static_cast<std::ptrdiff_t>(jpeg.size() * 2 / 3));
        cut.push_back(0xFF);
        cut.push_back(0xD9);
        ok = write(std::string("seed-") + e.name + "-cut", kPlain, cut) && ok;
        o.restart_mcus = 2;
        jpeg = encode(img, o);
        if (jpeg.empty())
            return 1;
        ok = write(std::string("seed-") + e.name + "-rst2", kPlain, jpeg) && ok;
    }

    // Bytes ahead of the start of image: 4094 still lets the search find it,
    // 4100 does not.
    for (size_t junk : {4094, 4100}) {
        EncodeOptions o;
        o.layout = Layout::Gray;
        std::vector<uint8_t> jpeg = encode(make_picture(Picture::Gradient, 8, 8, 1, 6), o);
        jpeg.insert(jpeg.begin(), junk, 0x11);
        ok = write("seed-junk" + std::to_string(junk), kPlain, jpeg) && ok;
    }

    // Near the work bound, delivered one byte per call.
    const Header oneByte = {0, 1, 0, 0, 0, 0, 0, 0};
    ok = write("seed-worst-gray-rst", oneByte, worstCase(8, 16, false, 1534)) && ok;
    ok = write("seed-worst-420", oneByte, worstCase(16, 16, true, 0)) && ok;
    ok = write("seed-worst-422big-rst", oneByte, worstCase(32, 16, true, 1534, 0x12)) && ok;

    // Every options value: each valid one over the image kinds and the skip
    // patterns in turn (the edges partial, some deliveries short), each
    // invalid one refused before anything is read.
    {
        struct Kind { const char *name; Layout layout; bool rgb; std::array<uint8_t, 6> sampling; };
        const Kind kinds[] = {
            {"gray", Layout::Gray, false, {}}, {"444", Layout::S444, false, {}},
            {"422", Layout::S422, false, {}},  {"440", Layout::S440, false, {}},
            {"420", Layout::S420, false, {}},  {"rgb", Layout::S444, true, {}},
            {"gray22", Layout::Gray, false, {2, 2, 0, 0, 0, 0}},
        };
        const size_t kindCount = sizeof kinds / sizeof kinds[0];
        int n = 0;
        for (uint8_t options = 0; options <= 0x13; options++)
            for (size_t k = 0; k < kindCount; k++, n++) {
                const Kind &kind = kinds[k];
                EncodeOptions o;
                o.layout = kind.layout;
                o.rgb = kind.rgb;
                o.sampling = kind.sampling;
                o.quality = 40 + 7 * (n % 8);
                o.restart_mcus = n % 3 == 1 ? 2 : 0;
                const int channels = kind.layout == Layout::Gray ? 1 : 3;
                const Picture pic = n % 3 == 0 ? Picture::Busy : n % 3 == 1 ? Picture::Patches : Picture::Saturated;
                const std::vector<uint8_t> jpeg =
                    encode(make_picture(pic, 25, 18, channels, static_cast<uint32_t>(n)), o);
                if (jpeg.empty())
                    return 1;
                const uint8_t skip = kSkipSeeds[(n + k) % 5];
                const Header h = {withOptions(n % 4 == 3 ? 2 : 0, options), static_cast<uint8_t>(n % 4 == 3 ? 61 : 0),
                                  0, 0, 0, 0, 0, skip};
                char name[64];
                std::snprintf(name, sizeof name, "seed-opt%02x-%s-skip%02x", options, kind.name, skip);
                ok = write(name, h, jpeg) && ok;
            }
        EncodeOptions o;
        o.layout = Layout::Gray;
        const std::vector<uint8_t> tiny = encode(make_picture(Picture::Gradient, 8, 8, 1, 1), o);
        for (uint8_t options = 0x14; options < 0x20; options++) {
            char name[32];
            std::snprintf(name, sizeof name, "seed-opt%02x-invalid", options);
            ok = write(name, {withOptions(0, options), 0, 0, 0, 0, 0, 0, 0}, tiny) && ok;
        }
    }

    // Progressive previews at 1/8 in every output format (and refused at
    // the other scales): colour from libjpeg's script, whose first scan is
    // every component's DC; grey from a script whose first scan is the
    // luma's; and a greyscale file.
    {
        const Image rgb = make_picture(Picture::Patches, 40, 40, 3, 21);
        EncodeOptions o;
        o.progressive = true;
        o.layout = Layout::S420;
        const std::vector<uint8_t> colour = encode(rgb, o);
        o.layout = Layout::Gray;
        const std::vector<uint8_t> grey = encode(make_picture(Picture::Busy, 40, 24, 1, 22), o);
        const std::vector<uint8_t> preview = greyFirstProgressive(rgb, 0x22);
        const std::vector<uint8_t> preview444 = greyFirstProgressive(make_picture(Picture::Busy, 24, 16, 3, 23), 0x11);
        if (colour.empty() || grey.empty())
            return 1;
        const uint8_t optionsList[] = {0x01, 0x05, 0x09, 0x0D, 0x11, 0x00, 0x06};
        int n = 0;
        for (uint8_t options : optionsList) {
            const uint8_t skip = kSkipSeeds[n % 5];
            char name[64];
            std::snprintf(name, sizeof name, "seed-progressive-opt%02x", options);
            ok = write(name, {withOptions(0, options), 0, 0, 0, 0, 0, 0, skip}, colour) && ok;
            std::snprintf(name, sizeof name, "seed-progressive-grey-opt%02x", options);
            ok = write(name, {withOptions(0, options), 0, 0, 0, 0, 0, 0, kSkipSeeds[(n + 1) % 5]}, grey) && ok;
            std::snprintf(name, sizeof name, "seed-grey-preview-opt%02x", options);
            ok = write(name, {withOptions(0, options), 0, 0, 0, 0, 0, 0, kSkipSeeds[(n + 2) % 5]}, preview) && ok;
            n++;
        }
        ok = write("seed-grey-preview-444-short", {withOptions(2, 0x09), 17, 0, 0, 0, 0, 0, 0xEB}, preview444) && ok;
        ok = write("seed-grey-preview-cut", {withOptions(0, 0x01), 0, 0, 0, 0, 0, 0, 0},
                   std::vector<uint8_t>(preview.begin(), preview.begin() + static_cast<std::ptrdiff_t>(preview.size() / 2))) && ok;
    }

    // Frames without Huffman tables, read with the standard's (libjpeg's
    // default tables are those): all cut out, or only the luma's AC table.
    {
        EncodeOptions o;
        o.layout = Layout::S420;
        o.restart_mcus = 2;
        const std::vector<uint8_t> jpeg = encode(make_picture(Picture::Busy, 40, 32, 3, 31), o);
        o.layout = Layout::Gray;
        o.restart_mcus = 0;
        const std::vector<uint8_t> greyJpeg = encode(make_picture(Picture::Busy, 24, 24, 1, 32), o);
        if (jpeg.empty() || greyJpeg.empty())
            return 1;
        const uint8_t optionsList[] = {0x00, 0x01, 0x06, 0x0B, 0x10, 0x13};
        int n = 0;
        for (uint8_t options : optionsList) {
            char name[64];
            std::snprintf(name, sizeof name, "seed-no-dht-opt%02x", options);
            ok = write(name, {withOptions(0, options), 0, 0, 0, 0, 0, 0, kSkipSeeds[n % 5]}, withoutDht(jpeg)) && ok;
            n++;
        }
        ok = write("seed-no-dht-grey-packed", {withOptions(0, 0x04), 9, 0, 0, 0, 0, 0, 0xA2}, withoutDht(greyJpeg)) && ok;
        ok = write("seed-no-dht-luma-ac", {withOptions(0, 0x0E), 0, 0, 0, 0, 0, 0, 0x81}, withoutDhtTable(jpeg, 0x10)) && ok;
    }

    // EXIF APP1 segments: orientations in both byte orders, an orientation
    // out of range, one of the wrong type, another tag, and a cut segment.
    {
        const Image img = make_picture(Picture::Gradient, 16, 16, 3, 41);
        struct Case { const char *name; std::vector<uint8_t> app1; uint8_t options; };
        std::vector<uint8_t> cut = exifEntry(true, 0x0112, 6);
        cut.resize(16);
        const Case cases[] = {
            {"le-3", exifEntry(false, 0x0112, 3), 0x00}, {"be-6", exifEntry(true, 0x0112, 6), 0x0A},
            {"be-8", exifEntry(true, 0x0112, 8), 0x11}, {"le-9", exifEntry(false, 0x0112, 9), 0x07},
            {"long", exifEntry(false, 0x0112, 5, 4), 0x03}, {"other-tag", exifEntry(true, 0x0110, 6), 0x0C},
            {"cut", cut, 0x12},
        };
        for (const Case &c : cases) {
            EncodeOptions o;
            o.layout = Layout::S422;
            o.markers = {{0xE1, c.app1}};
            const std::vector<uint8_t> jpeg = encode(img, o);
            if (jpeg.empty())
                return 1;
            ok = write(std::string("seed-exif-") + c.name, {withOptions(0, c.options), 0, 0, 0, 0, 0, 0, 0}, jpeg) && ok;
        }
    }

    std::printf("%d seeds written to %s\n", gCount, gDir.c_str());
    return ok ? 0 : 1;
}
