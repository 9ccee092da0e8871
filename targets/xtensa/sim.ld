/* qemu's Xtensa simulator board (-M sim) with the ESP8266's LX106 core: the
   core's local memories as RAM at the ESP8266's addresses. Code runs from
   the instruction RAM at 0x40100000, data (constant tables and files
   included, which the real chip reads from its data RAM, since its
   instruction memories take only 32-bit loads) lie in the two data RAMs
   from 0x3FF80000, the stack at their top. */
ENTRY(reset_vector)

MEMORY
{
    /* the core's reset vector, where qemu starts it whatever the ELF's
       entry (the simulator's system ROM, RAM here) */
    RESET (rx) : ORIGIN = 0x50000000, LENGTH = 64
    IRAM (rx)  : ORIGIN = 0x40100000, LENGTH = 1M
    DRAM (rw)  : ORIGIN = 0x3FF80000, LENGTH = 512K
}

SECTIONS
{
    .reset : { KEEP(*(.reset.text)) } > RESET

    /* l32r loads a literal from below the instruction, within 256 KB: the
       literals, each function's ahead of its code with
       -mtext-section-literals, and any others before all the code. The
       decoder's code (vellox.o, the libgcc helpers and the memcpy and
       memset it calls) is kept together between __decoder_start and
       __decoder_end, the range whose instructions the benchmark counts. */
    .text :
    {
        *(.literal .literal.*)
        . = ALIGN(4);
        __decoder_start = .;
        *vellox.o(.literal .literal.* .text .text.*)
        *libgcc.a:*(.literal .literal.* .text .text.*)
        *libc.a:*memcpy*.o(.literal .literal.* .text .text.*)
        *libc.a:*memset*.o(.literal .literal.* .text .text.*)
        __decoder_end = .;
        *(.entry.text)
        *(.text .text.*)
    } > IRAM

    .rodata : ALIGN(4)
    {
        *(.rodata .rodata.*)
    } > DRAM

    .data : ALIGN(4)
    {
        *(.data .data.*)
    } > DRAM

    .bss (NOLOAD) : ALIGN(4)
    {
        __bss_start = .;
        *(.bss .bss.*)
        *(COMMON)
        . = ALIGN(4);
        __bss_end = .;
    } > DRAM

    __stack_top = ORIGIN(DRAM) + LENGTH(DRAM);
}
