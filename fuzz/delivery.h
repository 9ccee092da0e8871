// How the fuzz drivers' byte supplier delivers the stream: a script read from
// the first 8 bytes of a fuzz input, shared by decode_fuzzer.cpp and
// differential_fuzzer.cpp so that one input means the same deliveries to
// both.
//
// Input layout: an 8-byte control header, then the JPEG stream.
//
//   byte 0  flags: bit 1 short deliveries of a pseudo-random length from 1
//           to the chunk size; bit 2 the callback keeps failing on every call
//           from the failing one on; bit 3 a failing call delivers nothing
//           (otherwise it delivers like any other call); bit 0 and bits 4 to
//           7 the options of vellox_decode_init (startDelivery below):
//               options = (flags & 1) | (flags >> 4) << 1
//           which runs over 0 to 31: the 20 valid values 0 to 0x13 (every
//           scale with every output format) and 12 invalid ones.
//   byte 1  chunk size: the most bytes one callback call delivers (0: 252)
//   byte 2  every n-th call delivers nothing, input continuing afterwards
//           (0: never); these are the decoder's end-of-data bytes
//   byte 3  every n-th call reports a count above the 252 asked for (253 to
//           255) while input remains; it stores 252 bytes, padded with
//           0x00 past the input's end (0: never)
//   byte 4-5  big-endian number of the callback call that fails, counted
//           from 1 over the whole decode (0: none)
//   byte 6  the failing call's result (0 stands for 7)
//   byte 7  seed of the short-delivery lengths; its bit 7 also makes the
//           drivers skip MCUs with vellox_skip_mcu instead of decoding them,
//           in the pattern its bits 5 and 6 choose (planSkipping below):
//             0  every other MCU (the second, the fourth, ...)
//             1  every other row of MCUs (the second, the fourth, ...)
//             2  all but a viewport, a rectangle of MCUs drawn from the
//                seed byte: the differential driver stops after its last
//                MCU, as a caller would; decode_fuzzer skips on to the end
//             3  a pseudo-random half of the MCUs, drawn from the seed byte
//           (Inputs made before the patterns, when bit 7 alone meant the
//           first of them, keep their meaning unless bit 5 or 6 is set.)
//
// A shorter input is taken whole as the header with the missing bytes 0 and
// an empty stream.
#ifndef VELLOX_FUZZ_DELIVERY_H
#define VELLOX_FUZZ_DELIVERY_H

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace vellox_fuzz {

constexpr size_t kHeaderSize = 8;
constexpr uint32_t kFillSize = 252;  // what the decoder asks of every call

struct Delivery {
    uint8_t flags = 0;
    uint8_t chunk = 0;
    uint8_t emptyEvery = 0;
    uint8_t overEvery = 0;
    uint16_t failAt = 0;
    uint8_t failValue = 0;
    uint8_t options = 0;            // for vellox_decode_init, 0 to 31
    uint8_t seed = 0;               // byte 7
    const uint8_t *data = nullptr;  // the JPEG stream
    size_t size = 0;
    size_t pos = 0;                 // next stream byte to deliver
    uint32_t rng = 0;
    uint32_t calls = 0;             // over the whole decode
};

inline Delivery startDelivery(const uint8_t *input, size_t size)
{
    uint8_t header[kHeaderSize] = {};
    std::memcpy(header, input, size < kHeaderSize ? size : kHeaderSize);
    Delivery d;
    d.flags = header[0];
    d.chunk = header[1];
    d.emptyEvery = header[2];
    d.overEvery = header[3];
    d.failAt = static_cast<uint16_t>(header[4] << 8 | header[5]);
    d.failValue = header[6];
    d.options = static_cast<uint8_t>((header[0] & 1) | (header[0] >> 4) << 1);
    d.seed = header[7];
    d.rng = 0x9E3779B9u ^ header[7];
    d.data = size > kHeaderSize ? input + kHeaderSize : input;
    d.size = size > kHeaderSize ? size - kHeaderSize : 0;
    return d;
}

inline uint32_t nextRandom(uint32_t &s)
{
    s ^= s << 13;
    s ^= s >> 17;
    s ^= s << 5;
    return s;
}

// One callback call: stores what the script delivers at dst and the count it
// reports (above 252 when it over-reports) in *delivered, and returns the
// call's result.
inline uint8_t deliverNext(Delivery &d, uint8_t *dst, uint8_t *delivered)
{
    d.calls++;
    *delivered = 0;
    uint8_t result = 0;
    if (d.failAt && (d.calls == d.failAt || ((d.flags & 4) && d.calls > d.failAt))) {
        result = d.failValue ? d.failValue : 7;
        if (d.flags & 8)
            return result;
    }
    if (d.emptyEvery && d.calls % d.emptyEvery == 0)
        return result;

    const size_t left = d.size - d.pos;
    if (d.overEvery && d.calls % d.overEvery == 0 && left) {
        // Claims more than asked for; the 252 bytes it does store are all
        // defined, so what the decoder makes of the claim is reproducible.
        // Only while input remains: the padding must not make it endless.
        size_t n = left < kFillSize ? left : kFillSize;
        std::memcpy(dst, d.data + d.pos, n);
        std::memset(dst + n, 0, kFillSize - n);
        d.pos += n;
        *delivered = static_cast<uint8_t>(kFillSize + 1 + d.calls % 3);
        return result;
    }

    size_t most = d.chunk ? (d.chunk < kFillSize ? d.chunk : kFillSize) : kFillSize;
    if (d.flags & 2)
        most = 1 + nextRandom(d.rng) % most;
    size_t n = left < most ? left : most;
    std::memcpy(dst, d.data + d.pos, n);
    d.pos += n;
    *delivered = static_cast<uint8_t>(n);
    return result;
}

// Which MCUs the drivers skip (byte 7 above), for an image of perRow x
// perCol MCUs. Every decision is a function of the seed and the MCU's index
// alone, so the drivers may ask in any order.
enum class Skipping : uint8_t { None, EveryOther, OddRows, AllButViewport, Random };

struct SkipPlan {
    Skipping kind = Skipping::None;
    uint32_t perRow = 1;
    uint32_t col0 = 0, col1 = 0, row0 = 0, row1 = 0;  // the viewport: [col0, col1) x [row0, row1)
    uint8_t seed = 0;
};

// A 32-bit mix of the seed and a counter (the finaliser of MurmurHash3).
inline uint32_t mixSeed(uint8_t seed, uint32_t n)
{
    uint32_t h = n * 0x9E3779B1u ^ (static_cast<uint32_t>(seed) * 0x85EBCA6Bu + 0x27D4EB2Fu);
    h ^= h >> 16;
    h *= 0x85EBCA6Bu;
    h ^= h >> 13;
    h *= 0xC2B2AE35u;
    h ^= h >> 16;
    return h;
}

inline SkipPlan planSkipping(const Delivery &d, int32_t perRow, int32_t perCol)
{
    SkipPlan p;
    p.seed = d.seed;
    if (!(d.seed & 0x80) || perRow < 1 || perCol < 1)
        return p;
    p.kind = static_cast<Skipping>(1 + (d.seed >> 5 & 3));
    p.perRow = static_cast<uint32_t>(perRow);
    const uint32_t cols = static_cast<uint32_t>(perRow), rows = static_cast<uint32_t>(perCol);
    p.col0 = mixSeed(d.seed, 1) % cols;
    p.col1 = p.col0 + 1 + mixSeed(d.seed, 2) % (cols - p.col0);
    p.row0 = mixSeed(d.seed, 3) % rows;
    p.row1 = p.row0 + 1 + mixSeed(d.seed, 4) % (rows - p.row0);
    return p;
}

inline bool skipsMcu(const SkipPlan &p, uint32_t mcu)
{
    const uint32_t col = mcu % p.perRow, row = mcu / p.perRow;
    switch (p.kind) {
    case Skipping::None: return false;
    case Skipping::EveryOther: return mcu % 2 == 1;
    case Skipping::OddRows: return row % 2 == 1;
    case Skipping::AllButViewport: return col < p.col0 || col >= p.col1 || row < p.row0 || row >= p.row1;
    case Skipping::Random: return (mixSeed(p.seed, 16 + mcu) & 1) != 0;
    }
    return false;
}

// The index of the last MCU a caller of this plan needs: the viewport's
// bottom-right one, or for the other plans none short of the image's end.
inline uint32_t lastNeededMcu(const SkipPlan &p)
{
    if (p.kind != Skipping::AllButViewport)
        return UINT32_MAX;
    return (p.row1 - 1) * p.perRow + p.col1 - 1;
}

}  // namespace vellox_fuzz

#endif  // VELLOX_FUZZ_DELIVERY_H
