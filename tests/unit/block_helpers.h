// Helpers for the tests that compile the library source into themselves:
// include after vellox.cpp, whose inverse DCT samplesOf() runs.
#ifndef VELLOX_TEST_BLOCK_HELPERS_H
#define VELLOX_TEST_BLOCK_HELPERS_H

#include <algorithm>
#include <array>
#include <cstdint>

namespace block_helpers {

// One block of coefficients or samples, row-major.
using Block = std::array<int16_t, 64>;

// Natural position of each zigzag position, from the definition: the
// anti-diagonals in turn, upwards to the right on even ones.
inline std::array<uint8_t, 64> zigzag()
{
    std::array<uint8_t, 64> z{};
    int k = 0;
    for (int d = 0; d <= 14; d++) {
        const int lo = std::max(0, d - 7), hi = std::min(d, 7);
        for (int i = 0; i <= hi - lo; i++) {
            const int row = (d % 2 == 0) ? hi - i : lo + i;
            z[static_cast<size_t>(k++)] = static_cast<uint8_t>(8 * row + (d - row));
        }
    }
    return z;
}

// The samples that a block of dequantised coefficients becomes, by the
// decoder's own inverse DCT (rows in gCoeffBuf, every row taken as possibly
// non-zero, then columns into a block of samples, row-major).
inline std::array<uint8_t, 64> samplesOf(const Block &coefficients)
{
    std::copy(coefficients.begin(), coefficients.end(), gCoeffBuf);
    std::array<uint8_t, 64> s{};
    idctRows(0xFF);
    idctToPlane(0xFF, s.data());
    return s;
}

}  // namespace block_helpers

#endif
