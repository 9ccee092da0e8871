// Helpers for the tests that compile the library source into themselves:
// include after vellox.cpp, whose inverse DCT samplesOf() runs.
#ifndef VELLOX_TEST_BLOCK_HELPERS_H
#define VELLOX_TEST_BLOCK_HELPERS_H

#include <algorithm>
#include <array>
#include <cstdint>

#include "jpeg_facts.h"
#include "internal_reads.h"

namespace block_helpers {

// One block of coefficients or samples, row-major.
using Block = std::array<int16_t, 64>;

// The zigzag order, from its definition (jpeg_facts.h).
using vellox_test::zigzag;

// The samples that a block of dequantised coefficients becomes, by the
// decoder's own inverse DCT (rows in lib::coeffBuf, every row taken as possibly
// non-zero, then columns into a block of samples, row-major).
inline std::array<uint8_t, 64> samplesOf(const Block &coefficients)
{
    std::copy(coefficients.begin(), coefficients.end(), lib::coeffBuf);
    std::array<uint8_t, 64> s{};
    idctRows(0xFF);
    idctToPlane(0xFF, s.data());
    return s;
}

}  // namespace block_helpers

#endif
