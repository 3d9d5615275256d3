// Key scripts: what each line means, what a malformed line says, and how waiting and polling
// readers see the lines.
#include <gtest/gtest.h>

#include <ostream>

#include <string>
#include <vector>

#include "platform/host/script.h"

namespace {

using host::EventKind;
using host::detail::ScriptAction;
using Verb = ScriptAction::Verb;

// One script line and the single action it must parse to. The row and col are the first cell of
// the line: for "drag 5 79 12 79" the table holds 5 and 79, and the end cell is not compared here.
// Actions without a cell expect 0, 0.
struct ParseCase {
    const char* line;
    Verb verb;
    std::string text;
    int row, col;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// ParseCase. A failing case then shows its script line instead of a dump of the struct's bytes.
void PrintTo(const ParseCase& c, std::ostream* os) {
    *os << c.line;
}
// Blanks around a key name are dropped, but a text keeps all that follows the one separating
// space, so "text  two spaces" gives " two spaces". A carriage return at the line's end does not
// become part of the key name.
const ParseCase kGood[] = {
    {"key ESC", Verb::kKey, "ESC", 0, 0},
    {"key +++", Verb::kKey, "+++", 0, 0},
    {"  key   ALT-F  ", Verb::kKey, "ALT-F", 0, 0},
    {"text hello world", Verb::kText, "hello world", 0, 0},
    {"text  two spaces", Verb::kText, " two spaces", 0, 0},
    {"text \xC3\x84rger \xE2\x94\x80", Verb::kText,
     "\x8E"
     "rger \xC4",
     0, 0},  // UTF-8 into code page 437
    {"click 1 1", Verb::kClick, "", 1, 1},
    {"click 30 80", Verb::kClick, "", 30, 80},
    {"double 12 40", Verb::kDouble, "", 12, 40},
    {"drag 5 79 12 79", Verb::kDrag, "", 5, 79},
    {"poll ESC", Verb::kPoll, "ESC", 0, 0},
    {"snap /tmp/a b.png", Verb::kSnap, "/tmp/a b.png", 0, 0},
    {"key RET\r", Verb::kKey, "RET", 0, 0},
    {"key FKB", Verb::kKey, "FKB", 0, 0},
    {"key ALT-Z", Verb::kKey, "ALT-Z", 0, 0},
    {"key ---", Verb::kKey, "---", 0, 0},
    {"poll CPD", Verb::kPoll, "CPD", 0, 0},
};

class GoodLines : public ::testing::TestWithParam<ParseCase> {};

TEST_P(GoodLines, Parse) {
    const ParseCase& c = GetParam();
    std::vector<ScriptAction> actions;
    std::string error;
    ASSERT_TRUE(
        host::detail::ParseScript(std::string("# a comment\n\n") + c.line + "\n", "s.keys", &actions, &error))
        << error;
    // An ASSERT, since actions[0] below would read past the end of an empty vector.
    ASSERT_EQ(actions.size(), 1u);
    EXPECT_EQ(actions[0].verb, c.verb);
    EXPECT_EQ(actions[0].text, c.text);
    EXPECT_EQ(actions[0].row, c.row);
    EXPECT_EQ(actions[0].col, c.col);
    EXPECT_EQ(actions[0].line, 3);
}

// GoogleTest allows only letters, digits and underscores in these names, so the script lines
// themselves cannot serve. The number counts from 0: "line2" is the "key ALT-F" case.
INSTANTIATE_TEST_SUITE_P(Table, GoodLines, ::testing::ValuesIn(kGood),
                         [](const auto& p) { return "line" + std::to_string(p.index); });

struct BadCase {
    const char* line;
    const char* says;  // part of the message
};

void PrintTo(const BadCase& c, std::ostream* os) {
    *os << c.line;
}
// Rows 0 and 31 and column 81 lie just outside the limits. Actions and key names are
// case-sensitive. The bytes E2 82 AC are valid UTF-8 for U+20AC, which code page 437 lacks, while
// a lone C3 is a sequence cut short.
const BadCase kBad[] = {
    {"press ESC", "unknown action \"press\""},
    {"key", "\"key\" needs one key name"},
    {"key ESC RET", "\"key\" needs one key name"},
    {"poll", "\"poll\" needs one key name"},
    {"text", "\"text\" needs the characters"},
    {"text \xE2\x82\xAC", "U+20AC"},
    {"text \xC3", "is not UTF-8"},
    {"click 0 5", "row (1-30) and a column (1-80)"},
    {"click 31 5", "row (1-30)"},
    {"click 5 81", "column (1-80)"},
    {"click 5", "row (1-30)"},
    {"click 5 x", "row (1-30)"},
    {"double 5 5 5", "\"double\" needs a row"},
    {"drag 5 79 12", "\"drag\" needs the row and column"},
    {"drag 5 79 31 79", "rows 1-30"},
    {"snap", "\"snap\" needs the path"},
    {"Key ESC", "unknown action \"Key\""},
    // Only keys of the keyboard: a misspelt one would otherwise reach the program unnoticed.
    {"key FOO", "names FOO, a key the machine does not know (ESC RET"},
    {"key esc", "names esc, a key"},
    {"key ALT-1", "names ALT-1, a key"},
    {"key ALT-", "names ALT-, a key"},
    {"poll ESCAPE", "\"poll\" names ESCAPE, a key"},
    {"key YES", "names YES"},  // a button's key is given by the button, not by the keyboard
};

class BadLines : public ::testing::TestWithParam<BadCase> {};

// The bad line stands between good ones, so one fault must fail the whole parse, and the comment
// line before it must be counted for the message to say 3.
TEST_P(BadLines, NameTheFileAndLine) {
    const BadCase& c = GetParam();
    std::vector<ScriptAction> actions;
    std::string error;
    EXPECT_FALSE(host::detail::ParseScript(std::string("key ESC\n# fine\n") + c.line + "\nkey RET\n",
                                           "run.keys", &actions, &error));
    // Searching backwards from position 0 can match only at the start, so this tests that the
    // message begins with the name and line.
    EXPECT_EQ(error.rfind("run.keys:3: ", 0), 0u) << error;
    EXPECT_NE(error.find(c.says), std::string::npos) << error;
}

INSTANTIATE_TEST_SUITE_P(Table, BadLines, ::testing::ValuesIn(kBad),
                         [](const auto& p) { return "line" + std::to_string(p.index); });

// EXPECT_TRUE because a fatal ASSERT cannot be used in a function that returns a value. After a
// failed parse the test goes on with whatever actions were filled in.
std::vector<ScriptAction> Parse(const std::string& text) {
    std::vector<ScriptAction> actions;
    std::string error;
    EXPECT_TRUE(host::detail::ParseScript(text, "t", &actions, &error)) << error;
    return actions;
}

// Pointer events are described by cell alone; their pixels are checked in the last test.
std::string Describe(const host::Event& e) {
    switch (e.kind) {
        case EventKind::kKey:
            return "key " + e.key;
        case EventKind::kChar:
            return "char " + e.key;
        case EventKind::kMouseDown:
            return "down " + std::to_string(e.row) + "," + std::to_string(e.col);
        case EventKind::kMouseUp:
            return "up " + std::to_string(e.row) + "," + std::to_string(e.col);
        case EventKind::kDoubleClick:
            return "double " + std::to_string(e.row) + "," + std::to_string(e.col);
        case EventKind::kMouseMove:
            return "move " + std::to_string(e.row) + "," + std::to_string(e.col);
    }
    return "?";
}

TEST(ScriptPlayer, WaitingReaderSeesEveryLineButPollsAndCarriesOutSnaps) {
    host::detail::ScriptPlayer player(
        Parse("key RET\npoll ESC\ntext ab\nsnap one.png\nclick 2 3\ndouble 30 80\nsnap two.png\n"
              "drag 5 79 8 78\n"));
    std::vector<std::string> seen, snaps;
    // Snaps go into the same list as the events, so that their place in the order is compared too.
    auto snap = [&](const std::string& path) {
        snaps.push_back(path);
        seen.push_back("snap " + path);
    };
    while (auto event = player.NextForWait(snap)) {
        seen.push_back(Describe(*event));
    }
    // The drag goes down three rows and left one column. At row 7 the exact column is 79 - 2/3 =
    // 78.33, yet 79 is expected: the column changes only when the whole step is complete.
    const std::vector<std::string> expected = {
        "key RET",    "char a",     "char b",   "snap one.png", "move 2,3", "down 2,3",     "up 2,3",
        "move 30,80", "down 30,80", "up 30,80", "double 30,80", "up 30,80", "snap two.png",
        // a drag passes every cell on its way
        "move 5,79", "down 5,79", "move 6,79", "move 7,79", "move 8,78", "up 8,78",
    };
    EXPECT_EQ(seen, expected);
    EXPECT_FALSE(player.NextForWait(snap).has_value());
}

TEST(ScriptPlayer, PollingReaderSeesOnlyAPollLineThatComesNext) {
    host::detail::ScriptPlayer player(Parse("poll ESC\nkey RET\npoll ESC\n"));
    auto first = player.NextForPoll();
    ASSERT_TRUE(first.has_value());
    EXPECT_EQ(Describe(*first), "key ESC");
    EXPECT_FALSE(player.NextForPoll().has_value());  // the next line is for a waiting reader
    EXPECT_FALSE(player.NextForPoll().has_value());
    // The two empty polls must not have consumed the RET line; once it is taken here, the second
    // poll line comes next.
    auto wait = player.NextForWait([](const std::string&) {});
    ASSERT_TRUE(wait.has_value());
    EXPECT_EQ(Describe(*wait), "key RET");
    EXPECT_TRUE(player.NextForPoll().has_value());
    EXPECT_FALSE(player.NextForPoll().has_value());
}

// One text line gives several events, so a poll between "x" and "y" must find nothing and must not
// lose the "y".
TEST(ScriptPlayer, PollingDoesNotCutIntoATypedText) {
    host::detail::ScriptPlayer player(Parse("text xy\npoll ESC\n"));
    EXPECT_EQ(Describe(*player.NextForWait([](const std::string&) {})), "char x");
    EXPECT_FALSE(player.NextForPoll().has_value());
    EXPECT_EQ(Describe(*player.NextForWait([](const std::string&) {})), "char y");
    EXPECT_TRUE(player.NextForPoll().has_value());
}

// Cells count from 1 and are 8 by 16 pixels. The last one, 30 80, has its middle at 636, 472,
// still inside the 640 by 480 screen.
TEST(ScriptPlayer, ClickEventsCarryTheCellAndItsMiddlePixel) {
    host::detail::ScriptPlayer player(Parse("click 30 80\n"));
    auto move = player.NextForWait([](const std::string&) {});
    ASSERT_TRUE(move.has_value());
    EXPECT_EQ(move->x, 79 * 8 + 4);
    EXPECT_EQ(move->y, 29 * 16 + 8);
}

}  // namespace
