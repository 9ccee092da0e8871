// Host build of the target harness: prints what every target must print.
// With an argument "bench" or "bench-reduced" it runs the benchmark loop.
#include <stdio.h>
#include <string.h>

#include "harness.h"
#include "vellox.h"

void platform_write(const char *text)
{
    fputs(text, stdout);
}

void platform_read(uint8_t *dst, platform_addr base, uint16_t offset, uint8_t n)
{
    memcpy(dst, base + offset, n);
}

uint32_t platform_cycles(void)
{
    return 0;
}

uintptr_t platform_stack_pointer(void)
{
    return 0;
}

uintptr_t platform_stack_limit(void)
{
    return 0;  // the host's stack is not measured
}

int main(int argc, char **argv)
{
    if (argc > 1 && strcmp(argv[1], "bench") == 0)
        return harness_bench(VELLOX_SCALE_1_1);
    if (argc > 1 && strcmp(argv[1], "bench-reduced") == 0)
        return harness_bench(VELLOX_SCALE_1_8);
    return harness_check();
}
