// Differential driver: the library against the frozen reference decoder
// (tests/reference), on the same input delivered the same way. Input layout
// as for decode_fuzzer (delivery.h): an 8-byte control header choosing how
// the callback delivers, then the JPEG stream. The reference knows only full
// size and one pixel per block (its flag 0 and non-zero), so both decoders
// get bit 0 of the flags as their options: 0 and 1, which mean the same to
// both.
//
// The two decoders run in lock step, one public operation each at a time,
// and the process aborts at the first difference in:
//   - the status of every operation;
//   - the descriptor after vellox_decode_init (the plane pointers aside);
//   - after every successful vellox_decode_mcu, every plane byte the image's
//     layout writes (after a failure the planes' content is unspecified, and
//     so are the bytes the layout never writes);
//   - the callback calls: how many, between which operations, and how many
//     bytes each was asked for and delivered;
//   - whether the data ended early, after every operation.
// When bit 7 of the seed byte is set, the library skips every other MCU
// (vellox_skip_mcu) where the reference decodes it: everything above but the
// planes must still match.
//
// Two differences are the library's intended departures from the reference,
// and the only ones allowed:
//   - a callback result from 2 to 63 (values that read as the decoder's own
//     statuses): the reference reports it unchanged, the library as
//     VELLOX_CALLBACK_FAILED (38). The comparison goes on.
//   - input that ends inside the headers: where the reference read the
//     end-of-data bytes as header fields and gave whatever status they
//     parsed to (or even VELLOX_OK), the library gives VELLOX_INPUT_ENDED
//     (41). Allowed only at vellox_decode_init, and only when the callback
//     delivered nothing at some call during it (asserted); the callback
//     calls must still match, and the comparison of that input stops there.
//   - a scan whose Huffman table 0 or 1 no DHT segment defined: where the
//     reference refused it (VELLOX_MISSING_HUFF_TABLE), the library takes the
//     standard's default table and goes on, to whatever the rest gives. The
//     comparison of that input stops there.
//   - a progressive frame: the reference refuses it at its marker, the
//     library reads its frame header, and at one pixel per block its first
//     scan. At full size the library must refuse it too; either way the
//     comparison of that input stops there.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "delivery.h"
#include "vellox.h"
#include "vellox_reference.h"

namespace {

using namespace vellox_fuzz;

constexpr uint32_t kMaxMcus = 4096;

[[noreturn]] void fail(const char *what, long a = 0, long b = 0)
{
    std::fprintf(stderr, "differential_fuzzer: %s (%ld, %ld)\n", what, a, b);
    std::abort();
}

// One decoder's byte supplier: the same script for both (delivery.h), each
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

// The library reports a callback result of 2 to 63 as VELLOX_CALLBACK_FAILED
// where the reference hands it on as it came.
bool callbackCodeMended(vellox_status lib, vellox_status ref, const Source &refSource)
{
    const uint8_t f = refSource.lastFailure;
    return f >= 2 && f < VELLOX_CALLBACK_CODE_FIRST && ref == f && lib == VELLOX_CALLBACK_FAILED;
}

// The plane bytes an MCU of this image writes: every byte of the slots its
// MCU covers, or in reduced mode the first byte of each (the red plane's
// only, for a grey image).
bool written(const vellox_image_desc &d, bool reduced, int plane, unsigned i)
{
    if (reduced && d.comps == 1 && plane != 0)
        return false;
    unsigned column = (i / 64) & 1, row = i / 128;
    bool covered = column * 8 < static_cast<unsigned>(d.mcu_width) && row * 8 < static_cast<unsigned>(d.mcu_height);
    return covered && (!reduced || i % 64 == 0);
}

void comparePlanes(const vellox_image_desc &lib, const vellox_image_desc &ref, bool reduced, uint32_t mcu)
{
    const uint8_t *a[3] = {lib.mcu_buf_r, lib.mcu_buf_g, lib.mcu_buf_b};
    const uint8_t *b[3] = {ref.mcu_buf_r, ref.mcu_buf_g, ref.mcu_buf_b};
    for (int p = 0; p < 3; p++)
        for (unsigned i = 0; i < 256; i++)
            if (written(lib, reduced, p, i) && a[p][i] != b[p][i])
                fail("plane byte differs (mcu, plane * 256 + byte)", static_cast<long>(mcu), p * 256 + static_cast<long>(i));
}

void compareLogs(const Source &lib, const Source &ref, const char *when)
{
    if (lib.log != ref.log)
        fail(when, static_cast<long>(lib.log.size() / 4), static_cast<long>(ref.log.size() / 4));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    Source lib, ref;
    lib.script = ref.script = startDelivery(data, size);
    const uint8_t reduce = static_cast<uint8_t>(lib.script.flags & 1);

    vellox_image_desc dl, dr;
    vellox_status sl = vellox_decode_init(&dl, supply, &lib, reduce);
    vellox_status sr = reference_decode_init(&dr, supply, &ref, reduce);
    if (sr == VELLOX_MISSING_HUFF_TABLE && sl != sr)
        return 0;
    if (sr == VELLOX_PROGRESSIVE) {
        if (!reduce && sl != sr && !lib.lastFailure && !lib.emptyDelivery)
            fail("a progressive frame at full size not refused", sl, sr);
        return 0;
    }
    compareLogs(lib, ref, "callback calls differ during init");
    if (sl == VELLOX_INPUT_ENDED && sr != VELLOX_INPUT_ENDED) {
        if (!lib.emptyDelivery)
            fail("input ended in the headers, but every call delivered", sl, sr);
        if (lib.lastFailure)
            fail("input ended reported over a callback failure", sl, lib.lastFailure);
        return 0;
    }
    if (sl != sr && !callbackCodeMended(sl, sr, ref))
        fail("init status differs", sl, sr);
    if (vellox_data_ended_early() != reference_data_ended_early())
        fail("ended-early flag differs after init");
    const int32_t *fl = &dl.width, *fr = &dr.width;
    for (int f = 0; f < 8; f++)
        if (fl[f] != fr[f])
            fail("descriptor field differs (field, library value)", f, fl[f]);
    if (sl != VELLOX_OK)
        return 0;

    for (uint32_t mcu = 0; mcu < kMaxMcus; mcu++) {
        lib.operation = ref.operation = mcu + 1;
        const bool skip = lib.script.skipOdd && mcu % 2 == 1;
        sl = skip ? vellox_skip_mcu() : vellox_decode_mcu();
        sr = reference_decode_mcu();
        if (sl != sr && !callbackCodeMended(sl, sr, ref))
            fail("MCU status differs (mcu, library status)", static_cast<long>(mcu), sl);
        compareLogs(lib, ref, "callback calls differ during an MCU");
        if (vellox_data_ended_early() != reference_data_ended_early())
            fail("ended-early flag differs (mcu)", static_cast<long>(mcu));
        if (sl != VELLOX_OK)
            break;
        if (!skip)
            comparePlanes(dl, dr, reduce != 0, mcu);
    }
    return 0;
}
