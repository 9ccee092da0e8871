// The statuses are described once, in src/vellox.h beside their values; the
// README's table of status codes and vellox-decode's messages must follow
// that list, and the tool's page quote a message as the tool gives it. Both files are read as they stand in the source tree
// (VELLOX_SOURCE_DIR), so an edit to one that the other lacks fails here.
#include <cstdlib>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "decode_image.h"
#include "files.h"

namespace {

struct Status {
    int value;
    std::string name;
    std::string meaning;  // whitespace collapsed, no Markdown backticks
};

std::string source_file(const std::string &path)
{
    const std::string text = vellox_test::source_text(path);
    EXPECT_FALSE(text.empty()) << "cannot read " << path << " under VELLOX_SOURCE_DIR";
    return text;
}

// One line, single spaces, no backticks: the README marks code with them
// where the header's comments cannot.
std::string plain(const std::string &text)
{
    std::string out;
    std::istringstream words(text);
    std::string word;
    while (words >> word) {
        if (!out.empty())
            out += ' ';
        out += word;
    }
    std::string result;
    for (char c : out)
        if (c != '`')
            result += c;
    return result;
}

// The body of the enum that follows the vellox_status typedef.
std::string status_enum(const std::string &header)
{
    const size_t typedef_at = header.find("typedef uint8_t vellox_status;");
    const size_t open = header.find("enum {", typedef_at);
    const size_t close = header.find("};", open);
    if (typedef_at == std::string::npos || open == std::string::npos || close == std::string::npos) {
        ADD_FAILURE() << "no status enum after the vellox_status typedef";
        return "";
    }
    return header.substr(open, close - open);
}

// Every enumerator of the status enum with the comment right above it.
std::vector<Status> header_statuses()
{
    const std::string body = status_enum(source_file("src/vellox.h"));
    std::vector<Status> out;
    const std::regex entry(R"(/\*([^*]*(?:\*[^/][^*]*)*)\*/\s*(VELLOX_\w+)\s*=\s*(\d+))");
    for (std::sregex_iterator it(body.begin(), body.end(), entry), end; it != end; ++it)
        out.push_back({std::stoi((*it)[3]), (*it)[2], plain((*it)[1])});
    return out;
}

// The rows of the README's table under "### Status codes".
std::vector<Status> readme_statuses()
{
    const std::string readme = source_file("README.md");
    const size_t heading = readme.find("\n### Status codes\n");
    if (heading == std::string::npos) {
        ADD_FAILURE() << "README.md has no \"### Status codes\" section";
        return {};
    }
    std::vector<Status> out;
    std::istringstream lines(readme.substr(heading + 1));
    std::string line;
    std::getline(lines, line);  // the heading
    const std::regex row(R"(^\| *(\d+) *\| *`(VELLOX_\w+)` *\| *(.*?) *\|$)");
    bool in_table = false;
    while (std::getline(lines, line)) {
        if (line.empty() && in_table)
            break;
        if (line.rfind("|", 0) != 0)
            continue;
        in_table = true;
        std::smatch m;
        if (std::regex_match(line, m, row))
            out.push_back({std::stoi(m[1]), m[2], plain(m[3])});
        else if (line.find("VELLOX_") != std::string::npos)
            ADD_FAILURE() << "a status row that is not one code, one name, one meaning: " << line;
    }
    return out;
}

TEST(StatusTexts, EveryStatusInTheHeaderHasItsComment)
{
    const std::string body = status_enum(source_file("src/vellox.h"));
    const std::regex enumerator(R"((VELLOX_\w+)\s*=\s*\d+)");
    std::set<std::string> named;
    for (std::sregex_iterator it(body.begin(), body.end(), enumerator), end; it != end; ++it)
        named.insert((*it)[1]);
    std::set<std::string> described;
    for (const Status &s : header_statuses()) {
        EXPECT_FALSE(s.meaning.empty()) << s.name;
        described.insert(s.name);
    }
    EXPECT_EQ(described, named);
    // 0 to 39 with gaps: a parse that found only a few would prove nothing.
    EXPECT_GE(named.size(), 30u);
}

TEST(StatusTexts, ReadmeTableSaysWhatTheHeaderSays)
{
    const std::vector<Status> header = header_statuses();
    const std::vector<Status> readme = readme_statuses();
    ASSERT_EQ(readme.size(), header.size());
    for (size_t i = 0; i < header.size(); i++) {
        SCOPED_TRACE(header[i].name);
        EXPECT_EQ(readme[i].value, header[i].value);
        EXPECT_EQ(readme[i].name, header[i].name);
        EXPECT_EQ(readme[i].meaning, header[i].meaning);
    }
}

// vellox-decode words every failure status of the header in its own way
// and has no text for a value the header does not define.
TEST(StatusTexts, ToolHasOneTextForEachFailureStatusOfTheHeader)
{
    std::set<int> failures;
    for (const Status &s : header_statuses())
        if (s.value != VELLOX_OK && s.value != VELLOX_DONE)
            failures.insert(s.value);
    ASSERT_FALSE(failures.empty());
    const std::string generic = vellox_tool::status_message(255);
    std::set<std::string> texts;
    for (int value = 0; value < 256; value++) {
        SCOPED_TRACE(value);
        const std::string text = vellox_tool::status_message(value);
        if (failures.count(value) != 0) {
            EXPECT_NE(text, generic);
            EXPECT_TRUE(texts.insert(text).second) << "shared text: " << text;
        } else {
            EXPECT_EQ(text, generic);
        }
    }
}

// The tool's page shows one of vellox-decode's messages; it must be the
// tool's.
TEST(StatusTexts, ToolsPageQuotesTheToolsMessage)
{
    const std::string page = source_file("docs/vellox-decode.md");
    const std::regex quoted(R"(`vellox-decode: photo\.jpg: ([^`]*) \(status (\d+)\)`)");
    std::smatch m;
    ASSERT_TRUE(std::regex_search(page, m, quoted)) << "docs/vellox-decode.md quotes no failure message";
    const vellox_tool::FileInput input;
    EXPECT_EQ(m[1].str() + " (status " + m[2].str() + ")",
              vellox_tool::init_failure_text(std::stoi(m[2]), input));
}

}  // namespace
