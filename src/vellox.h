/*
 * vellox: a baseline JPEG decoder for machines with very little memory.
 *
 * The whole decoder state is about 2.3 KB of fixed static storage. Nothing is
 * allocated, no floating point is used, input is pulled through a callback
 * and output is handed out one MCU (minimum coded unit) of pixels at a time,
 * in buffers that the decoder owns: three 256-byte planes, or packed rows of
 * RGB888, RGB565 or grey.
 *
 * Decoded: Huffman-coded sequential frames with 8-bit samples (SOF0, and
 * SOF1 with Huffman tables 0 and 1, its 16-bit quantisation tables
 * included), greyscale with any sampling factors from 1 to 4, YCbCr with
 * every factor 1 or 2 (chroma no finer than luma, up to 8 blocks per MCU:
 * 4:4:4, 4:2:2, 4:4:0, 4:2:0 however the encoder writes them), RGB (Adobe
 * transform 0, or components 'R', 'G', 'B' without a JFIF marker) with all
 * three sampled alike, restart intervals, one interleaved scan; Huffman
 * tables 0 and 1 that the file leaves out are the JPEG standard's default
 * ones (Annex K.3), as in camera MJPEG frames. Progressive files (SOF2) are
 * previewed at 1/8 from their first scan, when it is a DC scan: of every
 * component in colour, or of the luma alone in grey. Where the caller can
 * read the file out of order (a JPEG in memory, in flash, in a file), the
 * random-access starts vellox_decode_init_random and
 * vellox_decode_init_memory decode progressive files whole, at every scale,
 * in a work area of a few kilobytes (below), and sequential files with a
 * scan per component too. The EXIF orientation is read. Everything else is
 * refused with a status.
 *
 * Usage: examples/c/memory_to_rgb565.c draws a JPEG from memory on an
 * RGB565 display one MCU at a time and tells every failure apart; the README
 * shows it whole. Its loop, `display_draw` being the display driver's call
 * for a rectangle of pixels:
 *
 *     vellox_image_desc d;
 *     vellox_status s = vellox_decode_init(&d, supply, &source,
 *                                          VELLOX_SCALE_1_1 | VELLOX_OUT_RGB565_BE);
 *     if (s != VELLOX_OK)
 *         return s;              // refused, or the callback's own code
 *     for (int32_t mcu = 0; (s = vellox_decode_mcu()) == VELLOX_OK; mcu++) {
 *         int32_t x0 = (mcu % d.mcus_per_row) * d.out_mcu_width;
 *         int32_t y0 = (mcu / d.mcus_per_row) * d.out_mcu_height;
 *         // the MCU's pixels, cut at the picture's edge (and the display's)
 *         int32_t w = d.out_width - x0 < d.out_mcu_width ? d.out_width - x0 : d.out_mcu_width;
 *         int32_t h = d.out_height - y0 < d.out_mcu_height ? d.out_height - y0 : d.out_mcu_height;
 *         display_draw(x0, y0, w, h, d.mcu_pixels, d.mcu_stride);
 *     }
 *     if (s != VELLOX_DONE)
 *         return s;              // corrupt data, or the callback's own code
 *     if (vellox_data_ended_early())
 *         ...                    // drawn, but its lower part is made up
 *
 * `supply` is a vellox_need_bytes_fn (below) that copies the JPEG's next
 * bytes; `source` is what it reads, handed to it as its `data`. The loop
 * ends with VELLOX_DONE once every MCU has been delivered; any other
 * non-zero status is a failure. Then vellox_data_ended_early() tells whether
 * the picture is whole: non-zero when the data ran out (or a marker cut it
 * short) and part of the image was made from stand-in bits. The options
 * (scales, the three planes or packed pixels) are described below.
 * examples/c/stream_to_rgb565.c decodes JPEGs laid end to end in memory with
 * vellox_input_position().
 *
 * There is one decoder per process: the operations are not reentrant and
 * the callback must not call them. Nor may a callback throw a C++
 * exception: the library is built as code that never throws.
 */
#ifndef VELLOX_H
#define VELLOX_H

#include <stdint.h>

/* Where it fits: about 2.3 KB of static RAM leaves nothing for the sketch on
   an AVR with less than 4 KB of SRAM, whose link would fail obscurely. */
#if defined(__AVR__)
#include <avr/io.h>
#if defined(RAMEND) && defined(RAMSTART) && RAMEND - RAMSTART + 1 < 4096
#if RAMEND - RAMSTART + 1 == 2560
#error "vellox needs about 2.3 KB of static RAM and a board with at least 4 KB of SRAM (a Mega 2560); this part has 2.5 KB"
#elif RAMEND - RAMSTART + 1 == 2048
#error "vellox needs about 2.3 KB of static RAM and a board with at least 4 KB of SRAM (a Mega 2560); this part has 2 KB"
#elif RAMEND - RAMSTART + 1 == 1024
#error "vellox needs about 2.3 KB of static RAM and a board with at least 4 KB of SRAM (a Mega 2560); this part has 1 KB"
#else
#error "vellox needs about 2.3 KB of static RAM and a board with at least 4 KB of SRAM (a Mega 2560); this part has less than 4 KB"
#endif
#endif
#endif

/* Library version; CMake's project version and library.properties agree. */
#define VELLOX_VERSION_MAJOR 0
#define VELLOX_VERSION_MINOR 3
#define VELLOX_VERSION_PATCH 0
#define VELLOX_VERSION_STRING "0.3.0"

#ifdef __cplusplus
extern "C" {
#endif

/*
 * Result of every decoder operation: 0 is success. Each status is described
 * once, beside its value; the README's table of status codes says the same
 * words (a test holds the two together).
 */
typedef uint8_t vellox_status;

enum {
    /* success */
    VELLOX_OK = 0,
    /* every MCU has been delivered */
    VELLOX_DONE = 1,
    /* a Huffman table with more than 12 DC or 255 AC codes */
    VELLOX_DHT_TOO_MANY_CODES = 2,
    /* a Huffman table class or number other than 0 or 1 */
    VELLOX_DHT_BAD_SELECTOR = 3,
    /* a DHT segment too short for its tables */
    VELLOX_DHT_BAD_LENGTH = 4,
    /* a DQT segment length below 2 */
    VELLOX_DQT_BAD_LENGTH = 5,
    /* a quantisation table number above 1 */
    VELLOX_DQT_BAD_SELECTOR = 6,
    /* samples of other than 8 bits (a 12-bit SOF1 frame) */
    VELLOX_SOF_BAD_PRECISION = 7,
    /* a height of 0 or above 16,384 (a height of 0 would come later in a DNL
       marker, which is not supported) */
    VELLOX_SOF_BAD_HEIGHT = 8,
    /* a width of 0 or above 16,384 */
    VELLOX_SOF_BAD_WIDTH = 9,
    /* more than 3 components (CMYK) */
    VELLOX_SOF_TOO_MANY_COMPONENTS = 10,
    /* a malformed frame header */
    VELLOX_SOF_BAD_LENGTH = 11,
    /* a skipped segment with a length below 2 */
    VELLOX_SEGMENT_BAD_LENGTH = 12,
    /* a malformed restart-interval segment */
    VELLOX_DRI_BAD_LENGTH = 13,
    /* a malformed scan header */
    VELLOX_SOS_BAD_LENGTH = 14,
    /* a scan component that is not in the frame */
    VELLOX_SOS_BAD_COMPONENT = 15,
    /* arithmetic coding (DAC segment or SOF9) */
    VELLOX_ARITHMETIC_CODING = 17,
    /* a marker where it may not stand, or no scan */
    VELLOX_UNEXPECTED_MARKER = 18,
    /* no start-of-image marker: not a JPEG file */
    VELLOX_NO_SOI = 19,
    /* a frame other than SOF0, SOF1, SOF2 (37) and SOF9 (17), such as
       lossless; a hierarchical file (a DHP or EXP segment); or no frame
       header before the scan */
    VELLOX_UNSUPPORTED_FRAME = 20,
    /* a quantisation table runs past its segment */
    VELLOX_DQT_TABLE_OVERRUN = 21,
    /* the scan uses an undefined quantisation table */
    VELLOX_MISSING_QUANT_TABLE = 23,
    /* the scan names a Huffman table other than 0 or 1 (tables 0 and 1
       that no DHT segment defines are the standard's default ones) */
    VELLOX_MISSING_HUFF_TABLE = 24,
    /* neither 1 nor 3 components */
    VELLOX_BAD_COMPONENT_COUNT = 26,
    /* sampling factors outside the supported layouts: greyscale factors
       above 4 or 0; colour factors other than 1 or 2, Cb and Cr unlike,
       chroma finer than luma, every factor 2 (12 blocks per MCU, more
       than the standard's 10; the layouts above have at most 8), or RGB
       components sampled unlike */
    VELLOX_BAD_SAMPLING = 27,
    /* corrupt data: a run of coefficients past the end of a block */
    VELLOX_BAD_BLOCK = 28,
    /* corrupt data: the restart marker that is due is missing or wrong */
    VELLOX_BAD_RESTART = 29,
    /* the first scan does not hold every component, in the frame's order */
    VELLOX_PARTIAL_SCAN = 30,
    /* a component names a quantisation table above 1 */
    VELLOX_SOF_BAD_QUANT_SELECTOR = 36,
    /* progressive JPEG (SOF2) at a scale other than 1/8, or whose first
       scan is not a DC scan of every component or of the luma alone */
    VELLOX_PROGRESSIVE = 37,
    /* the callback returned a value from 1 to 63, which are vellox's own
       statuses (its values from 64 on are reported unchanged) */
    VELLOX_CALLBACK_FAILED = 38,
    /* vellox_decode_mcu or vellox_skip_mcu with no image open: no
       vellox_decode_init yet, or the last one failed */
    VELLOX_NOT_INITIALIZED = 39,
    /* an options value that is not a scale or-ed with an output format */
    VELLOX_BAD_OPTIONS = 40,
    /* the input ended inside the headers, after the start-of-image marker */
    VELLOX_INPUT_ENDED = 41,
    /* the work area given to a random-access start is smaller than the
       file needs (vellox_work_size_needed() tells how much) */
    VELLOX_WORK_AREA_TOO_SMALL = 42,
    /* a scan that does not follow from the scans before it: a band past 63
       or reversed, DC and AC terms in one progressive scan, an AC scan of
       several components, a bit position above 13, a refinement whose high
       bit position is not the last low one or of terms never sent, terms
       sent twice, components out of the frame's order, or more than 255
       scans */
    VELLOX_BAD_SCAN = 43,
    /* corrupt data: an end-of-band run past the end of its scan */
    VELLOX_BAD_EOB_RUN = 44
};

/*
 * A callback reports a failure of its own with a value from
 * VELLOX_CALLBACK_CODE_FIRST (64) to 255: the decoder hands it to the caller
 * unchanged, in place of its own status. Values from 1 to 63 would read as
 * the decoder's statuses and come back as VELLOX_CALLBACK_FAILED.
 */
#define VELLOX_CALLBACK_CODE_FIRST 64

/*
 * Options of vellox_decode_init: one scale or-ed with one output format.
 *
 * A scale of 1/n gives ceil(width / n) x ceil(height / n) pixels, each 8x8
 * block of the file (8/n) x (8/n) of them: at 1/2 and 1/4 each the mean of
 * the 2x2 or 4x4 pixels a full decode would give there, from reduced inverse
 * transforms (4:2:0 chroma at twice the luma's scale, a sample a pixel); at
 * 1/8 the block's mean.
 *
 * VELLOX_OUT_PLANES is the three planes mcu_buf_r, _g and _b, 256 bytes
 * each, four 8x8 slots of one block each: 0 top left, 64 top right, 128
 * bottom left, 192 bottom right, rows of 8 bytes. At scale 1/n a block's
 * pixels fill the top-left corner of its slot (at 1/8 its first byte; a
 * greyscale image then writes the red plane only).
 *
 * The packed formats write mcu_pixels instead: out_mcu_height rows of
 * out_mcu_width pixels, mcu_stride bytes apart, even where the MCU passes
 * the image's right or bottom edge (the caller clips to out_width and
 * out_height). The buffer starts on a 4-byte boundary, so that an RGB565
 * pixel may be read as a uint16_t. VELLOX_OUT_GREY gives the luma of a YCbCr
 * or greyscale file (its chroma is read but not decoded further), and
 * (77 R + 150 G + 29 B + 128) >> 8 of an RGB file.
 *
 * A YCbCr file's red, green and blue are luma plus the BT.601 (full range)
 * chroma offsets, in 8.8 fixed point. The planes clamp green to 0..255 after
 * its Cb correction and again after its Cr correction; the packed formats
 * clamp every channel once, as the exact conversion does, so that in
 * saturated blues and yellows their green differs from the planes' (and
 * lies closer to the exact value).
 */
enum {
    VELLOX_SCALE_1_1 = 0x00,     /* full size */
    VELLOX_SCALE_1_8 = 0x01,     /* one pixel per 8x8 block */
    VELLOX_SCALE_1_2 = 0x02,     /* 4x4 pixels per block */
    VELLOX_SCALE_1_4 = 0x03,     /* 2x2 pixels per block */
    VELLOX_OUT_PLANES = 0x00,    /* three planes of 8x8 slots */
    VELLOX_OUT_RGB888 = 0x04,    /* packed R, G, B bytes */
    VELLOX_OUT_RGB565 = 0x08,    /* packed 16-bit R5G6B5, low byte first */
    VELLOX_OUT_RGB565_BE = 0x0C, /* packed 16-bit R5G6B5, high byte first */
    VELLOX_OUT_GREY = 0x10       /* packed 8-bit grey */
};

/*
 * In planes, the first byte of the slot of the MCU's block in column bx and
 * row by (each 0 or 1): pixel (x, y) of a block at scale 1/n stands at
 * VELLOX_SLOT(bx, by) + y * 8 + x, for x and y below 8/n.
 */
#define VELLOX_SLOT(bx, by) ((bx) * 64 + (by) * 128)

/* The colour model: the values of vellox_image_desc.colour. */
enum {
    VELLOX_COLOUR_GREY = 0,  /* one component */
    VELLOX_COLOUR_YCBCR = 1, /* three components, YCbCr */
    VELLOX_COLOUR_RGB = 2    /* three components coded as R, G, B */
};

/*
 * Chroma resolution: the values of vellox_image_desc.scan_type. The MCU size
 * is given apart (mcu_width, mcu_height): ffmpeg, for one, writes 4:4:4 with
 * 8x16 MCUs and 4:2:2 with 16x16 ones.
 */
enum {
    VELLOX_SCAN_GREY = 0, /* one component, 8x8 MCU */
    VELLOX_SCAN_444 = 1,  /* chroma full size; also every RGB image */
    VELLOX_SCAN_422 = 2,  /* chroma halved across */
    VELLOX_SCAN_440 = 3,  /* chroma halved down */
    VELLOX_SCAN_420 = 4   /* chroma halved both ways */
};
/* The name of 0.3 and before, spelt as the output format VELLOX_OUT_GREY is. */
#define VELLOX_SCAN_GRAY VELLOX_SCAN_GREY

/*
 * The byte supplier. Store up to `requested` (always 252) bytes at `dst` and
 * their number in `*delivered`; delivering 0 bytes marks the end of the
 * input for good: the decoder asks once more (an empty answer again
 * changes nothing) and then reads the rest as an end-of-image marker,
 * reporting VELLOX_INPUT_ENDED in the headers and vellox_data_ended_early()
 * in the image data. A source that has no bytes yet must wait for them
 * rather than deliver 0. A non-zero result is a failure of the callback's
 * own, reported in place of the decoder's status at the end of the current
 * operation: from VELLOX_CALLBACK_CODE_FIRST (64) on unchanged, below it as
 * VELLOX_CALLBACK_FAILED. `data` is the pointer given to vellox_decode_init.
 */
typedef uint8_t vellox_need_bytes_fn(uint8_t *dst, uint8_t requested,
                                     uint8_t *delivered, void *data);

/* Filled by vellox_decode_init; all zero after a failure. */
typedef struct vellox_image_desc {
    int32_t width;        /* pixels, 1 to 16384 */
    int32_t height;       /* pixels, 1 to 16384 */
    int32_t comps;        /* 1 or 3 */
    int32_t mcus_per_row;
    int32_t mcus_per_col;
    int32_t scan_type;    /* one of VELLOX_SCAN_* */
    int32_t mcu_width;    /* 8 or 16: one MCU of the file, in its pixels */
    int32_t mcu_height;   /* 8 or 16 */
    uint8_t *mcu_buf_r;   /* VELLOX_OUT_PLANES: the decoder's planes, 256 */
    uint8_t *mcu_buf_g;   /* bytes each, written by every vellox_decode_mcu; */
    uint8_t *mcu_buf_b;   /* null for the packed formats */
    int32_t out_width;      /* the image at the chosen scale: ceil(width / n) */
    int32_t out_height;     /* ceil(height / n) */
    int32_t out_mcu_width;  /* one MCU's pixels at that scale */
    int32_t out_mcu_height;
    uint8_t *mcu_pixels;    /* packed formats: the MCU's rows, aligned to 4
                               bytes; null for planes */
    int32_t mcu_stride;     /* packed formats: bytes from one row to the next */
    int32_t colour;         /* one of VELLOX_COLOUR_* */
    int32_t restart_interval; /* MCUs between restart markers; 0: none */
    int32_t progressive;    /* 1: a progressive file (SOF2). Through
                               vellox_decode_init decoded only at
                               VELLOX_SCALE_1_8, as a preview from its first
                               scan, and also set, with width, height and
                               comps, when another scale refuses it with
                               VELLOX_PROGRESSIVE: retry at 1/8, or through
                               a random-access start. */
    int32_t grey_preview;   /* 1: the preview of a colour progressive file
                               whose first scan holds only the luma, delivered
                               as a greyscale image of 8x8 MCUs (comps 1,
                               scan_type VELLOX_SCAN_GREY, colour
                               VELLOX_COLOUR_GREY) */
    int32_t orientation;    /* EXIF orientation (TIFF tag 0x0112 of IFD0 in
                               the first "Exif" APP1), 1 to 8; 0 when there
                               is none or it cannot be read */
} vellox_image_desc;

/*
 * Reads the headers up to the first scan and fills `desc`. `callback` must
 * not be null; `callback_data` is passed to it unchanged. `options` is a
 * VELLOX_SCALE_* or-ed with a VELLOX_OUT_*: 0 is full size in planes, 1 one
 * pixel per 8x8 block in planes. Any other value is refused with
 * VELLOX_BAD_OPTIONS before anything is read.
 */
vellox_status vellox_decode_init(vellox_image_desc *desc,
                                 vellox_need_bytes_fn *callback,
                                 void *callback_data, uint8_t options);

/*
 * The random-access source of vellox_decode_init_random: store the file's
 * bytes from `offset` on at `dst`, `count` of them (at most 252) or fewer
 * only where the file ends, and their number in `*delivered` (0 from the
 * end on). The decoder asks for what it needs in any order: the whole file
 * once at the start, from byte 0 on, and then each scan's data a few dozen
 * bytes at a time. A non-zero result is a failure of the callback's own,
 * reported as for vellox_need_bytes_fn. `data` is the pointer given to
 * vellox_decode_init_random.
 */
typedef uint8_t vellox_read_at_fn(uint32_t offset, uint8_t *dst, uint8_t count,
                                  uint8_t *delivered, void *data);

/*
 * The random-access starts: as vellox_decode_init, for a file the decoder
 * may read out of order, through `read_at` or straight from `size` bytes at
 * `jpeg` (which must stay in place while the image decodes). They read the
 * whole file at once, up to its end-of-image marker, note every scan, and
 * then vellox_decode_mcu and vellox_skip_mcu decode each MCU from all of
 * them, with a read position of its own in the file for each scan. Decoded:
 * what vellox_decode_init decodes, a sequential file giving the same output
 * exactly; progressive files (SOF2) at every scale and output format, any
 * scan script (spectral selection, successive approximation, end-of-band
 * runs, restart intervals, tables defined anew between scans); sequential
 * files with a scan per component. A file that ends inside a segment after
 * its first scan decodes from the scans before, with
 * vellox_data_ended_early() set from the start.
 *
 * `work` is the decoder's for as long as the image decodes: `work_size`
 * bytes from any address (at most 65,532 of them are used, from the first
 * 4-byte boundary on). What a file needs, in bytes, is
 *
 *     12
 *     + 48 per scan
 *     + 24 per scan of one component that has two block rows in an MCU
 *       (the luma's scans in 4:2:0 and 4:4:0): its second cursor
 *     + 68 per decode table and its symbols rounded up to a multiple of 4:
 *       a table for each Huffman table definition that a scan uses (every
 *       scan uses one or two, but a DC refinement none; scans with no new
 *       definition between them share it)
 *     + 128 per component: its quantisation table
 *     + through read_at, 36 more per cursor (per scan and per second
 *       cursor): its read buffer
 *
 * plus the bytes up to the area's first 4-byte boundary. Nothing depends on
 * the image's size: a 320 x 240 4:2:0 file of libjpeg's progressive script
 * (ten scans) needs 1,896 bytes from memory and 2,400 through read_at, a
 * baseline 4:2:0 file about 1 KB. When the area is too small the start
 * fails with VELLOX_WORK_AREA_TOO_SMALL, the descriptor holding the width,
 * height, component count and progressive flag, and
 * vellox_work_size_needed() the size needed (a size of 0 asks for it).
 *
 * The input position stands at the image's end-of-image marker (or the
 * source's end) from the start on, as after a sequential decode.
 *
 * Built with VELLOX_FULL_PROGRESSIVE=0 the library leaves these out.
 */
vellox_status vellox_decode_init_random(vellox_image_desc *desc,
                                        vellox_read_at_fn *read_at, void *data,
                                        void *work, uint32_t work_size,
                                        uint8_t options);
vellox_status vellox_decode_init_memory(vellox_image_desc *desc,
                                        const uint8_t *jpeg, uint32_t size,
                                        void *work, uint32_t work_size,
                                        uint8_t options);

/*
 * The work area the file of the last random-access start needs: after it
 * succeeded or failed with VELLOX_WORK_AREA_TOO_SMALL; 0 after any other
 * failure.
 */
uint32_t vellox_work_size_needed(void);

/* The scans the last random-access start found in the file. */
uint8_t vellox_scan_count(void);

/*
 * Decodes the next MCU into the output, the planes or mcu_pixels as the
 * options chose: VELLOX_OK while MCUs remain, then VELLOX_DONE. With no
 * image open (before any vellox_decode_init, or after one that failed) it
 * returns VELLOX_NOT_INITIALIZED and touches nothing. Only what a successful
 * call leaves is defined, and only the bytes the image's layout writes: in
 * planes the slots the MCU covers, at scale 1/n the top-left (8/n) x (8/n)
 * corner of each (at 1/8 its first byte, of the red plane alone for a
 * greyscale image); packed, the out_mcu_height rows of out_mcu_width pixels.
 * After a failed call the output's content is unspecified, and so are the
 * bytes the layout never writes.
 */
vellox_status vellox_decode_mcu(void);

/*
 * Consumes the next MCU exactly as vellox_decode_mcu would (the same status,
 * callback calls, predictions and restart handling, the same ended-early
 * flag) but makes no pixels: the output's content is unspecified after it.
 * Skipped and decoded MCUs mix freely; every decoded one comes out as in a
 * plain decode. A viewport skips the MCUs outside it and stops past it.
 */
vellox_status vellox_skip_mcu(void);

/*
 * The number of input bytes up to and including the last one the decoder
 * has used: bytes it has fetched ahead and not used do not count. After
 * VELLOX_DONE it stands at or before the image's end-of-image marker, so that
 * vellox_decode_init from there finds the next image of a stream (the start
 * search passes over the FF D9 in front of it). Once the input has ended it
 * is every byte delivered. Counted from the last vellox_decode_init. (A
 * progressive file's preview is done with its first scan: the position then
 * stands at the end of that scan, with the file's later scans still to
 * come before its end-of-image marker.)
 */
uint32_t vellox_input_position(void);

/*
 * Non-zero once the current image's entropy decoding has used a bit that was
 * not in the input: one of the 1-bits that stand in front of a marker (the
 * data was cut short) or past the end of the input. Only bits the decoder
 * used count, not those it merely read ahead. Cleared by vellox_decode_init.
 */
uint8_t vellox_data_ended_early(void);

#ifdef __cplusplus
}
#endif

#endif /* VELLOX_H */
