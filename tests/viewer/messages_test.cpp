// The message files of the disk: a line for every message the programs report, with no placeholder
// that its report leaves without a value, short enough for the dialogs; and the viewer's help text.
#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>

namespace fs = std::filesystem;

namespace {

// The messages each program reports, with the number of parameters its report fills: 0 (the text is
// shown as it is, so it must hold no braces), 1 ({1}) or 2 ({1} and {2}).
const std::map<int, int> kViewerMessages = {
    {29, 1},  {30, 1},  {31, 1},  {32, 1},  {33, 1},  {34, 1},  {35, 1},  {36, 1},  {52, 1},
    {57, 2},  {59, 1},  {77, 2},  {78, 0},  {79, 1},  {80, 0},  {81, 2},  {83, 1},  {84, 0},
    {85, 0},  {86, 1},  {87, 0},  {88, 1},  {89, 0},  {91, 0},  {92, 0},  {93, 1},  {94, 1},
    {96, 0},  {97, 1},  {99, 0},  {101, 0}, {102, 1}, {103, 0}, {104, 0}, {105, 1}, {106, 1},
    {115, 1}, {122, 0}, {196, 1}, {199, 0}, {217, 1}, {218, 1}, {230, 2}, {231, 2},
};
const std::map<int, int> kInstallerMessages = {
    {200, 0}, {201, 0}, {202, 0}, {203, 0}, {204, 0}, {205, 0}, {206, 0}, {207, 1}, {208, 1},
    {209, 0}, {210, 0}, {211, 0}, {212, 0}, {213, 0}, {214, 2}, {215, 0}, {216, 0},
};

std::string Slurp(const fs::path& path) {
    std::ifstream file(path, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

// The messages of a file ("Message<n>=" lines, first wins) and its lines after "[Help]".
struct MessageFile {
    std::map<int, std::string> messages;
    std::vector<std::string> help;
    bool crlf = true;
};

// The number of decimal digits at position at.
std::size_t DigitsAt(const std::string& text, std::size_t at) {
    std::size_t n = 0;
    while (at + n < text.size() && std::isdigit(static_cast<unsigned char>(text[at + n]))) {
        ++n;
    }
    return n;
}

bool IsHex(char c) {
    return std::isxdigit(static_cast<unsigned char>(c)) != 0;
}

MessageFile Parse(const fs::path& path) {
    MessageFile file;
    std::istringstream in(Slurp(path));
    std::string line;
    bool inHelp = false;
    while (std::getline(in, line)) {
        if (line.empty() || line.back() != '\r') {
            file.crlf = false;
        } else {
            line.pop_back();
        }
        const std::size_t digits = line.rfind("Message", 0) == 0 ? DigitsAt(line, 7) : 0;
        if (inHelp) {
            file.help.push_back(line);
        } else if (line.rfind("[Help]", 0) == 0) {
            inHelp = true;
        } else if (digits > 0 && 7 + digits < line.size() && line[7 + digits] == '=') {
            file.messages.emplace(std::stoi(line.substr(7, digits)), line.substr(8 + digits));
        }
    }
    return file;
}

const fs::path kResources = PAGELOT_RESOURCES_DIR;
const fs::path kSources = fs::path(PAGELOT_SOURCE_DIR) / "src";

// Message numbers named in the sources: status codes built by KDXSTS_Code (its third argument) or by
// the installer's InsError and InsFatal, hexadecimal status codes (bit 26 set) on lines that report or
// define them, decoded with the program's rule, and "message NN" in comments.
std::set<int> NumbersInSources(bool installer) {
    std::set<int> numbers;
    for (const auto& entry : fs::recursive_directory_iterator(kSources)) {
        const fs::path& p = entry.path();
        if (!entry.is_regular_file() || (p.extension() != ".cpp" && p.extension() != ".h")) {
            continue;
        }
        const bool inInstaller = p.parent_path().filename() == "install";
        if (inInstaller != installer || p.parent_path().filename() == "status") {
            continue;
        }
        std::istringstream in(Slurp(p));
        std::string line;
        while (std::getline(in, line)) {
            const std::size_t comment = line.find("//");
            if (comment != std::string::npos) {
                for (const char* word : {"message ", "Message ", "messages ", "Messages "}) {
                    for (std::size_t at = line.find(word, comment); at != std::string::npos;
                         at = line.find(word, at + 1)) {
                        const std::size_t start = at + std::strlen(word);
                        if (const std::size_t n = DigitsAt(line, start)) {
                            numbers.insert(std::stoi(line.substr(start, n)));
                        }
                    }
                }
            }
            for (std::size_t at = line.find("KDXSTS_Code("); at != std::string::npos;
                 at = line.find("KDXSTS_Code(", at + 1)) {
                std::size_t start = line.find(',', at);
                start = start == std::string::npos ? start : line.find(',', start + 1);
                if (start != std::string::npos) {
                    start = line.find_first_not_of(' ', start + 1);
                    if (const std::size_t n = start == std::string::npos ? 0 : DigitsAt(line, start)) {
                        numbers.insert(std::stoi(line.substr(start, n)));
                    }
                }
            }
            for (const char* builder : {"InsError(", "InsFatal("}) {
                for (std::size_t at = line.find(builder); at != std::string::npos; at = line.find(builder, at + 1)) {
                    const std::size_t start = at + std::strlen(builder);
                    if (const std::size_t n = DigitsAt(line, start)) {
                        numbers.insert(std::stoi(line.substr(start, n)));
                    }
                }
            }
            const bool reportLine = line.find("STS") != std::string::npos ||
                                    line.find("Sts") != std::string::npos ||
                                    line.find("essage") != std::string::npos;
            if (!reportLine) {
                continue;
            }
            // Status codes: eight hexadecimal digits with bit 26 set.
            for (std::size_t at = line.find("0x0"); at != std::string::npos; at = line.find("0x0", at + 1)) {
                bool eight = at + 10 <= line.size() && (at + 10 == line.size() || !IsHex(line[at + 10]));
                for (std::size_t i = at + 2; eight && i < at + 10; ++i) {
                    eight = IsHex(line[i]);
                }
                if (!eight || line[at + 3] < '4' || line[at + 3] > '7') {
                    continue;
                }
                const unsigned long full = std::stoul(line.substr(at + 2, 8), nullptr, 16);
                numbers.insert(installer ? static_cast<int>((full & 0xFFFF) >> 2)
                                         : static_cast<int>((full >> 2) & 0x1FFF));
            }
        }
    }
    return numbers;
}

void ExpectLinesFor(const MessageFile& file, const std::map<int, int>& reported,
                    const std::set<int>& inSources, const char* name) {
    for (const auto& [number, parameters] : reported) {
        auto it = file.messages.find(number);
        ASSERT_NE(it, file.messages.end()) << name << " has no line for message " << number;
        const std::string& text = it->second;
        EXPECT_GE(text.size(), 10u) << name << " message " << number;
        if (parameters == 0) {
            EXPECT_EQ(text.find_first_of("{}"), std::string::npos) << name << " message " << number;
        }
        for (std::size_t at = text.find('{'); at != std::string::npos; at = text.find('{', at + 1)) {
            const char selector = at + 1 < text.size() ? text[at + 1] : '\0';
            EXPECT_TRUE(selector == '1' || (selector == '2' && parameters == 2))
                << name << " message " << number << " has a placeholder its report does not fill: " << text;
        }
    }
    for (int number : inSources) {
        EXPECT_TRUE(file.messages.count(number))
            << name << " has no line for message " << number << ", which the sources report";
    }
}

TEST(MessageFiles, SourcesAreScannedForTheirReports) {
    // The viewer's start-up reports message 77 (a screen file that did not open) and the allocator 199.
    const std::set<int> numbers = NumbersInSources(false);
    EXPECT_TRUE(numbers.count(77));
    EXPECT_TRUE(numbers.count(199));
}

TEST(MessageFiles, ViewerHasALineForEveryMessageItReports) {
    const MessageFile file = Parse(kResources / "PAGELOTD.MSG");
    EXPECT_TRUE(file.crlf) << "DOS line ends";
    ExpectLinesFor(file, kViewerMessages, NumbersInSources(false), "PAGELOTD.MSG");
}

TEST(MessageFiles, InstallerHasALineForEveryMessageItReports) {
    const MessageFile file = Parse(kResources / "INSTALL.MSG");
    EXPECT_TRUE(file.crlf) << "DOS line ends";
    ExpectLinesFor(file, kInstallerMessages, NumbersInSources(true), "INSTALL.MSG");
}

TEST(MessageFiles, InstallerTextsFitItsBoxOfSixLinesOf40) {
    const MessageFile file = Parse(kResources / "INSTALL.MSG");
    for (const auto& [number, text] : file.messages) {
        std::vector<std::string> lines;
        std::stringstream in(text);
        std::string line;
        while (std::getline(in, line, '|')) {
            lines.push_back(line);
        }
        EXPECT_LE(lines.size(), 6u) << "message " << number;
        for (const auto& l : lines) {
            // A placeholder's value may be longer: such a line is cut at its blanks by the box.
            if (l.find('{') == std::string::npos) {
                EXPECT_LE(l.size(), 40u) << "message " << number << ": " << l;
            }
        }
    }
}

TEST(MessageFiles, ViewerTextsFitItsDialogs) {
    // An error dialog shows its lines 40 characters wide; a text of more than four such lines would
    // not fit a dialog of four lines.
    const MessageFile file = Parse(kResources / "PAGELOTD.MSG");
    for (const auto& [number, text] : file.messages) {
        EXPECT_LE(text.size(), 150u) << "message " << number;
    }
}

TEST(MessageFiles, ViewerHelpTextFollowsTheMessagesAndFitsTheHelpWindow) {
    const std::string bytes = Slurp(kResources / "PAGELOTD.MSG");
    const MessageFile file = Parse(kResources / "PAGELOTD.MSG");
    ASSERT_GE(file.help.size(), 20u);
    EXPECT_LT(bytes.size(), 65536u) << "help line offsets are 16-bit";
    for (const auto& line : file.help) {
        EXPECT_LE(line.size(), 64u) << line;
        EXPECT_EQ(line.find('\t'), std::string::npos) << line;
    }
    // Keys, menus and printing are explained.
    std::string all;
    for (const auto& line : file.help) {
        all += line + "\n";
    }
    for (const char* topic :
         {"Esc", "PgUp", "Ctrl+PgDn", "Zoom", "Print", "Printer Setup", "Exit", "Notes"}) {
        EXPECT_NE(all.find(topic), std::string::npos) << topic;
    }
}

}  // namespace
