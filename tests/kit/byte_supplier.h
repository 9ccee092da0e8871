// The byte suppliers of the tests: a scripted one for the decoder's input
// side, and one that serves a stream from memory.
//
// A TestInput is a queue of deliveries, one per callback call: a run of
// bytes, or nothing. Each delivery can also carry the status the callback
// returns, a count to report in place of the true one (to play a callback
// that claims more than it wrote), or leave the count untouched. Once the
// script is used up every further call delivers nothing (the end of the
// input) and returns 0. The supplier counts its calls and the bytes it has
// handed over, and remembers the arguments of the latest call.
//
// Both use the public callback type alone, so they serve tests that include
// the library source as well as tests that link the library. BitPacker
// (bit_packer.h) builds entropy-coded bytes bit by bit for them.
//
//     vellox_test::TestInput in;
//     in.bytes({0xFF, 0xD8}).nothing().bytes({0x12}, 7);
//     vellox_decode_init(&desc, vellox_test::TestInput::callback, &in, 0);
#ifndef VELLOX_TEST_KIT_BYTE_SUPPLIER_H
#define VELLOX_TEST_KIT_BYTE_SUPPLIER_H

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

// A stream served from memory in deliveries of at most `chunk` bytes (and
// never more than the decoder asks for), the way a caller reading a file or
// a flash array serves it. The stream is not copied: it must outlive the
// supplier. Failures, empty calls and over-reported counts can be set up
// per call number (counted from 1).
//
//     MemoryInput in(jpeg, 1);
//     vellox_decode_init(&desc, MemoryInput::callback, &in, 0);
class MemoryInput {
public:
    MemoryInput(const uint8_t *data, size_t size, size_t chunk = 252) : data_(data), size_(size), chunk_(chunk) {}
    explicit MemoryInput(const std::vector<uint8_t> &data, size_t chunk = 252)
        : MemoryInput(data.data(), data.size(), chunk)
    {
    }

    // Call `call` returns `status`; with `onward`, every call after it too.
    MemoryInput &failAt(size_t call, uint8_t status, bool onward = false)
    {
        failAt_ = call;
        failStatus_ = status;
        failOnward_ = onward;
        return *this;
    }

    // Call `call` delivers nothing and leaves the count as the decoder set it.
    MemoryInput &emptyAt(size_t call)
    {
        emptyAt_ = call;
        return *this;
    }

    // Every call that fills the whole request reports 255 bytes.
    MemoryInput &overReport()
    {
        overReport_ = true;
        return *this;
    }

    // Starts again from the first byte, the call count at 0.
    void rewind()
    {
        pos_ = 0;
        calls_ = 0;
    }

    size_t calls() const { return calls_; }     // callback calls so far
    size_t position() const { return pos_; }    // bytes handed to the decoder so far
    size_t size() const { return size_; }

    // The vellox_need_bytes_fn; `data` is the MemoryInput.
    static uint8_t callback(uint8_t *dst, uint8_t requested, uint8_t *delivered, void *data)
    {
        return static_cast<MemoryInput *>(data)->serve(dst, requested, delivered);
    }

private:
    uint8_t serve(uint8_t *dst, uint8_t requested, uint8_t *delivered)
    {
        const size_t call = ++calls_;
        const bool fails = failAt_ && (call == failAt_ || (failOnward_ && call > failAt_));
        const uint8_t result = fails ? failStatus_ : 0;
        if (call == emptyAt_)
            return result;
        const size_t n = std::min(std::min(size_ - pos_, size_t{requested}), chunk_);
        if (n)
            std::memcpy(dst, data_ + pos_, n);
        pos_ += n;
        *delivered = static_cast<uint8_t>(overReport_ && n == requested ? 255 : n);
        return result;
    }

    const uint8_t *data_;
    size_t size_;
    size_t chunk_;
    size_t pos_ = 0;
    size_t calls_ = 0;
    size_t failAt_ = 0;  // 0: never
    uint8_t failStatus_ = 0;
    bool failOnward_ = false;
    size_t emptyAt_ = 0;  // 0: never
    bool overReport_ = false;
};

}  // namespace vellox_test

#endif  // VELLOX_TEST_KIT_BYTE_SUPPLIER_H
