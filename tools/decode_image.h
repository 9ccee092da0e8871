// Decoding a JPEG file into rows of pixels through vellox's public interface.
//
// The caller opens the input, runs vellox_decode_init with read_file_bytes
// and a FileInput, then hands the descriptor to decode_rows, which places
// every MCU into a band one MCU row high (with place_mcu.h) and passes the
// band's rows to a RowSink, top row first. Only that band is held: at most 16 rows of the
// output image (2 rows in reduced mode).
#ifndef VELLOX_TOOLS_DECODE_IMAGE_H
#define VELLOX_TOOLS_DECODE_IMAGE_H

#include <cstdint>
#include <cstdio>
#include <string>

#include "vellox.h"

namespace vellox_tool {

// The input as the byte supplier sees it.
struct FileInput {
    FILE *file = nullptr;
    int read_errno = 0;   // errno of the first failed read, 0 if none
    bool ran_out = false; // the decoder asked for bytes past the end: in the
                          // headers, a sign of a cut file; in the image data
                          // not by itself, since the decoder reads ahead
};

// The callback's own failure status. Its value does not matter to the tool,
// which goes by FileInput::read_errno, but it is none of the decoder's.
constexpr uint8_t kReadFailed = 255;

// vellox_need_bytes_fn over a FileInput (the callback data): reads up to
// `requested` bytes with fread; a failed read returns kReadFailed.
uint8_t read_file_bytes(uint8_t *dst, uint8_t requested, uint8_t *delivered, void *data);

// What a user is told for a decoder status, without its number. A status
// the decoder does not define gets a generic text.
const char *status_message(int status);

// "greyscale", "colour 4:4:4", ... for a VELLOX_SCAN_* value.
const char *layout_name(int scan_type);

// The picture decode_rows produces for a descriptor.
struct Geometry {
    int32_t width = 0;     // full: the image width; reduced: ceil(width / 8)
    int32_t height = 0;    // likewise
    int channels = 0;      // 1 for a one-component image, else 3 (RGB)
    int32_t band_rows = 0; // output rows that one MCU row yields
};

Geometry output_geometry(const vellox_image_desc &desc, bool reduce);

// Receives the decoded picture. A false result stops the decode.
class RowSink {
public:
    virtual ~RowSink() = default;
    // `pixels` holds width * channels bytes of the next row, top row first.
    virtual bool row(const uint8_t *pixels) = 0;
};

struct DecodeResult {
    enum Kind {
        ok,
        decoder,       // the decoder failed: `status`
        read_error,    // reading the input failed: FileInput::read_errno
        truncated,     // every MCU came, but some were made of stand-in bits
                       // (vellox_data_ended_early): the image data ends early
        stopped_early, // VELLOX_DONE before every MCU arrived: `mcus` of `expected`
        too_many_mcus, // VELLOX_OK past the descriptor's MCU count
        sink           // the sink refused a row
    };
    Kind kind = ok;
    int status = 0;
    long long mcus = 0;
    long long expected = 0;
};

// Decodes every MCU of the image that vellox_decode_init has just opened
// (with `input` as its callback data and the same `reduce`), cropping the
// right and bottom edges, and hands the rows to `sink`.
DecodeResult decode_rows(const vellox_image_desc &desc, bool reduce, FileInput &input,
                         RowSink &sink);

// One line for a failure of vellox_decode_init (`status`) or of decode_rows,
// e.g. "progressive JPEG is not supported (status 37)".
std::string init_failure_text(int status, const FileInput &input);
std::string decode_failure_text(const DecodeResult &result, const FileInput &input);

}  // namespace vellox_tool

#endif  // VELLOX_TOOLS_DECODE_IMAGE_H
