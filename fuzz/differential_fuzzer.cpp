// Differential driver: the library against two frozen copies of the decoder
// (tests/reference), on the same input delivered the same way. Input layout
// as for decode_fuzzer (delivery.h): an 8-byte control header choosing the
// options, how the callback delivers and which MCUs are skipped, then the
// JPEG stream.
//
// The frozen copy (vellox_frozen.cpp, the decoder as it stood before the
// present round of speed work) must agree with the library bit for bit,
// with no exception, for every options value the header chooses (0 to 31,
// the invalid ones included) and every skip pattern, both skipping the same
// MCUs. The decoders run in lock step, one public operation each at a time,
// and the process aborts at the first difference in:
//   - the status of every operation;
//   - the descriptor after vellox_decode_init, whether it succeeded or not:
//     every int32 field, and whether each pointer is null (the pointers
//     themselves point into each decoder's own buffer);
//   - after every successful vellox_decode_mcu, exactly the output bytes the
//     call defines (definedBytes below): in planes the slots the MCU covers,
//     at scale 1/n only each slot's top-left (8/n) x (8/n) corner and at 1/8
//     in grey only the red plane's; packed, out_mcu_height rows of
//     out_mcu_width pixels mcu_stride bytes apart (3, 2, 2 or 1 bytes a
//     pixel). After a failure or a skip the output's content is unspecified,
//     and so are the bytes the call does not define;
//   - the callback calls: how many, between which operations, and how many
//     bytes each was asked for and delivered, and its result;
//   - vellox_data_ended_early() and vellox_input_position(), after every
//     operation.
// Past the last operation (VELLOX_DONE, a failure, or a failed start) one
// more operation of each decoder must agree too. With the viewport pattern
// the driver stops after the viewport's last MCU, as a caller would.
//
// The old reference (vellox_reference.cpp, the decoder before the first
// speed step) knows only options 0 and 1 (full size and one pixel per block
// in planes), no skipping and no input position: for those two options it
// runs beside them, decoding every MCU the library skips, and everything
// above but the skipped MCUs' output and the position must match, except for
// its documented departures from the library, the only ones allowed:
//   - a callback result from 2 to 63 (values that read as the decoder's own
//     statuses): the reference reports it unchanged, the library as
//     VELLOX_CALLBACK_FAILED (38). The comparison goes on.
//   - input that ends inside the headers: where the reference read the
//     end-of-data bytes as header fields and gave whatever status they
//     parsed to (or even VELLOX_OK), the library gives VELLOX_INPUT_ENDED
//     (41). Allowed only at vellox_decode_init, and only when the callback
//     delivered nothing at some call during it (asserted); the callback
//     calls must still match, and the reference's comparison stops there.
//   - a scan whose Huffman table 0 or 1 no DHT segment defined: where the
//     reference refused it (VELLOX_MISSING_HUFF_TABLE), the library takes the
//     standard's default table and goes on, to whatever the rest gives. The
//     reference's comparison stops there.
//   - a progressive frame: the reference refuses it at its marker, the
//     library reads its frame header (refusing what it finds wrong there
//     with that field's status), and at one pixel per block its first scan.
//     At full size the library must refuse it too; either way the
//     reference's comparison stops there. Where the callback fails once the
//     reference has stopped at the marker, the reference reports the failure
//     and the library its own later one, after reads of its own; so an input
//     whose stream holds a progressive frame marker (FF C2) anywhere is not
//     compared with the reference at all, beyond that rule.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "delivery.h"
#include "vellox.h"
#include "vellox_frozen.h"
#include "vellox_reference.h"

namespace {

using namespace vellox_fuzz;

constexpr uint32_t kMaxMcus = 4096;

[[noreturn]] void fail(const char *what, long a = 0, long b = 0)
{
    std::fprintf(stderr, "differential_fuzzer: %s (%ld, %ld)\n", what, a, b);
    std::abort();
}

// One decoder's byte supplier: the same script for each (delivery.h), each
// with its own cursor, recording every call.
struct Source {
    Delivery script;
    std::vector<uint32_t> log;  // per call: operation number, asked, delivered, result
    uint32_t operation = 0;
    uint8_t lastFailure = 0;    // latest non-zero result returned
    bool emptyDelivery = false; // some call has delivered nothing
};

uint8_t supply(uint8_t *dst, uint8_t requested, uint8_t *delivered, void *data)
{
    Source &s = *static_cast<Source *>(data);
    uint8_t result = deliverNext(s.script, dst, delivered);
    s.log.insert(s.log.end(), {s.operation, requested, *delivered, result});
    if (result)
        s.lastFailure = result;
    if (*delivered == 0)
        s.emptyDelivery = true;
    return result;
}

void compareLogs(const Source &lib, const Source &other, const char *when)
{
    if (lib.log != other.log)
        fail(when, static_cast<long>(lib.log.size() / 4), static_cast<long>(other.log.size() / 4));
}

// ---- the library against the frozen copy: no departure allowed

struct Int32Field {
    const char *name;
    int32_t vellox_image_desc::*field;
};

const Int32Field kInt32Fields[] = {
    {"width", &vellox_image_desc::width},
    {"height", &vellox_image_desc::height},
    {"comps", &vellox_image_desc::comps},
    {"mcus_per_row", &vellox_image_desc::mcus_per_row},
    {"mcus_per_col", &vellox_image_desc::mcus_per_col},
    {"scan_type", &vellox_image_desc::scan_type},
    {"mcu_width", &vellox_image_desc::mcu_width},
    {"mcu_height", &vellox_image_desc::mcu_height},
    {"out_width", &vellox_image_desc::out_width},
    {"out_height", &vellox_image_desc::out_height},
    {"out_mcu_width", &vellox_image_desc::out_mcu_width},
    {"out_mcu_height", &vellox_image_desc::out_mcu_height},
    {"mcu_stride", &vellox_image_desc::mcu_stride},
    {"colour", &vellox_image_desc::colour},
    {"restart_interval", &vellox_image_desc::restart_interval},
    {"progressive", &vellox_image_desc::progressive},
    {"grey_preview", &vellox_image_desc::grey_preview},
    {"orientation", &vellox_image_desc::orientation},
};

void compareDescriptors(const vellox_image_desc &lib, const vellox_image_desc &frozen)
{
    static_assert(sizeof kInt32Fields / sizeof kInt32Fields[0] == 18, "every int32 field of the descriptor");
    for (const Int32Field &f : kInt32Fields)
        if (lib.*f.field != frozen.*f.field) {
            std::fprintf(stderr, "differential_fuzzer: descriptor field %s differs\n", f.name);
            fail("descriptor field differs (library, frozen)", lib.*f.field, frozen.*f.field);
        }
    uint8_t *const vellox_image_desc::*pointers[] = {&vellox_image_desc::mcu_buf_r, &vellox_image_desc::mcu_buf_g,
                                                     &vellox_image_desc::mcu_buf_b, &vellox_image_desc::mcu_pixels};
    for (int p = 0; p < 4; p++)
        if (!(lib.*pointers[p]) != !(frozen.*pointers[p]))
            fail("descriptor pointer null in one only (r, g, b, pixels; library null)", p, !(lib.*pointers[p]));
}

// The operation's effects beside its status, held to the frozen copy's.
void compareEffects(const Source &lib, const Source &frozen, const char *when, long op)
{
    compareLogs(lib, frozen, when);
    if (vellox_data_ended_early() != frozen_data_ended_early())
        fail("ended-early flag differs from the frozen copy (operation)", op);
    const uint32_t pl = vellox_input_position(), pf = frozen_input_position();
    if (pl != pf)
        fail("input position differs from the frozen copy (library, frozen)", static_cast<long>(pl),
             static_cast<long>(pf));
}

// The options' parts: the scale as a shift (1/1, 1/8, 1/2, 1/4 are 0, 3, 1,
// 2) and the output format (0 planes, 1 RGB888, 2 RGB565, 3 RGB565 high byte
// first, 4 grey).
unsigned scaleShift(uint8_t options)
{
    static const unsigned shifts[] = {0, 3, 1, 2};
    return shifts[options & 3];
}
unsigned outFormat(uint8_t options) { return options >> 2; }

// Whether a successful vellox_decode_mcu defines byte i (0 to 255) of plane
// 0 (red), 1 or 2: in the slots the MCU covers, the top-left (8/n) x (8/n)
// corner at scale 1/n; at 1/8, a grey image's in the red plane only.
bool definedPlaneByte(const vellox_image_desc &d, uint8_t options, int plane, unsigned i)
{
    const unsigned shift = scaleShift(options);
    if (shift == 3 && d.comps == 1 && plane != 0)
        return false;
    const unsigned column = i / 64 % 2, row = i / 128;
    const bool covered = column * 8 < static_cast<unsigned>(d.mcu_width) && row * 8 < static_cast<unsigned>(d.mcu_height);
    const unsigned side = 8u >> shift;
    return covered && i % 8 < side && i / 8 % 8 < side;
}

// Compares the bytes a successful vellox_decode_mcu defines (the module's
// head comment) in two descriptors' buffers.
void compareOutput(const vellox_image_desc &a, const vellox_image_desc &b, uint8_t options, uint32_t mcu,
                   const char *planeWhat, const char *packedWhat)
{
    if (outFormat(options) == 0) {
        const uint8_t *pa[3] = {a.mcu_buf_r, a.mcu_buf_g, a.mcu_buf_b};
        const uint8_t *pb[3] = {b.mcu_buf_r, b.mcu_buf_g, b.mcu_buf_b};
        for (int p = 0; p < 3; p++)
            for (unsigned i = 0; i < 256; i++)
                if (definedPlaneByte(a, options, p, i) && pa[p][i] != pb[p][i])
                    fail(planeWhat, static_cast<long>(mcu), p * 256 + static_cast<long>(i));
        return;
    }
    static const int32_t pixelBytes[] = {0, 3, 2, 2, 1};
    const int32_t rowBytes = a.out_mcu_width * pixelBytes[outFormat(options)];
    for (int32_t y = 0; y < a.out_mcu_height; y++)
        for (int32_t x = 0; x < rowBytes; x++)
            if (a.mcu_pixels[y * a.mcu_stride + x] != b.mcu_pixels[y * b.mcu_stride + x])
                fail(packedWhat, static_cast<long>(mcu), static_cast<long>(y * a.mcu_stride + x));
}

// ---- the library against the old reference, with its allowed departures

// The library reports a callback result of 2 to 63 as VELLOX_CALLBACK_FAILED
// where the reference hands it on as it came.
bool callbackCodeMended(vellox_status lib, vellox_status ref, const Source &refSource)
{
    const uint8_t f = refSource.lastFailure;
    return f >= 2 && f < VELLOX_CALLBACK_CODE_FIRST && ref == f && lib == VELLOX_CALLBACK_FAILED;
}

// The reference's start beside the library's; false where one of its
// departures ends the comparison with it.
// Whether the stream holds a progressive frame's marker anywhere.
bool mentionsProgressive(const Delivery &d)
{
    for (size_t i = 0; i + 1 < d.size; i++)
        if (d.data[i] == 0xFF && d.data[i + 1] == 0xC2)
            return true;
    return false;
}

bool referenceInitAgrees(vellox_status sl, vellox_status sr, const vellox_image_desc &dl,
                         const vellox_image_desc &dr, const Source &lib, const Source &ref, uint8_t options)
{
    if (sr == VELLOX_MISSING_HUFF_TABLE && sl != sr)
        return false;
    if (sr == VELLOX_PROGRESSIVE && options == VELLOX_SCALE_1_1 && sl == VELLOX_OK)
        fail("a progressive frame at full size not refused", sl, sr);
    if (sr == VELLOX_PROGRESSIVE || mentionsProgressive(lib.script))
        return false;
    compareLogs(lib, ref, "callback calls differ from the reference during init");
    if (sl == VELLOX_INPUT_ENDED && sr != VELLOX_INPUT_ENDED) {
        if (!lib.emptyDelivery)
            fail("input ended in the headers, but every call delivered", sl, sr);
        if (lib.lastFailure)
            fail("input ended reported over a callback failure", sl, lib.lastFailure);
        return false;
    }
    if (sl != sr && !callbackCodeMended(sl, sr, ref))
        fail("init status differs from the reference", sl, sr);
    if (vellox_data_ended_early() != reference_data_ended_early())
        fail("ended-early flag differs from the reference after init");
    const int32_t *fl = &dl.width, *fr = &dr.width;
    for (int f = 0; f < 8; f++)
        if (fl[f] != fr[f])
            fail("descriptor field differs from the reference (field, library value)", f, fl[f]);
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    Source lib, frozen, ref;
    lib.script = frozen.script = ref.script = startDelivery(data, size);
    const uint8_t options = lib.script.options;

    vellox_image_desc dl, df, dr;
    std::memset(&dl, 0x5A, sizeof dl);
    std::memset(&df, 0xA5, sizeof df);
    vellox_status sl = vellox_decode_init(&dl, supply, &lib, options);
    vellox_status sf = frozen_decode_init(&df, supply, &frozen, options);
    if (sl != sf)
        fail("init status differs from the frozen copy (library, frozen)", sl, sf);
    compareDescriptors(dl, df);
    compareEffects(lib, frozen, "callback calls differ from the frozen copy during init", 0);
    bool withReference = false;
    if (options == VELLOX_SCALE_1_1 || options == VELLOX_SCALE_1_8) {
        const vellox_status sr = reference_decode_init(&dr, supply, &ref, options);
        withReference = referenceInitAgrees(sl, sr, dl, dr, lib, ref, options);
    }

    if (sl != VELLOX_OK) {
        // No image is open: both refuse to go on, alike.
        lib.operation = frozen.operation = 1;
        if (vellox_decode_mcu() != frozen_decode_mcu() || vellox_skip_mcu() != frozen_skip_mcu())
            fail("an operation after a failed start differs from the frozen copy", sl);
        compareEffects(lib, frozen, "callback calls after a failed start differ from the frozen copy", 1);
        return 0;
    }

    const SkipPlan plan = planSkipping(lib.script, dl.mcus_per_row, dl.mcus_per_col);
    const uint32_t last = lastNeededMcu(plan);
    for (uint32_t mcu = 0; mcu < kMaxMcus; mcu++) {
        lib.operation = frozen.operation = ref.operation = mcu + 1;
        const bool skip = skipsMcu(plan, mcu);
        sl = skip ? vellox_skip_mcu() : vellox_decode_mcu();
        sf = skip ? frozen_skip_mcu() : frozen_decode_mcu();
        if (sl != sf)
            fail("MCU status differs from the frozen copy (mcu, library status)", static_cast<long>(mcu), sl);
        compareEffects(lib, frozen, "callback calls differ from the frozen copy during an MCU", static_cast<long>(mcu + 1));
        if (sl == VELLOX_OK && !skip)
            compareOutput(dl, df, options, mcu, "plane byte differs from the frozen copy (mcu, plane * 256 + byte)",
                          "packed byte differs from the frozen copy (mcu, byte)");

        if (withReference) {
            const vellox_status sr = reference_decode_mcu();
            if (sl != sr && !callbackCodeMended(sl, sr, ref))
                fail("MCU status differs from the reference (mcu, library status)", static_cast<long>(mcu), sl);
            compareLogs(lib, ref, "callback calls differ from the reference during an MCU");
            if (vellox_data_ended_early() != reference_data_ended_early())
                fail("ended-early flag differs from the reference (mcu)", static_cast<long>(mcu));
            if (sl == VELLOX_OK && !skip)
                compareOutput(dl, dr, options, mcu, "plane byte differs from the reference (mcu, plane * 256 + byte)",
                              "packed byte differs from the reference (mcu, byte)");
        }

        if (sl != VELLOX_OK) {
            // Past the end or a failure: the next operation the pattern
            // calls for must agree as well.
            lib.operation = frozen.operation = mcu + 2;
            const bool skipNext = skipsMcu(plan, mcu + 1);
            sl = skipNext ? vellox_skip_mcu() : vellox_decode_mcu();
            sf = skipNext ? frozen_skip_mcu() : frozen_decode_mcu();
            if (sl != sf)
                fail("status after the last MCU differs from the frozen copy (mcu, library status)",
                     static_cast<long>(mcu + 1), sl);
            compareEffects(lib, frozen, "callback calls after the last MCU differ from the frozen copy",
                           static_cast<long>(mcu + 2));
            break;
        }
        if (mcu == last)
            break;
    }
    return 0;
}
