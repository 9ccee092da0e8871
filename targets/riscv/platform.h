// RISC-V platform: the files are arrays in flash, addressed directly.
#ifndef VELLOX_TARGETS_PLATFORM_H
#define VELLOX_TARGETS_PLATFORM_H

typedef const unsigned char *platform_addr;
#define PLATFORM_FLASH
#define PLATFORM_ADDRESS(array) (array)

#endif
