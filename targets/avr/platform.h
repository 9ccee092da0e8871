// ATmega2560 platform: the files live in flash (PROGMEM) and are read with
// far reads, so they may lie anywhere in the 256 KB.
#ifndef VELLOX_TARGETS_PLATFORM_H
#define VELLOX_TARGETS_PLATFORM_H

#include <avr/pgmspace.h>

typedef uint_farptr_t platform_addr;
#define PLATFORM_FLASH PROGMEM
#define PLATFORM_ADDRESS(array) pgm_get_far_address(array)

#endif
