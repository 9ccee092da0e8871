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
// vellox_data_ended_early answers `ended_early`.
struct Script {
    long long ok_mcus = 0;
    vellox_status final_status = VELLOX_DONE;
    long long calls = 0;
    bool ended_early = false;
};
Script g_script;

}  // namespace

extern "C" vellox_status vellox_decode_mcu(void)
{
    g_script.calls++;
    if (g_script.calls <= g_script.ok_mcus) return VELLOX_OK;
    return g_script.final_status;
}

extern "C" uint8_t vellox_data_ended_early(void) { return g_script.ended_early ? 1 : 0; }

namespace {

using vellox_tool::decode_failure_text;
using vellox_tool::decode_rows;
using vellox_tool::DecodeResult;
using vellox_tool::FileInput;
using vellox_tool::init_failure_text;
using vellox_tool::status_message;

uint8_t g_planes[3][256];

// A 17 x 9 image in 16 x 16 MCUs: two MCUs in one row.
vellox_image_desc desc_17x9()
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
    d.mcu_buf_r = g_planes[0];
    d.mcu_buf_g = g_planes[1];
    d.mcu_buf_b = g_planes[2];
    return d;
}

struct CountingSink : vellox_tool::RowSink {
    int rows = 0;
    int refuse_after = -1;
    bool row(const uint8_t *) override {
        if (rows == refuse_after) return false;
        rows++;
        return true;
    }
};

DecodeResult run(long long ok_mcus, vellox_status final_status, FileInput &input, CountingSink &sink,
                 bool reduce = false, bool ended_early = false)
{
    g_script = Script{ok_mcus, final_status, 0, ended_early};
    return decode_rows(desc_17x9(), reduce, input, sink);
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
    d.width = 16;
    d.height = 32;
    d.mcus_per_row = 1;
    d.mcus_per_col = 2;
    FileInput input;
    CountingSink sink;
    sink.refuse_after = 3;
    g_script = Script{2, VELLOX_DONE, 0};
    const DecodeResult r = decode_rows(d, false, input, sink);
    EXPECT_EQ(r.kind, DecodeResult::sink);
    EXPECT_EQ(sink.rows, 3);
    EXPECT_EQ(g_script.calls, 1);  // the second MCU is never asked for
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
