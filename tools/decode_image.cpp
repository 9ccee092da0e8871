// Decoding a JPEG file into rows of pixels: the byte supplier over a FILE*,
// the user-facing texts of the decoder's statuses, and the decoding loop,
// which copies each MCU's packed pixels into the rows of the picture.
#include "decode_image.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

namespace vellox_tool {

// ---------------------------------------------------------------------------
// Input

uint8_t read_file_bytes(uint8_t *dst, uint8_t requested, uint8_t *delivered, void *data)
{
    // Bytes already taken from the file are served first, so a read that starts over at an earlier
    // replay_at sees the same stream as the first one. A request that crosses the end of the kept
    // bytes gets only the kept part: with 10 bytes left and 64 asked for, it delivers 10, and the
    // next call reads on from the file.
    FileInput &in = *static_cast<FileInput *>(data);
    if (in.replay_at < in.kept.size()) {
        const size_t n = std::min<size_t>(requested, in.kept.size() - in.replay_at);
        std::memcpy(dst, &in.kept[in.replay_at], n);
        in.replay_at += n;
        *delivered = static_cast<uint8_t>(n);
        return 0;
    }
    // requested is a uint8_t, so n is at most 255 and the narrowing cast below loses nothing.
    size_t n = std::fread(dst, 1, requested, in.file);
    *delivered = static_cast<uint8_t>(n);
    // replay_at must move to the new end together with the append; otherwise the next call would
    // deliver these same bytes a second time.
    if (in.keep) {
        in.kept.insert(in.kept.end(), dst, dst + n);
        in.replay_at = in.kept.size();
    }
    // Only an empty read is examined. A short read that still brought some bytes counts as
    // success, and the end or error shows up on a later call.
    if (n == 0) {
        if (std::ferror(in.file)) {
            // The first error is the one kept, and EIO stands in when errno is 0, because the rest
            // of the tool takes a nonzero read_errno as the sign that reading failed.
            if (in.read_errno == 0)
                in.read_errno = errno != 0 ? errno : EIO;
            return kReadFailed;
        }
        // While the headers are read, asking past the end means the file is
        // cut short. In the image data it need not: the decoder reads ahead,
        // and a file that lacks only its end-of-image marker ends right
        // behind the last MCU's data. vellox_data_ended_early() tells.
        in.ran_out = true;
    }
    return 0;
}

// ---------------------------------------------------------------------------
// Status texts

const char *status_message(int status)
{
    // The texts are string literals, so the caller may hold the pointer for as long as it likes
    // and must not free it.
    switch (status) {
    case VELLOX_DHT_TOO_MANY_CODES:
        return "corrupt header: a Huffman table holds more codes than allowed";
    case VELLOX_DHT_BAD_SELECTOR:
        return "unsupported Huffman table: only tables 0 and 1 of each class are supported";
    case VELLOX_DHT_BAD_LENGTH:
        return "corrupt header: bad length of a Huffman table segment";
    case VELLOX_DQT_BAD_LENGTH:
        return "corrupt header: bad length of a quantisation table segment";
    case VELLOX_DQT_BAD_SELECTOR:
        return "unsupported quantisation table: only tables 0 and 1 are supported";
    case VELLOX_SOF_BAD_PRECISION:
        return "only 8-bit samples are supported";
    case VELLOX_SOF_BAD_HEIGHT:
        return "image height is 0 (to be given by a DNL marker after the first scan, "
               "which is not supported) or above 16384 pixels";
    case VELLOX_SOF_BAD_WIDTH:
        return "image width is 0 or above 16384 pixels";
    case VELLOX_SOF_TOO_MANY_COMPONENTS:
        return "images with more than 3 components (such as CMYK) are not supported";
    case VELLOX_SOF_BAD_LENGTH:
        return "corrupt header: bad length of the frame header";
    case VELLOX_SEGMENT_BAD_LENGTH:
        return "corrupt header: a segment length below 2";
    case VELLOX_DRI_BAD_LENGTH:
        return "corrupt header: bad length of the restart interval segment";
    case VELLOX_SOS_BAD_LENGTH:
        return "corrupt header: bad length or component count of the scan header";
    case VELLOX_SOS_BAD_COMPONENT:
        return "corrupt header: the scan names a component the frame does not have";
    case VELLOX_ARITHMETIC_CODING:
        return "arithmetic-coded JPEG is not supported";
    case VELLOX_UNEXPECTED_MARKER:
        return "corrupt header: a marker where none may stand, or no scan";
    case VELLOX_NO_SOI:
        return "no start-of-image marker: not a JPEG file";
    case VELLOX_UNSUPPORTED_FRAME:
        return "unsupported JPEG type or no frame header: only baseline and 8-bit extended "
               "sequential JPEG are supported (not lossless or hierarchical)";
    case VELLOX_DQT_TABLE_OVERRUN:
        return "corrupt header: a quantisation table runs past its segment";
    case VELLOX_MISSING_QUANT_TABLE:
        return "corrupt header: a quantisation table the image uses is missing";
    case VELLOX_MISSING_HUFF_TABLE:
        return "corrupt header: a Huffman table the image uses is missing";
    case VELLOX_BAD_COMPONENT_COUNT:
        return "only greyscale and 3-component colour images are supported";
    case VELLOX_BAD_SAMPLING:
        return "unsupported sampling factors: colour needs every factor 1 or 2, both "
               "chroma components alike and no finer than luma, not every factor 2 (at most "
               "8 blocks per MCU; RGB: all three alike); greyscale factors 1 to 4";
    case VELLOX_BAD_BLOCK:
        return "corrupt data: a run of coefficients passes the end of its block";
    case VELLOX_BAD_RESTART:
        return "corrupt data: bad restart marker";
    case VELLOX_PARTIAL_SCAN:
        return "unsupported scan: the first scan must hold every component, in the frame's order "
               "(JPEG with separate scans per component is not supported)";
    case VELLOX_SOF_BAD_QUANT_SELECTOR:
        return "unsupported quantisation table: the frame uses a table above 1";
    case VELLOX_PROGRESSIVE:
        return "progressive JPEG: only a preview at scale 1/8 decodes, from a first scan of "
               "DC coefficients of every component or of the luma alone";
    case VELLOX_CALLBACK_FAILED:
        return "reading the input failed";
    case VELLOX_NOT_INITIALIZED:
        return "no image is open: the start of decoding failed or never happened";
    case VELLOX_BAD_OPTIONS:
        return "the decoder does not know the scale or output format it was asked for";
    case VELLOX_INPUT_ENDED:
        return "the file ends inside its headers, before the image data";
    case VELLOX_WORK_AREA_TOO_SMALL:
        return "the decoder's work area is too small for this file's scans";
    case VELLOX_BAD_SCAN:
        return "corrupt header: a scan that does not follow from the scans before it "
               "(its band, its bit positions or its components)";
    case VELLOX_BAD_EOB_RUN:
        return "corrupt data: an end-of-band run passes the end of its scan";
    // Codes without a text of their own end here; with_status() adds the number, which keeps them
    // distinguishable in a message.
    default:
        return "the decoder failed";
    }
}

const char *layout_name(int scan_type)
{
    switch (scan_type) {
    case VELLOX_SCAN_GRAY: return "greyscale";
    case VELLOX_SCAN_444: return "colour 4:4:4";
    case VELLOX_SCAN_422: return "colour 4:2:2";
    case VELLOX_SCAN_440: return "colour 4:4:0";
    case VELLOX_SCAN_420: return "colour 4:2:0";
    default: return "unknown";
    }
}

namespace {

std::string with_status(int status)
{
    return std::string(status_message(status)) + " (status " + std::to_string(status) + ")";
}

// Starts with a semicolon because it is appended to a finished status text.
const char kEndsEarly[] = "; the file ends before its image data does";
const char kDataEndsEarly[] = "image data ends early";

}  // namespace

// A read error outranks the status, since the decoder sees only that its supplier failed while
// read_errno holds the actual cause.
std::string init_failure_text(int status, const FileInput &input)
{
    if (input.read_errno != 0)
        return std::string("read error: ") + std::strerror(input.read_errno);
    std::string text = with_status(status);
    // VELLOX_INPUT_ENDED already says that the file ends too soon, and a file without a start
    // marker is reported as not being a JPEG at all, so neither gets the extra clause.
    if (input.ran_out && status != VELLOX_NO_SOI && status != VELLOX_INPUT_ENDED)
        text += kEndsEarly;
    return text;
}

// Asks the decoder itself whether its data ran out, so it has to be called while the decoder still
// holds the state of the image that failed.
std::string decode_failure_text(const DecodeResult &result, const FileInput &input)
{
    if (input.read_errno != 0)
        return std::string("read error: ") + std::strerror(input.read_errno);
    switch (result.kind) {
    case DecodeResult::decoder:
        return with_status(result.status) + (vellox_data_ended_early() ? kEndsEarly : "");
    case DecodeResult::truncated:
        return kDataEndsEarly;
    case DecodeResult::stopped_early:
        return "the decoder stopped after " + std::to_string(result.mcus) + " of " +
               std::to_string(result.expected) + " MCUs";
    case DecodeResult::too_many_mcus:
        return "the decoder delivered more than the image's " +
               std::to_string(result.expected) + " MCUs";
    case DecodeResult::read_error:
        return "read error";
    case DecodeResult::sink:
        return "the output could not be written";
    // Leaves the switch for the text after it, so that a result without a failure still yields a
    // string.
    case DecodeResult::ok:
        break;
    }
    return "no failure";
}

// ---------------------------------------------------------------------------
// Decoding

uint8_t decoder_options(const Request &request)
{
    // Scales other than 2, 4 and 8 keep this full-size setting; nothing is reported for an unknown
    // one. The scale and the output format are then combined by OR into a single byte.
    uint8_t scale = VELLOX_SCALE_1_1;
    switch (request.scale) {
    case 2: scale = VELLOX_SCALE_1_2; break;
    case 4: scale = VELLOX_SCALE_1_4; break;
    case 8: scale = VELLOX_SCALE_1_8; break;
    default: break;
    }
    return static_cast<uint8_t>(scale | (request.grey ? VELLOX_OUT_GREY : VELLOX_OUT_RGB888));
}

const char *orientation_name(int orientation)
{
    static const char *const names[] = {"none",        "TopLeft",  "TopRight",
                                        "BottomRight", "BottomLeft", "LeftTop",
                                        "RightTop",    "RightBottom", "LeftBottom"};
    // The range test guards the array index: 0 and values outside 1 to 8 all give "none".
    return orientation >= 1 && orientation <= 8 ? names[orientation] : names[0];
}

namespace {

// A crop width of 0 is the mark for "no crop"; the other crop fields are then not looked at. Code
// that changes crop_width must therefore not let it fall to 0 by accident.
bool whole_image(const Request &request)
{
    return request.crop_width == 0;
}

// Width, height and offset in the usual geometry notation, such as 100x50+10+20.
std::string geometry_text(const Request &r)
{
    return std::to_string(r.crop_width) + "x" + std::to_string(r.crop_height) + "+" +
           std::to_string(r.crop_x) + "+" + std::to_string(r.crop_y);
}

// The rectangle decode_rows writes, in pixels of the scaled image.
struct Rect {
    int32_t x, y, width, height;
};

// A crop is passed on as it stands, without a check against the image. decode_rows() counts on a
// rectangle that lies within the picture, which is why clip_crop() has to run first.
Rect rectangle(const vellox_image_desc &desc, const Request &request)
{
    if (whole_image(request))
        return Rect{0, 0, desc.out_width, desc.out_height};
    return Rect{request.crop_x, request.crop_y, request.crop_width, request.crop_height};
}

}  // namespace

namespace {

std::string image_text(const vellox_image_desc &desc, const Request &request)
{
    std::string scale = request.scale == 1 ? "" : " (at scale 1/" + std::to_string(request.scale) + ")";
    return "the " + std::to_string(desc.out_width) + "x" + std::to_string(desc.out_height) +
           " image" + scale;
}

}  // namespace

// Returns an empty string when there is nothing to object to. Only the crop's origin is compared
// with the image; an origin inside with edges running past the border is left to clip_crop(). An
// origin equal to the width is already outside, as columns run from 0 to width - 1.
std::string crop_problem(const vellox_image_desc &desc, const Request &request)
{
    if (whole_image(request) ||
        (request.crop_x < desc.out_width && request.crop_y < desc.out_height))
        return "";
    return "the crop " + geometry_text(request) + " lies outside " + image_text(desc, request);
}

// Shrinks the request in place and returns a notice, or an empty string when nothing was cut. A
// 50x50+70+40 crop of a 100x80 image has its right edge at 120 and its bottom at 90, so it becomes
// 30x40+70+40.
std::string clip_crop(const vellox_image_desc &desc, Request *request)
{
    // A crop whose origin lies outside is left untouched for crop_problem() to report. Past this
    // test the origin is inside the image, so the cut width is at least 1 and cannot turn into the
    // 0 that means the whole image.
    if (whole_image(*request) || !crop_problem(desc, *request).empty())
        return "";
    // The sums are formed in long long because an offset plus a large width can exceed the range
    // of 32 bits.
    const long long right = static_cast<long long>(request->crop_x) + request->crop_width;
    const long long bottom = static_cast<long long>(request->crop_y) + request->crop_height;
    const char *edges = right > desc.out_width && bottom > desc.out_height ? "right and bottom edges"
                        : right > desc.out_width                          ? "right edge"
                        : bottom > desc.out_height                        ? "bottom edge"
                                                                          : nullptr;
    if (edges == nullptr)
        return "";
    // Taken before the cut, since the notice quotes both the geometry asked for and the one that
    // results.
    const std::string asked = geometry_text(*request);
    if (right > desc.out_width)
        request->crop_width = desc.out_width - request->crop_x;
    if (bottom > desc.out_height)
        request->crop_height = desc.out_height - request->crop_y;
    return "the crop " + asked + " passes the " + edges + " of " + image_text(desc, *request) +
           ": cut to " + geometry_text(*request);
}

// ---------------------------------------------------------------------------
// The frame header

namespace {

// The input's bytes from the first on: the kept ones, then the file's.
struct HeaderBytes {
    FileInput &input;
    // This position is separate from input.replay_at, so reading the header here does not disturb
    // where read_file_bytes() goes on. Bytes appended to kept from here lie beyond replay_at and
    // are still delivered to the decoder later.
    size_t at = 0;
    bool ended = false;

    // Past the end or after a read error it returns 0 and sets ended; a 0 alone proves nothing, so
    // callers have to test ended before they trust what they read.
    uint8_t next()
    {
        if (at < input.kept.size())
            return input.kept[at++];
        int c = ended ? EOF : std::fgetc(input.file);
        if (c == EOF) {
            ended = true;
            return 0;
        }
        // Once the kept bytes are used up, at equals kept.size(), and growing both together
        // preserves that. With keep off, the byte is gone from the file for later readers.
        if (input.keep) {
            input.kept.push_back(static_cast<uint8_t>(c));
            at++;
        }
        return static_cast<uint8_t>(c);
    }
    uint16_t word()
    {
        // The high byte is read in a statement of its own because the operands of | have no fixed
        // order of evaluation. Bytes 01 2C give 300.
        uint16_t high = next();
        return static_cast<uint16_t>(high << 8 | next());
    }
};

bool is_frame_marker(uint8_t m)
{
    // SOF0 to SOF15 less DHT (C4), JPG (C8) and DAC (CC).
    return m >= 0xC0 && m <= 0xCF && m != 0xC4 && m != 0xC8 && m != 0xCC;
}

}  // namespace

// Walks the segments from the start of the file up to the first frame header. found is set only
// once that header has been read completely; jfif, adobe_transform and hierarchical may be filled
// in from earlier segments even when no frame header turns up.
FrameHeader read_frame_header(FileInput &input)
{
    FrameHeader f;
    HeaderBytes in{input};
    if (in.next() != 0xFF || in.next() != 0xD8)
        return f;
    while (!in.ended) {
        if (in.next() != 0xFF)
            continue;  // not a marker: look on for one
        uint8_t m = in.next();
        // A marker code may be preceded by several FF fill bytes, so they are skipped until
        // another value comes.
        while (m == 0xFF && !in.ended)
            m = in.next();
        if (m == 0xD9 || m == 0xDA || in.ended)
            break;  // the end, or the scan: no frame header before it
        if (m == 0x00 || m == 0x01 || (m >= 0xD0 && m <= 0xD7))
            continue;  // no length follows
        const uint16_t length = in.word();
        // The length counts its own two bytes, so a value below 2 is impossible, and the loop
        // below starts at 2: a length of 17 leaves 15 bytes in data.
        if (length < 2)
            break;
        std::vector<uint8_t> data;
        for (uint16_t i = 2; i < length && !in.ended; i++)
            data.push_back(in.next());
        if (in.ended)
            break;
        if (m == 0xE0 && data.size() >= 5 && std::memcmp(data.data(), "JFIF", 5) == 0)
            f.jfif = true;
        // The Adobe segment holds its colour transform in its twelfth byte, hence the demand for
        // at least 12 bytes.
        if (m == 0xEE && data.size() >= 12 && std::memcmp(data.data(), "Adobe", 5) == 0)
            f.adobe_transform = data[11];
        // DE announces a hierarchical sequence. It is not a frame marker itself, so the search
        // goes on to the first real frame.
        if (m == 0xDE)
            f.hierarchical = true;
        if (!is_frame_marker(m))
            continue;
        // Six fixed bytes are followed by three per component, so three components need 15. The
        // first comparison has to come first because it makes data[5] readable.
        if (data.size() < 6 || data.size() < 6 + 3u * data[5])
            break;
        f.marker = m;
        f.precision = data[0];
        // Height precedes width in the frame header, both with the high byte first.
        f.height = data[1] << 8 | data[2];
        f.width = data[3] << 8 | data[4];
        for (size_t c = 0; c < data[5]; c++) {
            f.ids.push_back(data[6 + 3 * c]);
            // One byte holds both sampling factors, horizontal in the upper four bits and vertical
            // in the lower: 0x21 means 2 across and 1 down.
            f.h.push_back(static_cast<uint8_t>(data[7 + 3 * c] >> 4));
            f.v.push_back(static_cast<uint8_t>(data[7 + 3 * c] & 15));
        }
        f.found = true;
        break;
    }
    return f;
}

// Needs a header that was found, as the marker's distance from C0 is taken apart bit by bit. The
// low two bits choose the process, 4 means differential and 8 arithmetic coding: SOF10 is 8 + 2,
// "progressive, arithmetic-coded".
std::string frame_name(const FrameHeader &frame)
{
    static const char *const kinds[4] = {"sequential", "extended sequential", "progressive",
                                         "lossless"};
    const int n = frame.marker - 0xC0;
    std::string name = n == 0 ? "baseline" : kinds[n & 3];
    // SOF5 and SOF13 would pick "extended sequential" from the table, but the differential form is
    // called plain sequential, so they are named apart.
    if (n & 4)
        name = "differential " + std::string(n == 5 || n == 13 ? "sequential" : kinds[n & 3]);
    if (n & 8)
        name += ", arithmetic-coded";
    if (frame.hierarchical)
        name = "hierarchical, " + name;
    return name + " (SOF" + std::to_string(n) + ")";
}

const char *colour_model_name(const FrameHeader &frame)
{
    switch (frame.ids.size()) {
    case 1:
        return "greyscale";
    case 3: {
        // A JFIF segment settles the matter as YCbCr. Without one, an Adobe transform of 0 means
        // RGB, and the component letters R, G, B count only when adobe_transform is negative, a
        // value no Adobe segment can produce because its byte is 0 to 255.
        const bool rgb_ids = frame.ids[0] == 'R' && frame.ids[1] == 'G' && frame.ids[2] == 'B';
        return !frame.jfif && (frame.adobe_transform == 0 || (frame.adobe_transform < 0 && rgb_ids))
                   ? "RGB"
                   : "YCbCr";
    }
    case 4:
        return frame.adobe_transform == 2 ? "CMYK, coded as YCCK (Adobe transform 2)" : "CMYK";
    default:
        return "unknown";
    }
}

Geometry output_geometry(const vellox_image_desc &desc, const Request &request)
{
    const Rect r = rectangle(desc, request);
    Geometry g;
    g.width = r.width;
    g.height = r.height;
    // A greyscale file yields one channel even when the decoder was asked for RGB888;
    // decode_rows() then picks one byte out of each three.
    g.channels = request.grey || desc.comps == 1 ? 1 : 3;
    return g;
}

// ---------------------------------------------------------------------------
// Orientation

namespace {

// Orientations 5 to 8 exchange rows and columns, so the picture's width and height change places.
bool swaps_sides(int orientation)
{
    return orientation >= 5 && orientation <= 8;
}

}  // namespace

Geometry oriented_geometry(const Geometry &g, int orientation)
{
    Geometry o = g;
    if (swaps_sides(orientation)) {
        o.width = g.height;
        o.height = g.width;
    }
    return o;
}

// Builds row y of the turned picture by finding the source of each pixel. A turned row can run
// along a source column, so pixels must hold the whole decoded picture, y must lie below the
// oriented height, and row must have room for the oriented width times the channels.
void oriented_row(const std::vector<uint8_t> &pixels, const Geometry &g, int orientation,
                  int32_t y, uint8_t *row)
{
    const Geometry o = oriented_geometry(g, orientation);
    const size_t channels = static_cast<size_t>(g.channels);
    // Pixel (x, y) of the oriented picture is pixel (sx, sy) of the decoded
    // one; w and h are the decoded picture's sides.
    const int32_t w = g.width, h = g.height;
    for (int32_t x = 0; x < o.width; x++) {
        int32_t sx = x, sy = y;
        switch (orientation) {
        case 2: sx = w - 1 - x; break;                     // -flop
        case 3: sx = w - 1 - x; sy = h - 1 - y; break;     // -rotate 180
        case 4: sy = h - 1 - y; break;                     // -flip
        case 5: sx = y; sy = x; break;                     // -transpose
        // With a 3x2 picture the result is 2x3, and its row 0 takes source pixels (0, 1) and (0,
        // 0): the left column read from the bottom up.
        case 6: sx = y; sy = h - 1 - x; break;             // -rotate 90
        case 7: sx = w - 1 - y; sy = h - 1 - x; break;     // -transverse
        case 8: sx = w - 1 - y; sy = x; break;             // -rotate 270
        default: break;
        }
        // The index is computed in size_t, as the byte offset into a large picture can exceed 32
        // bits.
        const uint8_t *from = &pixels[(static_cast<size_t>(sy) * static_cast<size_t>(w) +
                                       static_cast<size_t>(sx)) * channels];
        std::memcpy(row + static_cast<size_t>(x) * channels, from, channels);
    }
}

// Hands the rectangle to the sink row by row from the top, holding only one MCU row in memory. The
// decoder must already be open on this input with the options that decoder_options() gives for the
// same request, because the layout of mcu_pixels is derived from request.grey.
DecodeResult decode_rows(const vellox_image_desc &desc, const Request &request, FileInput &input,
                         RowSink &sink)
{
    DecodeResult r;
    const Rect rect = rectangle(desc, request);
    const Geometry g = output_geometry(desc, request);
    const int32_t mcu_w = desc.out_mcu_width, mcu_h = desc.out_mcu_height;
    // Bytes of a pixel in the decoder's MCU, and the step between the bytes
    // taken from it: a greyscale file decoded as RGB888 gives its red byte.
    const int32_t in_bytes = request.grey ? 1 : 3;
    // Grey output has a step of 1, a greyscale file decoded as RGB888 a step of 3. Colour also has
    // a step of 1, since all three bytes of a pixel are wanted and the copy counts bytes.
    const int32_t in_step = g.channels == 1 ? in_bytes : 1;
    const size_t row_bytes = static_cast<size_t>(g.width) * static_cast<size_t>(g.channels);
    // The band: the rectangle's rows within one MCU row, mid-grey wherever
    // no MCU has been placed.
    std::vector<uint8_t> band(row_bytes * static_cast<size_t>(mcu_h), kMidGrey);
    r.expected = static_cast<long long>(desc.mcus_per_row) * desc.mcus_per_col;

    // The MCUs that meet the rectangle: columns mx0 to mx1, rows my0 to my1.
    const int32_t mx0 = rect.x / mcu_w, mx1 = (rect.x + rect.width - 1) / mcu_w;
    // The 1 is subtracted because the last pixel belongs to the rectangle. For 30x20+20+10 and
    // 16x16 MCUs, columns run from 20/16 = 1 to 49/16 = 3 and rows from 10/16 = 0 to 29/16 = 1.
    const int32_t my0 = rect.y / mcu_h, my1 = (rect.y + rect.height - 1) / mcu_h;
    // MCUs arrive row by row, so this is the last one needed and decoding ends there. In the
    // example above, with 10 MCUs per row, last is 13 and wanted is 3 * 2 = 6.
    const long long last = static_cast<long long>(my1) * desc.mcus_per_row + mx1;
    r.wanted = static_cast<long long>(mx1 - mx0 + 1) * (my1 - my0 + 1);
    int32_t rows_sent = 0;
    bool stand_in = false;  // an MCU has used bits that were not in the input

    // The band's rows of MCU row `my` that lie in the rectangle.
    auto band_rows = [&](int32_t my, int32_t *first) {
        // For a rectangle with y 10 and height 20 and MCUs 16 high, MCU row 0 gives first 10 and 6
        // rows, and MCU row 1 gives first 0 and 14 rows: 20 in total.
        const int32_t top = std::max(my * mcu_h, rect.y);
        const int32_t bottom = std::min((my + 1) * mcu_h, rect.y + rect.height);
        *first = top - my * mcu_h;
        return bottom - top;
    };
    auto send_band = [&](int32_t my) {
        int32_t first = 0;
        const int32_t rows = band_rows(my, &first);
        for (int32_t y = first; y < first + rows; y++) {
            if (!sink.row(&band[static_cast<size_t>(y) * row_bytes]))
                return false;
            rows_sent++;
        }
        // Without this refill, an MCU that is not placed in the next row would show the pixels of
        // the one above it.
        std::fill(band.begin(), band.end(), kMidGrey);
        return true;
    };
    // On a failure with pad_on_failure: the band in hand, then mid-grey rows
    // to the rectangle's height.
    auto fail = [&](DecodeResult::Kind kind, int32_t my) {
        r.kind = kind;
        // Without padding the sink keeps just the MCU rows already sent; what the band holds at
        // that moment is dropped.
        if (!request.pad_on_failure)
            return r;
        if (my >= my0 && my <= my1 && !send_band(my)) {
            r.kind = DecodeResult::sink;
            return r;
        }
        std::fill(band.begin(), band.end(), kMidGrey);
        for (; rows_sent < rect.height; rows_sent++) {
            if (!sink.row(band.data())) {
                // A sink that fails during padding replaces the original kind of failure.
                r.kind = DecodeResult::sink;
                return r;
            }
        }
        return r;
    };

    for (long long i = 0; i <= last; i++) {
        const int32_t mx = static_cast<int32_t>(i % desc.mcus_per_row);
        const int32_t my = static_cast<int32_t>(i / desc.mcus_per_row);
        // No test against my1 is needed, because the loop ends at the last MCU of that row.
        const bool meets = my >= my0 && mx >= mx0 && mx <= mx1;
        // MCUs outside the rectangle still have to pass through the decoder, since the coded data
        // can only be read in sequence. Once the data has run out the rest is skipped too, as no
        // further pixels will be used.
        const vellox_status st = meets && !stand_in ? vellox_decode_mcu() : vellox_skip_mcu();
        // Tested before the status, because a failed read would otherwise be reported as whatever
        // error the decoder made of it.
        if (input.read_errno != 0) {
            r.status = st;
            return fail(DecodeResult::read_error, my);
        }
        // The decoder considers the image finished although MCUs of the rectangle are still due.
        if (st == VELLOX_DONE)
            return fail(DecodeResult::stopped_early, my);
        if (st != VELLOX_OK) {
            r.status = st;
            return fail(DecodeResult::decoder, my);
        }
        r.mcus++;
        // Asked right after each MCU and before its pixels are copied, so the very MCU that first
        // ran out of data is left grey. The flag stays set for the rest of the image.
        if (!stand_in && vellox_data_ended_early())
            stand_in = true;
        if (!meets)
            continue;
        if (!stand_in) {
            // Copy the part of the MCU inside the rectangle into the band.
            int32_t first = 0;
            const int32_t rows = band_rows(my, &first);
            // Source and target columns differ: with x 20, width 30 and MCUs 16 wide, MCU column 1
            // starts at its pixel 4 and lands at band column 0, while column 3 supplies only
            // pixels 48 and 49, for band columns 28 and 29.
            const int32_t left = std::max(mx * mcu_w, rect.x);
            const int32_t right = std::min((mx + 1) * mcu_w, rect.x + rect.width);
            for (int32_t y = first; y < first + rows; y++) {
                const uint8_t *from = desc.mcu_pixels + static_cast<size_t>(y) * static_cast<size_t>(desc.mcu_stride) +
                                      static_cast<size_t>(left - mx * mcu_w) * static_cast<size_t>(in_bytes);
                uint8_t *to = &band[static_cast<size_t>(y) * row_bytes +
                                    static_cast<size_t>(left - rect.x) * static_cast<size_t>(g.channels)];
                const size_t n = static_cast<size_t>(right - left) * static_cast<size_t>(g.channels);
                if (in_step == 1)
                    std::memcpy(to, from, n);
                else
                    for (size_t k = 0; k < n; k++)
                        to[k] = from[k * static_cast<size_t>(in_step)];
            }
            // Counts only MCUs whose pixels reached the band, whereas mcus also counts those
            // skipped or decoded after the data had ended.
            r.placed++;
        }
        // The rectangle's last column completes the band, which goes out even if some of its MCUs
        // stayed grey. When the sink refuses a row there is no padding, as it would go to the same
        // sink.
        if (mx == mx1 && !send_band(my)) {
            r.kind = DecodeResult::sink;
            return r;
        }
    }
    // A rectangle that reaches the image's last MCU: the decoder must now say
    // that the image is complete.
    if (last == r.expected - 1) {
        // One further call past the last MCU should give VELLOX_DONE; VELLOX_OK means that there
        // was another MCU. A crop that ends earlier skips this check, so nothing behind it is
        // examined.
        const vellox_status st = vellox_skip_mcu();
        if (input.read_errno != 0)
            r.kind = DecodeResult::read_error;
        else if (st == VELLOX_OK)
            r.kind = DecodeResult::too_many_mcus;
        else if (st != VELLOX_DONE) {
            r.kind = DecodeResult::decoder;
            r.status = st;
        }
        // mcus_per_col is a row number beyond my1, so fail() does not send the band again; by now
        // every row of the rectangle has gone out.
        if (r.kind != DecodeResult::ok)
            return fail(r.kind, desc.mcus_per_col);
    }
    // Comes after the completeness check, so an error from the decoder takes precedence over the
    // plain report of missing data. The picture has its full height here, with grey where the data
    // was lacking.
    if (stand_in)
        return fail(DecodeResult::truncated, desc.mcus_per_col);
    return r;
}

}  // namespace vellox_tool
