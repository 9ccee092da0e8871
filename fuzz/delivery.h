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
//           7 the options of vellox_decode_init (optionsOf below):
//               options = (flags & 1) | (flags >> 4) << 1
//           which runs over 0 to 31: the 20 valid values 0 to 0x13 (every
//           scale with every output format) and 12 invalid ones. The
//           differential driver, whose reference knows only full size and
//           one pixel per block, takes bit 0 alone.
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
//           drivers skip every other MCU (the second, the fourth, ...) with
//           vellox_skip_mcu instead of decoding it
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
    bool skipOdd = false;           // skip MCUs 1, 3, 5, ... (counted from 0)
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
    d.skipOdd = (header[7] & 0x80) != 0;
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

}  // namespace vellox_fuzz

#endif  // VELLOX_FUZZ_DELIVERY_H
