/*
 * Runs a program in a child process and turns the files it leaves into values that tests can
 * compare. Output is captured in temporary files and read after the child ends, along with its
 * exit status and peak memory. The PNG and PNM readers report unusable bytes through the result's
 * default fields, while a failed temporary file, fork or scratch directory throws.
 */
#include "tool_runner.h"

#include <fcntl.h>
#include <png.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace vellox_test {

namespace {

std::string slurp(FILE *f)
{
    std::string s;
    // The child wrote through a descriptor sharing this file's offset, which now stands at the
    // end.
    std::rewind(f);
    char buf[65536];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) s.append(buf, n);
    return s;
}

}  // namespace

ToolRun run_program(const std::string &program, const std::vector<std::string> &args,
                    const std::string &stdin_path, const std::string &stdout_path)
{
    // A file, unlike a pipe, cannot fill up and block the child while the parent sits in wait4.
    FILE *out = stdout_path.empty() ? std::tmpfile() : nullptr;
    FILE *err = std::tmpfile();
    if ((stdout_path.empty() && !out) || !err) throw std::runtime_error("tmpfile failed");

    std::vector<char *> argv;
    argv.push_back(const_cast<char *>(program.c_str()));
    for (const std::string &a : args) argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);

    std::fflush(nullptr);
    pid_t pid = fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) {
        int in = open(stdin_path.c_str(), O_RDONLY);
        // Without O_CREAT or O_TRUNC the path must already exist, and devices such as /dev/full
        // work too.
        int o = out ? fileno(out) : open(stdout_path.c_str(), O_WRONLY);
        if (in < 0 || o < 0) _exit(126);
        dup2(in, 0);
        dup2(o, 1);
        dup2(fileno(err), 2);
        execv(program.c_str(), argv.data());
        _exit(127);
    }
    int status = 0;
    rusage usage{};
    // wait4 gives the usage of this child alone, not a maximum over earlier ones.
    wait4(pid, &status, 0, &usage);

    ToolRun r;
    if (WIFEXITED(status)) r.exit_code = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) r.signal = WTERMSIG(status);
    r.max_rss_kb = usage.ru_maxrss;
    if (out) {
        r.out = slurp(out);
        std::fclose(out);
    }
    r.err = slurp(err);
    std::fclose(err);
    return r;
}

void write_file(const std::string &path, const std::vector<uint8_t> &bytes)
{
    std::ofstream f(path, std::ios::binary);
    f.write(reinterpret_cast<const char *>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

void write_file(const std::string &path, const std::string &text)
{
    write_file(path, std::vector<uint8_t>(text.begin(), text.end()));
}

PngFile read_png(const std::vector<uint8_t> &bytes)
{
    PngFile p;
    // The signature and IHDR stand at fixed places: 8 bytes, then the IHDR
    // chunk's length and type, width, height, bit depth and colour type.
    if (bytes.size() < 26) return p;
    // 8 signature bytes plus four 4-byte fields put the depth at 24. It is read raw because the
    // libpng call below converts samples to 8 bits.
    p.bit_depth = bytes[24];
    p.colour_type = bytes[25];

    png_image img{};
    img.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&img, bytes.data(), bytes.size())) return p;
    const bool colour = (img.format & PNG_FORMAT_FLAG_COLOR) != 0;
    img.format = colour ? PNG_FORMAT_RGB : PNG_FORMAT_GRAY;
    Image image(static_cast<int>(img.width), static_cast<int>(img.height), colour ? 3 : 1);
    if (!png_image_finish_read(&img, nullptr, image.pixels.data(), 0, nullptr)) {
        png_image_free(&img);
        return p;
    }
    p.image = std::move(image);
    p.ok = true;
    return p;
}

PnmFile read_pnm(const std::vector<uint8_t> &bytes)
{
    PnmFile p;
    if (bytes.size() < 2 || bytes[0] != 'P' || (bytes[1] != '5' && bytes[1] != '6')) return p;
    size_t at = 2;
    // Width, height and maxval: decimal numbers between whitespace and
    // comments; one whitespace byte ends the header.
    auto number = [&]() {
        for (;;) {
            while (at < bytes.size() && std::isspace(bytes[at])) at++;
            if (at < bytes.size() && bytes[at] == '#') {
                while (at < bytes.size() && bytes[at] != '\n') at++;
                continue;
            }
            break;
        }
        // -1 marks a missing number, as distinct from 0; "35" goes -1, 3, 35.
        long v = -1;
        while (at < bytes.size() && std::isdigit(bytes[at])) v = (v < 0 ? 0 : v * 10) + (bytes[at++] - '0');
        return v;
    };
    // The declarators are evaluated left to right, each call moving `at` past its number.
    const long w = number(), h = number(), maxval = number();
    if (w <= 0 || h <= 0 || maxval != 255 || at >= bytes.size()) return p;
    // Skip exactly one byte: the first sample may itself equal a space or '#'.
    at++;
    const int channels = bytes[1] == '5' ? 1 : 3;
    Image image(static_cast<int>(w), static_cast<int>(h), channels);
    // Short and overlong data both fail: 35x41 in P6 needs exactly 4305 bytes.
    if (bytes.size() - at != image.pixels.size()) return p;
    std::copy(bytes.begin() + static_cast<long>(at), bytes.end(), image.pixels.begin());
    p.magic = bytes[1] == '5' ? "P5" : "P6";
    p.image = std::move(image);
    return p;
}

TempDir::TempDir()
{
    char tmpl[] = "/tmp/vellox-decode-test.XXXXXX";
    if (!mkdtemp(tmpl)) throw std::runtime_error("mkdtemp failed");
    path_ = tmpl;
}

TempDir::~TempDir()
{
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
}

std::vector<std::string> TempDir::list() const
{
    std::vector<std::string> names;
    for (const auto &e : std::filesystem::directory_iterator(path_))
        names.push_back(e.path().filename().string());
    // Directory order is unspecified, so sorting lets tests compare against a fixed list.
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace vellox_test
