// Runs of the real `pagelot` program for the tools' tests: each test gets its own folder under the
// test output, and a run gives back the exit status and what the program wrote.
#pragma once

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <string>
#include <vector>

#include "tests/tools/g4_reference.h"

namespace tools_test {

namespace fs = std::filesystem;

struct Result {
    int status = -1;
    std::string out;
    std::string err;
};

inline std::string Quote(const std::string& arg) {
    std::string quoted = "'";
    for (char c : arg) {
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    }
    return quoted + "'";
}

inline std::string ReadText(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

inline std::uint32_t Le32(const std::vector<std::uint8_t>& b, std::size_t at) {
    return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<std::uint32_t>(b[at + 3]) << 24;
}

// The compressed image of a page (counted from 0) of a little-endian document, found through the
// header and the directory.
inline std::vector<std::uint8_t> PageStream(const std::string& path, int page) {
    std::ifstream in(path, std::ios::binary);
    std::vector<std::uint8_t> file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_GE(file.size(), 144u);
    if (file.size() < 144) {
        return {};
    }
    std::uint32_t directory = Le32(file, 104);
    std::uint32_t block = Le32(file, directory + 32 + 12 + 22 * static_cast<std::size_t>(page) + 10);
    EXPECT_LE(std::size_t{block} + 66, file.size());
    if (std::size_t{block} + 66 > file.size()) {
        return {};
    }
    std::uint32_t length = Le32(file, block + 32);
    EXPECT_LE(std::size_t{block} + 66 + length, file.size());
    if (std::size_t{block} + 66 + length > file.size()) {
        return {};
    }
    return std::vector<std::uint8_t>(file.begin() + block + 66, file.begin() + block + 66 + length);
}

// What MuPDF says when it draws every page of a PDF (in gray, so that annotations' appearances are drawn
// too; colour management off, whose absence it would report about itself): "" for a sound file.
inline std::string MuPdfMessages(const std::string& pdf) {
    const std::string command = "mutool draw -q -N -F pgm -o /dev/null " + Quote(pdf) + " 2>&1; echo \"status $?\"";
    std::string said;
    if (FILE* out = popen(command.c_str(), "r")) {
        char buffer[512];
        while (std::fgets(buffer, sizeof buffer, out) != nullptr) {
            said += buffer;
        }
        pclose(out);
    }
    return said == "status 0\n" ? "" : said;
}

class PagelotRun : public ::testing::Test {
  protected:
    void SetUp() override {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        dir_ = fs::path(tools_test::OutputFolder()) / "pack" /
               (std::string(info->test_suite_name()) + "." + info->name());
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }

    // prefix: shell words run before the program (limits, traps), ending with "exec ".
    Result Pagelot(const std::vector<std::string>& args, const std::string& prefix = "") {
        std::string command = Quote(PAGELOT_EXE);
        for (const std::string& a : args) {
            command += " " + Quote(a);
        }
        if (!prefix.empty()) {
            command = "sh -c " + Quote(prefix + command);
        }
        command += " > " + Quote((dir_ / "stdout").string()) + " 2> " + Quote((dir_ / "stderr").string());
        Result run;
        int raw = std::system(command.c_str());
        run.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
        run.out = ReadText(dir_ / "stdout");
        run.err = ReadText(dir_ / "stderr");
        fs::remove(dir_ / "stdout");
        fs::remove(dir_ / "stderr");
        return run;
    }

    std::string Path(const std::string& name) const { return (dir_ / name).string(); }

    // Files in the folder other than those named: a temporary file left behind shows up here.
    std::vector<std::string> Leftovers(std::initializer_list<std::string> expected) const {
        std::vector<std::string> extra;
        for (const auto& entry : fs::directory_iterator(dir_)) {
            std::string name = entry.path().filename().string();
            if (std::find(expected.begin(), expected.end(), name) == expected.end()) {
                extra.push_back(name);
            }
        }
        return extra;
    }

    fs::path dir_;
};

}  // namespace tools_test
