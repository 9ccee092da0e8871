// RV32IMC start-up for the target harness, run under qemu-system-riscv32
// -M virt -bios none: picolibc's crt0 for semihosting lays out .data and
// .bss and calls main, its stdio writes through semihosting, and exit()
// hands main's result to qemu as its exit status.
#include <stdint.h>
#include <stdio.h>

#include "harness.h"

extern "C" char __bss_end[];  // picolibc.ld: the end of .data and .bss

void platform_write(const char *text)
{
    fputs(text, stdout);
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
    __asm__ volatile("mv %0, sp" : "=r"(sp));
    return sp;
}

uintptr_t platform_stack_limit(void)
{
    return reinterpret_cast<uintptr_t>(__bss_end) + 16;
}

int main()
{
#if defined(HARNESS_BENCH)
    return harness_bench(HARNESS_BENCH_OPTIONS);
#else
    return harness_check();
#endif
}
