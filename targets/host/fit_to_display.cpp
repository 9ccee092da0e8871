// Host build of the FitToDisplay sketch's drawing code
// (examples/FitToDisplay/fit_to_display.h), run by scripts/arduino.sh.
//
//   fit_to_display [JPEG...]
// prints the line the sketch prints under simavr for its image on its
// 320 x 240 display, which must be the same. Then it holds the drawing code
// to the decoder's own whole picture: for each JPEG named (and the sketch's
// own; baseline files stored upright) and each of a few display sizes, what
// drawRGB565 put on a framebuffer must be the image decoded whole at the
// expected scale in RGB565 (each MCU placed here, by the descriptor's
// counts), centred or cut at the display's edges, every display pixel drawn at most once and none outside
// the display.
//
//   fit_to_display --draw WIDTH HEIGHT JPEG OUT.ppm
// shows JPEG on a WIDTH x HEIGHT display and writes the display as PPM (each
// RGB565 field widened by repeating its top bits, so that >> 3 and >> 2 give
// the fields back; never-drawn pixels as 0), and prints what it chose:
//   scale 1/N size WxH at L,T orientation O preview P drawn D overdrawn V outside U
// targets/host/check_fit.py holds that against djpeg and ImageMagick.
#include <stdio.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "FitToDisplay/fit_to_display.h"
#include "FitToDisplay/photo_jpeg.h"

namespace {

// ---- the display: the sketch's checksum and a framebuffer -----------------

uint32_t drawn_pixels;
uint32_t checksum;
int32_t display_w, display_h;
std::vector<int32_t> framebuffer;  // RGB565 (high byte first read as a value), -1 undrawn
uint32_t overdrawn, outside;

}  // namespace

static void drawRGB565(int16_t x, int16_t y, int16_t w, int16_t h, uint16_t *pixels)
{
    const uint8_t *bytes = reinterpret_cast<const uint8_t *>(pixels);
    for (int32_t i = 0; i < 2L * w * h; i++)
        checksum = checksum * 31 + bytes[i];
    drawn_pixels += static_cast<uint32_t>(w) * h;
    for (int32_t r = 0; r < h; r++)
        for (int32_t c = 0; c < w; c++) {
            int32_t X = x + c, Y = y + r;
            if (X < 0 || Y < 0 || X >= display_w || Y >= display_h) {
                outside++;
                continue;
            }
            int32_t &p = framebuffer[static_cast<size_t>(Y * display_w + X)];
            if (p >= 0)
                overdrawn++;
            const uint8_t *b = bytes + 2 * (r * w + c);
            p = (b[0] << 8) | b[1];
        }
}

namespace {

void start_display(int32_t w, int32_t h)
{
    display_w = w;
    display_h = h;
    framebuffer.assign(static_cast<size_t>(w * h), -1);
    drawn_pixels = checksum = overdrawn = outside = 0;
}

// ---- the reference: the whole image at one scale, MCU by MCU --------------

struct Picture {
    int32_t width = 0, height = 0;
    std::vector<int32_t> rgb565;
};

bool decode_whole(const std::vector<uint8_t> &jpeg, uint8_t shift, Picture *out)
{
    static const uint8_t scales[4] = {VELLOX_SCALE_1_1, VELLOX_SCALE_1_2, VELLOX_SCALE_1_4,
                                      VELLOX_SCALE_1_8};
    FlashImage image = {jpeg.data(), static_cast<uint32_t>(jpeg.size()), 0};
    vellox_image_desc d;
    if (vellox_decode_init(&d, supplyFromFlash, &image, scales[shift] | VELLOX_OUT_RGB565) != VELLOX_OK)
        return false;
    // The image at 1/2^shift: ceil(size / 2^shift), computed here apart.
    int32_t n = 1 << shift;
    out->width = (d.width + n - 1) / n;
    out->height = (d.height + n - 1) / n;
    out->rgb565.assign(static_cast<size_t>(out->width * out->height), -1);
    int32_t mcu_w = d.mcu_width / n, mcu_h = d.mcu_height / n;
    vellox_status status;
    for (int32_t mcu = 0; (status = vellox_decode_mcu()) == VELLOX_OK; mcu++) {
        int32_t x0 = (mcu % d.mcus_per_row) * mcu_w, y0 = (mcu / d.mcus_per_row) * mcu_h;
        for (int32_t y = 0; y < mcu_h; y++)
            for (int32_t x = 0; x < mcu_w; x++) {
                if (x0 + x >= out->width || y0 + y >= out->height)
                    continue;
                // RGB565, low byte first.
                const uint8_t *p = d.mcu_pixels + y * d.mcu_stride + 2 * x;
                out->rgb565[static_cast<size_t>((y0 + y) * out->width + x0 + x)] = p[0] | p[1] << 8;
            }
    }
    return status == VELLOX_DONE;
}

// ---- the checks ------------------------------------------------------------

int failures;

void fail(const std::string &what)
{
    fprintf(stderr, "fit_to_display: %s\n", what.c_str());
    failures++;
}

void check(const std::string &name, const std::vector<uint8_t> &jpeg, int32_t dw, int32_t dh)
{
    const std::string where = name + " on " + std::to_string(dw) + "x" + std::to_string(dh);
    start_display(dw, dh);
    FlashImage image = {jpeg.data(), static_cast<uint32_t>(jpeg.size()), 0};
    FitResult fit = {0, 0, 0, 0, 0, 0, 0};
    vellox_status status = fitToDisplay(&image, static_cast<int16_t>(dw), static_cast<int16_t>(dh), &fit);
    if (status != VELLOX_DONE)
        return fail(where + ": status " + std::to_string(status));

    // The largest scale at which the whole image fits, else 1/8.
    Picture whole;
    if (!decode_whole(jpeg, 0, &whole))
        return fail(where + ": the full-size decode failed");
    uint8_t shift = 0;
    while (shift < 3 && ((whole.width + (1 << shift) - 1) >> shift > dw ||
                         (whole.height + (1 << shift) - 1) >> shift > dh))
        shift++;
    if (fit.scale_shift != shift)
        return fail(where + ": scale 1/" + std::to_string(1 << fit.scale_shift) + ", expected 1/" +
                    std::to_string(1 << shift));
    Picture pic;
    if (!decode_whole(jpeg, shift, &pic))
        return fail(where + ": the whole decode failed");
    int32_t left = pic.width < dw ? (dw - pic.width) / 2 : 0;
    int32_t top = pic.height < dh ? (dh - pic.height) / 2 : 0;
    if (fit.left != left || fit.top != top)
        return fail(where + ": placed at " + std::to_string(fit.left) + "," + std::to_string(fit.top));
    if (outside || overdrawn)
        return fail(where + ": " + std::to_string(outside) + " pixels outside the display, " +
                    std::to_string(overdrawn) + " drawn twice");
    for (int32_t Y = 0; Y < dh; Y++)
        for (int32_t X = 0; X < dw; X++) {
            int32_t x = X - left, y = Y - top;
            bool in_image = x >= 0 && y >= 0 && x < pic.width && y < pic.height;
            int32_t want = in_image ? pic.rgb565[static_cast<size_t>(y * pic.width + x)] : -1;
            int32_t got = framebuffer[static_cast<size_t>(Y * dw + X)];
            if (got != want)
                return fail(where + ": display pixel " + std::to_string(X) + "," + std::to_string(Y) +
                            " is " + std::to_string(got) + ", expected " + std::to_string(want));
        }
}

bool read_file(const char *path, std::vector<uint8_t> *out)
{
    FILE *f = fopen(path, "rb");
    if (!f)
        return false;
    int c;
    while ((c = fgetc(f)) != EOF)
        out->push_back(static_cast<uint8_t>(c));
    fclose(f);
    return true;
}

// The --draw mode: one file on one display, written out.
int draw(int32_t w, int32_t h, const char *jpeg_path, const char *ppm_path)
{
    std::vector<uint8_t> jpeg;
    if (!read_file(jpeg_path, &jpeg)) {
        fprintf(stderr, "fit_to_display: cannot read %s\n", jpeg_path);
        return 1;
    }
    start_display(w, h);
    FlashImage image = {jpeg.data(), static_cast<uint32_t>(jpeg.size()), 0};
    FitResult fit = {0, 0, 0, 0, 0, 0, 0};
    vellox_status status = fitToDisplay(&image, static_cast<int16_t>(w), static_cast<int16_t>(h), &fit);
    if (status != VELLOX_DONE) {
        printf("vellox failed, status %u\n", status);
        return 1;
    }
    FILE *out = fopen(ppm_path, "wb");
    if (!out) {
        fprintf(stderr, "fit_to_display: cannot write %s\n", ppm_path);
        return 1;
    }
    fprintf(out, "P6\n%ld %ld\n255\n", static_cast<long>(w), static_cast<long>(h));
    for (int32_t p : framebuffer) {
        const int32_t v = p < 0 ? 0 : p;
        const int r = (v >> 11) & 31, g = (v >> 5) & 63, b = v & 31;
        const uint8_t rgb[3] = {static_cast<uint8_t>(r << 3 | r >> 2), static_cast<uint8_t>(g << 2 | g >> 4),
                                static_cast<uint8_t>(b << 3 | b >> 2)};
        fwrite(rgb, 1, 3, out);
    }
    fclose(out);
    printf("scale 1/%d size %ldx%ld at %d,%d orientation %d preview %d drawn %lu overdrawn %lu outside %lu\n",
           1 << fit.scale_shift, static_cast<long>(fit.out_width), static_cast<long>(fit.out_height), fit.left,
           fit.top, fit.orientation, fit.preview, static_cast<unsigned long>(drawn_pixels),
           static_cast<unsigned long>(overdrawn), static_cast<unsigned long>(outside));
    return 0;
}

}  // namespace

int main(int argc, char **argv)
{
    if (argc == 6 && std::string(argv[1]) == "--draw")
        return draw(atoi(argv[2]), atoi(argv[3]), argv[4], argv[5]);

    // The sketch's line: its image on its 320 x 240 display.
    start_display(320, 240);
    FlashImage image = {photo_jpeg, photo_jpeg_size, 0};
    FitResult fit = {0, 0, 0, 0, 0, 0, 0};
    vellox_status status = fitToDisplay(&image, 320, 240, &fit);
    if (status != VELLOX_DONE) {
        printf("vellox failed, status %u\n", status);
        return 1;
    }
    printf("fit 1/%d %ldx%ld at %d,%d pixels %lu checksum 0x%08lX\n", 1 << fit.scale_shift,
           static_cast<long>(fit.out_width), static_cast<long>(fit.out_height), fit.left, fit.top,
           static_cast<unsigned long>(drawn_pixels), static_cast<unsigned long>(checksum));

    // The drawing code against the whole decode: sizes that take each scale,
    // and displays smaller than the image at 1/8 (cut, skipped, stopped).
    struct Named {
        std::string name;
        std::vector<uint8_t> bytes;
    };
    std::vector<Named> images = {{"the sketch's photo", std::vector<uint8_t>(photo_jpeg, photo_jpeg + photo_jpeg_size)}};
    for (int i = 1; i < argc; i++) {
        Named n = {argv[i], {}};
        if (!read_file(argv[i], &n.bytes)) {
            fprintf(stderr, "fit_to_display: cannot read %s\n", argv[i]);
            return 1;
        }
        images.push_back(n);
    }
    const int32_t displays[][2] = {{320, 240}, {640, 480}, {200, 160}, {100, 60}, {33, 17},
                                   {20, 10}, {7, 5}, {1, 1}};
    int cases = 0;
    for (const Named &n : images)
        for (const auto &size : displays) {
            check(n.name, n.bytes, size[0], size[1]);
            cases++;
        }
    printf("fit_to_display: %d of %d cases match the whole decode\n", cases - failures, cases);
    return failures ? 1 : 0;
}
