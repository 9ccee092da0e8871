// A tiny writer of JPEG marker segments, so that crafted streams read as
// what they are:
//
//     JpegBuilder().soi().dqt(0).dqt(1).sof0(16, 16, ycc(2, 2))
//                  .dht_standard().sos(scan_ycc()).flat_mcus(1, 4, 2).eoi().data()
//
// The well-formed helpers compute every length; the raw escape hatches
// (segment_with_length, bytes, the *_payload functions) let a test write a
// wrong length, count or selector exactly where the case needs it.
// Multi-byte fields are big-endian, as in the JPEG stream.
#ifndef VELLOX_TEST_KIT_SEGMENT_BUILDER_H
#define VELLOX_TEST_KIT_SEGMENT_BUILDER_H

#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "bit_packer.h"
#include "jpeg_facts.h"

namespace vellox_test {

// Marker codes (the byte after 0xFF).
enum : uint8_t {
    kTEM = 0x01,
    kSOF0 = 0xC0, kSOF1 = 0xC1, kSOF2 = 0xC2, kSOF3 = 0xC3, kDHT = 0xC4,
    kSOF5 = 0xC5, kSOF6 = 0xC6, kSOF7 = 0xC7, kJPG = 0xC8, kSOF9 = 0xC9,
    kSOF10 = 0xCA, kSOF11 = 0xCB, kDAC = 0xCC, kSOF13 = 0xCD, kSOF14 = 0xCE,
    kSOF15 = 0xCF, kRST0 = 0xD0, kRST7 = 0xD7, kSOI = 0xD8, kEOI = 0xD9,
    kSOS = 0xDA, kDQT = 0xDB, kDNL = 0xDC, kDRI = 0xDD, kAPP0 = 0xE0,
    kJPG0 = 0xF0, kCOM = 0xFE
};

// One component of a frame header: identifier, sampling factors and
// quantisation table selector.
struct FrameComp {
    uint8_t id;
    uint8_t h;
    uint8_t v;
    uint8_t tq;
};

// One component of a scan header: identifier and the DC and AC table
// selectors (the high and low nibble of the table byte).
struct ScanComp {
    uint8_t id;
    uint8_t dc;
    uint8_t ac;
};

// The usual components: a greyscale frame, or YCbCr with identifiers 1, 2, 3,
// luma sampled h x v and chroma 1 x 1, luma on quantisation table 0 and
// chroma on table 1.
inline std::vector<FrameComp> grey() { return {{1, 1, 1, 0}}; }
inline std::vector<FrameComp> ycc(uint8_t h = 1, uint8_t v = 1)
{
    return {{1, h, v, 0}, {2, 1, 1, 1}, {3, 1, 1, 1}};
}

// The matching scans: luma on tables 0, chroma on tables 1.
inline std::vector<ScanComp> scan_grey() { return {{1, 0, 0}}; }
inline std::vector<ScanComp> scan_ycc() { return {{1, 0, 0}, {2, 1, 1}, {3, 1, 1}}; }

// A Huffman table as a DHT segment lists it.
struct HuffTable {
    uint8_t tc_th;  // class (0 DC, 1 AC) in the high nibble, identifier in the low
    Counts counts;
    Bytes values;
};

// The four example tables of the JPEG standard (ITU-T T.81, Annex K.3):
// DC luminance, DC chrominance, AC luminance, AC chrominance.
inline const std::array<HuffTable, 4> &standard_tables()
{
    static const std::array<HuffTable, 4> tables = {{
        {0x00,
         {0, 1, 5, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0},
         {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}},
        {0x01,
         {0, 3, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0},
         {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}},
        {0x10,
         {0, 2, 1, 3, 3, 2, 4, 3, 5, 5, 4, 4, 0, 0, 1, 0x7D},
         {0x01, 0x02, 0x03, 0x00, 0x04, 0x11, 0x05, 0x12, 0x21, 0x31, 0x41, 0x06, 0x13, 0x51,
          0x61, 0x07, 0x22, 0x71, 0x14, 0x32, 0x81, 0x91, 0xA1, 0x08, 0x23, 0x42, 0xB1, 0xC1,
          0x15, 0x52, 0xD1, 0xF0, 0x24, 0x33, 0x62, 0x72, 0x82, 0x09, 0x0A, 0x16, 0x17, 0x18,
          0x19, 0x1A, 0x25, 0x26, 0x27, 0x28, 0x29, 0x2A, 0x34, 0x35, 0x36, 0x37, 0x38, 0x39,
          0x3A, 0x43, 0x44, 0x45, 0x46, 0x47, 0x48, 0x49, 0x4A, 0x53, 0x54, 0x55, 0x56, 0x57,
          0x58, 0x59, 0x5A, 0x63, 0x64, 0x65, 0x66, 0x67, 0x68, 0x69, 0x6A, 0x73, 0x74, 0x75,
          0x76, 0x77, 0x78, 0x79, 0x7A, 0x83, 0x84, 0x85, 0x86, 0x87, 0x88, 0x89, 0x8A, 0x92,
          0x93, 0x94, 0x95, 0x96, 0x97, 0x98, 0x99, 0x9A, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6, 0xA7,
          0xA8, 0xA9, 0xAA, 0xB2, 0xB3, 0xB4, 0xB5, 0xB6, 0xB7, 0xB8, 0xB9, 0xBA, 0xC2, 0xC3,
          0xC4, 0xC5, 0xC6, 0xC7, 0xC8, 0xC9, 0xCA, 0xD2, 0xD3, 0xD4, 0xD5, 0xD6, 0xD7, 0xD8,
          0xD9, 0xDA, 0xE1, 0xE2, 0xE3, 0xE4, 0xE5, 0xE6, 0xE7, 0xE8, 0xE9, 0xEA, 0xF1, 0xF2,
          0xF3, 0xF4, 0xF5, 0xF6, 0xF7, 0xF8, 0xF9, 0xFA}},
        {0x11,
         {0, 2, 1, 2, 4, 4, 3, 4, 7, 5, 4, 4, 0, 1, 2, 0x77},
         {0x00, 0x01, 0x02, 0x03, 0x11, 0x04, 0x05, 0x21, 0x31, 0x06, 0x12, 0x41, 0x51, 0x07,
          0x61, 0x71, 0x13, 0x22, 0x32, 0x81, 0x08, 0x14, 0x42, 0x91, 0xA1, 0xB1, 0xC1, 0x09,
          0x23, 0x33, 0x52, 0xF0, 0x15, 0x62, 0x72, 0xD1, 0x0A, 0x16, 0x24, 0x34, 0xE1, 0x25,
          0xF1, 0x17, 0x18, 0x19, 0x1A, 0x26, 0x27, 0x28, 0x29, 0x2A, 0x35, 0x36, 0x37, 0x38,
          0x39, 0x3A, 0x43, 0x44, 0x45, 0x46, 0x47, 0x48, 0x49, 0x4A, 0x53, 0x54, 0x55, 0x56,
          0x57, 0x58, 0x59, 0x5A, 0x63, 0x64, 0x65, 0x66, 0x67, 0x68, 0x69, 0x6A, 0x73, 0x74,
          0x75, 0x76, 0x77, 0x78, 0x79, 0x7A, 0x82, 0x83, 0x84, 0x85, 0x86, 0x87, 0x88, 0x89,
          0x8A, 0x92, 0x93, 0x94, 0x95, 0x96, 0x97, 0x98, 0x99, 0x9A, 0xA2, 0xA3, 0xA4, 0xA5,
          0xA6, 0xA7, 0xA8, 0xA9, 0xAA, 0xB2, 0xB3, 0xB4, 0xB5, 0xB6, 0xB7, 0xB8, 0xB9, 0xBA,
          0xC2, 0xC3, 0xC4, 0xC5, 0xC6, 0xC7, 0xC8, 0xC9, 0xCA, 0xD2, 0xD3, 0xD4, 0xD5, 0xD6,
          0xD7, 0xD8, 0xD9, 0xDA, 0xE2, 0xE3, 0xE4, 0xE5, 0xE6, 0xE7, 0xE8, 0xE9, 0xEA, 0xF2,
          0xF3, 0xF4, 0xF5, 0xF6, 0xF7, 0xF8, 0xF9, 0xFA}},
    }};
    return tables;
}

// ---------------------------------------------------------------------------
// Segment payloads (everything after the length field), for tests that
// write their own length or patch a field.

inline void put16(Bytes &b, uint16_t v)
{
    b.push_back(static_cast<uint8_t>(v >> 8));
    b.push_back(static_cast<uint8_t>(v & 0xFF));
}

// A segment as its reader sees it, after the marker: the length field, then
// the payload. The length is the payload's size plus 2 unless given.
inline Bytes segment_body(uint16_t length, const Bytes &payload)
{
    Bytes b;
    put16(b, length);
    b.insert(b.end(), payload.begin(), payload.end());
    return b;
}
inline Bytes segment_body(const Bytes &payload) { return segment_body(static_cast<uint16_t>(payload.size() + 2), payload); }

// One Huffman table: its class/identifier byte, 16 counts, the values.
inline Bytes dht_payload(uint8_t tc_th, const Counts &counts, const Bytes &values)
{
    Bytes p{tc_th};
    p.insert(p.end(), counts.begin(), counts.end());
    p.insert(p.end(), values.begin(), values.end());
    return p;
}

inline Bytes dht_payload(const HuffTable &t) { return dht_payload(t.tc_th, t.counts, t.values); }

// One quantisation table of 64 equal entries: 8-bit entries when the
// precision nibble is 0, 16-bit ones otherwise.
inline Bytes dqt_payload(uint8_t id, uint16_t value = 1, uint8_t precision = 0)
{
    Bytes p{static_cast<uint8_t>((precision << 4) | id)};
    for (int k = 0; k < 64; k++) {
        if (precision)
            put16(p, value);
        else
            p.push_back(static_cast<uint8_t>(value));
    }
    return p;
}

// One quantisation table with its 64 entries given in zigzag order.
inline Bytes dqt_payload(uint8_t pq_tq, const std::vector<uint16_t> &entries)
{
    Bytes p{pq_tq};
    for (uint16_t e : entries) {
        if (pq_tq >> 4)
            put16(p, e);
        else
            p.push_back(static_cast<uint8_t>(e));
    }
    return p;
}

// A frame header; the component count written is comps.size().
inline Bytes sof_payload(uint16_t width, uint16_t height, const std::vector<FrameComp> &comps,
                         uint8_t precision = 8)
{
    Bytes p{precision};
    put16(p, height);  // lines come before samples per line
    put16(p, width);
    p.push_back(static_cast<uint8_t>(comps.size()));
    for (const FrameComp &c : comps) {
        p.push_back(c.id);
        p.push_back(static_cast<uint8_t>((c.h << 4) | c.v));
        p.push_back(c.tq);
    }
    return p;
}

// A scan header with the baseline spectral selection 0..63 and no successive
// approximation; the component count written is comps.size().
inline Bytes sos_payload(const std::vector<ScanComp> &comps)
{
    Bytes p{static_cast<uint8_t>(comps.size())};
    for (const ScanComp &c : comps) {
        p.push_back(c.id);
        p.push_back(static_cast<uint8_t>((c.dc << 4) | c.ac));
    }
    p.push_back(0);
    p.push_back(63);
    p.push_back(0);
    return p;
}

// ---------------------------------------------------------------------------
// The builder.

class JpegBuilder {
public:
    // Raw bytes, exactly as given.
    JpegBuilder &bytes(std::initializer_list<uint8_t> b)
    {
        out_.insert(out_.end(), b.begin(), b.end());
        return *this;
    }
    JpegBuilder &bytes(const Bytes &b)
    {
        out_.insert(out_.end(), b.begin(), b.end());
        return *this;
    }
    JpegBuilder &u16(uint16_t v)
    {
        put16(out_, v);
        return *this;
    }

    // FF and the code, nothing else.
    JpegBuilder &marker(uint8_t code) { return bytes({0xFF, code}); }

    // A segment whose length field counts itself and the payload.
    JpegBuilder &segment(uint8_t code, const Bytes &payload)
    {
        return segment_with_length(code, static_cast<uint16_t>(payload.size() + 2), payload);
    }

    // A segment with the length field given explicitly, whatever the payload.
    JpegBuilder &segment_with_length(uint8_t code, uint16_t length, const Bytes &payload)
    {
        marker(code);
        u16(length);
        return bytes(payload);
    }

    JpegBuilder &soi() { return marker(kSOI); }
    JpegBuilder &eoi() { return marker(kEOI); }

    JpegBuilder &app(uint8_t n, const Bytes &payload) { return segment(kAPP0 + n, payload); }
    JpegBuilder &com(const std::string &text) { return segment(kCOM, Bytes(text.begin(), text.end())); }

    // One quantisation table per segment, 64 equal entries.
    JpegBuilder &dqt(uint8_t id, uint16_t value = 1, uint8_t precision = 0)
    {
        return segment(kDQT, dqt_payload(id, value, precision));
    }

    // One Huffman table per segment.
    JpegBuilder &dht(uint8_t tc_th, const Counts &counts, const Bytes &values)
    {
        return segment(kDHT, dht_payload(tc_th, counts, values));
    }
    JpegBuilder &dht(const HuffTable &t) { return segment(kDHT, dht_payload(t)); }

    // The four standard tables, one segment each: DC 0, DC 1, AC 0, AC 1.
    JpegBuilder &dht_standard()
    {
        const auto &t = standard_tables();
        return dht(t[0]).dht(t[1]).dht(t[2]).dht(t[3]);
    }

    JpegBuilder &dri(uint16_t interval)
    {
        Bytes p;
        put16(p, interval);
        return segment(kDRI, p);
    }

    // A frame header with any frame marker.
    JpegBuilder &sof(uint8_t code, uint16_t width, uint16_t height,
                     const std::vector<FrameComp> &comps, uint8_t precision = 8)
    {
        return segment(code, sof_payload(width, height, comps, precision));
    }
    JpegBuilder &sof0(uint16_t width, uint16_t height, const std::vector<FrameComp> &comps)
    {
        return sof(kSOF0, width, height, comps);
    }

    JpegBuilder &sos(const std::vector<ScanComp> &comps) { return segment(kSOS, sos_payload(comps)); }

    // Entropy-coded data for `count` MCUs in which every block is flat (DC
    // difference 0, no AC coefficient), coded with the standard tables: each
    // luma block is DC code 00 and AC end-of-block 1010, each chroma block
    // DC code 00 and AC end-of-block 00. Every sample decodes to 128.
    JpegBuilder &flat_mcus(uint32_t count, int luma_blocks, int chroma_blocks)
    {
        BitPacker bits;
        for (uint32_t m = 0; m < count; m++) {
            for (int b = 0; b < luma_blocks; b++)
                bits.put(0x0A, 6);  // 00 1010
            for (int b = 0; b < chroma_blocks; b++)
                bits.put(0x0, 4);   // 00 00
        }
        return bytes(bits.bytes());
    }

    const Bytes &data() const { return out_; }

private:
    Bytes out_;
};

}  // namespace vellox_test

#endif  // VELLOX_TEST_KIT_SEGMENT_BUILDER_H
