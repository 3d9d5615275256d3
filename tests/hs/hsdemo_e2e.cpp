// hsdemo run as a real program on a headless machine, driven by a key script: its trace of screen
// commands, its printed field values and its capture.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "tests/support/machine_fixture.h"

namespace {

namespace fs = std::filesystem;

struct DemoRun {
    int status = -1;
    std::string output;
    std::string trace;
};

// Runs hsdemo on a fresh machine with a key script; the trace and the capture go into its folder.
DemoRun RunDemo(const std::string& script) {
    testsupport::TempMachine machine;
    fs::path dir = machine.path();
    std::ofstream(dir / "keys.txt") << script;
    std::map<std::string, std::string> env = machine.env();
    env["PAGELOT_HOST"] = "headless";
    env["PAGELOT_KEYS"] = (dir / "keys.txt").string();
    env["PAGELOT_HSLOG"] = (dir / "trace.log").string();
    env["PAGELOT_CAPTURE"] = (dir / "end.png").string();
    testsupport::RunResult result = testsupport::RunProgram(HSDEMO, {}, env, std::nullopt, 60, dir.string());
    DemoRun run;
    run.status = result.status;
    run.output = result.out;
    std::ifstream trace(dir / "trace.log");
    std::ostringstream t;
    t << trace.rdbuf();
    run.trace = t.str();
    return run;
}

bool Has(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

TEST(Hsdemo, EditsEveryFieldKindUntilEsc) {
    fs::create_directories(fs::path(PAGELOT_TEST_OUT) / "screens");
    std::string out = (fs::path(PAGELOT_TEST_OUT) / "screens" / "hsdemo-fields.png").string();
    DemoRun run = RunDemo(
        "# name: type at the end, then one more word\n"
        "text  Viewer\n"
        "key HOM\n"
        "key DEL\n"
        "text p\n"
        "key TAB\n"
        "key BKS\n"
        "text 12\n"
        "key TAB\n"
        "key DNA\n"
        "key DNA\n"
        "key TAB\n"
        "text  \n"
        "key TAB\n"
        "key TAB\n"
        "# the list: down past its last line scrolls it\n"
        "key DNA\nkey DNA\nkey DNA\nkey DNA\nkey DNA\nkey DNA\nkey DNA\nkey DNA\n"
        "snap " +
        out +
        "\n"
        "key RET\n"
        "key ESC\n");
    ASSERT_EQ(run.status, 0) << run.output;
    EXPECT_EQ(run.output, "NAME=pagelot Viewer COPIES=12 PAGES=3 COLLATE=N PRINTER=HP LaserJet FILES=7 \n");
    // Leaving a field under /CONTROL answers *A*; the list's edge answers *D*.
    EXPECT_TRUE(Has(run.trace, "SCREEN,INPUT/CONTROL/RC<01> => 1A*A* NAME<01>\n")) << run.trace;
    EXPECT_TRUE(Has(run.trace, "SCREEN,NEXT<01> => 0CCOPIES     0<01>\n")) << run.trace;
    EXPECT_TRUE(Has(run.trace, "SCREEN,INPUT/CONTROL/RC<01> => 1A*D* FILES<01>\n")) << run.trace;
    EXPECT_TRUE(Has(run.trace, "DISPLAY,TOTAL=INVOICES.PGL<01> => 0A<01>\n")) << run.trace;
    EXPECT_TRUE(Has(run.trace, "SCREEN,INPUT/CONTROL/RC<01> => 1AESC FILES<01>\n")) << run.trace;
    EXPECT_TRUE(fs::exists(out));
    EXPECT_GT(fs::file_size(out), 2000u);
}

TEST(Hsdemo, UsedUpScriptEndsWithStatus99) {
    DemoRun run = RunDemo("key TAB\n");
    EXPECT_EQ(run.status, 99);
    EXPECT_TRUE(Has(run.trace, "OPEN,DEMO.AID/RC<01> => 0A<01>")) << run.trace;
}

}  // namespace
