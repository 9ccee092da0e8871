// Bare-metal Cortex-M start-up for the target harness, run under qemu: the
// vector table, a reset handler that lays out .data and .bss, and output and
// exit through semihosting (the debugger's BKPT 0xAB calls, which qemu serves
// with -semihosting-config enable=on,target=native).
#include <stdint.h>

#include "harness.h"

extern "C" {
extern uint32_t __data_load[], __data_start[], __data_end[], __bss_start[], __bss_end[];
extern uint32_t __stack_top[];
void reset_handler(void);
void fault_handler(void);
}

namespace {

const uint32_t SYS_WRITE0 = 0x04;
const uint32_t SYS_EXIT = 0x18;
const uint32_t ADP_Stopped_ApplicationExit = 0x20026;
const uint32_t ADP_Stopped_RunTimeErrorUnknown = 0x20023;

uint32_t semihost(uint32_t op, const void *arg)
{
    register uint32_t r0 __asm__("r0") = op;
    register const void *r1 __asm__("r1") = arg;
    __asm__ volatile("bkpt 0xAB" : "+r"(r0) : "r"(r1) : "memory");
    return r0;
}

[[noreturn]] void exit_with(uint32_t reason)
{
    // On 32-bit ARM the reason itself is the argument; qemu exits with 0
    // for ApplicationExit and 1 for anything else.
    semihost(SYS_EXIT, reinterpret_cast<const void *>(reason));
    for (;;) {
    }
}

}  // namespace

void platform_write(const char *text)
{
    semihost(SYS_WRITE0, text);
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
    __asm__ volatile("mov %0, sp" : "=r"(sp));
    return sp;
}

uintptr_t platform_stack_limit(void)
{
    return reinterpret_cast<uintptr_t>(__bss_end) + 16;
}

namespace {

int run(void)
{
#if defined(HARNESS_BENCH)
    return harness_bench(HARNESS_BENCH_OPTIONS);
#else
    return harness_check();
#endif
}

}  // namespace

void reset_handler(void)
{
    for (uint32_t *src = __data_load, *dst = __data_start; dst < __data_end;)
        *dst++ = *src++;
    for (uint32_t *dst = __bss_start; dst < __bss_end;)
        *dst++ = 0;
    exit_with(run() == 0 ? ADP_Stopped_ApplicationExit : ADP_Stopped_RunTimeErrorUnknown);
}

void fault_handler(void)
{
    platform_write("fault\n");
    exit_with(ADP_Stopped_RunTimeErrorUnknown);
}

// Initial stack pointer, reset, NMI, hard fault; the rest of the table is
// never taken by the harness (no interrupts are enabled).
__attribute__((section(".vectors"), used)) void (*const vector_table[])(void) = {
    reinterpret_cast<void (*)(void)>(__stack_top),
    reset_handler,
    fault_handler,
    fault_handler,
    fault_handler,  // memory management (M4)
    fault_handler,  // bus fault (M4)
    fault_handler,  // usage fault (M4)
};
