// The decoding loop of vellox-decode and the texts it prints, linked against
// a scripted stand-in for vellox_decode_mcu so that the decoder's rarer
// answers (finishing early, never finishing, a failing read in mid-image)
// can be produced at will.
#include <cerrno>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "decode_image.h"
#include "jpeg_facts.h"

namespace {

// The script: this many MCUs come with VELLOX_OK, then `final_status`;
// vellox_data_ended_early answers `ended_early`. Every call is logged, 'd'
// for a decoded MCU and 's' for a skipped one; a decoded MCU's pixels tell
// where they come from (see pixel_of).
struct Script {
    long long ok_mcus = 0;
    vellox_status final_status = VELLOX_DONE;
    long long calls = 0;
    bool ended_early = false;
    std::string log;
    long long stand_in_from = -1;  // also ended early once more calls came
};
Script g_script;

// A packed RGB888 MCU of up to 16 x 16 pixels.
uint8_t g_mcu[16 * 16 * 3];
int32_t g_mcu_width = 16, g_mcu_height = 16;

// The scripted pixel (x, y) of MCU `mcu`, channel `c`.
uint8_t pixel_of(long long mcu, int32_t x, int32_t y, int c)
{
    return static_cast<uint8_t>(c == 0 ? mcu * 16 + y : c == 1 ? x : 200);
}

vellox_status next(char kind)
{
    g_script.calls++;
    g_script.log += kind;
    if (g_script.calls > g_script.ok_mcus) return g_script.final_status;
    if (kind == 'd')
        for (int32_t y = 0; y < g_mcu_height; y++)
            for (int32_t x = 0; x < g_mcu_width; x++)
                for (int c = 0; c < 3; c++)
                    g_mcu[(y * g_mcu_width + x) * 3 + c] = pixel_of(g_script.calls - 1, x, y, c);
    return VELLOX_OK;
}

}  // namespace

extern "C" vellox_status vellox_decode_mcu(void) { return next('d'); }
extern "C" vellox_status vellox_skip_mcu(void) { return next('s'); }

extern "C" uint8_t vellox_data_ended_early(void)
{
    const bool late = g_script.stand_in_from >= 0 && g_script.calls > g_script.stand_in_from;
    return g_script.ended_early || late ? 1 : 0;
}

namespace {

using vellox_tool::decode_failure_text;
using vellox_tool::decode_rows;
using vellox_tool::DecodeResult;
using vellox_tool::FileInput;
using vellox_tool::init_failure_text;
using vellox_tool::Request;
using vellox_tool::status_message;

// A 17 x 9 image in 16 x 16 MCUs: two MCUs in one row; at 1/8 a 3 x 2
// image in MCUs of 2 x 2 pixels.
vellox_image_desc desc_17x9(bool reduce = false)
{
    vellox_image_desc d{};
    d.width = 17;
    d.height = 9;
    d.comps = 3;
    d.mcus_per_row = 2;
    d.mcus_per_col = 1;
    d.scan_type = VELLOX_SCAN_420;
    d.mcu_width = 16;
    d.mcu_height = 16;
    d.out_width = reduce ? 3 : 17;
    d.out_height = reduce ? 2 : 9;
    d.out_mcu_width = g_mcu_width = reduce ? 2 : 16;
    d.out_mcu_height = g_mcu_height = reduce ? 2 : 16;
    d.mcu_pixels = g_mcu;
    d.mcu_stride = d.out_mcu_width * 3;
    d.colour = VELLOX_COLOUR_YCBCR;
    return d;
}

// A 24 x 24 image in 8 x 8 MCUs, three rows of three.
vellox_image_desc desc_3x3_mcus()
{
    vellox_image_desc d = desc_17x9();
    d.width = d.height = d.out_width = d.out_height = 24;
    d.mcus_per_row = d.mcus_per_col = 3;
    d.scan_type = VELLOX_SCAN_444;
    d.mcu_width = d.mcu_height = d.out_mcu_width = d.out_mcu_height = g_mcu_width = g_mcu_height = 8;
    d.mcu_stride = 8 * 3;
    return d;
}

struct CountingSink : vellox_tool::RowSink {
    int rows = 0;
    int refuse_after = -1;
    size_t row_bytes = 0;           // when set, the rows are kept
    std::vector<std::vector<uint8_t>> kept;
    bool row(const uint8_t *pixels) override {
        if (rows == refuse_after) return false;
        rows++;
        if (row_bytes) kept.emplace_back(pixels, pixels + row_bytes);
        return true;
    }
};

DecodeResult run(long long ok_mcus, vellox_status final_status, FileInput &input, CountingSink &sink,
                 bool reduce = false, bool ended_early = false)
{
    g_script = Script{ok_mcus, final_status, 0, ended_early, "", -1};
    Request request;
    request.scale = reduce ? 8 : 1;
    return decode_rows(desc_17x9(reduce), request, input, sink);
}

// Reading ahead past the end of the input is no failure by itself: a file
// without its end-of-image marker ends right behind its last MCU's data.
TEST(DecodeRows, CompleteImageGivesEveryRow)
{
    for (bool reduce : {false, true})
        for (bool ran_out : {false, true}) {
            SCOPED_TRACE(::testing::Message() << "reduce " << reduce << ", ran out " << ran_out);
            FileInput input;
            input.ran_out = ran_out;
            CountingSink sink;
            const DecodeResult r = run(2, VELLOX_DONE, input, sink, reduce);
            EXPECT_EQ(r.kind, DecodeResult::ok);
            EXPECT_EQ(r.mcus, 2);
            EXPECT_EQ(sink.rows, reduce ? 2 : 9);
        }
}

TEST(DecodeRows, DecoderAnswersOtherThanAWholeImageAreFailures)
{
    struct Case {
        const char *name;
        long long ok_mcus;
        vellox_status final_status;
        bool ran_out;      // the callback was asked past the end
        bool ended_early;  // the decoder used stand-in bits
        DecodeResult::Kind kind;
        const char *text;
    };
    const Case cases[] = {
        {"done after one of two MCUs", 1, VELLOX_DONE, false, false, DecodeResult::stopped_early,
         "the decoder stopped after 1 of 2 MCUs"},
        {"OK past the last MCU", 1000, VELLOX_DONE, false, false, DecodeResult::too_many_mcus,
         "the decoder delivered more than the image's 2 MCUs"},
        {"bad block", 1, VELLOX_BAD_BLOCK, false, false, DecodeResult::decoder,
         "corrupt data: a run of coefficients passes the end of its block (status 28)"},
        {"bad block on stand-in bits", 1, VELLOX_BAD_BLOCK, true, true, DecodeResult::decoder,
         "corrupt data: a run of coefficients passes the end of its block (status 28); the file "
         "ends before its image data does"},
        {"bad block, input read ahead to its end", 1, VELLOX_BAD_BLOCK, true, false, DecodeResult::decoder,
         "corrupt data: a run of coefficients passes the end of its block (status 28)"},
        {"complete on stand-in bits", 2, VELLOX_DONE, true, true, DecodeResult::truncated,
         "image data ends early"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        FileInput input;
        input.ran_out = c.ran_out;
        CountingSink sink;
        const DecodeResult r = run(c.ok_mcus, c.final_status, input, sink, false, c.ended_early);
        EXPECT_EQ(r.kind, c.kind);
        EXPECT_EQ(decode_failure_text(r, input), c.text);
        EXPECT_LE(g_script.calls, 3);  // stops at the first wrong answer
    }
}

// The callback's failure comes back as its own status, which may look like
// any of the decoder's; the tool goes by the recorded errno instead.
TEST(DecodeRows, ReadFailureInMidImageIsTheSystemError)
{
    FileInput input;
    input.read_errno = EIO;
    CountingSink sink;
    const DecodeResult r = run(1, VELLOX_BAD_RESTART, input, sink);
    EXPECT_EQ(r.kind, DecodeResult::read_error);
    EXPECT_EQ(decode_failure_text(r, input), std::string("read error: ") + std::strerror(EIO));
}

TEST(DecodeRows, RefusedRowStopsTheDecode)
{
    // A 16 x 32 image in 16 x 16 MCUs: each MCU completes a band of 16 rows.
    vellox_image_desc d = desc_17x9();
    d.width = d.out_width = 16;
    d.height = d.out_height = 32;
    d.mcus_per_row = 1;
    d.mcus_per_col = 2;
    FileInput input;
    CountingSink sink;
    sink.refuse_after = 3;
    g_script = Script{2, VELLOX_DONE, 0, false, "", -1};
    const DecodeResult r = decode_rows(d, Request{}, input, sink);
    EXPECT_EQ(r.kind, DecodeResult::sink);
    EXPECT_EQ(sink.rows, 3);
    EXPECT_EQ(g_script.calls, 1);  // the second MCU is never asked for
}

// ---------------------------------------------------------------------------
// Crops and partial pictures

// The rectangle's rows as decode_rows should give them: the scripted pixels
// of the 3 x 3 MCU image, mid-grey in the MCUs from `first_grey` on.
std::vector<std::vector<uint8_t>> expected_rows(int32_t x0, int32_t y0, int32_t w, int32_t h,
                                                long long first_grey = 1000)
{
    std::vector<std::vector<uint8_t>> rows;
    for (int32_t y = y0; y < y0 + h; y++) {
        std::vector<uint8_t> row;
        for (int32_t x = x0; x < x0 + w; x++) {
            const long long mcu = y / 8 * 3 + x / 8;
            for (int c = 0; c < 3; c++)
                row.push_back(mcu >= first_grey ? 128 : pixel_of(mcu, x % 8, y % 8, c));
        }
        rows.push_back(row);
    }
    return rows;
}

// Only the MCUs that meet the rectangle are decoded, the others skipped, and
// nothing is asked past its last MCU, unless that is the image's last: then
// the decoder must also say VELLOX_DONE.
TEST(DecodeRows, CropDecodesOnlyItsMcusAndStopsAfterThem)
{
    struct Case {
        int32_t x, y, w, h;
        const char *log;
    };
    const Case cases[] = {
        {7, 9, 10, 5, "sssddd"},           // MCU row 1, columns 0 to 2
        {8, 8, 8, 8, "ssssd"},             // MCU 4 exactly
        {9, 0, 1, 24, "sdssdssd"},         // column 1 down to the last row
        {0, 0, 24, 24, "ddddddddd" "s"},   // the whole image, then VELLOX_DONE
        {23, 23, 1, 1, "ssssssssd" "s"},   // the last pixel
        {0, 0, 1, 1, "d"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(::testing::Message() << c.w << "x" << c.h << "+" << c.x << "+" << c.y);
        g_script = Script{9, VELLOX_DONE, 0, false, "", -1};
        Request request;
        request.crop_x = c.x;
        request.crop_y = c.y;
        request.crop_width = c.w;
        request.crop_height = c.h;
        FileInput input;
        CountingSink sink;
        sink.row_bytes = static_cast<size_t>(c.w) * 3;
        const DecodeResult r = decode_rows(desc_3x3_mcus(), request, input, sink);
        EXPECT_EQ(r.kind, DecodeResult::ok) << decode_failure_text(r, input);
        EXPECT_EQ(g_script.log, c.log);
        EXPECT_EQ(sink.kept, expected_rows(c.x, c.y, c.w, c.h));
    }
}

// With pad_on_failure every row of the rectangle still comes: the MCUs
// decoded before the failure, mid-grey from the failing one on (or from the
// first made of stand-in bits, which is skipped, not decoded). Without it the
// rows stop at the failure.
TEST(DecodeRows, FailurePadsTheRestWithMidGreyWhenAsked)
{
    struct Case {
        const char *name;
        long long ok_mcus;
        vellox_status final_status;
        long long stand_in_from;  // the first MCU made of stand-in bits, or -1
        DecodeResult::Kind kind;
        long long first_grey;
        const char *log;
    };
    const Case cases[] = {
        {"bad block in MCU 4", 4, VELLOX_BAD_BLOCK, -1, DecodeResult::decoder, 4, "dddd" "d"},
        {"done after 7 MCUs", 7, VELLOX_DONE, -1, DecodeResult::stopped_early, 7, "ddddddd" "d"},
        {"stand-in bits from MCU 5", 9, VELLOX_DONE, 5, DecodeResult::truncated, 5, "dddddd" "sss" "s"},
    };
    for (const Case &c : cases)
        for (bool pad : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (pad ? ", padded" : ""));
            g_script = Script{c.ok_mcus, c.final_status, 0, false, "", c.stand_in_from};
            Request request;
            request.pad_on_failure = pad;
            FileInput input;
            CountingSink sink;
            sink.row_bytes = 24 * 3;
            const DecodeResult r = decode_rows(desc_3x3_mcus(), request, input, sink);
            EXPECT_EQ(r.kind, c.kind);
            EXPECT_EQ(g_script.log, c.log);
            EXPECT_EQ(r.placed, c.first_grey);
            EXPECT_EQ(r.wanted, 9);
            const std::vector<std::vector<uint8_t>> all = expected_rows(0, 0, 24, 24, c.first_grey);
            // Unpadded, the rows of the MCU rows completed before the failure
            // (all of them when only stand-in bits went wrong).
            const int rows = pad || c.stand_in_from >= 0 ? 24 : static_cast<int>(c.first_grey / 3 * 8);
            EXPECT_EQ(sink.rows, rows);
            EXPECT_EQ(sink.kept, std::vector<std::vector<uint8_t>>(all.begin(), all.begin() + rows));
        }
}

// ---------------------------------------------------------------------------
// Status texts

TEST(StatusMessages, EveryStatusHasItsOwnText)
{
    const std::string generic = status_message(200);
    std::set<std::string> seen;
    for (const vellox_test::StatusInfo &info : vellox_test::failure_statuses()) {
        const int status = info.code;
        SCOPED_TRACE(info.name);
        const std::string text = status_message(status);
        EXPECT_NE(text, generic);
        EXPECT_TRUE(seen.insert(text).second) << "shared text: " << text;
    }
}

TEST(StatusMessages, UnknownStatusGetsTheGenericTextAndItsNumber)
{
    FileInput input;
    for (int status : {16, 22, 31, 200, 254}) {
        SCOPED_TRACE(status);
        EXPECT_EQ(init_failure_text(status, input),
                  "the decoder failed (status " + std::to_string(status) + ")");
    }
}

}  // namespace
