// Running the vellox-decode binary and reading back what it wrote.
#ifndef VELLOX_TEST_TOOL_RUNNER_H
#define VELLOX_TEST_TOOL_RUNNER_H

#include <cstdint>
#include <string>
#include <vector>

#include "files.h"
#include "jpeg_support.h"

namespace vellox_test {

struct ToolRun {
    int exit_code = -1;     // -1 when the tool did not exit normally
    int signal = 0;         // the signal that ended it, if one did
    std::string out;        // everything it wrote to standard output
    std::string err;        // everything it wrote to standard error
    long max_rss_kb = 0;    // its peak resident memory
};

// Runs `program` with `args` (no shell), standard input from `stdin_path`
// and standard output into `stdout_path` (captured when empty).
ToolRun run_program(const std::string &program, const std::vector<std::string> &args,
                    const std::string &stdin_path = "/dev/null",
                    const std::string &stdout_path = "");

void write_file(const std::string &path, const std::vector<uint8_t> &bytes);
void write_file(const std::string &path, const std::string &text);

// A PNG file as read back with libpng: its header fields and its pixels,
// grey or RGB as stored. `ok` is false when libpng cannot read it.
struct PngFile {
    bool ok = false;
    int bit_depth = 0;
    int colour_type = -1;   // 0 grey, 2 RGB, ...
    Image image;
};
PngFile read_png(const std::vector<uint8_t> &bytes);

// A binary PGM (P5) or PPM (P6) with a maxval of 255; `magic` is "P5" or
// "P6", empty when the bytes are neither.
struct PnmFile {
    std::string magic;
    Image image;
};
PnmFile read_pnm(const std::vector<uint8_t> &bytes);

// A fresh directory under /tmp, removed with everything in it when the
// object goes.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir &) = delete;
    TempDir &operator=(const TempDir &) = delete;
    const std::string &path() const { return path_; }
    std::string operator/(const std::string &name) const { return path_ + "/" + name; }
    std::vector<std::string> list() const;  // names of its entries, sorted

private:
    std::string path_;
};

}  // namespace vellox_test

#endif  // VELLOX_TEST_TOOL_RUNNER_H
