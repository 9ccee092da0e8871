// Facts of the JPEG format that many tests need, each worked out from its
// definition in ITU-T T.81 rather than taken from the decoder: the zigzag
// order, the canonical Huffman code, the decoder's status codes, the
// segments of a file's headers and where its restart markers stand.
#ifndef VELLOX_TEST_KIT_JPEG_FACTS_H
#define VELLOX_TEST_KIT_JPEG_FACTS_H

#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <vector>

#include "vellox.h"

namespace vellox_test {

using Bytes = std::vector<uint8_t>;
using Counts = std::array<uint8_t, 16>;  // codes of length 1 to 16

// Byte runs one after another.
inline Bytes cat(std::initializer_list<Bytes> parts)
{
    Bytes out;
    for (const Bytes &p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

// Natural (row-major) position of each zigzag position, from the definition
// (T.81 Figure A.6): the anti-diagonals in turn, upwards to the right on
// even ones.
std::array<uint8_t, 64> zigzag();

// The canonical code of T.81 Annex C (Figures C.1 and C.2), per symbol
// position: codes of each length in turn, consecutive within a length.
struct CanonicalCode {
    std::vector<uint32_t> codes;
    std::vector<int> sizes;  // in bits
};
CanonicalCode canonical(const Counts &counts);

// Every status of vellox.h but VELLOX_OK and VELLOX_DONE, with the stage that
// reports it.
enum class StatusStage {
    Headers,  // vellox_decode_init alone
    Mcus,     // vellox_decode_mcu alone
    Either,   // both (callback failure, no image open)
};
struct StatusInfo {
    vellox_status code;
    const char *name;
    StatusStage stage;
};
const std::vector<StatusInfo> &failure_statuses();

// One marker segment of a JPEG file's headers.
struct Segment {
    uint8_t code;                  // the byte after 0xFF, e.g. 0xC0 for SOF0
    size_t offset;                 // of the 0xFF right before the code byte
    std::vector<uint8_t> payload;  // the bytes after the length field
};

// The segments from SOI up to and including the first SOS (SOI has an empty
// payload). Stops early, without error, at a malformed or truncated segment.
std::vector<Segment> header_segments(const std::vector<uint8_t> &jpeg);

// Offset of the first entropy-coded byte (after the first scan header), or 0
// when the headers hold no complete scan header.
size_t entropy_data_offset(const std::vector<uint8_t> &jpeg);

// Offsets of the 0xFF of every restart marker (RST0 to RST7) in the
// entropy-coded data.
std::vector<size_t> restart_markers(const std::vector<uint8_t> &jpeg);

}  // namespace vellox_test

#endif  // VELLOX_TEST_KIT_JPEG_FACTS_H
