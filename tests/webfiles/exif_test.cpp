// The EXIF orientation: TIFF tag 0x0112 of IFD0 in the first APP1 segment
// whose data starts "Exif\0\0", 1 to 8 in either byte order, 0 when there is
// none or it cannot be read. The APP1 segments are written here field by
// field from the TIFF 6.0 layout (header: byte order, 42, offset of IFD0;
// an IFD: entry count, 12-byte entries of tag, type, count and value or
// offset, then the offset of the next IFD). Whatever the segment holds, the
// picture decodes exactly as the same file without it.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "decode_run.h"
#include "jpeg_support.h"
#include "segment_builder.h"
#include "vellox.h"

namespace {

namespace vt = vellox_test;
using vt::Bytes;

// ---------------------------------------------------------------------------
// Writing TIFF fields in either byte order

struct Tiff {
    bool big;  // "MM" when set, else "II"
    Bytes b;

    void u16(uint32_t v)
    {
        const uint8_t hi = static_cast<uint8_t>(v >> 8), lo = static_cast<uint8_t>(v);
        b.insert(b.end(), big ? std::initializer_list<uint8_t>{hi, lo} : std::initializer_list<uint8_t>{lo, hi});
    }
    void u32(uint32_t v)
    {
        if (big) {
            u16(v >> 16);
            u16(v & 0xFFFF);
        } else {
            u16(v & 0xFFFF);
            u16(v >> 16);
        }
    }
};

enum : uint16_t { kShort = 3, kLong = 4, kAscii = 2 };

struct Entry {
    uint16_t tag, type;
    uint32_t count;
    uint32_t value;  // a SHORT's value (left-justified in the field), else the field as a whole
};

Entry orientation(uint32_t v) { return {0x0112, kShort, 1, v}; }

struct ExifLayout {
    bool big = false;
    uint32_t ifdOffset = 8;          // from the start of the TIFF header
    int entryCountDelta = 0;         // added to the true count
    uint32_t nextIfd = 0;            // the link after IFD0
    bool nextIfdToItself = false;    // the link pointing back at IFD0
    std::string byteOrder;           // in place of "II"/"MM" when set
    size_t keep = SIZE_MAX;          // bytes of the TIFF data kept
};

// "Exif\0\0" and the TIFF data: header, IFD0 with `entries`, its link, then
// the ASCII values the entries point to.
Bytes exifPayload(const std::vector<Entry> &entries, const ExifLayout &l = {})
{
    Tiff t{l.big, {}};
    const std::string order = l.byteOrder.empty() ? (l.big ? "MM" : "II") : l.byteOrder;
    t.b.insert(t.b.end(), order.begin(), order.end());
    t.u16(42);
    t.u32(l.ifdOffset);
    while (t.b.size() < l.ifdOffset && l.ifdOffset < 64)
        t.b.push_back(0);
    const uint32_t ifdAt = static_cast<uint32_t>(t.b.size());
    const uint32_t dataAt = ifdAt + 2 + 12 * static_cast<uint32_t>(entries.size()) + 4;
    uint32_t data = dataAt;
    Bytes text;
    t.u16(static_cast<uint32_t>(static_cast<int>(entries.size()) + l.entryCountDelta));
    for (const Entry &e : entries) {
        t.u16(e.tag);
        t.u16(e.type);
        t.u32(e.count);
        if (e.type == kShort && e.count <= 2) {
            t.u16(e.value);
            t.u16(0);
        } else if (e.type == kAscii && e.count > 4) {
            t.u32(data);
            for (uint32_t i = 0; i + 1 < e.count; i++)
                text.push_back(static_cast<uint8_t>('A' + i));
            text.push_back(0);
            data += e.count;
        } else {
            t.u32(e.value);
        }
    }
    t.u32(l.nextIfdToItself ? ifdAt : l.nextIfd);
    t.b.insert(t.b.end(), text.begin(), text.end());
    if (l.keep < t.b.size())
        t.b.resize(l.keep);
    Bytes p = {'E', 'x', 'i', 'f', 0, 0};
    p.insert(p.end(), t.b.begin(), t.b.end());
    return p;
}

// IFD0 as a camera writes it, the orientation among other entries: make
// and model (ASCII, their text after the IFD), the orientation, resolution
// unit, and the Exif IFD pointer.
std::vector<Entry> ifd0(uint32_t value)
{
    return {{0x010F, kAscii, 6, 0}, {0x0110, kAscii, 10, 0}, orientation(value), {0x0128, kShort, 1, 2},
            {0x8769, kLong, 1, 0}};
}

// ---------------------------------------------------------------------------
// The image the segments go into

const Bytes &plainJpeg()
{
    static const Bytes jpeg = [] {
        vt::EncodeOptions o;
        o.layout = vt::Layout::S420;
        o.quality = 80;
        o.restart_mcus = 2;
        return vt::encode(vt::make_picture(vt::Picture::Busy, 37, 21, 3, 4), o);
    }();
    return jpeg;
}

// The plain file with APP1 segments of these payloads: right after the
// start of image as cameras write them (ahead of the JFIF APP0), or after
// the JFIF APP0.
Bytes withApp1(const std::vector<Bytes> &payloads, bool afterJfif = false)
{
    const Bytes &plain = plainJpeg();
    size_t at = 2;
    if (afterJfif) {
        for (const vt::Segment &s : vt::header_segments(plain))
            if (s.code == 0xE0) {
                at = s.offset + 4 + s.payload.size();
                break;
            }
        EXPECT_GT(at, 2u);
    }
    Bytes out(plain.begin(), plain.begin() + static_cast<std::ptrdiff_t>(at));
    for (const Bytes &p : payloads) {
        out.insert(out.end(), {0xFF, 0xE1, static_cast<uint8_t>((p.size() + 2) >> 8), static_cast<uint8_t>(p.size() + 2)});
        out.insert(out.end(), p.begin(), p.end());
    }
    out.insert(out.end(), plain.begin() + static_cast<std::ptrdiff_t>(at), plain.end());
    return out;
}

vt::DecodeRun decode(const Bytes &jpeg, uint8_t options = 0)
{
    vt::RunSetup o;
    o.options = options;
    o.descFill = 0xA5;
    o.callAfterEnd = false;
    return vt::decode_run(jpeg, o);
}

// The decode of `jpeg` gives `expected` as the orientation and otherwise
// what the plain file gives: every descriptor field, every MCU.
void expectOrientation(const Bytes &jpeg, int expected)
{
    for (uint8_t options : {uint8_t{VELLOX_SCALE_1_1}, uint8_t{VELLOX_SCALE_1_8 | VELLOX_OUT_RGB565},
                            uint8_t{VELLOX_SCALE_1_2 | VELLOX_OUT_GREY}}) {
        SCOPED_TRACE("options " + std::to_string(options));
        const vt::DecodeRun plain = decode(plainJpeg(), options), r = decode(jpeg, options);
        ASSERT_EQ(plain.init, VELLOX_OK);
        ASSERT_EQ(r.init, VELLOX_OK);
        EXPECT_EQ(r.desc.orientation, expected);
        vellox_image_desc d = r.desc;
        d.orientation = plain.desc.orientation;
        EXPECT_EQ(plain.desc.orientation, 0);
        EXPECT_EQ(std::memcmp(&d, &plain.desc, sizeof d), 0) << "another descriptor field differs";
        EXPECT_EQ(r.status, VELLOX_DONE);
        EXPECT_FALSE(r.endedEarly);
        EXPECT_EQ(r.outputs(), plain.outputs());
    }
}

// ---------------------------------------------------------------------------

TEST(ExifOrientation, EveryValueInBothByteOrders)
{
    for (bool big : {false, true})
        for (bool afterJfif : {false, true})
            for (uint32_t v = 1; v <= 8; v++) {
                SCOPED_TRACE(std::string(big ? "MM" : "II") + (afterJfif ? ", after JFIF" : ", first") +
                             ", orientation " + std::to_string(v));
                ExifLayout l;
                l.big = big;
                expectOrientation(withApp1({exifPayload(ifd0(v), l)}, afterJfif), static_cast<int>(v));
            }
}

// The orientation as the only entry, as the first and as the last; IFD0
// further on in the segment; an Exif segment after a segment of another
// kind (XMP) in an APP1.
TEST(ExifOrientation, WhereverIfd0HoldsIt)
{
    const std::string xmp = "http://ns.adobe.com/xap/1.0/";
    Bytes xmpPayload(xmp.begin(), xmp.end());
    xmpPayload.push_back(0);
    xmpPayload.insert(xmpPayload.end(), {'<', 'x', '/', '>'});
    for (bool big : {false, true}) {
        SCOPED_TRACE(big ? "MM" : "II");
        ExifLayout l;
        l.big = big;
        expectOrientation(withApp1({exifPayload({orientation(6)}, l)}), 6);
        std::vector<Entry> first = {orientation(3), {0x0128, kShort, 1, 2}};
        expectOrientation(withApp1({exifPayload(first, l)}), 3);
        std::vector<Entry> last = {{0x010F, kAscii, 6, 0}, {0x011A, 5, 1, 0}, orientation(8)};
        expectOrientation(withApp1({exifPayload(last, l)}), 8);
        ExifLayout far = l;
        far.ifdOffset = 40;
        expectOrientation(withApp1({exifPayload(ifd0(5), far)}), 5);
        expectOrientation(withApp1({xmpPayload, exifPayload(ifd0(7), l)}), 7);
        // A next-IFD link back to IFD0 changes nothing.
        ExifLayout loop = l;
        loop.nextIfdToItself = true;
        expectOrientation(withApp1({exifPayload(ifd0(2), loop)}), 2);
    }
}

// Only the first Exif APP1 counts, even when it cannot be read.
TEST(ExifOrientation, OnlyTheFirstExifSegmentCounts)
{
    expectOrientation(withApp1({exifPayload(ifd0(3)), exifPayload(ifd0(6))}), 3);
    ExifLayout big;
    big.big = true;
    expectOrientation(withApp1({exifPayload(ifd0(8), big), exifPayload(ifd0(1))}), 8);
    expectOrientation(withApp1({exifPayload(ifd0(9)), exifPayload(ifd0(6))}), 0);
    expectOrientation(withApp1({exifPayload(ifd0(6)), exifPayload(ifd0(9))}), 6);
    // The second image of a stream reads its own: none.
    const vt::DecodeRun first = decode(withApp1({exifPayload(ifd0(6))}));
    ASSERT_EQ(first.init, VELLOX_OK);
    EXPECT_EQ(first.desc.orientation, 6);
    expectOrientation(plainJpeg(), 0);
}

// Segments the orientation cannot be read from: 0, and the picture as
// without them.
TEST(ExifOrientation, UnreadableSegmentsGiveZero)
{
    for (bool big : {false, true}) {
        SCOPED_TRACE(big ? "MM" : "II");
        ExifLayout l;
        l.big = big;
        const Bytes whole = exifPayload(ifd0(6), l);
        // The orientation entry is the third, at bytes 8 + 2 + 24 to 48 of
        // the TIFF data.
        const struct {
            const char *name;
            Bytes payload;
        } cases[] = {
            {"no orientation entry", exifPayload({{0x010F, kAscii, 6, 0}, {0x0128, kShort, 1, 2}}, l)},
            {"value 0", exifPayload(ifd0(0), l)},
            {"value 9", exifPayload(ifd0(9), l)},
            {"value 0x0106", exifPayload(ifd0(0x0106), l)},
            {"value 0xFFFF", exifPayload(ifd0(0xFFFF), l)},
            // The value fields read as the SHORT 6 where the type is ignored.
            {"type LONG", exifPayload({{0x010F, kAscii, 6, 0}, {0x0112, kLong, 1, big ? 6u << 16 : 6u}}, l)},
            {"type BYTE", exifPayload({{0x0112, 1, 1, big ? 6u << 16 : 6u}}, l)},
            {"count 2", exifPayload({{0x0128, kShort, 1, 2}, {0x0112, kShort, 2, 6}}, l)},
            {"count 0", exifPayload({{0x0112, kShort, 0, 6}}, l)},
            {"segment ends inside the orientation entry",
             Bytes(whole.begin(), whole.begin() + 6 + 8 + 2 + 24 + 10)},
            {"segment ends before the orientation entry", Bytes(whole.begin(), whole.begin() + 6 + 8 + 2 + 24)},
            {"segment ends inside the entry count", Bytes(whole.begin(), whole.begin() + 6 + 9)},
            {"segment ends inside the TIFF header", Bytes(whole.begin(), whole.begin() + 6 + 5)},
            {"Exif and no TIFF data", Bytes(whole.begin(), whole.begin() + 6)},
            {"Exif without its two zero bytes", Bytes(whole.begin(), whole.begin() + 4)},
            {"IFD offset past the segment", [&] { ExifLayout x = l; x.ifdOffset = 4000; return exifPayload(ifd0(6), x); }()},
            {"IFD offset just past the segment",
             [&] { ExifLayout x = l; x.ifdOffset = static_cast<uint32_t>(whole.size() - 6); return exifPayload(ifd0(6), x); }()},
            {"IFD offset back into the header", [&] { ExifLayout x = l; x.ifdOffset = 4; return exifPayload(ifd0(6), x); }()},
            {"IFD offset 0", [&] { ExifLayout x = l; x.ifdOffset = 0; return exifPayload(ifd0(6), x); }()},
            {"IFD offset 0xFFFFFFFF", [&] { ExifLayout x = l; x.ifdOffset = 0xFFFFFFFFu; return exifPayload(ifd0(6), x); }()},
            {"entry count past the segment, no orientation inside",
             [&] { ExifLayout x = l; x.entryCountDelta = 200; return exifPayload({{0x0128, kShort, 1, 2}}, x); }()},
            {"byte order II/MM mixed up", [&] { ExifLayout x = l; x.byteOrder = big ? "II" : "MM"; return exifPayload(ifd0(6), x); }()},
            {"byte order XX", [&] { ExifLayout x = l; x.byteOrder = "XX"; return exifPayload(ifd0(6), x); }()},
            {"next IFD link looping, no orientation",
             [&] { ExifLayout x = l; x.nextIfdToItself = true; return exifPayload({{0x0128, kShort, 1, 2}}, x); }()},
            {"Exif with one zero byte", vt::cat({Bytes(whole.begin(), whole.begin() + 5), Bytes(whole.begin() + 6, whole.end())})},
            {"exif in lower case", [&] { Bytes p = whole; p[0] = 'e'; return p; }()},
        };
        for (const auto &c : cases) {
            SCOPED_TRACE(c.name);
            expectOrientation(withApp1({c.payload}), 0);
        }
    }
}

// An entry table that runs past the segment cannot be read, even where the
// orientation entry itself lies inside the segment.
TEST(ExifOrientation, EntryTableRunningPastTheSegmentGivesZero)
{
    for (bool big : {false, true}) {
        SCOPED_TRACE(big ? "MM" : "II");
        ExifLayout l;
        l.big = big;
        ExifLayout past = l;
        past.entryCountDelta = 200;
        expectOrientation(withApp1({exifPayload({orientation(6)}, past)}), 0);
        ExifLayout all = l;
        all.entryCountDelta = 0xFFFF - 5;
        expectOrientation(withApp1({exifPayload(ifd0(6), all)}), 0);
    }
}

// The orientation of a progressive file: in its preview's descriptor, and
// not among what a refusal at another scale fills.
TEST(ExifOrientation, ProgressivePreview)
{
    vt::JpegBuilder b;
    b.soi().app(1, exifPayload(ifd0(6))).dqt(0).dqt(1).sof(vt::kSOF2, 16, 16, vt::ycc(2, 2));
    Bytes sos = vt::sos_payload(vt::scan_ycc());
    sos[sos.size() - 2] = 0;  // Se: a DC scan
    vt::BitPacker bits;
    for (int block = 0; block < 6; block++)
        bits.code("00");
    const Bytes jpeg = b.segment(vt::kSOS, sos).bytes(bits.bytes()).eoi().data();
    const vt::DecodeRun preview = decode(jpeg, VELLOX_SCALE_1_8 | VELLOX_OUT_RGB888);
    ASSERT_EQ(preview.init, VELLOX_OK);
    EXPECT_EQ(preview.desc.orientation, 6);
    EXPECT_EQ(preview.desc.progressive, 1);
    EXPECT_EQ(preview.status, VELLOX_DONE);
    const vt::DecodeRun refused = decode(jpeg, VELLOX_SCALE_1_1);
    EXPECT_EQ(refused.init, VELLOX_PROGRESSIVE);
    EXPECT_EQ(refused.desc.orientation, 0);
    EXPECT_EQ(refused.desc.width, 16);
}

}  // namespace
