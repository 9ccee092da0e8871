/*
 * Works out reference values for the tests by direct computation, with no call into the decoder.
 * The zigzag order and the canonical codes are generated by rule, and the status list is a fixed
 * table. For whole files, header_segments walks the markers; entropy_data_offset builds on its
 * last segment, and restart_markers searches from the offset that gives.
 */
#include "jpeg_facts.h"

#include <algorithm>

namespace vellox_test {

std::array<uint8_t, 64> zigzag()
{
    std::array<uint8_t, 64> z{};
    size_t k = 0;
    // d is row plus column, so lo and hi keep both within 0 to 7: for d = 9 the rows run from 2 to
    // 7. Even diagonals start at the bottom row, odd ones at the top, which gives 0, 1, 8, 16, 9,
    // 2 as the first entries.
    for (int d = 0; d <= 14; d++) {
        const int lo = std::max(0, d - 7), hi = std::min(d, 7);
        for (int i = 0; i <= hi - lo; i++) {
            const int row = (d % 2 == 0) ? hi - i : lo + i;
            z[k++] = static_cast<uint8_t>(8 * row + (d - row));
        }
    }
    return z;
}

CanonicalCode canonical(const Counts &counts)
{
    CanonicalCode c;
    uint32_t next = 0;
    for (int length = 1; length <= 16; length++) {
        for (int i = 0; i < counts[static_cast<size_t>(length - 1)]; i++) {
            c.codes.push_back(next++);
            c.sizes.push_back(length);
        }
        // The shift happens even for a length without codes, so that the next code keeps its
        // prefix. With counts 0, 2, 1 the codes are 00 and 01, then next goes from 2 to 4 and the
        // third code is 100.
        next <<= 1;
    }
    return c;
}

const std::vector<StatusInfo> &failure_statuses()
{
// Spells each status once, giving both its value and its printable name.
#define VELLOX_STATUS(name, stage) {name, #name, StatusStage::stage}
    static const std::vector<StatusInfo> statuses = {
        VELLOX_STATUS(VELLOX_DHT_TOO_MANY_CODES, Headers),
        VELLOX_STATUS(VELLOX_DHT_BAD_SELECTOR, Headers),
        VELLOX_STATUS(VELLOX_DHT_BAD_LENGTH, Headers),
        VELLOX_STATUS(VELLOX_DQT_BAD_LENGTH, Headers),
        VELLOX_STATUS(VELLOX_DQT_BAD_SELECTOR, Headers),
        VELLOX_STATUS(VELLOX_SOF_BAD_PRECISION, Headers),
        VELLOX_STATUS(VELLOX_SOF_BAD_HEIGHT, Headers),
        VELLOX_STATUS(VELLOX_SOF_BAD_WIDTH, Headers),
        VELLOX_STATUS(VELLOX_SOF_TOO_MANY_COMPONENTS, Headers),
        VELLOX_STATUS(VELLOX_SOF_BAD_LENGTH, Headers),
        VELLOX_STATUS(VELLOX_SEGMENT_BAD_LENGTH, Headers),
        VELLOX_STATUS(VELLOX_DRI_BAD_LENGTH, Headers),
        VELLOX_STATUS(VELLOX_SOS_BAD_LENGTH, Headers),
        VELLOX_STATUS(VELLOX_SOS_BAD_COMPONENT, Headers),
        VELLOX_STATUS(VELLOX_ARITHMETIC_CODING, Headers),
        VELLOX_STATUS(VELLOX_UNEXPECTED_MARKER, Headers),
        VELLOX_STATUS(VELLOX_NO_SOI, Headers),
        VELLOX_STATUS(VELLOX_UNSUPPORTED_FRAME, Headers),
        VELLOX_STATUS(VELLOX_DQT_TABLE_OVERRUN, Headers),
        VELLOX_STATUS(VELLOX_MISSING_QUANT_TABLE, Headers),
        VELLOX_STATUS(VELLOX_MISSING_HUFF_TABLE, Headers),
        VELLOX_STATUS(VELLOX_BAD_COMPONENT_COUNT, Headers),
        VELLOX_STATUS(VELLOX_BAD_SAMPLING, Headers),
        VELLOX_STATUS(VELLOX_BAD_BLOCK, Mcus),
        VELLOX_STATUS(VELLOX_BAD_RESTART, Mcus),
        VELLOX_STATUS(VELLOX_PARTIAL_SCAN, Headers),
        VELLOX_STATUS(VELLOX_SOF_BAD_QUANT_SELECTOR, Headers),
        VELLOX_STATUS(VELLOX_PROGRESSIVE, Headers),
        VELLOX_STATUS(VELLOX_CALLBACK_FAILED, Either),
        VELLOX_STATUS(VELLOX_NOT_INITIALIZED, Either),
        VELLOX_STATUS(VELLOX_BAD_OPTIONS, Headers),
        VELLOX_STATUS(VELLOX_INPUT_ENDED, Headers),
        VELLOX_STATUS(VELLOX_WORK_AREA_TOO_SMALL, Headers),
        VELLOX_STATUS(VELLOX_BAD_SCAN, Headers),
        VELLOX_STATUS(VELLOX_BAD_EOB_RUN, Mcus),
    };
#undef VELLOX_STATUS
    return statuses;
}

std::vector<Segment> header_segments(const std::vector<uint8_t> &jpeg)
{
    std::vector<Segment> out;
    if (jpeg.size() < 2 || jpeg[0] != 0xFF || jpeg[1] != 0xD8)
        return out;
    out.push_back(Segment{0xD8, 0, {}});
    size_t p = 2;
    while (p + 2 <= jpeg.size() && jpeg[p] == 0xFF) {
        size_t q = p;
        // Leaves q on the last 0xFF of a run, so the code byte is at q + 1 and the recorded offset
        // skips the fill.
        while (q + 1 < jpeg.size() && jpeg[q + 1] == 0xFF)
            q++;  // fill bytes
        if (q + 1 >= jpeg.size())
            break;
        const uint8_t code = jpeg[q + 1];
        if (code == 0x01 || (code >= 0xD0 && code <= 0xD9)) {  // no length field
            out.push_back(Segment{code, q, {}});
            if (code == 0xD9)
                break;
            p = q + 2;
            continue;
        }
        if (q + 4 > jpeg.size())
            break;
        const size_t length = static_cast<size_t>(jpeg[q + 2]) << 8 | jpeg[q + 3];
        // The length counts its own two bytes; anything below 2 would put the payload's end before
        // its start. A length of 67 gives 65 payload bytes, from q + 4 up to q + 69, where the
        // next marker is expected.
        if (length < 2 || q + 2 + length > jpeg.size())
            break;
        out.push_back(Segment{code, q,
                              std::vector<uint8_t>(jpeg.begin() + static_cast<std::ptrdiff_t>(q + 4),
                                                   jpeg.begin() + static_cast<std::ptrdiff_t>(q + 2 + length))});
        // Entropy-coded data follows, which has no segment structure to walk.
        if (code == 0xDA)
            break;
        p = q + 2 + length;
    }
    return out;
}

size_t entropy_data_offset(const std::vector<uint8_t> &jpeg)
{
    const std::vector<Segment> segments = header_segments(jpeg);
    if (segments.empty() || segments.back().code != 0xDA)
        return 0;
    // The 4 covers the marker and the length field. A real result is never 0, as SOI comes first.
    return segments.back().offset + 4 + segments.back().payload.size();
}

std::vector<size_t> restart_markers(const std::vector<uint8_t> &jpeg)
{
    std::vector<size_t> at;
    const size_t data = entropy_data_offset(jpeg);
    if (data == 0)
        return at;
    // A 0xFF data byte is followed by a stuffed 0x00 in entropy-coded data, so this pair cannot be
    // coded bits.
    for (size_t i = data; i + 1 < jpeg.size(); i++)
        if (jpeg[i] == 0xFF && jpeg[i + 1] >= 0xD0 && jpeg[i + 1] <= 0xD7)
            at.push_back(i);
    return at;
}

}  // namespace vellox_test
