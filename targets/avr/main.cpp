// ATmega2560 start-up for the target harness, run under simavr: text goes
// out through USART0, timer 1 counts CPU cycles, and the program ends with
// interrupts off and the CPU asleep, which is where simavr stops.
#include <avr/interrupt.h>
#include <avr/io.h>
#include <avr/sleep.h>

#include "harness.h"

void platform_write(const char *text)
{
    for (; *text; text++) {
        while (!(UCSR0A & (1 << UDRE0))) {
        }
        UDR0 = static_cast<uint8_t>(*text);
    }
}

void platform_read(uint8_t *dst, platform_addr base, uint16_t offset, uint8_t n)
{
    memcpy_PF(dst, base + offset, n);
}

// Timer 1 runs at the CPU clock; its overflows extend it to 32 bits.
static volatile uint16_t timer_overflows;

ISR(TIMER1_OVF_vect)
{
    timer_overflows++;
}

uint32_t platform_cycles(void)
{
    uint8_t sreg = SREG;
    cli();
    uint16_t low = TCNT1;
    uint16_t high = timer_overflows;
    if (TIFR1 & (1 << TOV1)) {  // an overflow not yet counted
        low = TCNT1;
        high++;
    }
    SREG = sreg;
    return (static_cast<uint32_t>(high) << 16) | low;
}

uintptr_t platform_stack_pointer(void)
{
    return SP;
}

extern char __heap_start;  // the end of .data and .bss

uintptr_t platform_stack_limit(void)
{
    return reinterpret_cast<uintptr_t>(&__heap_start) + 16;
}

int main()
{
    UCSR0B = 1 << TXEN0;
    TCCR1A = 0;
    TCCR1B = 1 << CS10;  // clock / 1
    TIMSK1 = 1 << TOIE1;
    sei();
#if defined(HARNESS_BENCH)
    harness_bench(HARNESS_BENCH_OPTIONS);
#else
    harness_check();
#endif
    while (!(UCSR0A & (1 << UDRE0))) {  // the last byte handed to the UART
    }
    cli();
    sleep_enable();
    sleep_cpu();
    for (;;) {
    }
}
