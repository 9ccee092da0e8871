// Files the tests read: a whole file as bytes, and the regular files of a
// folder in name order.
#ifndef VELLOX_TEST_KIT_FILES_H
#define VELLOX_TEST_KIT_FILES_H

#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

namespace vellox_test {

// The bytes of the file; empty when it cannot be read.
inline std::vector<uint8_t> read_file(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The regular files in `dir` whose extension is `extension` (any, when
// empty), sorted; none when `dir` is not a folder.
inline std::vector<std::filesystem::path> files_in(const std::filesystem::path &dir,
                                                   const std::string &extension = "")
{
    std::vector<std::filesystem::path> files;
    if (!std::filesystem::is_directory(dir))
        return files;
    for (const auto &entry : std::filesystem::directory_iterator(dir))
        if (entry.is_regular_file() && (extension.empty() || entry.path().extension() == extension))
            files.push_back(entry.path());
    std::sort(files.begin(), files.end());
    return files;
}

// A program's full path: ImageMagick's own convert where it is installed
// (a convert earlier on PATH may be another program's), otherwise the first
// match on PATH; empty when there is none.
inline std::string find_program(const std::string &name)
{
    if (name == "convert" && access("/usr/bin/convert", X_OK) == 0)
        return "/usr/bin/convert";
    const char *path = std::getenv("PATH");
    std::stringstream dirs(path ? path : "/usr/bin:/bin");
    std::string dir;
    while (std::getline(dirs, dir, ':')) {
        const std::string candidate = dir + "/" + name;
        if (!dir.empty() && access(candidate.c_str(), X_OK) == 0)
            return candidate;
    }
    return "";
}

// A file of the source tree (under VELLOX_SOURCE_DIR, which CTest sets) as
// text; empty when the variable is unset or the file cannot be read.
inline std::string source_text(const std::string &path)
{
    const char *root = std::getenv("VELLOX_SOURCE_DIR");
    if (root == nullptr)
        return "";
    std::ifstream in(std::string(root) + "/" + path);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Writes bytes to a file, replacing it.
inline void write_bytes(const std::string &path, const std::vector<uint8_t> &bytes)
{
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char *>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

}  // namespace vellox_test

#endif  // VELLOX_TEST_KIT_FILES_H
