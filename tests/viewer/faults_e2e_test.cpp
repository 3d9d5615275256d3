// Faults injected through the machine (machine.ini) in runs of the real viewer: a full disk and a
// drive that stops answering under the temporary directory (swap file, screen images), a document
// with a sector that cannot be read, and a configuration record, screen library or message file that
// another program holds or that cannot be read. Each run must end as the user would expect, with the
// viewer's own message, and leave the documents and the configuration as they were.
#include <gtest/gtest.h>
#include <png.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/config_record.h"
#include "tests/support/machine_fixture.h"

namespace fs = std::filesystem;

namespace {

const fs::path kDisk = PAGELOT_DISK_DIR;
const fs::path kSamples = PAGELOT_SAMPLES_DIR;

using testsupport::Slurp;

// Pixels of the capture that are white (the page shows through) inside the view window.
int WhitePixels(const fs::path& png) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, png.c_str())) {
        return -1;
    }
    image.format = PNG_FORMAT_GRAY;
    std::vector<std::uint8_t> gray(PNG_IMAGE_SIZE(image));
    png_image_finish_read(&image, nullptr, gray.data(), 0, nullptr);
    int white = 0;
    for (int y = 49; y < 463 && y < static_cast<int>(image.height); ++y) {
        for (int x = 32; x < 599 && x < static_cast<int>(image.width); ++x) {
            white += gray[static_cast<std::size_t>(y) * image.width + x] == 255 ? 1 : 0;
        }
    }
    return white;
}

struct FaultCase {
    const char* name;
    std::vector<std::pair<std::string, std::string>> ini;  // section, line
    bool tempOnT;                                          // the temporary directory is T:\TEMP
    std::vector<std::string> keys;                         // after the first show; "snap" = snap.png
    int status;
    std::string printed;  // what start-up prints (a failed start-up)
    std::string shown;    // a text of the screen commands (a message line, a reply)
    bool pageShown;       // the snap shows the page
    bool tempEmpty;       // nothing is left in the temporary directory
    std::vector<std::string> docs = {"LETTER.PGL"};  // what C:\DOCS holds at the end
    std::string existing = "";                       // a file of C:\DOCS there before, kept as it was
    // Printing to LPT1 (an HPLaser III; the port writes to a host file): what reaches the printer,
    // -2 the whole job as pagelot print makes it, -1 nothing looked at.
    long lpt1 = -1;
};

void PrintTo(const FaultCase& c, std::ostream* os) {
    *os << c.name;
}

class FaultRun : public ::testing::TestWithParam<FaultCase> {
  protected:
    void SetUp() override {
        machine_ = std::make_unique<testsupport::TempMachine>();
        dir_ = machine_->hostPath("C:\\PAGELOT");
        fs::create_directories(dir_ / "TEMP");
        fs::create_directories(machine_->hostPath("C:\\DOCS"));
        fs::copy_file(kDisk / "PAGELOTD.EX_", dir_ / "PAGELOTD.EXE");
        fs::permissions(dir_ / "PAGELOTD.EXE", fs::perms::owner_exec, fs::perm_options::add);
        for (const char* f : {"PAGELOTD.LBR", "PAGELOTD.MSG"}) {
            fs::copy_file(kDisk / f, dir_ / f);
        }
        fs::copy_file(kSamples / "letter.pgl", machine_->hostPath("C:\\DOCS\\LETTER.PGL"));
        machine_->addDrive('T', machine_->path() + "/T");
        machine_->addDrive('E', machine_->path() + "/E");
        fs::create_directories(machine_->path() + "/T/TEMP");
        out_ = fs::path(machine_->path()) / "out";
        fs::create_directories(out_);
    }

    // The configuration record: version, printer 1 on port 1, the temporary directory.
    void WriteConfig(const std::string& temp, char printer = 1) {
        std::ofstream(dir_ / "PAGELOTD.CFG", std::ios::binary) << testsupport::ConfigRecord(printer, 1, temp);
    }

    testsupport::RunResult Run(const std::vector<std::string>& keys) {
        std::string script;
        for (const std::string& k : keys) {
            script += k == "snap" ? "snap " + (out_ / "snap.png").string() + "\n" : k + "\n";
        }
        std::ofstream(out_ / "keys.txt") << script;
        auto env = machine_->env();
        env["PAGELOT_HOST"] = "headless";
        env["PAGELOT_KEYS"] = (out_ / "keys.txt").string();
        env["PAGELOT_HSLOG"] = (out_ / "hs.log").string();
        return testsupport::RunProgram((dir_ / "PAGELOTD.EXE").string(), {"C:\\DOCS\\LETTER.PGL"}, env,
                                       std::nullopt, 60, dir_.string());
    }

    std::unique_ptr<testsupport::TempMachine> machine_;
    fs::path dir_;
    fs::path out_;
};

TEST_P(FaultRun, EndsWithTheViewersMessageAndChangesNoFile) {
    const FaultCase& c = GetParam();
    const std::string tempDos = c.tempOnT ? "T:\\TEMP" : "C:\\PAGELOT\\TEMP";
    const fs::path lpt1 = fs::path(machine_->path()) / "lpt1.prn";
    if (c.lpt1 != -1) {
        machine_->addIniLines("devices", {"LPT1 = file " + lpt1.string()});
    }
    WriteConfig(tempDos, c.lpt1 != -1 ? 3 : 1);
    for (const auto& [section, line] : c.ini) {
        machine_->addIniLines(section, {line});
    }
    const std::string config = Slurp(dir_ / "PAGELOTD.CFG");
    if (!c.existing.empty()) {
        std::ofstream(machine_->hostPath("C:\\DOCS\\" + c.existing), std::ios::binary) << "old contents";
    }
    const auto r = Run(c.keys);
    EXPECT_EQ(r.status, c.status) << r.err;
    if (!c.printed.empty()) {
        EXPECT_EQ(r.out, c.printed);
    }
    if (!c.shown.empty()) {
        EXPECT_NE(Slurp(out_ / "hs.log").find(c.shown), std::string::npos) << "not shown: " << c.shown;
    }
    if (c.pageShown) {
        EXPECT_GT(WhitePixels(out_ / "snap.png"), 100000) << "the page is in the window";
    }
    EXPECT_EQ(Slurp(machine_->hostPath("C:\\DOCS\\LETTER.PGL")), Slurp(kSamples / "letter.pgl"))
        << "the document is as it was";
    EXPECT_EQ(Slurp(dir_ / "PAGELOTD.CFG"), config) << "the configuration is as it was";
    if (!c.existing.empty()) {
        EXPECT_EQ(Slurp(machine_->hostPath("C:\\DOCS\\" + c.existing)), "old contents") << "kept as it was";
    }
    if (c.lpt1 == -2) {
        const fs::path expected = out_ / "expected.prn";
        const auto made = testsupport::RunProgram(
            PAGELOT_PAGELOT_EXE, {"print", (kSamples / "letter.pgl").string(), "--printer", "laser3",
                                  "--notes", "full", "--pages", "1", "--out", expected.string()});
        ASSERT_EQ(made.status, 0) << made.err;
        EXPECT_TRUE(Slurp(lpt1) == Slurp(expected)) << "the whole page, nothing lost or repeated";
    } else if (c.lpt1 >= 0) {
        EXPECT_EQ(static_cast<long>(Slurp(lpt1).size()), c.lpt1) << "what the printer took before it stopped";
    }
    std::vector<std::string> docs;
    for (const auto& e : fs::directory_iterator(machine_->hostPath("C:\\DOCS"))) {
        docs.push_back(e.path().filename().string());
    }
    std::sort(docs.begin(), docs.end());
    EXPECT_EQ(docs, c.docs) << "no copy, whole or in part, is left";
    EXPECT_TRUE(fs::is_empty(machine_->path() + "/E")) << "nothing is left on drive E";
    const fs::path temp = c.tempOnT ? fs::path(machine_->path()) / "T/TEMP" : dir_ / "TEMP";
    if (c.tempEmpty) {
        EXPECT_TRUE(fs::is_empty(temp)) << "the temporary directory is left empty";
    }
}

// File > Save As to a name typed whole (it replaces the offered name), then the keys after it.
std::vector<std::string> SaveAs(const std::string& path, const std::vector<std::string>& after) {
    std::vector<std::string> keys = {"key ALT-F", "text S"};
    keys.insert(keys.end(), {"text " + path, "key RET"});
    keys.insert(keys.end(), after.begin(), after.end());
    return keys;
}

// Exit from the menu, answered No: the screen image is saved around the question and put back.
const std::vector<std::string> kExitNo = {"key ESC", "key RET", "key RIA", "key RET", "snap"};

INSTANTIATE_TEST_SUITE_P(
    Faults, FaultRun,
    ::testing::Values(
        FaultCase{"FullTemporaryDisk",
                  {{"drive T", "free = 1000"}},
                  true,
                  {"snap"},
                  99,
                  "",
                  "Could not write to the swap file.",
                  false,
                  true},
        FaultCase{"PageDataThatCannotBeRead",
                  {{"faults", "read error = C:\\DOCS\\LETTER.PGL 12000"}},
                  false,
                  {"snap"},
                  99,
                  "",
                  "The document C:\\DOCS\\LETTER.PGL could",
                  false,
                  true},
        FaultCase{"DirectoryThatCannotBeRead",
                  {{"faults", "read error = C:\\DOCS\\LETTER.PGL 3000"}},
                  false,
                  {"key RET", "snap"},
                  99,
                  "",
                  "The document C:\\DOCS\\LETTER.PGL could",
                  false,
                  true},
        // Save As: a sector of the document that cannot be read in the middle of the copy.
        FaultCase{"SaveAsMeetsASectorItCannotRead",
                  {{"faults", "read error = C:\\DOCS\\LETTER.PGL 100000"}},
                  false,
                  SaveAs("C:\\DOCS\\COPY.PGL", {"key RET", "snap"}),
                  99,
                  "",
                  "Could not read the file",
                  true,
                  true},
        // Save As onto a file that another program holds, answered Yes: the old file stays whole.
        FaultCase{"SaveAsOntoAFileHeldByAnotherProgram",
                  {{"faults", "locked = C:\\DOCS\\OLD.PGL"}},
                  false,
                  SaveAs("C:\\DOCS\\OLD.PGL", {"text y", "key RET", "snap"}),
                  99,
                  "",
                  "Could not write to C:\\DOCS\\OLD.PGL.",
                  true,
                  true,
                  {"LETTER.PGL", "OLD.PGL"},
                  "OLD.PGL"},
        // Printing page 1: the printer runs out of paper in the middle of the page for three looks
        // at its status; Retry goes on where it stopped.
        FaultCase{"PrinterOutOfPaperInTheMiddleOfAPage",
                  {{"faults", "LPT1 = paper out after 20000 for 3"}},
                  false,
                  {"key ALT-F", "text p", "text 2", "key RET", "key RET", "key RET", "key RET", "snap"},
                  99,
                  "",
                  "OPEN,KDXPRNTO.AID",
                  true,
                  true,
                  {"LETTER.PGL"},
                  "",
                  -2},
        // It goes off line for good: Retry meets it again, Esc stops the job; the view comes back.
        FaultCase{"PrinterOffLineInTheMiddleOfAPage",
                  {{"faults", "LPT1 = off line after 20000"}},
                  false,
                  {"key ALT-F", "text p", "text 2", "key RET", "key RET", "key ESC", "key ESC", "snap"},
                  99,
                  "",
                  "OPEN,KDXPRNTE.AID",
                  true,
                  true,
                  {"LETTER.PGL"},
                  "",
                  20000},
        // Print to File onto a disk with room for a part of the page: the part is removed.
        FaultCase{"PrintToFileOntoAFullDisk",
                  {{"drive E", "free = 30000"}},
                  false,
                  {"key ALT-F", "text p", "text 2", "click 19 14", "key RET", "key BKS", "key BKS", "key BKS",
                   "text E:\\OUT.PRN", "key RET", "key RET", "snap"},
                  99,
                  "",
                  "Printing to E:\\OUT.PRN failed",
                  true,
                  true,
                  {"LETTER.PGL"},
                  "",
                  0},
        // Print to File replacing a file (Yes) on a disk with room for a part of the page: the old
        // file stays as it was.
        FaultCase{"PrintToFileReplacingAFileOnAFullDisk",
                  {{"drive C", "free = 30000"}},
                  true,
                  {"key ALT-F", "text p", "text 2", "click 19 14", "key RET", "key BKS", "key BKS", "key BKS",
                   "text C:\\DOCS\\OLD.PRN", "key RET", "text y", "key RET", "snap"},
                  99,
                  "",
                  "Printing to C:\\DOCS\\OLD.PRN failed",
                  true,
                  true,
                  {"LETTER.PGL", "OLD.PRN"},
                  "OLD.PRN"},
        FaultCase{"ConfigurationHeldByAnotherProgram",
                  {{"faults", "locked = C:\\PAGELOT\\PAGELOTD.CFG"}},
                  false,
                  {},
                  1,
                  "\nCan't retrieve CONFIG file - please RE-INSTALL!",
                  "",
                  false,
                  true},
        FaultCase{"ConfigurationThatCannotBeRead",
                  {{"faults", "read error = C:\\PAGELOT\\PAGELOTD.CFG 100"}},
                  false,
                  {},
                  1,
                  "\nCan't retrieve CONFIG file - please RE-INSTALL!",
                  "",
                  false,
                  true},
        FaultCase{"ScreenLibraryThatCannotBeRead",
                  {{"faults", "read error = C:\\PAGELOT\\PAGELOTD.LBR 5000"}},
                  false,
                  {},
                  1,
                  "\n\t??? PAGELOTD.LBR\n",
                  "",
                  false,
                  true},
        FaultCase{"ScreenLibraryHeldByAnotherProgram",
                  {{"faults", "locked = C:\\PAGELOT\\PAGELOTD.LBR"}},
                  false,
                  {},
                  1,
                  "\n\t??? PAGELOTD.LBR\n",
                  "",
                  false,
                  true}),
    [](const ::testing::TestParamInfo<FaultCase>& p) { return std::string(p.param.name); });

// Print to File replacing a file (Yes) on a drive that stops answering at any point of the job: the
// file under the name chosen is the old one or the whole new job, never a part, and the viewer says
// it printed only when it did.
TEST_F(FaultRun, PrintToFileOntoADriveThatStopsAnsweringAtAnyPoint) {
    WriteConfig("T:\\TEMP", 3);
    machine_->addIniLines("drive E", {"stop after = 0"});
    const fs::path expected = out_ / "expected.prn";
    ASSERT_EQ(testsupport::RunProgram(PAGELOT_PAGELOT_EXE, {"print", (kSamples / "letter.pgl").string(), "--printer",
                                                            "laser3", "--pages", "1", "--out", expected.string()})
                  .status,
              0);
    const std::string job = Slurp(expected);
    const fs::path old = fs::path(machine_->path()) / "E" / "OLD.PRN";
    for (const int accesses : {4, 6, 8, 12, 20, 60, 200, 1000, 100000}) {
        SCOPED_TRACE("the drive stops after " + std::to_string(accesses) + " accesses");
        std::string ini = Slurp(fs::path(machine_->path()) / "machine.ini");
        ini.resize(ini.rfind("stop after = "));
        std::ofstream(fs::path(machine_->path()) / "machine.ini") << ini << "stop after = " << accesses << "\n";
        std::ofstream(old, std::ios::binary) << "old contents";
        const auto r = Run({"key ALT-F", "text p", "text 2", "click 19 14", "key RET", "key BKS", "key BKS",
                            "key BKS", "text E:\\OLD.PRN", "key RET", "text y", "key RET", "key ESC", "key RET",
                            "key ESC", "snap"});
        EXPECT_FALSE(r.timedOut);
        const std::string now = Slurp(old);
        EXPECT_TRUE(now == "old contents" || now == job) << "a part of a file under its name: " << now.size();
        const bool printed = Slurp(out_ / "hs.log").find("MESSAGE,Printed") != std::string::npos;
        EXPECT_EQ(printed, now == job) << "the viewer says it printed only when it did";
        if (accesses == 100000) {
            EXPECT_TRUE(now == job) << "a drive that keeps answering takes the job";
            // The work file a stopped drive kept is cleared when the next program starts.
            EXPECT_EQ(std::distance(fs::directory_iterator(old.parent_path()), fs::directory_iterator{}), 1);
        }
    }
}

// Printer Setup writes the configuration beside the temporary directory (T:\PAGELOTD.CFG here); a
// file there that another program holds is not replaced, and no part of the new one is left. (The
// dialog has no message for it: the new printer holds for the run only.)
TEST_F(FaultRun, PrinterSetupOntoAConfigurationHeldByAnotherProgram) {
    WriteConfig("T:\\TEMP");
    const std::string record = Slurp(dir_ / "PAGELOTD.CFG");
    std::ofstream(fs::path(machine_->path()) / "T/PAGELOTD.CFG", std::ios::binary) << record;
    machine_->addIniLines("faults", {"locked = T:\\PAGELOTD.CFG"});
    const auto r = Run({"key ALT-F", "text r", "key DNA", "key DNA", "key DNA", "key DNA", "key DNA",
                        "key RET", "text 2", "key RET", "snap"});
    EXPECT_EQ(r.status, 99) << r.err;
    EXPECT_NE(Slurp(out_ / "hs.log").find("USE,PRTSET.AID"), std::string::npos) << "the setup was shown";
    EXPECT_EQ(Slurp(fs::path(machine_->path()) / "T/PAGELOTD.CFG"), record) << "kept as it was";
    EXPECT_EQ(Slurp(dir_ / "PAGELOTD.CFG"), record);
    std::vector<std::string> onT;
    for (const auto& e : fs::directory_iterator(fs::path(machine_->path()) / "T")) {
        onT.push_back(e.path().filename().string());
    }
    std::sort(onT.begin(), onT.end());
    EXPECT_EQ(onT, (std::vector<std::string>{"PAGELOTD.CFG", "TEMP"})) << "no part of the new record is left";
    EXPECT_GT(WhitePixels(out_ / "snap.png"), 100000) << "the page is back in the window";
}

// The temporary drive stops answering after 0, 1, 2, ... accesses, wherever that falls: creating the
// swap file, growing it for the page, saving the screen around the exit question, putting it back,
// removing the files at the end. Every run ends (never a crash, never a hang) with the viewer's own
// message, and the document and the configuration stay as they were; what is on the drive once it
// stops answering stays there.
TEST_F(FaultRun, TemporaryDriveThatStopsAnsweringAtAnyPoint) {
    WriteConfig("T:\\TEMP");
    const std::string config = Slurp(dir_ / "PAGELOTD.CFG");
    machine_->addIniLines("drive T", {"stop after = 0"});
    for (int accesses = 0; accesses <= 12; ++accesses) {
        SCOPED_TRACE("the drive stops after " + std::to_string(accesses) + " accesses");
        // The last line of the ini is the drive's setting.
        std::string ini = Slurp(fs::path(machine_->path()) / "machine.ini");
        ini.resize(ini.rfind("stop after = "));
        std::ofstream(fs::path(machine_->path()) / "machine.ini")
            << ini << "stop after = " << accesses << "\n";
        const auto r = Run({"key ESC", "key RET", "key RIA", "key RET", "snap"});
        if (accesses == 0) {
            EXPECT_EQ(r.status, 1) << r.err;
            EXPECT_NE(r.out.find("Could not create the swap file in T:\\TEMP."), std::string::npos) << r.out;
        } else {
            EXPECT_EQ(r.status, 99) << r.err;
            const std::string trace = Slurp(out_ / "hs.log");
            EXPECT_TRUE(trace.find("The drive is not ready.") != std::string::npos ||
                        trace.find("Could not write to the swap file.") != std::string::npos)
                << "the viewer says what happened";
        }
        EXPECT_EQ(Slurp(machine_->hostPath("C:\\DOCS\\LETTER.PGL")), Slurp(kSamples / "letter.pgl"));
        EXPECT_EQ(Slurp(dir_ / "PAGELOTD.CFG"), config);
    }
}

}  // namespace
