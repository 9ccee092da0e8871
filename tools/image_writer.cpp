// The PNG and PNM writers behind make_writer.
#include "image_writer.h"

#include <png.h>

#include <cerrno>
#include <csetjmp>

namespace vellox_tool {

namespace {

// Writes a binary PGM or PPM: begin puts out the text header and fixes the row size, row appends
// raw samples, and finish flushes. begin must come first, because row uses the stream, width and
// widening buffer it sets up.
class PnmWriter : public ImageWriter {
public:
    // `channels` of the file: 1 (PGM) or 3 (PPM); grey rows widen to RGB.
    explicit PnmWriter(int channels) : channels_(channels) {}

    bool begin(FILE *out, const Geometry &g) override
    {
        out_ = out;
        in_channels_ = g.channels;
        width_ = static_cast<size_t>(g.width);
        // Needed when grey rows go into a PPM. It is allocated once here and reused for each row.
        if (in_channels_ != channels_)
            widened_.resize(width_ * 3);
        // For a 64x48 colour picture the header is P6, then 64 48, then 255, the largest sample
        // value, which means one byte per sample.
        if (std::fprintf(out_, "%s\n%d %d\n255\n", channels_ == 1 ? "P5" : "P6",
                         static_cast<int>(g.width), static_cast<int>(g.height)) < 0)
            return failed();
        return true;
    }

    bool row(const uint8_t *pixels) override
    {
        if (in_channels_ != channels_) {
            for (size_t x = 0; x < width_; x++)
                widened_[3 * x] = widened_[3 * x + 1] = widened_[3 * x + 2] = pixels[x];
            pixels = widened_.data();
        }
        size_t n = width_ * static_cast<size_t>(channels_);
        // Success may only mean that stdio has buffered the row, so a full disk can show up as
        // late as finish.
        if (std::fwrite(pixels, 1, n, out_) != n)
            return failed();
        return true;
    }

    bool finish() override
    {
        // Flushes but does not close: the stream stays with the caller.
        if (std::fflush(out_) != 0)
            return failed();
        return true;
    }

private:
    bool failed()
    {
        error = errno != 0 ? errno : EIO;
        return false;
    }

    int channels_;
    int in_channels_ = 0;
    size_t width_ = 0;
    FILE *out_ = nullptr;
    std::vector<uint8_t> widened_;
};

// PNG through libpng, 8 bits per sample, grey or RGB like the image. libpng
// reports errors by longjmp, so every call into it sits in a method whose
// setjmp catches them and whose locals need no destructor.
class PngWriter : public ImageWriter {
public:
    explicit PngWriter(int level) : level_(level) {}

    ~PngWriter() override
    {
        // Also cleans up after a failed begin or row, which leave the structs in place. info_ may
        // still be null here.
        if (png_)
            png_destroy_write_struct(&png_, &info_);
    }

    bool begin(FILE *out, const Geometry &g) override
    {
        // Passing `this` as the error pointer is how the static on_error finds its writer.
        png_ = png_create_write_struct(PNG_LIBPNG_VER_STRING, this, on_error, on_warning);
        if (!png_)
            return out_of_memory();
        info_ = png_create_info_struct(png_);
        if (!info_)
            return out_of_memory();
        // Each method sets its own jump point, since jumping into a function that has returned is
        // undefined.
        if (setjmp(png_jmpbuf(png_)))
            return false;
        png_init_io(png_, out);
        png_set_IHDR(png_, info_, static_cast<png_uint_32>(g.width),
                     static_cast<png_uint_32>(g.height), 8,
                     g.channels == 1 ? PNG_COLOR_TYPE_GRAY : PNG_COLOR_TYPE_RGB,
                     PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
        png_set_compression_level(png_, level_);
        // At the lowest levels one fixed filter spares libpng the work of choosing a filter for
        // each row.
        if (level_ < 2)
            png_set_filter(png_, PNG_FILTER_TYPE_BASE, PNG_FILTER_UP);
        png_write_info(png_, info_);
        return true;
    }

    bool row(const uint8_t *pixels) override
    {
        if (setjmp(png_jmpbuf(png_)))
            return false;
        png_write_row(png_, pixels);
        return true;
    }

    bool finish() override
    {
        if (setjmp(png_jmpbuf(png_)))
            return false;
        // Writes the closing chunk, without which the PNG is incomplete.
        png_write_end(png_, info_);
        png_write_flush(png_);
        return true;
    }

private:
    bool out_of_memory()
    {
        error = ENOMEM;
        return false;
    }

    static void on_error(png_structp png, png_const_charp)
    {
        // libpng's own write function fails only when fwrite does.
        PngWriter *self = static_cast<PngWriter *>(png_get_error_ptr(png));
        self->error = errno != 0 ? errno : EIO;
        // libpng does not allow an error handler to return, so control goes back to the setjmp of
        // the running method, which returns false.
        png_longjmp(png, 1);
    }

    // Replaces libpng's default handler, which prints warnings to stderr.
    static void on_warning(png_structp, png_const_charp) {}

    int level_;
    png_structp png_ = nullptr;
    png_infop info_ = nullptr;
};

}  // namespace

// The caller owns the writer. png_level matters for PNG alone, and any format besides PNG and PGM
// gets the PPM writer.
std::unique_ptr<ImageWriter> make_writer(Format f, int png_level)
{
    switch (f) {
    case Format::png: return std::make_unique<PngWriter>(png_level);
    case Format::pgm: return std::make_unique<PnmWriter>(1);
    default: return std::make_unique<PnmWriter>(3);
    }
}

}  // namespace vellox_tool
