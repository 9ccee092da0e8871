// A scripted byte supplier for tests of the decoder's input side.
//
// A TestInput is a queue of deliveries, one per callback call: a run of
// bytes, or nothing. Each delivery can also carry the status the callback
// returns, a count to report in place of the true one (to play a callback
// that claims more than it wrote), or leave the count untouched. Once the
// script is used up every further call delivers nothing (the end of the
// input) and returns 0. The supplier counts its calls and the bytes it has
// handed over, and remembers the arguments of the latest call.
//
// It uses the public callback type alone, so it serves tests that include
// the library source as well as tests that link the library. EntropyBits,
// below, builds entropy-coded bytes bit by bit for such a supplier.
//
//     vellox_test::TestInput in;
//     in.bytes({0xFF, 0xD8}).nothing().bytes({0x12}, 7);
//     vellox_decode_init(&desc, vellox_test::TestInput::callback, &in, 0);
#ifndef VELLOX_TEST_UNIT_TEST_INPUT_H
#define VELLOX_TEST_UNIT_TEST_INPUT_H

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <utility>
#include <vector>

#include "vellox.h"

namespace vellox_test {

class TestInput {
public:
    struct Delivery {
        std::vector<uint8_t> data;  // written to the destination; bytes beyond the
                                    // requested count are dropped (use stream())
        uint8_t status = 0;         // the callback's result
        int reported = -1;          // count stored in place of the true one; -1: the true one
        bool storeCount = true;     // false: leave the delivered count as the decoder set it
    };

    // Appends one delivery of `data`; the callback returns `status`.
    TestInput &bytes(std::vector<uint8_t> data, uint8_t status = 0)
    {
        Delivery d;
        d.data = std::move(data);
        d.status = status;
        script_.push_back(std::move(d));
        return *this;
    }

    // Appends one call that delivers nothing.
    TestInput &nothing(uint8_t status = 0) { return bytes({}, status); }

    // Appends one delivery of `data` whose count is reported as `reported`.
    TestInput &overReport(std::vector<uint8_t> data, uint8_t reported)
    {
        bytes(std::move(data));
        script_.back().reported = reported;
        return *this;
    }

    // Appends `data` as deliveries of at most `chunk` bytes (1 to 252).
    TestInput &stream(const std::vector<uint8_t> &data, size_t chunk = 252)
    {
        for (size_t at = 0; at < data.size(); at += chunk) {
            size_t n = std::min(chunk, data.size() - at);
            bytes(std::vector<uint8_t>(data.begin() + static_cast<std::ptrdiff_t>(at),
                                       data.begin() + static_cast<std::ptrdiff_t>(at + n)));
        }
        return *this;
    }

    // Appends an arbitrary delivery.
    TestInput &add(Delivery d)
    {
        script_.push_back(std::move(d));
        return *this;
    }

    // The delivery that call `i` (counted from 0) will make; the script must
    // already reach that far.
    Delivery &delivery(size_t i) { return script_.at(i); }
    size_t scripted() const { return script_.size(); }

    size_t calls() const { return calls_; }       // callback calls so far
    size_t served() const { return served_; }     // bytes written to the decoder so far
    uint8_t *lastDestination() const { return lastDst_; }
    uint8_t lastRequested() const { return lastRequested_; }
    uint8_t lastPresetCount() const { return lastPreset_; }  // *delivered on entry
    void *lastData() const { return lastData_; }

    // The vellox_need_bytes_fn; `data` is the TestInput.
    static uint8_t callback(uint8_t *dst, uint8_t requested, uint8_t *delivered, void *data)
    {
        return static_cast<TestInput *>(data)->serve(dst, requested, delivered, data);
    }

private:
    uint8_t serve(uint8_t *dst, uint8_t requested, uint8_t *delivered, void *data)
    {
        lastDst_ = dst;
        lastRequested_ = requested;
        lastPreset_ = *delivered;
        lastData_ = data;
        size_t call = calls_++;
        if (call >= script_.size())
            return 0;  // past the script: the end of the input
        const Delivery &d = script_[call];
        size_t n = std::min(d.data.size(), size_t{requested});
        if (n)
            std::memcpy(dst, d.data.data(), n);
        served_ += n;
        if (d.storeCount)
            *delivered = d.reported >= 0 ? static_cast<uint8_t>(d.reported) : static_cast<uint8_t>(n);
        return d.status;
    }

    std::vector<Delivery> script_;
    size_t calls_ = 0;
    size_t served_ = 0;
    uint8_t *lastDst_ = nullptr;
    uint8_t lastRequested_ = 0;
    uint8_t lastPreset_ = 0;
    void *lastData_ = nullptr;
};

// Entropy-coded bytes built bit by bit, most significant bit first. bytes()
// pads the last byte with 1-bits and stuffs a 0x00 after every 0xFF, as an
// encoder does; raw markers are appended by the caller between such runs.
class EntropyBits {
public:
    // Appends the low `n` bits of `value` (n from 0 to 32).
    EntropyBits &put(uint32_t value, unsigned n)
    {
        for (unsigned i = n; i-- > 0;)
            bits_.push_back(static_cast<uint8_t>((value >> i) & 1u));
        return *this;
    }

    // Appends a code written as a string of '0' and '1'.
    EntropyBits &code(const char *text)
    {
        for (; *text; text++)
            bits_.push_back(*text == '1' ? 1 : 0);
        return *this;
    }

    // Appends the bits of another run.
    EntropyBits &append(const EntropyBits &other)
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

#endif  // VELLOX_TEST_UNIT_TEST_INPUT_H
