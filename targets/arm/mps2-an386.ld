/* ARM MPS2 with the AN386 image (Cortex-M4): code in the 4 MB SSRAM at 0,
   data in the SRAM at 0x20000000 (64 KB used here). */
MEMORY
{
    FLASH (rx) : ORIGIN = 0x00000000, LENGTH = 4M
    RAM (rwx)  : ORIGIN = 0x20000000, LENGTH = 64K
}
INCLUDE sections.ld
