// `pagelot view` as a user meets it: where the viewer starts, what it says of a folder or of a file
// that is not a sound document, and several runs at once on one machine.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "tests/support/machine_fixture.h"

namespace {

namespace fs = std::filesystem;

const fs::path kSamples = PAGELOT_SAMPLES_DIR;

using testsupport::Slurp;
using testsupport::Write;

class PagelotView : public ::testing::Test {
  public:
    void SetUp() override {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        root_ = fs::path(testsupport::TestOutputFolder()) / "pagelot-view" /
                (std::string(info->test_suite_name()) + "." + info->name());
        fs::remove_all(root_);
        fs::create_directories(root_);
    }

    fs::path Machine() const { return root_ / "machine"; }

    // A headless run on the test's machine; `keys` is the user's key script ("" for none).
    testsupport::RunResult Run(const std::string& file, const std::string& keys = "",
                               const std::string& capture = "") {
        std::map<std::string, std::string> env = {{"PAGELOT_MACHINE", Machine().string()},
                                                  {"PAGELOT_HOST", "headless"},
                                                  {"PAGELOT_CAPTURE", capture},
                                                  {"PAGELOT_KEYS", keys},
                                                  {"PAGELOT_HSLOG", (root_ / "hs.log").string()},
                                                  {"DISPLAY", ""},
                                                  {"WAYLAND_DISPLAY", ""}};
        return testsupport::RunProgram(PAGELOT_TOOL, {"view", file}, env, std::nullopt, 90);
    }

  protected:
    fs::path root_;
};

TEST_F(PagelotView, AFolderIsNoDocument) {
    const fs::path folder = root_ / "docs";
    fs::create_directories(folder);
    testsupport::RunResult r = Run(folder.string());
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("is a folder"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("needs a document"), std::string::npos) << r.err;
}

TEST_F(PagelotView, AFileThatIsNoSoundDocumentIsSaidOnTheTerminal) {
    const fs::path folder = root_ / "docs";
    fs::create_directories(folder);
    testsupport::RunResult r;
    // Text, a document cut short: the terminal says why, as `pagelot check` does; status 2.
    Write(folder / "notes.pgl", "not a document at all\n");
    const std::string letter = Slurp(kSamples / "letter.pgl");
    Write(folder / "cut.pgl", letter.substr(0, letter.size() / 2));
    for (const char* name : {"notes.pgl", "cut.pgl"}) {
        SCOPED_TRACE(name);
        r = Run((folder / name).string());
        EXPECT_EQ(r.status, 2) << r.out << r.err;
        EXPECT_NE(r.err.find("not a sound KDX document"), std::string::npos) << r.err;
        EXPECT_EQ(r.err.find("used up"), std::string::npos) << r.err;
        EXPECT_EQ(r.out.find("Screen written"), std::string::npos) << r.out;
    }
}

// The path line of the file chooser that Open shows first, from a run on `file` (Open, then leave).
std::string ChooserPath(PagelotView& test, const fs::path& root, const std::string& file) {
    const fs::path script = root / "keys.txt";
    Write(script, "key ALT-F\ntext o\nkey ESC\nkey ALT-X\ntext y\n");
    fs::remove(root / "hs.log");
    const testsupport::RunResult r = test.Run(file, script.string(), (root / "shot.png").string());
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    const std::string log = Slurp(root / "hs.log");
    EXPECT_NE(log.find("OPENFILE.AID"), std::string::npos) << "the chooser was opened";
    const std::size_t path = log.find("DISPLAY,CUR_PATH=");
    return path == std::string::npos ? "" : log.substr(path + 17, log.find("<01>", path) - path - 17);
}

TEST_F(PagelotView, TheViewerStartsInTheDocumentsFolder) {
    // The default machine with a drive D: of the test's folder.
    const fs::path folder = root_ / "scans";
    fs::create_directories(folder);
    fs::create_directories(Machine() / "C");
    Write(Machine() / "machine.ini",
          "[machine]\ndos = 6.22\nboot = C\nvideo = VGA\nfiles = 20\n[drives]\nC = " +
              (Machine() / "C").string() + "\nD = " + root_.string() +
              "\nH = /\n[environment]\nTEMP = C:\\TEMP\n");
    fs::copy_file(kSamples / "letter.pgl", folder / "Letter to Brandt.pgl");
    EXPECT_EQ(ChooserPath(*this, root_, (folder / "Letter to Brandt.pgl").string()), "D:\\SCANS\\*.PGL");

    // A folder deeper than a DOS current directory can be: never a cut one (the drive's root).
    fs::path deep = root_;
    for (int level = 0; level < 8; ++level) {
        deep /= "abcdefgh";  // D:\ABCDEFGH\... : 72 characters
    }
    fs::create_directories(deep);
    fs::copy_file(kSamples / "letter.pgl", deep / "letter.pgl");
    const std::string shown = ChooserPath(*this, root_, (deep / "letter.pgl").string());
    EXPECT_EQ(shown.find(":\\*.PGL"), std::string::npos) << shown;
    EXPECT_FALSE(shown.empty());
}

TEST_F(PagelotView, SeveralRunsAtOnceEachShowTheirOwnDocument) {
    // Four runs at once on a machine that has no viewer yet: one installs, all show their document.
    const std::vector<std::string> samples = {"letter", "fax", "fine600", "landscape"};
    std::vector<pid_t> pids;
    for (const std::string& s : samples) {
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            const testsupport::RunResult r =
                Run((kSamples / (s + ".pgl")).string(), "", (root_ / (s + ".png")).string());
            Write(root_ / (s + ".status"), std::to_string(r.status) + "\n" + r.out + r.err);
            _exit(0);
        }
        pids.push_back(pid);
    }
    for (const pid_t pid : pids) {
        int status = 0;
        waitpid(pid, &status, 0);
    }
    for (const std::string& s : samples) {
        SCOPED_TRACE(s);
        const std::string said = Slurp(root_ / (s + ".status"));
        EXPECT_EQ(said.substr(0, 2), "0\n") << said;
        EXPECT_NE(said.find("Screen written to " + (root_ / (s + ".png")).string()), std::string::npos)
            << said;
    }
    // Each run's picture is of its own document: the four differ.
    for (std::size_t i = 0; i < samples.size(); ++i) {
        for (std::size_t j = i + 1; j < samples.size(); ++j) {
            EXPECT_NE(Slurp(root_ / (samples[i] + ".png")), Slurp(root_ / (samples[j] + ".png")))
                << samples[i] << " and " << samples[j];
        }
    }
    // No key script of a run is left in the machine folder.
    for (const auto& entry : fs::directory_iterator(Machine())) {
        EXPECT_NE(entry.path().extension(), ".keys") << entry.path();
    }
}

}  // namespace
