// vellox-decode: decodes a baseline JPEG file with vellox and writes it as
// PNG, PPM or PGM. Built on the public interface alone, it is also the
// worked example of a caller, in three pieces:
//
//   decode_image.cpp  the byte supplier over a FILE* (read_file_bytes) and
//                     the decoding loop (decode_rows): packed RGB888 or grey
//                     MCUs at the chosen scale, those a crop needs decoded
//                     and copied into a band one MCU row high, the others
//                     skipped, the band's rows handed on once the row of
//                     MCUs is complete
//   image_writer.cpp  PNG through libpng, PPM and PGM
//   this file         the command line, and an output that is never left
//                     half written
//
// Memory: a file output is written as the image decodes, one MCU row at a
// time, so the tool holds at most 16 rows of the output image. Standard
// output, and an existing output that is not a regular file (a device or a
// pipe), cannot be taken back after a failure: there the whole output image
// is decoded into memory first and written only once decoding succeeded.
// So is a picture that --auto-orient turns, which needs all of it.
//
// A file output is written to a temporary file beside it and renamed over
// OUTPUT when complete, so a failure never leaves a partial file and an
// existing OUTPUT stays as it was. With --partial a failed decode still
// completes the picture (mid-grey past the failure) and exits with 3.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "decode_image.h"
#include "image_writer.h"
#include "vellox.h"

#ifndef VELLOX_VERSION
#define VELLOX_VERSION "unknown"
#endif

using namespace vellox_tool;

namespace {

const char kProgram[] = "vellox-decode";

const char kUsage[] =
    "Usage: vellox-decode [OPTION]... INPUT OUTPUT\n"
    "       vellox-decode --info [--scale 1/N] INPUT\n"
    "       vellox-decode --help | --version\n"
    "\n"
    "Decodes a JPEG file with the vellox decoder and writes the picture\n"
    "as PNG, PPM or PGM, chosen by OUTPUT's extension (.png, .ppm or .pgm). A\n"
    "progressive JPEG is read whole into memory and decoded at every scale from\n"
    "all its scans (vellox_decode_init_memory).\n"
    "INPUT - reads standard input; OUTPUT - writes standard output and then\n"
    "needs --format.\n"
    "\n"
    "  --scale 1/N      write the image at 1/2, 1/4 or 1/8 of each side,\n"
    "                   ceil(width/N) x ceil(height/N) pixels (1/1 by default)\n"
    "  --reduce         the same as --scale 1/8: one pixel per 8x8 block, the\n"
    "                   block's mean\n"
    "  --grey           write 8-bit grey, the image's luma, whatever its colours\n"
    "  --crop WxH+X+Y   write only the W x H pixels whose top left pixel is at\n"
    "                   (X, Y), counted in the image at the chosen scale; WxH\n"
    "                   alone is at (0, 0). A crop past the right or bottom edge\n"
    "                   is cut to the image, as ImageMagick cuts it, and says so\n"
    "                   on standard error; one that starts outside is refused.\n"
    "                   Only the MCUs that meet it are decoded, and the input\n"
    "                   is read no further than they lie\n"
    "  --auto-orient    turn the picture upright as its EXIF orientation says,\n"
    "                   as ImageMagick's -auto-orient does (2 -flop, 3 -rotate 180,\n"
    "                   4 -flip, 5 -transpose, 6 -rotate 90, 7 -transverse,\n"
    "                   8 -rotate 270). The scale, --grey and --crop apply first:\n"
    "                   the crop's geometry counts in the image as stored, before\n"
    "                   it is turned. A turned picture is held whole in memory\n"
    "  --partial        when decoding fails, still write the picture: what\n"
    "                   decoded before the failure, the rest mid-grey (128)\n"
    "  --png-level N    zlib's level for PNG, 0 (none) to 9 (smallest); 1 by\n"
    "                   default, the fastest: a 6000x6000 photo takes 1.7 s and\n"
    "                   47.0 MB at 1, 9.1 s and 45.1 MB at 6 (zlib's default),\n"
    "                   44 s and 43.3 MB at 9 (0.5 s as PPM)\n"
    "  --format FORMAT  png, ppm or pgm, whatever OUTPUT's extension\n"
    "  --info           print the image's size, components, colour model, layout,\n"
    "                   MCU size and counts, restart interval, and its size at the\n"
    "                   scale --scale or --reduce gives, whether it is\n"
    "                   progressive and which preview it allows (colour, grey or\n"
    "                   none), and its EXIF orientation (0 none, or 1 TopLeft to\n"
    "                   8 LeftBottom); nothing is decoded or written. Of a file\n"
    "                   the decoder refuses, what its frame header says (size,\n"
    "                   components, frame type, sample precision, colour model,\n"
    "                   sampling factors) and why it is refused (exit status 1);\n"
    "                   of a progressive file, its scan count and the work area\n"
    "                   the decoder takes for it\n"
    "  --help           print this help and exit\n"
    "  --version        print the version and exit\n"
    "\n"
    "A greyscale JPEG (or --grey) gives 8-bit grey PNG or PGM; as PPM its grey is\n"
    "written as RGB. A colour JPEG is not written as PGM without --grey.\n"
    "\n"
    "OUTPUT is written to a temporary file beside it and renamed into place once\n"
    "the whole image has decoded: after a failure nothing is written and an\n"
    "existing OUTPUT is left as it was, unless --partial is given.\n"
    "\n"
    "Exit status: 0 on success, 1 when the image cannot be read, decoded or\n"
    "written, 2 on wrong usage, 3 when --partial wrote a picture whose decoding\n"
    "failed.\n";

enum Exit { kSuccess = 0, kFailure = 1, kWrongUsage = 2, kPartial = 3 };

// ---------------------------------------------------------------------------
// Messages

int usage_error(const std::string &what)
{
    std::fprintf(stderr, "%s: %s\nTry '%s --help' for more information.\n", kProgram,
                 what.c_str(), kProgram);
    return kWrongUsage;
}

int failure(const std::string &name, const std::string &what)
{
    std::fprintf(stderr, "%s: %s: %s\n", kProgram, name.c_str(), what.c_str());
    return kFailure;
}

// ---------------------------------------------------------------------------
// Command line

struct Options {
    Request request;
    bool reduce = false;
    bool scale_given = false;
    bool info = false;
    int png_level = kDefaultPngLevel;
    Format format = Format::none;
    std::string input;
    std::string output;
};

bool parse_format(const std::string &s, Format *f)
{
    if (s == "png") *f = Format::png;
    else if (s == "ppm") *f = Format::ppm;
    else if (s == "pgm") *f = Format::pgm;
    else return false;
    return true;
}

Format format_of_path(const std::string &path)
{
    size_t dot = path.rfind('.');
    size_t slash = path.rfind('/');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash))
        return Format::none;
    std::string ext = path.substr(dot + 1);
    for (char &c : ext)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    Format f = Format::none;
    parse_format(ext, &f);
    return f;
}

bool parse_scale(const std::string &s, int *scale)
{
    if (s == "1/1") *scale = 1;
    else if (s == "1/2") *scale = 2;
    else if (s == "1/4") *scale = 4;
    else if (s == "1/8") *scale = 8;
    else return false;
    return true;
}

// A decimal number of 1 to 9 digits at s[*at], no sign.
bool parse_count(const std::string &s, size_t *at, int32_t *value)
{
    size_t begin = *at;
    int32_t v = 0;
    while (*at < s.size() && s[*at] >= '0' && s[*at] <= '9' && *at - begin < 9)
        v = v * 10 + (s[(*at)++] - '0');
    if (*at == begin || (*at < s.size() && s[*at] >= '0' && s[*at] <= '9'))
        return false;
    *value = v;
    return true;
}

// ImageMagick's geometry of a crop, WxH+X+Y or WxH: returns "" when it
// parses, else the usage error.
std::string parse_crop(const std::string &s, Request *r)
{
    size_t at = 0;
    int32_t w = 0, h = 0, x = 0, y = 0;
    bool ok = parse_count(s, &at, &w) && at < s.size() && s[at++] == 'x' &&
              parse_count(s, &at, &h);
    if (ok && at < s.size())
        ok = s[at++] == '+' && parse_count(s, &at, &x) && at < s.size() && s[at++] == '+' &&
             parse_count(s, &at, &y) && at == s.size();
    if (!ok)
        return "malformed crop '" + s + "': give WxH+X+Y, such as 64x48+16+8";
    if (w == 0 || h == 0)
        return "the crop '" + s + "' is empty: give a width and height of 1 or more";
    r->crop_width = w;
    r->crop_height = h;
    r->crop_x = x;
    r->crop_y = y;
    return "";
}

// Parses argv into *o; returns -1 to go on, else the exit status.
int parse_args(int argc, char **argv, Options *o)
{
    std::vector<std::string> positional;
    bool format_given = false;
    bool others_given = false;  // an option that --info does not take
    bool options_done = false;
    std::string value;
    // "--name VALUE" or "--name=VALUE"
    auto with_value = [](const std::string &a, const std::string &name) {
        return a == name || a.rfind(name + "=", 0) == 0;
    };
    auto value_of = [&](const std::string &a, const std::string &name, int *i, std::string *v) {
        if (a != name) {
            *v = a.substr(name.size() + 1);
            return true;
        }
        if (*i + 1 == argc)
            return false;
        *v = argv[++*i];
        return true;
    };
    for (int i = 1; i < argc; i++) {
        std::string a = argv[i];
        if (a == "--help" || a == "-h") {
            std::fputs(kUsage, stdout);
            return kSuccess;
        }
        if (a == "--version") {
            std::printf("%s %s\n", kProgram, VELLOX_VERSION);
            return kSuccess;
        }
    }
    for (int i = 1; i < argc; i++) {
        std::string a = argv[i];
        if (options_done || a == "-" || a.empty() || a[0] != '-') {
            positional.push_back(a);
        } else if (a == "--") {
            options_done = true;
        } else if (a == "--reduce") {
            o->reduce = true;
        } else if (a == "--info") {
            o->info = true;
        } else if (a == "--grey") {
            o->request.grey = true;
            others_given = true;
        } else if (a == "--auto-orient") {
            o->request.auto_orient = true;
            others_given = true;
        } else if (a == "--partial") {
            o->request.pad_on_failure = true;
            others_given = true;
        } else if (with_value(a, "--format")) {
            if (!value_of(a, "--format", &i, &value))
                return usage_error("--format needs a value: png, ppm or pgm");
            if (!parse_format(value, &o->format))
                return usage_error("unknown format '" + value + "': use png, ppm or pgm");
            format_given = true;
            others_given = true;
        } else if (with_value(a, "--scale")) {
            if (!value_of(a, "--scale", &i, &value))
                return usage_error("--scale needs a value: 1/2, 1/4 or 1/8");
            if (!parse_scale(value, &o->request.scale))
                return usage_error("unknown scale '" + value + "': use 1/2, 1/4 or 1/8");
            o->scale_given = true;
        } else if (with_value(a, "--crop")) {
            if (!value_of(a, "--crop", &i, &value))
                return usage_error("--crop needs a value: WxH+X+Y");
            std::string problem = parse_crop(value, &o->request);
            if (!problem.empty())
                return usage_error(problem);
            others_given = true;
        } else if (with_value(a, "--png-level")) {
            if (!value_of(a, "--png-level", &i, &value))
                return usage_error("--png-level needs a value from 0 to 9");
            if (value.size() != 1 || value[0] < '0' || value[0] > '9')
                return usage_error("unknown PNG level '" + value + "': use 0 to 9");
            o->png_level = value[0] - '0';
            others_given = true;
        } else {
            return usage_error("unknown option '" + a + "'");
        }
    }

    if (o->reduce) {
        if (o->scale_given)
            return usage_error("--reduce is --scale 1/8: give one of them");
        o->request.scale = 8;
    }
    if (o->info) {
        if (others_given)
            return usage_error("--info takes no option but --scale or --reduce");
        if (positional.empty())
            return usage_error("missing INPUT");
        if (positional.size() > 1)
            return usage_error("--info takes only INPUT");
        o->input = positional[0];
        return -1;
    }
    if (positional.empty())
        return usage_error("missing INPUT and OUTPUT");
    if (positional.size() == 1)
        return usage_error("missing OUTPUT");
    if (positional.size() > 2)
        return usage_error("too many arguments");
    o->input = positional[0];
    o->output = positional[1];
    if (!format_given) {
        if (o->output == "-")
            return usage_error("writing to standard output needs --format png, ppm or pgm");
        o->format = format_of_path(o->output);
        if (o->format == Format::none)
            return usage_error("cannot tell the format of '" + o->output +
                               "': name it .png, .ppm or .pgm, or give --format");
    }
    return -1;
}

// ---------------------------------------------------------------------------
// The temporary output file. Its name is kept in static storage so that a
// signal handler can remove it.

char g_temp_path[4096];

void remove_temp()
{
    if (g_temp_path[0] != '\0') {
        unlink(g_temp_path);
        g_temp_path[0] = '\0';
    }
}

void on_signal(int sig)
{
    if (g_temp_path[0] != '\0')
        unlink(g_temp_path);
    std::signal(sig, SIG_DFL);
    std::raise(sig);
}

// Creates the temporary file in OUTPUT's directory with the mode OUTPUT has,
// or would get from creat(): 0666 less the umask.
FILE *create_temp(const std::string &output)
{
    size_t slash = output.rfind('/');
    std::string dir = slash == std::string::npos ? "." : output.substr(0, slash + 1);
    std::string base = slash == std::string::npos ? output : output.substr(slash + 1);
    if (slash == std::string::npos)
        dir += "/";
    std::string path = dir + "." + base + ".XXXXXX";
    if (path.size() >= sizeof g_temp_path) {
        errno = ENAMETOOLONG;
        return nullptr;
    }
    std::memcpy(g_temp_path, path.c_str(), path.size() + 1);

    int fd = mkstemp(g_temp_path);
    if (fd < 0) {
        g_temp_path[0] = '\0';
        return nullptr;
    }
    struct stat st;
    mode_t mode;
    if (stat(output.c_str(), &st) == 0) {
        mode = st.st_mode & 07777;
    } else {
        mode_t mask = umask(0);
        umask(mask);
        mode = 0666 & ~mask;
    }
    fchmod(fd, mode);
    FILE *f = fdopen(fd, "wb");
    if (!f) {
        int e = errno;
        close(fd);
        remove_temp();
        errno = e;
    }
    return f;
}

// ---------------------------------------------------------------------------
// Opening the image

// What vellox_decode_init at 1/8 makes of a progressive file.
enum class Preview {
    none,   // its first scan is not a DC scan of every component or of the luma
    colour, // a DC scan of every component
    grey,   // a DC scan of the luma alone: a greyscale preview
    grey_image // a greyscale file's DC scan
};

// What opening the image found.
struct OpenedImage {
    vellox_status status = 0;   // of the requested options
    vellox_image_desc desc{};   // filled by it
    bool progressive = false;
    Preview preview = Preview::none;  // progressive files only
    vellox_status preview_status = 0; // of vellox_decode_init at 1/8
    int32_t width = 0;          // the file's, also when a progressive file
    int32_t height = 0;         // was refused (desc is then all zero at 1/8)
    int32_t comps = 0;
    int32_t orientation = 0;    // EXIF; 0 also when no descriptor had it
    FrameHeader frame;          // read apart when the decoder refused the file
    // A progressive file is decoded whole, through vellox_decode_init_memory:
    // its scans and the work area it took.
    unsigned scans = 0;
    uint32_t work_needed = 0;
};

// A progressive file in memory and the decoder's work area for it, as long
// as the image decodes.
std::vector<uint8_t> g_whole_file;
std::vector<uint8_t> g_work_area;

// The whole file: the bytes kept so far (every one read since the start),
// then the rest of it.
void read_whole_file(FileInput &input, std::vector<uint8_t> *bytes)
{
    *bytes = input.kept;
    uint8_t chunk[4096];
    size_t n;
    while ((n = std::fread(chunk, 1, sizeof chunk, input.file)) > 0)
        bytes->insert(bytes->end(), chunk, chunk + n);
    if (std::ferror(input.file) && input.read_errno == 0)
        input.read_errno = errno != 0 ? errno : EIO;
}

// A progressive file opened again from memory at the request's options, in
// a work area of the size it needs (asked for first, with none).
void open_whole(OpenedImage &image, FileInput &input, uint8_t options)
{
    read_whole_file(input, &g_whole_file);
    if (input.read_errno != 0)
        return;
    const uint32_t size = static_cast<uint32_t>(g_whole_file.size());
    vellox_image_desc probe{};
    vellox_decode_init_memory(&probe, g_whole_file.data(), size, nullptr, 0, options);
    g_work_area.assign(std::max<uint32_t>(vellox_work_size_needed(), 1), 0);
    image.desc = vellox_image_desc{};
    image.status = vellox_decode_init_memory(&image.desc, g_whole_file.data(), size, g_work_area.data(),
                                             static_cast<uint32_t>(g_work_area.size()), options);
    image.scans = vellox_scan_count();
    image.work_needed = vellox_work_size_needed();
    if (image.status == VELLOX_OK) {
        image.width = image.desc.width;
        image.height = image.desc.height;
        image.comps = image.desc.comps;
        image.orientation = image.desc.orientation;
    }
}

// "none", "colour", "grey" (either grey)
const char *preview_name(Preview p)
{
    switch (p) {
    case Preview::colour: return "colour";
    case Preview::grey:
    case Preview::grey_image: return "grey";
    case Preview::none: break;
    }
    return "none";
}

Preview preview_of(const vellox_image_desc &preview)
{
    if (preview.grey_preview)
        return Preview::grey;
    return preview.comps == 1 ? Preview::grey_image : Preview::colour;
}

// vellox_decode_init over the kept bytes first, then the rest of the file.
vellox_status reopen(FileInput &input, vellox_image_desc *desc, uint8_t options)
{
    input.replay_at = 0;
    *desc = vellox_image_desc{};
    return vellox_decode_init(desc, read_file_bytes, &input, options);
}

// vellox_decode_init with decoder_options(request). A progressive file
// refused at another scale than 1/8 is tried again at 1/8 from the kept
// bytes, to tell which preview it allows; one refused at 1/8 is opened again
// at 1/1 for its size. Then a progressive file is read whole and opened
// through vellox_decode_init_memory, which decodes every scan at any scale.
// On success the decoder is left open at the request's options and `desc`
// is what it filled.
OpenedImage open_image(FileInput &input, const Request &request)
{
    OpenedImage image;
    const uint8_t options = decoder_options(request);
    input.keep = true;
    image.status = vellox_decode_init(&image.desc, read_file_bytes, &input, options);
    image.width = image.desc.width;
    image.height = image.desc.height;
    image.comps = image.desc.comps;
    image.orientation = image.desc.orientation;
    image.progressive = image.desc.progressive != 0;
    if (image.status == VELLOX_OK && image.progressive)
        image.preview = preview_of(image.desc);
    if (image.status == VELLOX_PROGRESSIVE && input.read_errno == 0) {
        image.progressive = true;
        vellox_image_desc other{};
        // The output format alone: VELLOX_SCALE_1_4 is the scale's two bits.
        const uint8_t formats = options & static_cast<uint8_t>(~VELLOX_SCALE_1_4);
        if (request.scale != 8) {
            image.preview_status = reopen(input, &other, static_cast<uint8_t>(formats | VELLOX_SCALE_1_8));
            if (image.preview_status == VELLOX_OK) {
                image.preview = preview_of(other);
                image.orientation = other.orientation;
            }
        } else {
            // Refused at 1/8, whose descriptor is then all zero: the file's
            // size from a refusal at 1/1.
            image.preview_status = image.status;
            reopen(input, &other, formats);
            image.width = other.width;
            image.height = other.height;
            image.comps = other.comps;
        }
    }
    // A file refused for what it is: what its frame header says of it.
    if (image.status != VELLOX_OK && image.status != VELLOX_PROGRESSIVE && input.read_errno == 0)
        image.frame = read_frame_header(input);
    if (image.progressive && input.read_errno == 0)
        open_whole(image, input, options);
    // Nothing is read again once the image is open or refused.
    input.keep = false;
    if (input.replay_at >= input.kept.size()) {
        input.kept.clear();
        input.replay_at = 0;
    }
    return image;
}

// The message for a progressive file that was refused: which preview
// --scale 1/8 gives, or why there is none.
std::string progressive_failure_text(const OpenedImage &image, const Request &request)
{
    const std::string status = " (status " + std::to_string(VELLOX_PROGRESSIVE) + ")";
    if (image.preview == Preview::colour)
        return "progressive JPEG" + status + ": only its preview decodes, in colour, with --scale 1/8";
    if (image.preview == Preview::grey_image)
        return "progressive JPEG" + status + ": only its preview decodes, in grey like the file, "
               "with --scale 1/8";
    if (image.preview == Preview::grey)
        return "progressive JPEG" + status + ": only its preview decodes, in grey (its first scan "
               "holds the luma alone), with --scale 1/8";
    if (request.scale == 8 || image.preview_status == VELLOX_PROGRESSIVE)
        return "progressive JPEG whose first scan cannot be previewed" + status +
               ": --scale 1/8 previews a first scan of DC coefficients of every component or of "
               "the luma alone, and this file's is neither";
    return "progressive JPEG" + status + ", and its preview at --scale 1/8 fails: " +
           status_message(image.preview_status) + " (status " +
           std::to_string(image.preview_status) + ")";
}

// ---------------------------------------------------------------------------
// The commands

const char *colour_name(int colour)
{
    switch (colour) {
    case VELLOX_COLOUR_GREY: return "greyscale";
    case VELLOX_COLOUR_YCBCR: return "YCbCr";
    case VELLOX_COLOUR_RGB: return "RGB";
    default: return "unknown";
    }
}

// The descriptor's lines, then whether the file is progressive, its
// preview and its orientation. A progressive file refused at the scale asked
// for has only its size and components: its other lines say "none".
int print_info(const OpenedImage &image, int scale)
{
    const vellox_image_desc &d = image.desc;
    const bool open = image.status == VELLOX_OK;
    std::printf("width: %d\n", static_cast<int>(image.width));
    std::printf("height: %d\n", static_cast<int>(image.height));
    std::printf("components: %d\n", static_cast<int>(open ? d.comps : image.comps));
    if (open) {
        std::printf("colour model: %s\n", colour_name(d.colour));
        std::printf("layout: %s\n", layout_name(d.scan_type));
        std::printf("MCU size: %dx%d\n", static_cast<int>(d.mcu_width), static_cast<int>(d.mcu_height));
        std::printf("MCUs per row: %d\n", static_cast<int>(d.mcus_per_row));
        std::printf("MCUs per column: %d\n", static_cast<int>(d.mcus_per_col));
        if (d.restart_interval == 0)
            std::printf("restart interval: none\n");
        else
            std::printf("restart interval: %d MCU%s\n", static_cast<int>(d.restart_interval),
                        d.restart_interval == 1 ? "" : "s");
    }
    std::printf("scale: 1/%d\n", scale);
    if (open)
        std::printf("output size: %dx%d\n", static_cast<int>(d.out_width), static_cast<int>(d.out_height));
    else if (scale == 8)
        std::printf("output size: none (its first scan cannot be previewed)\n");
    else
        std::printf("output size: none (a progressive file decodes only at 1/8)\n");
    std::printf("progressive: %s\n", image.progressive ? "yes" : "no");
    if (image.progressive && open) {
        std::printf("scans: %u\n", image.scans);
        std::printf("work area: %u bytes\n", static_cast<unsigned>(image.work_needed));
    } else if (image.progressive) {
        std::printf("preview: %s\n", preview_name(image.preview));
    }
    std::printf("orientation: %d (%s)\n", static_cast<int>(image.orientation),
                orientation_name(image.orientation));
    if (std::fflush(stdout) != 0)
        return failure("standard output", std::strerror(errno));
    return kSuccess;
}

// What the frame header of a file the decoder refused says, then why it
// was refused (also the failure's message on standard error).
int print_refused_info(const OpenedImage &image, const std::string &in_name, const FileInput &input)
{
    const FrameHeader &f = image.frame;
    std::printf("width: %d\n", f.width);
    std::printf("height: %d\n", f.height);
    std::printf("components: %d\n", static_cast<int>(f.ids.size()));
    std::printf("frame: %s\n", frame_name(f).c_str());
    std::printf("sample precision: %d bits\n", f.precision);
    std::printf("colour model: %s\n", colour_model_name(f));
    std::string sampling;
    for (size_t c = 0; c < f.ids.size(); c++)
        sampling += (c ? " " : "") + std::to_string(f.h[c]) + "x" + std::to_string(f.v[c]);
    std::printf("sampling factors: %s\n", sampling.c_str());
    const std::string why = init_failure_text(image.status, input);
    std::printf("refused: %s\n", why.c_str());
    if (std::fflush(stdout) != 0)
        return failure("standard output", std::strerror(errno));
    return failure(in_name, why);
}

// The message for a decode failure; with --partial, also what was written.
int decode_failed(const Options &o, const std::string &in_name, const DecodeResult &r,
                  const FileInput &input)
{
    std::string text = decode_failure_text(r, input);
    if (!o.request.pad_on_failure)
        return failure(in_name, text);
    failure(in_name, text + "; written with the " + std::to_string(r.placed) + " of " +
                         std::to_string(r.wanted) + " MCUs decoded before it, the rest mid-grey");
    return kPartial;
}

// Whether a decode that ended in `r` still writes its picture.
bool writes_picture(const Options &o, const DecodeResult &r)
{
    return r.kind == DecodeResult::ok ||
           (o.request.pad_on_failure && r.kind != DecodeResult::sink);
}

// The orientation the written picture is turned by: 1 (none) without
// --auto-orient.
int applied_orientation(const Options &o, const vellox_image_desc &desc)
{
    return o.request.auto_orient && desc.orientation >= 2 && desc.orientation <= 8
               ? desc.orientation
               : 1;
}

// Writes the decoded image straight to standard output or into an existing
// device or pipe: decodes it whole into memory first, and opens OUTPUT only
// then.
int decode_to_stream(const Options &o, const std::string &in_name, FileInput &input,
                     const vellox_image_desc &desc)
{
    BufferSink buffer(output_geometry(desc, o.request), applied_orientation(o, desc));
    DecodeResult r = decode_rows(desc, o.request, input, buffer);
    if (!writes_picture(o, r))
        return failure(in_name, decode_failure_text(r, input));
    const Geometry g = buffer.replayed_geometry();

    const bool to_stdout = o.output == "-";
    const std::string out_name = to_stdout ? "standard output" : o.output;
    FILE *out = to_stdout ? stdout : std::fopen(o.output.c_str(), "wb");
    if (!out)
        return failure(out_name, std::strerror(errno));
    std::unique_ptr<ImageWriter> writer = make_writer(o.format, o.png_level);
    errno = 0;
    bool ok = writer->begin(out, g) && buffer.replay(*writer) && writer->finish();
    int error = writer->error;
    writer.reset();
    if (!to_stdout && std::fclose(out) != 0 && ok) {
        ok = false;
        error = errno;
    }
    if (!ok)
        return failure(out_name, std::strerror(error));
    return r.kind == DecodeResult::ok ? kSuccess : decode_failed(o, in_name, r, input);
}

// Writes the decoded image to a temporary file as it decodes and renames it
// over OUTPUT at the end.
int decode_to_file(const Options &o, const std::string &in_name, FileInput &input,
                   const vellox_image_desc &desc)
{
    const Geometry g = output_geometry(desc, o.request);
    const int orientation = applied_orientation(o, desc);
    FILE *out = create_temp(o.output);
    if (!out)
        return failure(o.output, std::strerror(errno));

    std::unique_ptr<ImageWriter> writer = make_writer(o.format, o.png_level);
    errno = 0;
    int status = kSuccess;
    DecodeResult r;
    if (!writer->begin(out, oriented_geometry(g, orientation))) {
        status = failure(o.output, std::strerror(writer->error));
    } else {
        if (orientation == 1) {
            r = decode_rows(desc, o.request, input, *writer);
        } else {
            BufferSink picture(g, orientation);
            r = decode_rows(desc, o.request, input, picture);
            if (writes_picture(o, r) && !picture.replay(*writer))
                r.kind = DecodeResult::sink;
        }
        if (r.kind == DecodeResult::sink)
            status = failure(o.output, std::strerror(writer->error));
        else if (!writes_picture(o, r))
            status = failure(in_name, decode_failure_text(r, input));
        else if (!writer->finish())
            status = failure(o.output, std::strerror(writer->error));
    }
    writer.reset();
    const bool keep = status == kSuccess;
    if (keep && fsync(fileno(out)) != 0 && errno != EINVAL)
        status = failure(o.output, std::strerror(errno));
    if (std::fclose(out) != 0 && status == kSuccess)
        status = failure(o.output, std::strerror(errno));
    if (status == kSuccess && std::rename(g_temp_path, o.output.c_str()) != 0)
        status = failure(o.output, std::strerror(errno));
    if (status == kSuccess)
        g_temp_path[0] = '\0';
    else
        remove_temp();
    if (status == kSuccess && r.kind != DecodeResult::ok)
        status = decode_failed(o, in_name, r, input);
    return status;
}

int run(Options o)
{
    const bool from_stdin = o.input == "-";
    const std::string in_name = from_stdin ? "standard input" : o.input;
    FileInput input;
    input.file = from_stdin ? stdin : std::fopen(o.input.c_str(), "rb");
    if (!input.file)
        return failure(in_name, std::strerror(errno));
    struct Closer {
        FILE *f;
        ~Closer() { if (f != stdin) std::fclose(f); }
    } closer{input.file};

    errno = 0;
    const OpenedImage image = open_image(input, o.request);
    if (input.read_errno != 0)
        return failure(in_name, init_failure_text(image.status, input));
    if (o.info && (image.status == VELLOX_OK || image.progressive))
        return print_info(image, o.request.scale);
    if (o.info && image.frame.found)
        return print_refused_info(image, in_name, input);
    if (image.status == VELLOX_PROGRESSIVE)
        return failure(in_name, progressive_failure_text(image, o.request));
    if (image.status != VELLOX_OK)
        return failure(in_name, init_failure_text(image.status, input));
    const vellox_image_desc &desc = image.desc;

    if (o.format == Format::pgm && desc.comps != 1 && !o.request.grey)
        return failure(in_name, "a colour image cannot be written as PGM, which holds grey "
                                "only: write .ppm or .png, or give --grey");
    std::string problem = crop_problem(desc, o.request);
    if (!problem.empty())
        return failure(in_name, problem);
    // Past the right or bottom edge: cut to the image, as ImageMagick does.
    const std::string clipped = clip_crop(desc, &o.request);
    if (!clipped.empty())
        std::fprintf(stderr, "%s: %s: %s\n", kProgram, in_name.c_str(), clipped.c_str());

    if (o.output == "-")
        return decode_to_stream(o, in_name, input, desc);
    struct stat st_out;
    if (stat(o.output.c_str(), &st_out) == 0) {
        if (S_ISDIR(st_out.st_mode))
            return failure(o.output, std::strerror(EISDIR));
        // A device or a pipe cannot be replaced by a rename.
        if (!S_ISREG(st_out.st_mode))
            return decode_to_stream(o, in_name, input, desc);
    }
    return decode_to_file(o, in_name, input, desc);
}

}  // namespace

int main(int argc, char **argv)
{
    Options o;
    int status = parse_args(argc, argv, &o);
    if (status >= 0)
        return status;

    std::signal(SIGINT, on_signal);
    std::signal(SIGTERM, on_signal);
    std::signal(SIGHUP, on_signal);

    status = run(o);
    if (status == kSuccess && std::fflush(stdout) != 0)
        status = failure("standard output", std::strerror(errno));
    return status;
}
