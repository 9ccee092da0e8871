// The target harness's core: decodes the compiled-in files through the public
// interface and prints what every target must print alike. Only fixed-width
// arithmetic and its own number formatting, so that an 8-bit AVR with a
// 16-bit int, a Cortex-M and the host print the same text.

#include "harness.h"

#include "vellox.h"

namespace {

// ---------------------------------------------------------------------------
// Output: text, hexadecimal and decimal numbers, without printf (whose
// integer sizes differ between the targets).
// ---------------------------------------------------------------------------

void put_hex(uint32_t v)
{
    char s[11] = "0x";
    for (uint8_t i = 0; i < 8; i++)
        s[2 + i] = "0123456789ABCDEF"[(v >> (28 - 4 * i)) & 15];
    s[10] = 0;
    platform_write(s);
}

void put_dec(uint32_t v)
{
    char s[11];
    uint8_t i = 10;
    s[i] = 0;
    do {
        s[--i] = static_cast<char>('0' + v % 10);
        v /= 10;
    } while (v);
    platform_write(s + i);
}

// ---------------------------------------------------------------------------
// Input: the byte supplier reads the current file from wherever the platform
// keeps it (flash on the targets), across chunk boundaries.
// ---------------------------------------------------------------------------

struct source {
    const harness_file *file;
    uint32_t served;
};

uint8_t supply(uint8_t *dst, uint8_t requested, uint8_t *delivered, void *data)
{
    source *src = static_cast<source *>(data);
    uint8_t done = 0;
    while (done < requested && src->served < src->file->size) {
        uint16_t chunk = static_cast<uint16_t>(src->served / harness_chunk_bytes);
        uint16_t offset = static_cast<uint16_t>(src->served % harness_chunk_bytes);
        uint32_t left_in_chunk = static_cast<uint32_t>(harness_chunk_bytes) - offset;
        uint32_t left_in_file = src->file->size - src->served;
        uint32_t n = static_cast<uint32_t>(requested - done);
        if (n > left_in_chunk)
            n = left_in_chunk;
        if (n > left_in_file)
            n = left_in_file;
        platform_read(dst + done, harness_chunk(static_cast<uint16_t>(src->file->first_chunk + chunk)),
                      offset, static_cast<uint8_t>(n));
        done = static_cast<uint8_t>(done + n);
        src->served += n;
    }
    *delivered = done;
    return 0;
}

// The random-access source of vellox_decode_init_random: the same bytes,
// from any offset on.
uint8_t read_at(uint32_t offset, uint8_t *dst, uint8_t count, uint8_t *delivered, void *data)
{
    source *src = static_cast<source *>(data);
    src->served = offset < src->file->size ? offset : src->file->size;
    return supply(dst, count, delivered, data);
}

// The decoder's work area for a progressive file read whole: 2,400 bytes
// hold what the 320 x 240 file needs through read_at, with room to spare.
uint8_t work_area[3072];

// ---------------------------------------------------------------------------
// Hashing: 32-bit FNV-1a over the image's description, every MCU's status
// and the output bytes the interface defines for that MCU.
// ---------------------------------------------------------------------------

const uint32_t fnv_offset = 2166136261UL;
const uint32_t fnv_prime = 16777619UL;

uint32_t fnv_byte(uint32_t h, uint8_t b)
{
    return (h ^ b) * fnv_prime;
}

uint32_t fnv_word(uint32_t h, uint32_t v)
{
    for (uint8_t i = 0; i < 4; i++)
        h = fnv_byte(h, static_cast<uint8_t>(v >> (8 * i)));
    return h;
}

// The options every file is decoded with: each scale or-ed with each output
// format, and one run that skips every other MCU.
const uint8_t scales[] = {VELLOX_SCALE_1_1, VELLOX_SCALE_1_2, VELLOX_SCALE_1_4, VELLOX_SCALE_1_8};
const uint8_t formats[] = {VELLOX_OUT_PLANES, VELLOX_OUT_RGB888, VELLOX_OUT_RGB565,
                           VELLOX_OUT_RGB565_BE, VELLOX_OUT_GREY};
const uint8_t scale_mask = 0x03;
const uint8_t skip_run_options = VELLOX_SCALE_1_1 | VELLOX_OUT_RGB565;

// Pixels per side of one 8x8 block of the file at a scale: 8, 4, 2 or 1.
uint8_t block_side(uint8_t options)
{
    switch (options & scale_mask) {
    case VELLOX_SCALE_1_2: return 4;
    case VELLOX_SCALE_1_4: return 2;
    case VELLOX_SCALE_1_8: return 1;
    default: return 8;
    }
}

// Bytes per pixel of a packed format; 0 for the planes.
uint8_t pixel_bytes(uint8_t options)
{
    switch (options & ~scale_mask) {
    case VELLOX_OUT_RGB888: return 3;
    case VELLOX_OUT_RGB565:
    case VELLOX_OUT_RGB565_BE: return 2;
    case VELLOX_OUT_GREY: return 1;
    default: return 0;
    }
}

// What a successful vellox_decode_mcu defines. Planes: in each 8x8 slot the
// MCU covers ((x >> 3) * 64 + (y >> 3) * 128), the block's top-left corner of
// side 8/n; at 1/8 a greyscale image writes the red plane only. Packed:
// out_mcu_height rows of out_mcu_width pixels, mcu_stride bytes apart.
uint32_t hash_mcu(uint32_t h, const vellox_image_desc &d, uint8_t options)
{
    uint8_t bytes = pixel_bytes(options);
    if (bytes) {
        uint32_t row_bytes = static_cast<uint32_t>(d.out_mcu_width) * bytes;
        for (int32_t y = 0; y < d.out_mcu_height; y++) {
            const uint8_t *row = d.mcu_pixels + y * d.mcu_stride;
            for (uint32_t i = 0; i < row_bytes; i++)
                h = fnv_byte(h, row[i]);
        }
        return h;
    }
    uint8_t *planes[3] = {d.mcu_buf_r, d.mcu_buf_g, d.mcu_buf_b};
    uint8_t side = block_side(options);
    uint8_t plane_count = (side == 1 && d.comps == 1) ? 1 : 3;
    for (int32_t by = 0; by < d.mcu_height / 8; by++)
        for (int32_t bx = 0; bx < d.mcu_width / 8; bx++) {
            uint16_t slot = static_cast<uint16_t>(bx * 64 + by * 128);
            for (uint8_t p = 0; p < plane_count; p++)
                for (uint8_t y = 0; y < side; y++)
                    for (uint8_t x = 0; x < side; x++)
                        h = fnv_byte(h, planes[p][slot + y * 8 + x]);
        }
    return h;
}

void put_options(uint8_t options)
{
    static const char *const scale_names[] = {"1/1", "1/8", "1/2", "1/4"};
    static const char *const format_names[] = {"planes", "rgb888", "rgb565", "rgb565be", "grey"};
    platform_write(scale_names[options & scale_mask]);
    platform_write(" ");
    platform_write(format_names[(options >> 2) & 7]);
}

// The start of a file's line: its name, the options and the image's size.
void put_file_head(const harness_file &file, uint8_t options, const vellox_image_desc &d)
{
    platform_write(file.name);
    platform_write(" ");
    put_options(options);
    platform_write(" ");
    put_dec(static_cast<uint32_t>(d.width));
    platform_write("x");
    put_dec(static_cast<uint32_t>(d.height));
}

// The packed formats' buffer, which callers read as 16- and 32-bit words
// (a Cortex-M0+ faults on an unaligned 16-bit read), must lie on a 4-byte
// boundary: true if it does, or else says where it lies.
bool pixels_aligned(const vellox_image_desc &d)
{
    uintptr_t address = reinterpret_cast<uintptr_t>(d.mcu_pixels);
    if (address != 0 && address % 4 == 0)
        return true;
    platform_write("mcu_pixels at ");
    put_hex(static_cast<uint32_t>(address));
    platform_write(" is not aligned to 4 bytes\n");
    return false;
}

// One line: name, options, size, layout, MCUs decoded, final status, hash
// of the description, every call's status and every decoded MCU. With
// `skip_odd`, the odd-numbered MCUs go through vellox_skip_mcu instead; with
// `random`, the file is decoded through vellox_decode_init_random (the line
// then says "random"). False, with no hash line, when a packed format's
// buffer is misplaced; `*progressive` tells whether the file is progressive.
bool check_file(const harness_file &file, uint8_t options, bool skip_odd, bool random = false,
                bool *progressive = nullptr)
{
    source src = {&file, 0};
    vellox_image_desc d;
    vellox_status status = random ? vellox_decode_init_random(&d, read_at, &src, work_area, sizeof work_area, options)
                                  : vellox_decode_init(&d, supply, &src, options);
    if (status == VELLOX_OK && pixel_bytes(options) && !pixels_aligned(d))
        return false;
    uint32_t h = fnv_word(fnv_offset, status);
    uint32_t mcus = 0;
    // The descriptor after a failure too: all zero, but for a progressive
    // file refused at a scale other than 1/8, which keeps its size.
    const int32_t fields[] = {d.width, d.height, d.comps, d.mcus_per_row, d.mcus_per_col,
                              d.scan_type, d.mcu_width, d.mcu_height, d.out_width,
                              d.out_height, d.out_mcu_width, d.out_mcu_height, d.mcu_stride,
                              d.colour, d.restart_interval, d.progressive, d.grey_preview,
                              d.orientation};
    for (uint8_t i = 0; i < sizeof fields / sizeof fields[0]; i++)
        h = fnv_word(h, static_cast<uint32_t>(fields[i]));
    if (status == VELLOX_OK) {
        for (uint32_t n = 0;; n++) {
            bool skip = skip_odd && (n & 1);
            status = skip ? vellox_skip_mcu() : vellox_decode_mcu();
            h = fnv_byte(h, status);
            if (status != VELLOX_OK)
                break;
            if (!skip) {
                h = hash_mcu(h, d, options);
                mcus++;
            }
        }
    }
    put_file_head(file, options, d);
    if (random)
        platform_write(" random");
    if (skip_odd)
        platform_write(" skip-odd");
    platform_write(" out ");
    put_dec(static_cast<uint32_t>(d.out_width));
    platform_write("x");
    put_dec(static_cast<uint32_t>(d.out_height));
    platform_write(" layout ");
    put_dec(static_cast<uint32_t>(d.scan_type));
    platform_write(" mcus ");
    put_dec(mcus);
    platform_write(" status ");
    put_dec(status);
    platform_write(" fnv ");
    put_hex(h);
    platform_write("\n");
    if (progressive)
        *progressive = *progressive || d.progressive != 0;
    return true;
}

// The self-test's line, as selftest/velloxtest.cpp prints it: the sum of
// every red, green and blue value of the test card's 4:4:4 MCUs.
bool selftest(const harness_file &file)
{
    source src = {&file, 0};
    vellox_image_desc d;
    vellox_status status = vellox_decode_init(&d, supply, &src, 0);
    if (status != VELLOX_OK)
        return false;
    uint32_t sum = 0;
    while ((status = vellox_decode_mcu()) == VELLOX_OK) {
        if (d.scan_type != VELLOX_SCAN_444)
            continue;
        for (uint8_t i = 0; i < 64; i++)
            sum += static_cast<uint32_t>(d.mcu_buf_b[i]) + d.mcu_buf_g[i] + d.mcu_buf_r[i];
    }
    if (status != VELLOX_DONE)
        return false;
    platform_write("---- sum ");
    put_hex(sum);
    platform_write(" ");
    put_dec(sum);
    platform_write("\n");
    return true;
}

// ---------------------------------------------------------------------------
// Stack: the free stack below the caller is filled with a pattern before a
// decode and searched for the lowest byte that changed after it.
// ---------------------------------------------------------------------------

const uint8_t stack_pattern = 0xA5;

__attribute__((noinline)) void paint_stack(void)
{
    uintptr_t limit = platform_stack_limit();
    uintptr_t top = platform_stack_pointer() - 64;  // this frame and its callees
    for (uintptr_t a = limit; a < top; a++)
        *reinterpret_cast<volatile uint8_t *>(a) = stack_pattern;
}

__attribute__((noinline)) uintptr_t lowest_touched(void)
{
    uintptr_t a = platform_stack_limit();
    while (*reinterpret_cast<volatile uint8_t *>(a) == stack_pattern)
        a++;
    return a;
}

}  // namespace

int harness_check(void)
{
    if (harness_file_count == 0 || !selftest(harness_files[0])) {
        platform_write("self-test failed\n");
        return 1;
    }
    for (uint8_t i = 1; i < harness_file_count; i++) {
        bool ok = true, progressive = false;
        for (uint8_t s = 0; s < sizeof scales; s++)
            for (uint8_t f = 0; f < sizeof formats; f++)
                ok = ok && check_file(harness_files[i], static_cast<uint8_t>(scales[s] | formats[f]), false, false,
                                      &progressive);
        ok = ok && check_file(harness_files[i], skip_run_options, true);
        // A progressive file read whole, at every scale and format too.
        for (uint8_t s = 0; ok && progressive && s < sizeof scales; s++)
            for (uint8_t f = 0; f < sizeof formats; f++)
                ok = ok && check_file(harness_files[i], static_cast<uint8_t>(scales[s] | formats[f]), false, true);
        if (!ok || (progressive && !check_file(harness_files[i], skip_run_options, true, true))) {
            platform_write("output buffer check failed\n");
            return 1;
        }
    }
    platform_write("done\n");
    return 0;
}

// Built with HARNESS_BENCH_RANDOM=1, the benchmark decodes through
// vellox_decode_init_random from flash (a progressive file whole).
#if !defined(HARNESS_BENCH_RANDOM)
#define HARNESS_BENCH_RANDOM 0
#endif

int harness_bench(uint8_t options)
{
    for (uint8_t i = 0; i < harness_file_count; i++) {
        const harness_file &file = harness_files[i];

        // What the byte supplier alone costs, to be taken off the decode.
        uint8_t buf[252];
        uint8_t got;
        source src = {&file, 0};
        uint32_t t0 = platform_cycles();
        do
            supply(buf, sizeof buf, &got, &src);
        while (got);
        uint32_t supply_cycles = platform_cycles() - t0;

        bool measure_stack = platform_stack_limit() != 0;
        if (measure_stack)
            paint_stack();
        uintptr_t sp = platform_stack_pointer();
        src.served = 0;
        vellox_image_desc d;
        t0 = platform_cycles();
        vellox_status status = HARNESS_BENCH_RANDOM
                                   ? vellox_decode_init_random(&d, read_at, &src, work_area, sizeof work_area, options)
                                   : vellox_decode_init(&d, supply, &src, options);
        uint32_t mcus = 0;
        while (status == VELLOX_OK && (status = vellox_decode_mcu()) == VELLOX_OK)
            mcus++;
        uint32_t cycles = platform_cycles() - t0;
        uint32_t stack = measure_stack ? static_cast<uint32_t>(sp - lowest_touched()) : 0;

        put_file_head(file, options, d);
        platform_write(" mcus ");
        put_dec(mcus);
        platform_write(" status ");
        put_dec(status);
        platform_write(" cycles ");
        put_dec(cycles);
        platform_write(" supply_cycles ");
        put_dec(supply_cycles);
        platform_write(" stack ");
        put_dec(stack);
        platform_write("\n");
        if (status != VELLOX_DONE)
            return 1;
    }
    platform_write("done\n");
    return 0;
}
