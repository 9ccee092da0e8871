// The input buffer and the bit reader: fills through the callback, push-back,
// the end-of-data bytes, marker and entropy reading, the bit window.
//
// The library source is compiled into this test so that its internal state
// (lib::inBuf, lib::inBufOfs, lib::bitWindow, ...) can be driven and inspected directly.
#include "vellox.cpp"
#include "internal_reads.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "bit_packer.h"
#include "byte_supplier.h"

namespace {

using vellox_test::BitPacker;
using vellox_test::TestInput;
using Bytes = std::vector<uint8_t>;

class BitReader : public ::testing::Test {
protected:
    TestInput in;

    // The reader as the reset leaves it, before the priming: every byte read
    // from here on comes straight from `in`.
    void resetWithoutPriming() { attachInput(TestInput::callback, &in); }

    // The decoder's own reset and marker-mode priming (the first callback call).
    void resetAndPrime() { resetInput(TestInput::callback, &in); }

    Bytes chars(size_t n)
    {
        Bytes out;
        for (size_t i = 0; i < n; i++)
            out.push_back(nextRawByte());
        return out;
    }

    Bytes octets(size_t n, uint8_t mode)
    {
        Bytes out;
        for (size_t i = 0; i < n; i++)
            out.push_back(nextOctet(mode));
        return out;
    }
};

// ---------------------------------------------------------------------------
// Fills

TEST_F(BitReader, FillAsksFor252BytesAtOffset4AndPassesTheCallbackData)
{
    in.bytes({0x42});
    resetWithoutPriming();
    EXPECT_EQ(nextRawByte(), 0x42);
    EXPECT_EQ(in.calls(), 1u);
    EXPECT_EQ(in.lastDestination(), &lib::inBuf[4]);
    EXPECT_EQ(in.lastRequested(), 252);
    EXPECT_EQ(in.lastPresetCount(), 0);
    EXPECT_EQ(in.lastData(), static_cast<void *>(&in));
}

TEST_F(BitReader, ReadsAFillToItsLastByteBeforeCallingAgain)
{
    Bytes first(252), second{0x5A, 0xA5};
    for (size_t i = 0; i < first.size(); i++)
        first[i] = static_cast<uint8_t>(i * 7 + 3);
    in.bytes(first).bytes(second);
    resetWithoutPriming();
    EXPECT_EQ(chars(252), first);
    EXPECT_EQ(in.calls(), 1u);
    EXPECT_EQ(chars(2), second);
    EXPECT_EQ(in.calls(), 2u);
}

// A callback that claims more than the 252 bytes it was asked for: only the
// 252 bytes of the buffer come out before the next fill. (The sanitizer run
// catches any read past the end of lib::inBuf.)
TEST_F(BitReader, OverReportedCountIsLimitedTo252)
{
    for (uint8_t reported : {253, 254, 255}) {
        SCOPED_TRACE(static_cast<int>(reported));
        TestInput fresh;
        Bytes data(252);
        for (size_t i = 0; i < data.size(); i++)
            data[i] = static_cast<uint8_t>(255 - i);
        fresh.overReport(data, reported).bytes({0x77});
        in = fresh;
        resetWithoutPriming();
        EXPECT_EQ(chars(252), data);
        EXPECT_EQ(in.calls(), 1u);
        EXPECT_EQ(lib::inBufLeft, 0);
        EXPECT_EQ(nextRawByte(), 0x77);
        EXPECT_EQ(in.calls(), 2u);
    }
}

TEST_F(BitReader, CallbackFailureIsRecordedAndItsBytesAreStillRead)
{
    // 5 is below VELLOX_CALLBACK_CODE_FIRST, so it is recorded as
    // VELLOX_CALLBACK_FAILED; 0x49 is the callback's own code, kept as is.
    in.bytes({0x01, 0x02}, 5).nothing(0).bytes({0x03}, 0x49).bytes({0x04}, 0);
    resetWithoutPriming();
    EXPECT_EQ(nextRawByte(), 0x01);
    EXPECT_EQ(lib::callbackStatus, VELLOX_CALLBACK_FAILED);
    EXPECT_EQ(nextRawByte(), 0x02);
    EXPECT_EQ(nextRawByte(), 0xFF);  // nothing delivered: an end-of-data byte
    EXPECT_EQ(lib::callbackStatus, VELLOX_CALLBACK_FAILED) << "a zero result must not clear the recorded failure";
    EXPECT_EQ(nextRawByte(), 0x03);
    EXPECT_EQ(lib::callbackStatus, 0x49) << "a later failure replaces an earlier one";
    EXPECT_EQ(nextRawByte(), 0x04);
    EXPECT_EQ(lib::callbackStatus, 0x49);
}

TEST_F(BitReader, CallbackThatStoresNoCountHasDeliveredNothing)
{
    TestInput::Delivery silent;
    silent.data = {0x12, 0x34};
    silent.storeCount = false;
    in.add(silent).bytes({0x56});
    resetWithoutPriming();
    EXPECT_EQ(nextRawByte(), 0xFF);  // the first end-of-data byte
    EXPECT_EQ(nextRawByte(), 0x56);
}

// ---------------------------------------------------------------------------
// End of data

TEST_F(BitReader, EmptyInputReadsAsEndOfImageMarkersOneCallPerByte)
{
    resetWithoutPriming();
    const uint8_t expected[] = {0xFF, 0xD9, 0xFF, 0xD9, 0xFF, 0xD9};
    for (size_t i = 0; i < 6; i++) {
        EXPECT_EQ(nextOctet(kMarkerMode), expected[i]) << "byte " << i;
        EXPECT_EQ(in.calls(), i + 1);
    }
}

TEST_F(BitReader, EmptyInputThroughTheResetReadsFFD9Fields)
{
    resetAndPrime();
    EXPECT_EQ(in.calls(), 1u);  // the priming asked for the first byte
    EXPECT_EQ(nextHeaderByte(), 0xFF);
    EXPECT_EQ(nextHeaderByte(), 0xD9);
    EXPECT_EQ(nextHeaderWord(), 0xFFD9);
    EXPECT_EQ(in.calls(), 5u);
}

// The end-of-data phase survives a callback that delivers again: one
// end-of-data byte, the new bytes, and the next end-of-data byte is 0xD9.
TEST_F(BitReader, EndOfDataPhaseSurvivesLateDeliveries)
{
    in.bytes({0xAA}).nothing().bytes({0xBB, 0xCC}).nothing();
    resetWithoutPriming();
    EXPECT_EQ(chars(7), (Bytes{0xAA, 0xFF, 0xBB, 0xCC, 0xD9, 0xFF, 0xD9}));
    EXPECT_EQ(in.calls(), 6u);
}

// After the last real byte, entropy-mode reads return 0xFF for ever; once
// the end-of-data pair has been pushed back they stop calling the callback.
TEST_F(BitReader, InputEndingInsideEntropyDataStopsCallingTheCallback)
{
    in.bytes({0x12, 0x34});
    resetWithoutPriming();
    EXPECT_EQ(octets(2, kEntropyMode), (Bytes{0x12, 0x34}));
    EXPECT_EQ(nextOctet(kEntropyMode), 0xFF);
    const size_t calls = in.calls();
    EXPECT_EQ(calls, 3u);  // the fill, then one call for each of 0xFF and 0xD9
    EXPECT_EQ(octets(20, kEntropyMode), Bytes(20, 0xFF));
    primeBits(kEntropyMode);
    for (int i = 0; i < 40; i++)
        EXPECT_EQ(getBits2(1), 1);
    EXPECT_EQ(getBits2(13), 0x1FFF);
    EXPECT_EQ(in.calls(), calls);
    // The pair waits in the buffer for a direct read.
    EXPECT_EQ(nextRawByte(), 0xFF);
    EXPECT_EQ(nextRawByte(), 0xD9);
    EXPECT_EQ(in.calls(), calls);
}

// ---------------------------------------------------------------------------
// Marker mode and entropy mode

TEST_F(BitReader, MarkerModeReturnsEveryByteUnchanged)
{
    const Bytes data{0xFF, 0x00, 0x12, 0xFF, 0xD0, 0xFF, 0xFF, 0x00};
    in.bytes(data);
    resetWithoutPriming();
    EXPECT_EQ(octets(data.size(), kMarkerMode), data);
}

TEST_F(BitReader, EntropyModeTurnsFF00IntoOneFF)
{
    in.bytes({0xFF, 0x00, 0x7E, 0xFF, 0x00, 0xFF, 0x00, 0x01});
    resetWithoutPriming();
    EXPECT_EQ(octets(5, kEntropyMode), (Bytes{0xFF, 0x7E, 0xFF, 0xFF, 0x01}));
}

TEST_F(BitReader, EntropyModeStopsInFrontOfAMarker)
{
    in.bytes({0xAB, 0xFF, 0x00, 0xCD, 0xFF, 0xD0, 0x55});
    resetWithoutPriming();
    EXPECT_EQ(octets(3, kEntropyMode), (Bytes{0xAB, 0xFF, 0xCD}));
    EXPECT_EQ(octets(10, kEntropyMode), Bytes(10, 0xFF));
    EXPECT_EQ(chars(3), (Bytes{0xFF, 0xD0, 0x55}));
    EXPECT_EQ(in.calls(), 1u);
}

TEST_F(BitReader, EntropyModeStopsInFrontOfTheFirstOfSeveralFF)
{
    in.bytes({0xFF, 0xFF, 0xD0});
    resetWithoutPriming();
    EXPECT_EQ(octets(4, kEntropyMode), Bytes(4, 0xFF));
    EXPECT_EQ(chars(3), (Bytes{0xFF, 0xFF, 0xD0}));
}

// A 0xFF that ends one fill, with the byte after it at the start of the next.
TEST_F(BitReader, PairSplitAcrossFills)
{
    Bytes first(252, 0x11);
    first.back() = 0xFF;

    {
        SCOPED_TRACE("marker code in the next fill");
        in = TestInput();
        in.bytes(first).bytes({0xD0, 0x55});
        resetWithoutPriming();
        EXPECT_EQ(octets(251, kEntropyMode), Bytes(251, 0x11));
        EXPECT_EQ(nextOctet(kEntropyMode), 0xFF);
        EXPECT_EQ(in.calls(), 2u);
        EXPECT_EQ(lib::inBufOfs, 3) << "the 0xFF goes back in front of the new fill";
        EXPECT_EQ(lib::inBuf[3], 0xFF);
        EXPECT_EQ(lib::inBufLeft, 3);
        EXPECT_EQ(chars(3), (Bytes{0xFF, 0xD0, 0x55}));
    }
    {
        SCOPED_TRACE("stuffed zero in the next fill");
        in = TestInput();
        in.bytes(first).bytes({0x00, 0x55});
        resetWithoutPriming();
        EXPECT_EQ(octets(251, kEntropyMode), Bytes(251, 0x11));
        EXPECT_EQ(octets(2, kEntropyMode), (Bytes{0xFF, 0x55}));
    }
}

// Full fills leave lib::inBufOfs wrapped to 0; a push-back then goes to 255.
TEST_F(BitReader, PushBackAfterAFullFillGoesToOffset255)
{
    Bytes fill(252);
    for (int round = 0; round < 3; round++) {
        for (size_t i = 0; i < fill.size(); i++)
            fill[i] = static_cast<uint8_t>(i + static_cast<size_t>(round));
        in.bytes(fill);
    }
    resetWithoutPriming();
    for (int round = 0; round < 3; round++) {
        SCOPED_TRACE(round);
        for (size_t i = 0; i < fill.size(); i++)
            ASSERT_EQ(nextRawByte(), static_cast<uint8_t>(i + static_cast<size_t>(round)));
        EXPECT_EQ(lib::inBufOfs, 0);
        EXPECT_EQ(lib::inBufLeft, 0);
        pushBack(0xAB);
        pushBack(0xCD);
        EXPECT_EQ(lib::inBufOfs, 254);
        EXPECT_EQ(lib::inBuf[255], 0xAB);
        EXPECT_EQ(lib::inBuf[254], 0xCD);
        const size_t calls = in.calls();
        EXPECT_EQ(nextRawByte(), 0xCD);  // last in, first out
        EXPECT_EQ(nextRawByte(), 0xAB);
        EXPECT_EQ(in.calls(), calls);
        EXPECT_EQ(lib::inBufOfs, 0);
    }
}

// ---------------------------------------------------------------------------
// Bit fields and the window

TEST_F(BitReader, FieldsOf16And8And4Bits)
{
    in.bytes({0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC});
    resetAndPrime();
    EXPECT_EQ(lib::bitWindow, 0x1200);
    EXPECT_EQ(lib::bitsLeft, 0);
    EXPECT_EQ(lib::inBufLeft, 5);

    struct Step {
        uint8_t bits;
        uint16_t value;
        uint8_t bitsLeft;
        uint8_t bufLeft;  // input bytes not yet taken by the window
    };
    const Step steps[] = {
        {16, 0x1234, 0, 3},  // two octets
        {8, 0x56, 0, 2},     // one octet
        {4, 0x7, 4, 1},      // one octet, half of it left below the look-ahead
        {4, 0x8, 0, 1},      // none
        {8, 0x9A, 0, 0},
    };
    for (const Step &s : steps) {
        SCOPED_TRACE(static_cast<int>(s.value));
        EXPECT_EQ(getBits1(s.bits), s.value);
        EXPECT_EQ(lib::bitsLeft, s.bitsLeft);
        EXPECT_EQ(lib::inBufLeft, s.bufLeft);
    }
    EXPECT_EQ(lib::bitWindow >> 8, 0xBC);  // the look-ahead is the next byte
}

// The priming clears whatever the window held and loads exactly one octet.
TEST_F(BitReader, PrimingLoadsOneOctetWhateverTheWindowHeld)
{
    struct Case {
        uint8_t mode;
        Bytes input;
        uint16_t window;
        uint8_t taken;  // bytes taken from the input
    };
    const Case cases[] = {
        {kMarkerMode, {0x3C, 0x99}, 0x3C00, 1},
        {kMarkerMode, {0xFF, 0x00}, 0xFF00, 1},
        {kEntropyMode, {0x3C, 0x99}, 0x3C00, 1},
        {kEntropyMode, {0xFF, 0x00, 0x99}, 0xFF00, 2},
    };
    for (const Case &c : cases) {
        for (uint8_t leftBefore : {0, 3, 7}) {
            SCOPED_TRACE(::testing::Message() << "mode " << int(c.mode) << " left " << int(leftBefore));
            in = TestInput();
            in.bytes(c.input);
            resetWithoutPriming();
            nextRawByte();  // make the fill; the first byte is not used
            pushBack(c.input[0]);
            lib::bitWindow = static_cast<uint16_t>(0xA5C3 & ~((1u << (8 - leftBefore)) - 1));
            lib::bitsLeft = leftBefore;
            const uint8_t before = lib::inBufLeft;
            primeBits(c.mode);
            EXPECT_EQ(lib::bitWindow, c.window);
            EXPECT_EQ(lib::bitsLeft, 0);
            EXPECT_EQ(before - lib::inBufLeft, c.taken);
        }
    }
}

TEST_F(BitReader, SingleBitReadsFetchAnOctetOncePer8Bits)
{
    in.bytes({0xA5, 0x3C, 0xFF, 0x00, 0x0F, 0x80});
    resetWithoutPriming();
    primeBits(kEntropyMode);
    EXPECT_EQ(lib::inBufLeft, 5);
    const int expected[] = {1, 0, 1, 0, 0, 1, 0, 1, 0, 0, 1, 1, 1, 1, 0, 0,
                            1, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 1, 1, 1, 1};
    // Octets enter the window at bits 0, 8, 16 and 24; the stuffed pair is
    // taken as one.
    const uint8_t bufLeftAfter[] = {4, 4, 4, 4, 4, 4, 4, 4, 2, 2, 2, 2, 2, 2, 2, 2,
                                    1, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0};
    for (int i = 0; i < 32; i++) {
        EXPECT_EQ(getBits2(1), expected[i]) << "bit " << i;
        EXPECT_EQ(lib::inBufLeft, bufLeftAfter[i]) << "bit " << i;
        EXPECT_LE(lib::bitsLeft, 7);
    }
}

// A model of the stream: the bits of the (unstuffed) data, then 1-bits for
// ever, which is what the end-of-data bytes give in entropy mode.
struct BitModel {
    Bytes data;
    size_t pos = 0;  // in bits
    uint16_t take(uint8_t n)
    {
        uint16_t v = 0;
        for (uint8_t i = 0; i < n; i++, pos++) {
            size_t byte = pos / 8;
            unsigned bit = byte < data.size() ? (data[byte] >> (7 - pos % 8)) & 1u : 1u;
            v = static_cast<uint16_t>((v << 1) | bit);
        }
        return v;
    }
};

// Random data rich in 0xFF, stuffed on the wire and served in fills of
// random sizes (so that FF 00 pairs straddle fills), read back as random
// fields and single bits and compared with the unstuffed bit string.
TEST_F(BitReader, EntropyFieldsMatchTheUnstuffedBitString)
{
    std::mt19937 rng(20240607);
    for (int trial = 0; trial < 40; trial++) {
        SCOPED_TRACE(trial);
        BitModel model;
        BitPacker stuffed;
        const size_t size = 50 + rng() % 700;
        for (size_t i = 0; i < size; i++) {
            uint8_t b = (rng() % 4 == 0) ? 0xFF : static_cast<uint8_t>(rng());
            model.data.push_back(b);
            stuffed.put(b, 8);
        }
        const Bytes wire = stuffed.bytes();
        in = TestInput();
        for (size_t at = 0; at < wire.size();) {
            size_t n = std::min<size_t>(1 + rng() % 252, wire.size() - at);
            in.bytes(Bytes(wire.begin() + static_cast<std::ptrdiff_t>(at),
                           wire.begin() + static_cast<std::ptrdiff_t>(at + n)));
            at += n;
        }
        resetWithoutPriming();
        primeBits(kEntropyMode);
        // Read a little past the end, into the 1-bits.
        while (model.pos < size * 8 + 40) {
            if (rng() % 3 == 0) {
                const uint16_t want = model.take(1);
                ASSERT_EQ(getBits2(1), want) << "bit " << model.pos - 1;
            } else {
                const uint8_t n = static_cast<uint8_t>(1 + rng() % 16);
                const size_t at = model.pos;
                const uint16_t want = model.take(n);
                ASSERT_EQ(getBits2(n), want) << n << " bits at " << at;
            }
            ASSERT_LE(lib::bitsLeft, 7);
        }
    }
}

// The same for marker mode, where every byte counts as it is.
TEST_F(BitReader, MarkerFieldsMatchTheRawBitString)
{
    std::mt19937 rng(77);
    BitModel model;
    for (int i = 0; i < 600; i++)
        model.data.push_back((rng() % 4 == 0) ? 0xFF : static_cast<uint8_t>(rng()));
    in.stream(model.data, 37);
    resetAndPrime();
    while (model.pos + 24 < model.data.size() * 8) {
        const uint8_t n = static_cast<uint8_t>(1 + rng() % 16);
        const size_t at = model.pos;
        const uint16_t want = model.take(n);
        ASSERT_EQ(getBits1(n), want) << n << " bits at " << at;
    }
}

// ---------------------------------------------------------------------------
// The switch to entropy mode

// Header bytes A1 A2 read in marker mode, then entropy-coded data.
TEST_F(BitReader, FixInBufferRereadsTheFirstDataByteInEntropyMode)
{
    struct Case {
        const char *name;
        Bytes data;
        Bytes octetsAfter;  // entropy-mode octets after the switch
        Bytes charsAfter;   // then direct reads
    };
    const Case cases[] = {
        {"plain", {0x12, 0x34}, {0x12, 0x34}, {}},
        {"stuffed FF 00 first", {0xFF, 0x00, 0x7A, 0x3C}, {0xFF, 0x7A, 0x3C}, {}},
        {"marker first", {0xFF, 0xD0, 0x44}, {0xFF, 0xFF, 0xFF}, {0xFF, 0xD0, 0x44}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        in = TestInput();
        Bytes all{0xA1, 0xA2};
        all.insert(all.end(), c.data.begin(), c.data.end());
        in.bytes(all);
        resetAndPrime();
        EXPECT_EQ(nextHeaderByte(), 0xA1);
        EXPECT_EQ(nextHeaderByte(), 0xA2);
        EXPECT_EQ(lib::bitsLeft, 0);
        startEntropyData();
        EXPECT_EQ(lib::bitsLeft, 0);
        for (uint8_t want : c.octetsAfter)
            EXPECT_EQ(getBits2(8), want);
        EXPECT_EQ(chars(c.charsAfter.size()), c.charsAfter);
    }
}

// The scan header ends with the last byte of a full fill, so the window took
// that byte at offset 255 and lib::inBufOfs has wrapped to 0: the push-back goes
// to offset 255, and a stuffed pair split by the fill is still one 0xFF.
TEST_F(BitReader, FixInBufferAtTheEndOfAFullFill)
{
    Bytes first(252);
    for (size_t i = 0; i < first.size(); i++)
        first[i] = static_cast<uint8_t>(i & 0x7F);
    first.back() = 0xFF;
    in.bytes(first).bytes({0x00, 0x42, 0x24});
    resetAndPrime();
    for (size_t i = 0; i < 251; i++)
        ASSERT_EQ(nextHeaderByte(), first[i]);
    EXPECT_EQ(lib::bitWindow, 0xFF00);
    EXPECT_EQ(lib::inBufOfs, 0);
    EXPECT_EQ(lib::inBufLeft, 0);
    startEntropyData();
    EXPECT_EQ(lib::inBuf[255], 0xFF);
    EXPECT_EQ(getBits2(8), 0xFF);
    EXPECT_EQ(getBits2(8), 0x42);
    EXPECT_EQ(in.calls(), 2u);
    EXPECT_EQ(getBits2(8), 0x24);
}

}  // namespace
