/* Sections of the Cortex-M harness; the MEMORY regions come from the board's
   script (microbit.ld, mps2-an386.ld), which includes this one. The
   decoder's code (vellox.o, the libgcc helpers and the memcpy and memset it
   calls) is kept together
   between __decoder_start and __decoder_end, the range whose instructions
   the benchmark counts. */
ENTRY(reset_handler)

SECTIONS
{
    .text :
    {
        KEEP(*(.vectors))
        . = ALIGN(4);
        __decoder_start = .;
        *vellox.o(.text .text.*)
        *libgcc.a:*(.text .text.*)
        *libc_nano.a:lib_a-memcpy.o(.text .text.*)
        *libc_nano.a:lib_a-memset.o(.text .text.*)
        __decoder_end = .;
        *(.text .text.*)
        *(.rodata .rodata.*)
        . = ALIGN(4);
    } > FLASH

    .ARM.exidx : { *(.ARM.exidx*) } > FLASH

    __data_load = LOADADDR(.data);
    .data : ALIGN(4)
    {
        __data_start = .;
        *(.data .data.*)
        . = ALIGN(4);
        __data_end = .;
    } > RAM AT > FLASH

    .bss (NOLOAD) : ALIGN(4)
    {
        __bss_start = .;
        *(.bss .bss.*)
        *(COMMON)
        . = ALIGN(4);
        __bss_end = .;
    } > RAM

    __stack_top = ORIGIN(RAM) + LENGTH(RAM);
}
