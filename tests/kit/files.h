// Files the tests read: a whole file as bytes, and the regular files of a
// folder in name order.
#ifndef VELLOX_TEST_KIT_FILES_H
#define VELLOX_TEST_KIT_FILES_H

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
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

}  // namespace vellox_test

#endif  // VELLOX_TEST_KIT_FILES_H
