// Robustness sweeps over small real images: every truncation, a single-byte
// change at every offset, every delivery pattern, and images decoded one
// after another in the same process (the one home of both). Each decode goes through the public interface with a callback that
// delivers one byte per call, so that the bytes a decode has been given when
// an MCU is returned say exactly which MCUs a damaged stream must still
// reproduce: with the same first n bytes, the decoder must do the same thing
// for as long as it has read no further.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <functional>
#include <string>
#include <vector>

#include <unistd.h>

#include "byte_supplier.h"
#include "e2e_cases.h"
#include "jpeg_support.h"
#include "decode_run.h"
#include "vellox.h"

namespace {

using namespace vellox_test;
namespace vt = vellox_test;
using vellox_e2e::Case;
using Bytes = std::vector<uint8_t>;

// ---------------------------------------------------------------------------
// Decoding one stream and recording what happened

// Each decode is the kit's DecodeRun (decode_run.h); the sweeps deliver one
// byte per call unless they say otherwise.
using Outcome = DecodeRun;

RunSetup byteByByte(bool reduced = false)
{
    RunSetup o;
    o.chunk = 1;
    o.options = reduced ? VELLOX_SCALE_1_8 : VELLOX_SCALE_1_1;
    return o;
}

Outcome decode(const Bytes &jpeg, const RunSetup &o = byteByByte()) { return decode_run(jpeg, o); }

// Callback calls made by the call after the end of the decode.
size_t againCalls(const Outcome &r)
{
    return r.afterEnd.calls - (r.calls.empty() ? r.initCalls : r.calls.back().calls);
}

size_t totalMcus(const vellox_image_desc &d)
{
    return static_cast<size_t>(d.mcus_per_row) * static_cast<size_t>(d.mcus_per_col);
}

bool isStartFailure(vellox_status s)
{
    for (const StatusInfo &c : failure_statuses())
        if (s == c.code)
            return c.stage == StatusStage::Headers;
    return false;
}

bool descEqual(const vellox_image_desc &a, const vellox_image_desc &b)
{
    return std::memcmp(&a, &b, sizeof a) == 0;
}

// What every decode of any stream must satisfy.
void expectSound(const Outcome &r)
{
    if (r.init != VELLOX_OK) {
        EXPECT_TRUE(isStartFailure(r.init)) << "start-up status " << int(r.init);
        EXPECT_TRUE(descEqual(r.desc, vellox_image_desc{})) << "descriptor not cleared";
        EXPECT_EQ(r.afterEnd.status, VELLOX_NOT_INITIALIZED) << "decoding after a failed start";
        EXPECT_EQ(againCalls(r), 0u);
        return;
    }
    EXPECT_FALSE(r.overran) << "VELLOX_OK after the last MCU";
    EXPECT_TRUE(r.status == VELLOX_DONE || r.status == VELLOX_BAD_BLOCK || r.status == VELLOX_BAD_RESTART)
        << "MCU status " << int(r.status);
    if (r.status == VELLOX_DONE) {
        EXPECT_EQ(r.ok(), totalMcus(r.desc));
        EXPECT_EQ(r.afterEnd.status, VELLOX_DONE);
        EXPECT_EQ(againCalls(r), 0u) << "input read after the last MCU";
        EXPECT_FALSE(r.afterEndWrote) << "decoding after the last MCU";
    }
}

// MCUs returned before the decode had been given more than `same` bytes came
// from the same input as in `full` and must be the same.
void expectSamePrefix(const Outcome &r, const Outcome &full, size_t same)
{
    for (size_t i = 0; i < full.ok() && full.calls[i].served <= same; i++) {
        ASSERT_LT(i, r.ok()) << "MCU " << i << " lost although its bytes are intact";
        EXPECT_EQ(r.calls[i].output, full.calls[i].output) << "MCU " << i;
        EXPECT_EQ(r.calls[i].served, full.calls[i].served) << "MCU " << i;
    }
}

// ---------------------------------------------------------------------------
// The images and their structure

struct Sample {
    const char *name;
    Layout layout;
    int width, height;
    Picture picture;
    int quality;
    int restartMcus;
    bool optimize;
    std::array<uint8_t, 6> sampling;  // in place of the layout's, when set
    bool rgb;
};

// Small enough that a sweep over every offset takes well under a second.
const Sample kSamples[] = {
    {"420-rst1", Layout::S420, 32, 32, Picture::Busy, 75, 1, true, {}, false},
    {"gray", Layout::Gray, 24, 16, Picture::Busy, 90, 0, true, {}, false},
    {"422-rst2", Layout::S422, 48, 8, Picture::Saturated, 50, 2, false, {}, false},
    {"440", Layout::S440, 16, 32, Picture::Patches, 75, 0, true, {}, false},
    {"444-rst1", Layout::S444, 16, 16, Picture::Gradient, 95, 1, true, {}, false},
    // Layouts of other encoders: 8-block MCUs (ffmpeg's 4:2:2), RGB, grey 2x2.
    {"422-2x2-1x2-rst1", Layout::S444, 32, 16, Picture::Busy, 75, 1, false, {2, 2, 1, 2, 1, 2}, false},
    {"rgb-2x1", Layout::S444, 32, 8, Picture::Patches, 75, 0, true, {2, 1, 2, 1, 2, 1}, true},
    {"gray-2x2-rst2", Layout::Gray, 24, 16, Picture::Busy, 75, 2, false, {2, 2, 0, 0, 0, 0}, false},
};

Bytes encodeSample(const Sample &s)
{
    EncodeOptions o;
    o.layout = s.layout;
    o.quality = s.quality;
    o.restart_mcus = s.restartMcus;
    o.optimize = s.optimize;
    o.sampling = s.sampling;
    o.rgb = s.rgb;
    const int channels = s.layout == Layout::Gray ? 1 : 3;
    return encode(make_picture(s.picture, s.width, s.height, channels, 7), o);
}

struct Structure {
    size_t sofOffset = 0;          // of the 0xFF of SOF0
    size_t sosOffset = 0;          // of the 0xFF of SOS
    size_t headerEnd = 0;          // first byte of the entropy-coded data
    std::vector<size_t> segments;  // offset of every segment's 0xFF after SOI
    std::vector<size_t> restarts;  // offset of every restart marker's 0xFF
};

Structure structure(const Bytes &jpeg)
{
    Structure s;
    for (const Segment &seg : header_segments(jpeg)) {
        if (seg.code == 0xD8) continue;
        s.segments.push_back(seg.offset);
        if (seg.code == 0xC0) s.sofOffset = seg.offset;
        if (seg.code == 0xDA) {
            s.sosOffset = seg.offset;
            s.headerEnd = seg.offset + 4 + seg.payload.size();
        }
    }
    s.restarts = restart_markers(jpeg);
    return s;
}

// A sample, its structure and its reference decodes (full and reduced).
struct Prepared {
    Sample sample;
    Bytes jpeg;
    Structure st;
    Outcome full, reduced;
};

std::vector<Prepared> prepareAll()
{
    std::vector<Prepared> out;
    for (const Sample &s : kSamples) {
        Prepared p{s, encodeSample(s), {}, {}, {}};
        p.st = structure(p.jpeg);
        p.full = decode(p.jpeg);
        p.reduced = decode(p.jpeg, byteByByte(true));
        out.push_back(std::move(p));
    }
    return out;
}

class Sweep : public ::testing::Test {
protected:
    static void SetUpTestSuite() { gPrepared = new std::vector<Prepared>(prepareAll()); }
    static void TearDownTestSuite() { delete gPrepared; gPrepared = nullptr; }
    static std::vector<Prepared> *gPrepared;
};

std::vector<Prepared> *Sweep::gPrepared = nullptr;

// The samples are what the sweeps assume: whole, decodable, the restart
// samples carrying markers, full and reduced decoding in step.
TEST_F(Sweep, SamplesDecodeWhole)
{
    for (const Prepared &p : *gPrepared) {
        SCOPED_TRACE(p.sample.name);
        ASSERT_FALSE(p.jpeg.empty());
        ASSERT_GT(p.st.headerEnd, p.st.sosOffset);
        EXPECT_EQ(p.full.status, VELLOX_DONE);
        EXPECT_EQ(p.full.ok(), totalMcus(p.full.desc));
        EXPECT_GT(totalMcus(p.full.desc), 1u);
        EXPECT_EQ(p.reduced.status, VELLOX_DONE);
        EXPECT_EQ(p.reduced.servedAfter(), p.full.servedAfter());
        if (p.sample.restartMcus) {
            EXPECT_EQ(p.st.restarts.size(), (totalMcus(p.full.desc) - 1) / p.sample.restartMcus);
        } else {
            EXPECT_TRUE(p.st.restarts.empty());
        }
        // Anchors the sweeps' reference decodes to an independent decoder.
        Image ref;
        ASSERT_TRUE(decode_reference(p.jpeg, &ref));
        const VelloxDecode whole = decode_vellox(p.jpeg);
        const Comparison c = compare(whole.image, ref);
        ASSERT_TRUE(c.same_shape);
        for (int ch = 0; ch < c.channels; ch++) {
            EXPECT_GE(c.psnr[static_cast<size_t>(ch)], 30.0) << c.describe();
        }
        std::printf("%s: %zu bytes, %s\n", p.sample.name, p.jpeg.size(), c.describe().c_str());
    }
}

// ---------------------------------------------------------------------------
// Delivery patterns

void expectSameDecode(const Outcome &r, const Outcome &ref)
{
    EXPECT_EQ(r.init, ref.init);
    EXPECT_EQ(r.status, ref.status);
    EXPECT_TRUE(descEqual(r.desc, ref.desc));
    EXPECT_EQ(r.ok(), ref.ok());
    EXPECT_TRUE(r.outputs() == ref.outputs());
}

// The decoder sees a stream of bytes, however the callback cuts it: every
// delivery size from 1 to 252 gives the same decode, and so does a callback
// that claims 255 bytes whenever it stores the 252 asked for.
TEST_F(Sweep, EveryDeliverySize)
{
    for (const Prepared &p : *gPrepared) {
        SCOPED_TRACE(p.sample.name);
        for (size_t chunk = 1; chunk <= 252; chunk++) {
            for (bool over : {false, true}) {
                SCOPED_TRACE("chunk " + std::to_string(chunk) + (over ? ", over-reported" : ""));
                RunSetup o = byteByByte();
                o.chunk = chunk;
                o.overReport = over;
                expectSameDecode(decode(p.jpeg, o), p.full);
                if (HasFailure()) return;
            }
        }
    }
}

// The callback may deliver fewer bytes than asked; the decode must not
// depend on where the deliveries split the stream, whether inside a
// stuffed FF 00, a restart marker or a segment header.
class ShortDeliveries : public ::testing::TestWithParam<size_t> {};

TEST_P(ShortDeliveries, GiveTheSamePicture)
{
    const Case c{vt::Layout::S420, vt::Picture::Busy, 90, 2, 0, true, 100, 75, 1};
    const auto jpeg = vt::encode(c.picture_image(), c.options());
    ASSERT_FALSE(jpeg.empty());
    const vt::VelloxDecode whole = vt::decode_vellox(jpeg, false);
    ASSERT_EQ(whole.status, VELLOX_DONE);
    for (bool reduced : {false, true}) {
        vt::VelloxOptions opt;
        opt.reduced = reduced;
        opt.chunk = GetParam();
        const vt::VelloxDecode r = vt::decode_vellox(jpeg, opt);
        const vt::VelloxDecode want = reduced ? vt::decode_vellox(jpeg, true) : whole;
        EXPECT_EQ(r.status, VELLOX_DONE);
        EXPECT_EQ(r.mcus, want.mcus);
        EXPECT_TRUE(r.image == want.image) << vt::compare(r.image, want.image).describe();
        // The deliveries really were short: at least one call per piece.
        const size_t piece = std::min<size_t>(opt.chunk, 252);
        EXPECT_GE(r.callback_calls, (r.bytes_consumed + piece - 1) / piece);
    }
}

INSTANTIATE_TEST_SUITE_P(Chunks, ShortDeliveries, ::testing::Values(1, 2, 3, 7, 64, 251, 252));

// A call that delivers nothing stands one end-of-data byte in the stream and
// the input carries on after it. The first such byte of a decode is 0xFF and
// the next one 0xD9, so with one empty call at the k-th call the decoder
// reads the stream with 0xFF put in front of the k-th byte, and at the end of
// the input D9 FF D9 ...: the same stream as the input with 0xFF inserted and
// 0xD9 appended, delivered without an empty call. Except in the headers:
// where that byte would be read as a header field after the start-of-image
// marker, the start-up fails with VELLOX_INPUT_ENDED instead.
TEST_F(Sweep, EmptyDeliveryAtEveryCall)
{
    size_t decodes = 0;
    for (const Prepared &p : *gPrepared) {
        SCOPED_TRACE(p.sample.name);
        for (size_t k = 1; k <= p.jpeg.size() + 1; k++) {
            SCOPED_TRACE("empty call " + std::to_string(k));
            RunSetup o = byteByByte();
            o.emptyAtCall = k;
            Bytes same = p.jpeg;
            same.insert(same.begin() + static_cast<std::ptrdiff_t>(k - 1), 0xFF);
            same.push_back(0xD9);
            const Outcome r = decode(p.jpeg, o);
            expectSound(r);
            const size_t at = k - 1;  // the offset the stand-in takes
            if (at >= 2 && at < p.st.headerEnd) {
                EXPECT_EQ(r.init, VELLOX_INPUT_ENDED);
                decodes++;
                if (HasFailure()) return;
                continue;
            }
            expectSameDecode(r, decode(same));
            decodes += 2;
            if (HasFailure()) return;
        }
    }
    RecordProperty("decodes", static_cast<int>(decodes));
}

// A callback failure at any call: reported by the operation that made the
// call, in place of its own status, and by every later vellox_decode_mcu
// without reading; what was decoded before it is unaffected.
// A failure of 99 is reported as 99; one of 1, which would read as
// VELLOX_DONE, as VELLOX_CALLBACK_FAILED.
TEST_F(Sweep, CallbackFailureAtEveryCall)
{
    for (const uint8_t failValue : {uint8_t{99}, uint8_t{1}}) {
        SCOPED_TRACE("callback failure " + std::to_string(failValue));
        const vellox_status kFailure = failValue == 1 ? static_cast<vellox_status>(VELLOX_CALLBACK_FAILED) : failValue;
        size_t decodes = 0;
        for (const Prepared &p : *gPrepared) {
            SCOPED_TRACE(p.sample.name);
            const Outcome &full = p.full;
            for (size_t k = 1; k <= full.callsAfter().back() + 1; k++) {
                SCOPED_TRACE("failing call " + std::to_string(k));
                RunSetup o = byteByByte();
                o.failAtCall = k;
                o.failStatus = failValue;
                const Outcome r = decode(p.jpeg, o);
                decodes++;
                if (k <= full.initCalls) {
                    EXPECT_EQ(r.init, kFailure);
                    EXPECT_TRUE(descEqual(r.desc, vellox_image_desc{}));
                    if (HasFailure()) return;
                    continue;
                }
                ASSERT_EQ(r.init, VELLOX_OK);
                size_t m = 0;  // the MCU whose decoding makes call k
                while (m < full.callsAfter().size() && full.callsAfter()[m] < k)
                    m++;
                if (m == full.callsAfter().size()) {
                    expectSameDecode(r, full);
                } else {
                    EXPECT_EQ(r.status, kFailure);
                    EXPECT_EQ(r.ok(), m);
                    EXPECT_EQ(r.afterEnd.status, kFailure);
                    EXPECT_EQ(againCalls(r), 0u);
                    EXPECT_FALSE(r.afterEndWrote) << "decoding after a callback failure";
                    for (size_t i = 0; i < m && i < r.ok(); i++) {
                        EXPECT_EQ(r.calls[i].output, full.calls[i].output) << "MCU " << i;
                    }
                }
                if (HasFailure()) return;
            }
        }
        RecordProperty("decodes", static_cast<int>(decodes));
    }
}

// ---------------------------------------------------------------------------
// Every truncation

TEST_F(Sweep, EveryTruncation)
{
    size_t decodes = 0;
    for (const Prepared &p : *gPrepared) {
        SCOPED_TRACE(p.sample.name);
        for (size_t len = 0; len <= p.jpeg.size(); len++) {
            SCOPED_TRACE("first " + std::to_string(len) + " bytes");
            const Bytes cut(p.jpeg.begin(), p.jpeg.begin() + static_cast<std::ptrdiff_t>(len));
            const Outcome r = decode(cut);
            const Outcome rr = decode(cut, byteByByte(true));
            decodes += 2;
            expectSound(r);
            expectSound(rr);
            expectSamePrefix(r, p.full, len);
            expectSamePrefix(rr, p.reduced, len);

            // Reduced output reads the same bits, so it meets the same end.
            EXPECT_EQ(rr.init, r.init);
            EXPECT_EQ(rr.status, r.status);
            EXPECT_EQ(rr.ok(), r.ok());
            EXPECT_EQ(rr.servedAfter(), r.servedAfter());

            // Missing header bytes fail the start-up: before the start-of-image
            // marker is whole the input is no JPEG; after it, whatever the
            // end-of-data bytes would parse to, the input ended in the headers.
            if (len < 2) {
                EXPECT_EQ(r.init, VELLOX_NO_SOI);
            } else if (len < p.st.headerEnd) {
                EXPECT_EQ(r.init, VELLOX_INPUT_ENDED);
            }
            if (len >= p.st.headerEnd) {
                EXPECT_EQ(r.init, VELLOX_OK);
                EXPECT_TRUE(descEqual(r.desc, p.full.desc));
            }

            // A restart marker cut off cannot be passed: the end-of-data bytes
            // are no restart marker.
            for (size_t k = 0; k < p.st.restarts.size(); k++) {
                if (len > p.st.restarts[k] + 1) continue;
                EXPECT_TRUE(r.status == VELLOX_BAD_RESTART || r.status == VELLOX_BAD_BLOCK || r.init != VELLOX_OK)
                    << "status " << int(r.status) << " without restart marker " << k;
                EXPECT_LE(r.ok(), (k + 1) * static_cast<size_t>(p.sample.restartMcus));
                break;
            }

            // The decoder neither needs nor looks for the end-of-image marker.
            if (len + 2 >= p.jpeg.size()) {
                EXPECT_EQ(r.status, VELLOX_DONE);
                EXPECT_EQ(r.outputs(), p.full.outputs());
            }

            // Every byte of the scan holds bits some MCU uses, so a decode
            // that comes to its end without one of them used stand-ins and
            // says so; without (part of) the end-of-image marker alone it
            // does not.
            if (r.status == VELLOX_DONE) {
                EXPECT_EQ(r.endedEarly, len + 2 < p.jpeg.size());
                EXPECT_EQ(rr.endedEarly, r.endedEarly);
            }
            if (HasFailure()) return;
        }
    }
    RecordProperty("decodes", static_cast<int>(decodes));
}

// ---------------------------------------------------------------------------
// Headers cut at every byte, in files cjpeg writes

// A picture as a binary PPM or PGM.
void writePnm(const std::string &path, const Image &img)
{
    std::ofstream out(path, std::ios::binary);
    out << (img.channels == 1 ? "P5" : "P6") << "\n" << img.width << " " << img.height << "\n255\n";
    out.write(reinterpret_cast<const char *>(img.pixels.data()), static_cast<std::streamsize>(img.pixels.size()));
}

// cjpeg's file of `picture` with the given options, or empty when it fails.
Bytes cjpeg(const Image &picture, const std::string &options)
{
    const std::string base = (std::filesystem::temp_directory_path() /
                              ("vellox-sweep-" + std::to_string(::getpid()))).string();
    const std::string in = base + (picture.channels == 1 ? ".pgm" : ".ppm"), out = base + ".jpg";
    writePnm(in, picture);
    const std::string command = "cjpeg " + options + " '" + in + "' > '" + out + "'";
    const int rc = std::system(command.c_str());
    Bytes jpeg;
    if (rc == 0) {
        std::ifstream f(out, std::ios::binary);
        jpeg.assign(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
    }
    std::remove(in.c_str());
    std::remove(out.c_str());
    return jpeg;
}

// From the first byte after the start-of-image marker to the end of the scan
// header, input that ends fails the start-up with VELLOX_INPUT_ENDED, never
// with the status the end-of-data bytes (FF D9 ...) would parse to; before
// the marker is whole, with VELLOX_NO_SOI. Cut exactly at the scan header's
// end, the start-up succeeds with the whole file's descriptor and the image
// is made of stand-in data. The files: cjpeg's layouts, with restart
// intervals (a DRI segment), every table in a segment of its own (two DQT,
// two or four DHT), 16-bit tables (SOF1), optimised tables, RGB; each cut
// delivered one byte per call and in whole fills.
TEST(HeadersCut, AtEveryByteOfCjpegFiles)
{
    struct File { const char *name; int channels; const char *options; bool restarts; size_t dqt; };
    const File files[] = {
        {"4:2:0", 3, "-quality 75", false, 2},
        {"4:4:4, restart every MCU", 3, "-sample 1x1 -restart 1B", true, 2},
        {"4:2:2, restart every 2 rows", 3, "-sample 2x1 -restart 2", true, 2},
        {"4:4:0, optimised", 3, "-sample 1x2 -optimize", false, 2},
        {"grey, restart every 3 MCUs", 1, "-grayscale -restart 3B", true, 1},
        {"quality 10, 16-bit tables", 3, "-quality 10", false, 2},
        {"RGB (one table for the three)", 3, "-rgb -quality 90", false, 1},
    };
    size_t decodes = 0;
    for (const File &file : files) {
        SCOPED_TRACE(file.name);
        const Bytes jpeg = cjpeg(make_picture(Picture::Busy, 37, 29, file.channels, 11), file.options);
        ASSERT_FALSE(jpeg.empty()) << "cjpeg failed (scripts/install-deps.sh installs it)";
        const Structure st = structure(jpeg);
        ASSERT_GT(st.headerEnd, st.sosOffset);
        size_t dqt = 0, dht = 0, dri = 0;
        for (const Segment &seg : header_segments(jpeg)) {
            dqt += seg.code == 0xDB;
            dht += seg.code == 0xC4;
            dri += seg.code == 0xDD;
        }
        EXPECT_EQ(dqt, file.dqt) << "one DQT segment per table";
        EXPECT_GE(dht, 2u);
        EXPECT_EQ(dri, file.restarts ? 1u : 0u);
        const Outcome whole = decode(jpeg);
        ASSERT_EQ(whole.status, VELLOX_DONE);

        for (size_t chunk : {size_t{1}, size_t{252}}) {
            SCOPED_TRACE("chunk " + std::to_string(chunk));
            for (size_t len = 0; len <= st.headerEnd; len++) {
                SCOPED_TRACE("first " + std::to_string(len) + " bytes");
                const Bytes cut(jpeg.begin(), jpeg.begin() + static_cast<std::ptrdiff_t>(len));
                RunSetup o = byteByByte();
                o.chunk = chunk;
                o.stopAfter = 1;
                const Outcome r = decode(cut, o);
                decodes++;
                if (len < 2) {
                    EXPECT_EQ(r.init, VELLOX_NO_SOI);
                } else if (len < st.headerEnd) {
                    EXPECT_EQ(r.init, VELLOX_INPUT_ENDED);
                    EXPECT_TRUE(descEqual(r.desc, vellox_image_desc{}));
                    EXPECT_EQ(r.afterEnd.status, VELLOX_NOT_INITIALIZED);
                    EXPECT_EQ(againCalls(r), 0u);
                } else {
                    ASSERT_EQ(r.init, VELLOX_OK);
                    EXPECT_TRUE(descEqual(r.desc, whole.desc));
                    ASSERT_EQ(r.ok(), 1u) << "status " << int(r.status);
                    EXPECT_TRUE(r.endedEarly) << "the first MCU is made of stand-in bits";
                }
                if (HasFailure()) return;
            }
        }
    }
    RecordProperty("decodes", static_cast<int>(decodes));
}

// ---------------------------------------------------------------------------
// A single-byte change at every offset

// The restart intervals of a sample: the byte range of each interval's coded
// data, markers excluded.
std::vector<std::pair<size_t, size_t>> intervals(const Prepared &p)
{
    std::vector<std::pair<size_t, size_t>> out;
    size_t start = p.st.headerEnd;
    for (size_t m : p.st.restarts) {
        out.push_back({start, m});
        start = m + 2;
    }
    out.push_back({start, p.jpeg.size() - 2});
    return out;
}

TEST_F(Sweep, EverySingleByteChange)
{
    size_t decodes = 0;
    for (const Prepared &p : *gPrepared) {
        SCOPED_TRACE(p.sample.name);
        const auto ivals = intervals(p);
        for (size_t at = 0; at < p.jpeg.size(); at++) {
            const uint8_t was = p.jpeg[at];
            const uint8_t values[] = {0x00, 0xFF, static_cast<uint8_t>(was ^ 0x01),
                                      static_cast<uint8_t>(was ^ 0x10), static_cast<uint8_t>(was ^ 0x80)};
            for (uint8_t v : values) {
                if (v == was) continue;
                SCOPED_TRACE("offset " + std::to_string(at) + " set to " + std::to_string(v));
                Bytes bad = p.jpeg;
                bad[at] = v;
                const Outcome r = decode(bad);
                decodes++;
                expectSound(r);
                expectSamePrefix(r, p.full, at);

                // A change inside the coded data leaves the start-up alone.
                if (at >= p.st.headerEnd) {
                    EXPECT_EQ(r.init, VELLOX_OK);
                    EXPECT_TRUE(descEqual(r.desc, p.full.desc));
                }

                // With restart markers, damage stays inside its interval when
                // neither the interval nor the new byte holds a 0xFF (the
                // search for the marker skips any other byte): the decode
                // either stops there with VELLOX_BAD_BLOCK or recovers at the
                // next marker and reproduces every later MCU.
                const size_t n = static_cast<size_t>(p.sample.restartMcus);
                if (n == 0 || v == 0xFF) continue;
                for (size_t j = 0; j < ivals.size(); j++) {
                    const auto [from, to] = ivals[j];
                    if (at < from || at >= to) continue;
                    bool clean = true;
                    for (size_t i = from; i < to; i++)
                        clean = clean && p.jpeg[i] != 0xFF;
                    if (!clean) break;
                    EXPECT_TRUE(r.status == VELLOX_DONE || r.status == VELLOX_BAD_BLOCK) << int(r.status);
                    if (r.status == VELLOX_BAD_BLOCK) {
                        EXPECT_LT(r.ok(), (j + 1) * n);
                    }
                    for (size_t m = (j + 1) * n; m < r.ok(); m++) {
                        EXPECT_EQ(r.calls[m].output, p.full.calls[m].output) << "MCU " << m << " after the next marker";
                    }
                }
                if (HasFailure()) return;
            }
        }
    }
    RecordProperty("decodes", static_cast<int>(decodes));
}

// ---------------------------------------------------------------------------
// One image after another in the same process

// Streams made from a sample by removing every segment with the given code.
Bytes withoutSegments(const Bytes &jpeg, uint8_t code)
{
    Bytes out;
    size_t copied = 0;
    for (const Segment &seg : header_segments(jpeg)) {
        if (seg.code != code) continue;
        out.insert(out.end(), jpeg.begin() + static_cast<std::ptrdiff_t>(copied),
                   jpeg.begin() + static_cast<std::ptrdiff_t>(seg.offset));
        copied = seg.offset + 4 + seg.payload.size();
    }
    out.insert(out.end(), jpeg.begin() + static_cast<std::ptrdiff_t>(copied), jpeg.end());
    return out;
}

TEST_F(Sweep, ImagesInSequence)
{
    const std::vector<Prepared> &ps = *gPrepared;

    // What may run before an image: each leaves the decoder in another state
    // (restart counters mid-interval, a callback failure recorded, the
    // end-of-data phase toggled, 16-bit quantisation tables, reduced mode,
    // tables of another image, a start-up that failed half-way).
    EncodeOptions lowq;
    lowq.quality = 1;  // entries above 255: 16-bit quantisation tables
    lowq.layout = Layout::S420;
    const Bytes coarse = encode(make_picture(Picture::Busy, 40, 40, 3, 3), lowq);
    EncodeOptions prog;
    prog.progressive = true;
    const Bytes progressive = encode(make_picture(Picture::Busy, 16, 16, 3, 3), prog);
    ASSERT_FALSE(coarse.empty());
    ASSERT_FALSE(progressive.empty());

    struct Before { const char *name; std::function<void()> run; };
    const Bytes &rst = ps[0].jpeg;  // 4:2:0 with a restart interval of 1
    const std::vector<Before> befores = {
        {"nothing", [] {}},
        {"whole 4:2:0 with restarts, reduced", [&] { decode(rst, byteByByte(true)); }},
        {"half of the restart image", [&] { RunSetup o = byteByByte(); o.stopAfter = 2; decode(rst, o); }},
        {"restart image cut in its coded data", [&] { decode(Bytes(rst.begin(), rst.end() - 40)); }},
        {"callback failing in the scan", [&] { RunSetup o = byteByByte(); o.failAtCall = ps[0].st.headerEnd + 30; decode(rst, o); }},
        {"16-bit quantisation tables", [&] { decode(coarse, byteByByte()); }},
        {"progressive, refused", [&] { decode(progressive); }},
        {"cut inside a Huffman table", [&] { decode(Bytes(rst.begin(), rst.begin() + static_cast<std::ptrdiff_t>(ps[0].st.sosOffset - 30))); }},
        {"grey image, large chunks", [&] { RunSetup o = byteByByte(); o.chunk = 252; decode(ps[1].jpeg, o); }},
    };

    // Every image must come out the same whatever ran before it. A stream
    // lacking its quantisation tables must fail although earlier images
    // defined tables with the same numbers, and one lacking its Huffman
    // tables must decode with the standard's.
    struct After { std::string name; Bytes jpeg; bool reduced; vellox_status expectInit; };
    std::vector<After> afters;
    for (const Prepared &p : ps) {
        afters.push_back({p.sample.name, p.jpeg, false, VELLOX_OK});
        afters.push_back({std::string(p.sample.name) + " reduced", p.jpeg, true, VELLOX_OK});
    }
    // The 4:2:2 sample is coded with the standard's tables: without its DHT
    // segments it decodes with the default ones, not with the optimised
    // tables of an image before it.
    afters.push_back({"no DHT", withoutSegments(ps[2].jpeg, 0xC4), false, VELLOX_OK});
    afters.push_back({"no DQT", withoutSegments(ps[3].jpeg, 0xDB), false, VELLOX_MISSING_QUANT_TABLE});

    size_t pairs = 0;
    for (const After &a : afters) {
        SCOPED_TRACE(a.name);
        const RunSetup o = byteByByte(a.reduced);
        const Outcome first = decode(a.jpeg, o);
        ASSERT_EQ(first.init, a.expectInit);
        if (a.expectInit == VELLOX_OK) {
            ASSERT_EQ(first.status, VELLOX_DONE);
        }
        if (a.name == "no DHT") {
            EXPECT_EQ(first.outputs(), decode(ps[2].jpeg, o).outputs());
        }
        for (const Before &b : befores) {
            SCOPED_TRACE(std::string("after ") + b.name);
            b.run();
            const Outcome r = decode(a.jpeg, o);
            pairs++;
            EXPECT_EQ(r.init, first.init);
            EXPECT_EQ(r.status, first.status);
            EXPECT_TRUE(descEqual(r.desc, first.desc));
            EXPECT_EQ(r.outputs(), first.outputs());
            EXPECT_EQ(r.servedAfter(), first.servedAfter());
        }
    }
    RecordProperty("pairs", static_cast<int>(pairs));
}

// Tables, predictors, restart counters and planes outlive an image; none of
// that may leak into the next one. Each image decodes the same whether it
// comes first, again right after itself, or after images with other tables,
// layouts, restart intervals and modes.
TEST(Sequence, EveryDecodeIsIndependentOfTheOnesBefore)
{
    const Case cases[] = {
        {vt::Layout::S420, vt::Picture::Patches, 50, 5, 0, false, 100, 75, 1},
        {vt::Layout::Gray, vt::Picture::Busy, 90, 0, 0, false, 57, 43, 2},
        {vt::Layout::S444, vt::Picture::Gradient, 100, 0, 1, true, 33, 17, 3},
        {vt::Layout::S422, vt::Picture::Saturated, 75, 1, 0, true, 40, 24, 4},
    };
    std::vector<std::vector<uint8_t>> files;
    std::vector<vt::VelloxDecode> first_full, first_reduced;
    for (const Case &c : cases) {
        files.push_back(vt::encode(c.picture_image(), c.options()));
        ASSERT_FALSE(files.back().empty());
        first_full.push_back(vt::decode_vellox(files.back(), false));
        first_reduced.push_back(vt::decode_vellox(files.back(), true));
        ASSERT_EQ(first_full.back().status, VELLOX_DONE) << c.name();
        ASSERT_EQ(first_reduced.back().status, VELLOX_DONE) << c.name();
        // The first decode itself is right, so the repeats below compare
        // against something that has been checked.
        vt::Image ref;
        ASSERT_TRUE(vt::decode_reference(files.back(), &ref));
        EXPECT_EQ(vellox_e2e::check_within(first_full.back().image, ref, vellox_e2e::full_tolerance(c)),
                  "")
            << c.name();
    }
    // Same image twice in a row, then the images in other orders.
    const size_t order[] = {0, 0, 1, 1, 3, 2, 0, 3, 1, 2, 2, 0};
    for (size_t step = 0; step < sizeof order / sizeof order[0]; step++) {
        const size_t i = order[step];
        SCOPED_TRACE("step " + std::to_string(step) + ": " + cases[i].name());
        const bool reduced = step % 3 == 2;
        const vt::VelloxDecode r = vt::decode_vellox(files[i], reduced);
        const vt::VelloxDecode &want = reduced ? first_reduced[i] : first_full[i];
        EXPECT_EQ(r.status, VELLOX_DONE);
        EXPECT_EQ(r.mcus, want.mcus);
        EXPECT_EQ(r.bytes_consumed, want.bytes_consumed);
        EXPECT_TRUE(r.image == want.image) << vt::compare(r.image, want.image).describe();
    }
}

}  // namespace
