/* qemu's RISC-V virt board with -bios none: RAM from 0x80000000, where qemu
   loads the ELF and starts the core, at picolibc's _start (the first code
   of .init, and the ELF's entry). picolibc.ld lays out the program
   in its flash and ram regions, placed here in that RAM: 4 MB of "flash"
   for the code and the files, then 1 MB for data, bss and the stack. */
__flash = 0x80000000;
__flash_size = 4M;
__ram = 0x80400000;
__ram_size = 1M;
__stack_size = 16K;

/* The decoder's code (vellox.o, the libgcc helpers and the memcpy and
   memset it calls) kept together between __decoder_start and __decoder_end,
   the range whose instructions the benchmark counts, ahead of the rest of
   the code. */
SECTIONS
{
    .decoder :
    {
        __decoder_start = .;
        *vellox.o(.text .text.*)
        *libgcc.a:*(.text .text.*)
        *libc.a:memcpy*.o(.text .text.*)
        *libc.a:memset*.o(.text .text.*)
        __decoder_end = .;
    }
}
INSERT AFTER .init;
INCLUDE picolibc.ld
