// The target harness: one core (harness.cpp) shared by the host, the AVR and
// the Cortex-M builds, and a thin platform per target (platform.h and a
// start-up file in host/, avr/, arm/) that says where files live, how bytes
// are read from there and where the text goes.
#ifndef VELLOX_TARGETS_HARNESS_H
#define VELLOX_TARGETS_HARNESS_H

#include <stdint.h>

#include "platform.h"

// A file compiled in by targets/embed.py: `size` bytes in consecutive chunks
// of harness_chunk_bytes, starting at chunk `first_chunk`.
struct harness_file {
    const char *name;
    uint32_t size;
    uint16_t first_chunk;
};

extern const uint16_t harness_chunk_bytes;
extern const uint8_t harness_file_count;
extern const harness_file harness_files[];
platform_addr harness_chunk(uint16_t index);

// Check run: the self-test's line for the first file (the test card), then
// for every other file one hash line per options value (each scale with each
// output format) and one for a run that skips every other MCU. Returns 0
// when every line was printed; 1, after a line that says why, when the
// self-test fails or a packed format's buffer (mcu_pixels) does not lie on
// a 4-byte boundary.
int harness_check(void);

// Benchmark run: decodes every file once with `options` (as given to
// vellox_decode_init) and prints the cycles (where the platform counts them)
// and the stack the decoder used.
int harness_bench(uint8_t options);

// Provided by each platform.
void platform_write(const char *text);
// Copies n bytes from offset `offset` of the chunk at `base` to dst.
void platform_read(uint8_t *dst, platform_addr base, uint16_t offset, uint8_t n);
// A free-running cycle counter, or 0 where the platform has none (the
// Cortex-M figures come from the emulator's instruction count instead).
uint32_t platform_cycles(void);
// The current stack pointer and the lowest address the stack may reach.
uintptr_t platform_stack_pointer(void);
uintptr_t platform_stack_limit(void);

#endif
