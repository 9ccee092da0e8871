// Decoding a JPEG file into rows of pixels through vellox's public interface.
//
// The caller opens the input, runs vellox_decode_init with read_file_bytes,
// a FileInput and decoder_options(request), then hands the descriptor to
// decode_rows, which copies each MCU's packed pixels into a band one MCU row
// high and passes the band's rows to a RowSink, top row first. Only that
// band is held: at most 16 rows of the output image.
#ifndef VELLOX_TOOLS_DECODE_IMAGE_H
#define VELLOX_TOOLS_DECODE_IMAGE_H

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "vellox.h"

namespace vellox_tool {

// The input as the byte supplier sees it.
struct FileInput {
    FILE *file = nullptr;
    int read_errno = 0;   // errno of the first failed read, 0 if none
    bool ran_out = false; // the decoder asked for bytes past the end: in the
                          // headers, a sign of a cut file; in the image data
                          // not by itself, since the decoder reads ahead
    // While `keep` is set, every byte read from `file` is also kept, so that
    // a second vellox_decode_init can read the headers again (standard input
    // cannot be rewound): the supplier serves kept[replay_at...] first.
    bool keep = false;
    std::vector<uint8_t> kept;
    size_t replay_at = 0;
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

// What to decode: the scale, the output format, the rectangle to write, and
// what to do on a failure.
struct Request {
    int scale = 1;               // 1, 2, 4 or 8: each side divided by it
    bool grey = false;           // 8-bit grey from any file (VELLOX_OUT_GREY)
    int32_t crop_x = 0;          // the rectangle written, in pixels of the
    int32_t crop_y = 0;          // image at that scale; a width of 0 means
    int32_t crop_width = 0;      // the whole image
    int32_t crop_height = 0;
    bool pad_on_failure = false; // on a failure, still hand on every row:
                                 // what decoded before it, the rest mid-grey
    bool auto_orient = false;    // turn the picture as its EXIF orientation
                                 // says, after the crop
};

// The value of an undecoded pixel in a padded picture.
constexpr uint8_t kMidGrey = 128;

// The options byte of vellox_decode_init for a request: its scale or-ed
// with VELLOX_OUT_GREY or VELLOX_OUT_RGB888.
uint8_t decoder_options(const Request &request);

// The EXIF orientation's name, as ImageMagick and the TIFF tag name it:
// "TopLeft" (1) to "LeftBottom" (8); "none" for 0 or anything else.
const char *orientation_name(int orientation);

// Empty when the request's rectangle starts inside the image that
// vellox_decode_init described, else why not, e.g. "the crop 10x10+64+0
// lies outside the 64x48 image".
std::string crop_problem(const vellox_image_desc &desc, const Request &request);

// A rectangle that starts inside the image but passes its right or bottom
// edge is cut to the image, as ImageMagick's -crop does: clip_crop narrows
// the request's and returns what it did, e.g. "the crop 10x10+60+0 passes
// the right edge of the 64x48 image: cut to 4x10+60+0"; "" when the
// rectangle lies inside (or is the whole image, or outside it).
std::string clip_crop(const vellox_image_desc &desc, Request *request);

// ---------------------------------------------------------------------------
// The frame header, read apart from the decoder, so that a file it refuses
// can still be described: its size, components, sample precision, coding
// and colour model.

struct FrameHeader {
    bool found = false;        // a whole frame header (SOFn) was read
    uint8_t marker = 0;        // its marker's second byte, 0xC0 to 0xCF
    bool hierarchical = false; // a DHP segment came before it
    int precision = 0;         // bits per sample
    int width = 0, height = 0;
    std::vector<uint8_t> ids, h, v;  // each component's identifier and factors
    bool jfif = false;         // a JFIF APP0 came before it
    int adobe_transform = -1;  // the Adobe APP14's transform, -1 for none
};

// Reads the markers from the start of the input up to the first frame
// header, the scan or the end: the bytes `input` kept first, then the rest of
// its file (kept too while input.keep is set).
FrameHeader read_frame_header(FileInput &input);

// "baseline (SOF0)", "progressive, arithmetic-coded (SOF10)", ...
std::string frame_name(const FrameHeader &frame);

// "greyscale", "YCbCr", "RGB", "CMYK" (or "CMYK, coded as YCCK ..." under
// Adobe transform 2), or
// "unknown" for another number of components: as the components and the
// JFIF and Adobe markers tell it.
const char *colour_model_name(const FrameHeader &frame);

// The picture decode_rows produces.
struct Geometry {
    int32_t width = 0;     // the crop's width, or the image's at the scale
    int32_t height = 0;    // likewise
    int channels = 0;      // 1 for a one-component image or --grey, else 3 (RGB)
};

Geometry output_geometry(const vellox_image_desc &desc, const Request &request);

// ---------------------------------------------------------------------------
// Orientation: the transform ImageMagick's -auto-orient applies for each EXIF
// orientation. 1 (and 0, none) leaves the picture; 2 mirrors it left to
// right (-flop), 3 turns it by 180 degrees, 4 mirrors it top to bottom
// (-flip), 5 transposes it, 6 turns it 90 degrees clockwise, 7 transverses
// it, 8 turns it 270 degrees clockwise. 5 to 8 swap the width and height.

// The picture's geometry once oriented.
Geometry oriented_geometry(const Geometry &g, int orientation);

// Row `y` of the oriented picture, from `pixels`, the whole picture of
// geometry `g` (rows top first, width * channels bytes each), into `row`.
void oriented_row(const std::vector<uint8_t> &pixels, const Geometry &g, int orientation,
                  int32_t y, uint8_t *row);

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
    long long mcus = 0;     // MCUs the decoder went through, decoded or skipped
    long long expected = 0; // the image's MCUs
    long long placed = 0;   // MCUs of the rectangle decoded from real data
    long long wanted = 0;   // MCUs that meet the rectangle
};

// Decodes the image that vellox_decode_init has just opened (with `input`
// as its callback data and decoder_options(request)) and hands the rows of
// the request's rectangle to `sink`, top row first. Only the MCUs that meet
// the rectangle are decoded, the others skipped with vellox_skip_mcu, and
// the decode stops after the rectangle's last MCU; the whole image is
// checked to end where the descriptor says. An MCU made partly of stand-in
// bits (the data ended before it) is never placed. The band of one MCU row
// is all that is held: at most 16 rows of the rectangle.
DecodeResult decode_rows(const vellox_image_desc &desc, const Request &request,
                         FileInput &input, RowSink &sink);

// One line for a failure of vellox_decode_init (`status`) or of decode_rows,
// e.g. "progressive JPEG is not supported (status 37)".
std::string init_failure_text(int status, const FileInput &input);
std::string decode_failure_text(const DecodeResult &result, const FileInput &input);

}  // namespace vellox_tool

#endif  // VELLOX_TOOLS_DECODE_IMAGE_H
