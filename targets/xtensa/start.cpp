// Xtensa LX106 (ESP8266) start-up for the target harness, run under
// qemu-system-xtensa -M sim -cpu lx106 -semihosting: qemu loads every
// section where it runs, so the reset code only sets the stack and clears
// .bss; text goes out and the program ends through the simulator's calls
// (simcall, a2 the call's number, a3 to a5 its arguments).
#include <stdint.h>

#include "harness.h"

extern "C" {
extern uint32_t __bss_start[], __bss_end[];
void reset_handler(void);
}

namespace {

const uint32_t SYS_exit = 1;
const uint32_t SYS_write = 4;
const uint32_t stdout_fd = 1;

uint32_t simcall(uint32_t call, uint32_t a, uint32_t b, uint32_t c)
{
    register uint32_t a2 __asm__("a2") = call;
    register uint32_t a3 __asm__("a3") = a;
    register uint32_t a4 __asm__("a4") = b;
    register uint32_t a5 __asm__("a5") = c;
    __asm__ volatile("simcall" : "+r"(a2), "+r"(a3) : "r"(a4), "r"(a5) : "memory");
    return a2;
}

}  // namespace

// The LX106 has no divider, and the libgcc of Debian's gcc-xtensa-lx106
// lacks the unsigned division helpers the harness's decimal output and byte
// supplier call (the library itself divides by none but powers of two):
// bit by bit, as the core would have to.
namespace {

uint32_t divide(uint32_t n, uint32_t d, uint32_t *remainder)
{
    uint32_t q = 0, r = 0;
    for (int bit = 31; bit >= 0; bit--) {
        r = (r << 1) | ((n >> bit) & 1);
        if (r >= d) {
            r -= d;
            q |= 1UL << bit;
        }
    }
    *remainder = r;
    return q;
}

}  // namespace

extern "C" uint32_t __udivsi3(uint32_t n, uint32_t d)
{
    uint32_t r;
    return divide(n, d, &r);
}

extern "C" uint32_t __umodsi3(uint32_t n, uint32_t d)
{
    uint32_t r;
    divide(n, d, &r);
    return r;
}

void platform_write(const char *text)
{
    uint32_t n = 0;
    while (text[n])
        n++;
    simcall(SYS_write, stdout_fd, reinterpret_cast<uintptr_t>(text), n);
}

void platform_read(uint8_t *dst, platform_addr base, uint16_t offset, uint8_t n)
{
    // A plain loop: the decoder's own instructions are what the emulator
    // counts, and this copy stays outside them.
    for (uint8_t i = 0; i < n; i++)
        dst[i] = base[offset + i];
}

uint32_t platform_cycles(void)
{
    return 0;  // instructions are counted by the emulator's plugin instead
}

uintptr_t platform_stack_pointer(void)
{
    uintptr_t sp;
    __asm__ volatile("mov %0, a1" : "=r"(sp));
    return sp;
}

uintptr_t platform_stack_limit(void)
{
    return reinterpret_cast<uintptr_t>(__bss_end) + 16;
}

void reset_handler(void)
{
    for (uint32_t *dst = __bss_start; dst < __bss_end;)
        *dst++ = 0;
#if defined(HARNESS_BENCH)
    int status = harness_bench(HARNESS_BENCH_OPTIONS);
#else
    int status = harness_check();
#endif
    simcall(SYS_exit, static_cast<uint32_t>(status), 0, 0);
    for (;;) {
    }
}

// The reset vector jumps to the entry (too far for a jump of its own, so
// through a register), which sets the stack pointer (a1) and calls the C++
// code (call0, the LX106's ABI without register windows).
__asm__(".section .reset.text, \"ax\"\n"
        ".global reset_vector\n"
        "reset_vector:\n"
        "    j 1f\n"
        "    .align 4\n"
        "2:  .word reset_entry\n"
        "1:  l32r a0, 2b\n"
        "    jx a0\n"
        ".section .entry.text, \"ax\"\n"
        ".literal_position\n"
        ".literal .Lstack_top, __stack_top\n"
        ".literal .Lreset, reset_handler\n"
        ".align 4\n"
        "reset_entry:\n"
        "    l32r a1, .Lstack_top\n"
        "    l32r a0, .Lreset\n"
        "    callx0 a0\n"
        "3:  j 3b\n");
