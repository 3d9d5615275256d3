// pagelot on documents with the names and in the folders real users give them: every command opens
// exactly the host file it is given, whatever characters its name holds, whether DOS would read the
// name as a device or as another file's name, and whatever folder it lies in.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/tools/pagelot_run.h"

namespace {

namespace fs = std::filesystem;
using tools_test::PagelotRun;
using tools_test::Result;

const fs::path kSamples = PAGELOT_SAMPLES;

// Two host files whose names differ only in case are two documents.
TEST_F(PagelotRun, NamesThatDifferOnlyInCaseAreTwoDocuments) {
    fs::copy_file(kSamples / "letter.pgl", Path("doc.pgl"));
    fs::copy_file(kSamples / "fax.pgl", Path("DOC.pgl"));
    fs::copy_file(kSamples / "fine600.pgl", Path("Doc.PGL"));
    for (const auto& [name, pages] : std::vector<std::pair<std::string, std::string>>{
             {"doc.pgl", "little-endian, 3 page(s)"},
             {"DOC.pgl", "big-endian, 1 page(s)"},
             {"Doc.PGL", "600 x 600 dpi"}}) {
        const Result run = Pagelot({"info", Path(name)});
        EXPECT_EQ(run.status, 0) << name << ": " << run.err;
        EXPECT_NE(run.out.find(pages), std::string::npos) << name << ":\n" << run.out;
    }
}

// A name that begins with a dash looks like an option: after "--" every command takes it as its
// document, options given as --name=VALUE as well; "-" alone is a name, never an option.
TEST_F(PagelotRun, NamesThatLookLikeOptionsAreDocumentsAfterTheEndOfOptions) {
    for (const char* name : {"-draft.pgl", "--help", "-"}) {
        fs::copy_file(kSamples / "fax.pgl", Path(name));
    }
    const std::string here = "cd " + tools_test::Quote(dir_.string()) + " && exec ";
    const std::vector<std::vector<std::string>> commands = {
        {"check", "--", "-draft.pgl"},
        {"check", "--", "--help"},
        {"info", "--", "-draft.pgl"},
        {"render", "--factor=8", "--out=page.png", "--", "-draft.pgl"},
        {"print", "--printer=laser2", "--out", "page.prn", "--", "-draft.pgl"},
        {"export", "--out=doc.pdf", "--", "-draft.pgl"},
        {"check", "-"},
        {"render", "-", "--factor", "8", "--out", "dash.png"},
        {"export", "-", "--out", "dash.tif"},
    };
    for (const auto& command : commands) {
        const Result run = Pagelot(command, here);
        EXPECT_EQ(run.status, 0) << command[0] << " " << command.back() << ":\n" << run.out << run.err;
        EXPECT_EQ(run.out.find("Usage:"), std::string::npos) << run.out;
    }
    for (const char* made : {"page.png", "page.prn", "doc.pdf", "dash.png", "dash.tif"}) {
        EXPECT_TRUE(fs::exists(Path(made))) << made;
    }
}

// What each command says of an option it does not know.
TEST_F(PagelotRun, AnOptionNoCommandKnowsIsRefused) {
    for (const auto& [command, message] : std::vector<std::pair<std::string, std::string>>{
             {"check", "expected one document and no options"},
             {"info", "expected one document and no options"},
             {"view", "expected one document and no options"},
             {"report", "unknown option -x"},
             {"render", "unknown option -x"},
             {"print", "unknown option -x"},
             {"export", "unknown option -x"},
             {"pack", "unknown option '-x'"},
             {"serve", "unknown option -x"},
             {"text", "unknown option -x"}}) {
        const Result run = Pagelot({command, "-x", (kSamples / "fax.pgl").string()});
        EXPECT_EQ(run.status, 1) << command;
        EXPECT_EQ(run.err, "pagelot " + command + ": " + message + "\nTry 'pagelot " + command + " --help'.\n");
    }
}

// Every command on one document of each kind of name: it opens, and what it writes is there.
class AnyName : public PagelotRun, public ::testing::WithParamInterface<std::string> {};

TEST_P(AnyName, EveryCommandOpensTheDocument) {
    const std::string name = GetParam();
    fs::create_directories(fs::path(Path(name)).parent_path());
    fs::copy_file(kSamples / "fax.pgl", Path(name));
    const std::string out = Path(".out");  // a hidden folder
    fs::create_directories(out);
    const std::vector<std::vector<std::string>> commands = {
        {"check", Path(name)},
        {"info", Path(name)},
        {"render", Path(name), "--page", "1", "--factor", "8", "--out", out + "/page.png"},
        {"print", Path(name), "--printer", "laser2", "--out", out + "/page.prn"},
        {"export", Path(name), "--out", out + "/doc.pdf"},
    };
    for (const auto& command : commands) {
        const Result run = Pagelot(command);
        EXPECT_EQ(run.status, 0) << command[0] << " " << name << ":\n" << run.out << run.err;
    }
    for (const char* made : {"page.png", "page.prn", "doc.pdf"}) {
        EXPECT_TRUE(fs::exists(out + "/" + made)) << name << ": " << made;
    }
    EXPECT_EQ(tools_test::MuPdfMessages(out + "/doc.pdf"), "") << name;
}

INSTANTIATE_TEST_SUITE_P(Names, AnyName,
                         ::testing::Values("Invoice [2024].pgl", "a+b,c;d=e.pgl", "q\"x<y>z|w:v.pgl",
                                           "new\nline.pgl", "star*q?.pgl", "back\\slash.pgl", "plain.pgl",
                                           "con", "aux", "nul.backup", "PRN.old", "com1", ".hidden/in.pgl",
                                           ".hidden/.deeper/in.pgl"));

// A folder of documents with such names, converted into a hidden folder: every one of them.
TEST_F(PagelotRun, AFolderOfAnyNamesIsConvertedWhole) {
    const std::vector<std::string> names = {"Invoice [2024].pgl", "a+b,c;d=e.pgl", "q\"x<y>z|w:v.pgl",
                                            "new\nline.pgl",     "star*q?.pgl",   "back\\slash.pgl",
                                            "nul.pgl",            "PRN.old.pgl",   "plain.pgl"};
    fs::create_directories(Path("in"));
    for (const std::string& name : names) {
        fs::copy_file(kSamples / "fax.pgl", Path("in/" + name));
    }
    const Result run = Pagelot({"export", Path("in"), "--out-dir", Path(".out"), "--format", "pdf"});
    EXPECT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_NE((run.out + run.err).find("9 converted, 0 already done, 0 failed"), std::string::npos)
        << run.out << run.err;
    for (const std::string& name : names) {
        const std::string pdf = Path(".out/" + name.substr(0, name.size() - 4) + ".pdf");
        EXPECT_TRUE(fs::exists(pdf)) << pdf;
        EXPECT_EQ(tools_test::MuPdfMessages(pdf), "") << pdf;
    }
}

}  // namespace
