// Entropy-coded bytes built bit by bit, most significant bit first, the one
// bit packer of the tests. bytes() pads the last byte with 1-bits and stuffs
// a 0x00 after every 0xFF, as an encoder does; raw markers are appended by
// the caller between such runs.
//
//     BitPacker bits;
//     bits.code("110").put(5, 3);
//     in.stream(bits.bytes());
#ifndef VELLOX_TEST_KIT_BIT_PACKER_H
#define VELLOX_TEST_KIT_BIT_PACKER_H

#include <cstddef>
#include <cstdint>
#include <vector>

namespace vellox_test {

class BitPacker {
public:
    // Appends the low `n` bits of `value` (n from 0 to 32).
    BitPacker &put(uint32_t value, int n)
    {
        for (int i = n; i-- > 0;)
            bits_.push_back(static_cast<uint8_t>((value >> i) & 1u));
        return *this;
    }

    // Appends a code written as a string of '0' and '1'.
    BitPacker &code(const char *text)
    {
        for (; *text; text++)
            bits_.push_back(*text == '1' ? 1 : 0);
        return *this;
    }

    // Appends the bits of another run.
    BitPacker &append(const BitPacker &other)
    {
        bits_.insert(bits_.end(), other.bits_.begin(), other.bits_.end());
        return *this;
    }

    size_t size() const { return bits_.size(); }

    std::vector<uint8_t> bytes() const
    {
        std::vector<uint8_t> out;
        for (size_t at = 0; at < bits_.size(); at += 8) {
            unsigned b = 0;
            for (size_t i = at; i < at + 8; i++)
                b = (b << 1) | (i < bits_.size() ? bits_[i] : 1u);
            out.push_back(static_cast<uint8_t>(b));
            if (b == 0xFF)
                out.push_back(0x00);
        }
        return out;
    }

private:
    std::vector<uint8_t> bits_;
};

}  // namespace vellox_test

#endif  // VELLOX_TEST_KIT_BIT_PACKER_H
