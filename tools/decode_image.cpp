// Decoding a JPEG file into rows of pixels: the byte supplier over a FILE*,
// the user-facing texts of the decoder's statuses, and the decoding loop,
// which places each MCU with place_mcu.h.
#include "decode_image.h"

#include <cerrno>
#include <cstring>
#include <vector>

#include "place_mcu.h"

namespace vellox_tool {

// ---------------------------------------------------------------------------
// Input

uint8_t read_file_bytes(uint8_t *dst, uint8_t requested, uint8_t *delivered, void *data)
{
    FileInput &in = *static_cast<FileInput *>(data);
    size_t n = std::fread(dst, 1, requested, in.file);
    *delivered = static_cast<uint8_t>(n);
    if (n == 0) {
        if (std::ferror(in.file)) {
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
               "chroma components alike and no finer than luma, at most 10 blocks per MCU "
               "(RGB: all three alike); greyscale factors 1 to 4";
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
        return "progressive JPEG is not supported";
    case VELLOX_CALLBACK_FAILED:
        return "reading the input failed";
    case VELLOX_NOT_INITIALIZED:
        return "no image is open: the start of decoding failed or never happened";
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

const char kEndsEarly[] = "; the file ends before its image data does";
const char kDataEndsEarly[] = "image data ends early";

}  // namespace

std::string init_failure_text(int status, const FileInput &input)
{
    if (input.read_errno != 0)
        return std::string("read error: ") + std::strerror(input.read_errno);
    std::string text = with_status(status);
    if (input.ran_out && status != VELLOX_NO_SOI)
        text += kEndsEarly;
    return text;
}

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
    case DecodeResult::ok:
        break;
    }
    return "no failure";
}

// ---------------------------------------------------------------------------
// Decoding

Geometry output_geometry(const vellox_image_desc &desc, bool reduce)
{
    Geometry g;
    g.channels = desc.comps == 1 ? 1 : 3;
    if (reduce) {
        g.width = (desc.width + 7) / 8;
        g.height = (desc.height + 7) / 8;
        g.band_rows = desc.mcu_height / 8;
    } else {
        g.width = desc.width;
        g.height = desc.height;
        g.band_rows = desc.mcu_height;
    }
    return g;
}

DecodeResult decode_rows(const vellox_image_desc &desc, bool reduce, FileInput &input,
                         RowSink &sink)
{
    DecodeResult r;
    // The band: the output rows of one MCU row, `channels` bytes a pixel.
    const Geometry g = output_geometry(desc, reduce);
    const size_t row_bytes = static_cast<size_t>(g.width) * static_cast<size_t>(g.channels);
    std::vector<uint8_t> band(row_bytes * static_cast<size_t>(g.band_rows));
    const int32_t mcu_cols = reduce ? desc.mcu_width / 8 : desc.mcu_width;
    r.expected = static_cast<long long>(desc.mcus_per_row) * desc.mcus_per_col;

    for (;;) {
        vellox_status st = vellox_decode_mcu();
        if (st == VELLOX_DONE)
            break;
        if (input.read_errno != 0) {
            r.kind = DecodeResult::read_error;
            r.status = st;
            return r;
        }
        if (st != VELLOX_OK) {
            r.kind = DecodeResult::decoder;
            r.status = st;
            return r;
        }
        if (r.mcus == r.expected) {
            r.kind = DecodeResult::too_many_mcus;
            return r;
        }
        const int32_t mx = static_cast<int32_t>(r.mcus % desc.mcus_per_row);
        const int32_t my = static_cast<int32_t>(r.mcus / desc.mcus_per_row);
        int32_t rows = g.height - my * g.band_rows;
        if (rows > g.band_rows)
            rows = g.band_rows;
        place_mcu(desc, reduce, mx * mcu_cols, 0, Pixels{band.data(), g.width, rows, g.channels});
        r.mcus++;

        if (mx == desc.mcus_per_row - 1) {
            for (int32_t y = 0; y < rows; y++) {
                if (!sink.row(&band[static_cast<size_t>(y) * row_bytes])) {
                    r.kind = DecodeResult::sink;
                    return r;
                }
            }
        }
    }
    if (input.read_errno != 0)
        r.kind = DecodeResult::read_error;
    else if (r.mcus != r.expected)
        r.kind = DecodeResult::stopped_early;
    else if (vellox_data_ended_early())
        r.kind = DecodeResult::truncated;
    return r;
}

}  // namespace vellox_tool
