// The option parser that every pagelot command reads its arguments with, over a table with one option
// of each kind: what is taken, in which order, and what is refused with which message.
#include "tools/pagelot/options.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

namespace pagelot {
namespace {

// A command's table whose actions write what they are given into a log, one word an action.
struct Logged {
    // Words in the order in which the actions ran, so one comparison shows what was taken and
    // when.
    std::string log;
    int jobs = 0;
    bool force = false;

    void Add(const std::string& word) { log += (log.empty() ? "" : " ") + word; }

    // The actions hold a pointer to this object, so it must stay in place for as long as the table
    // is used.
    OptionTable Table() {
        return OptionTable{
            .options = {Value("--out", "--out wants a file",
                              [this](const std::string& v) {
                                  if (v.empty()) {
                                      // An action answers with a message to refuse its argument
                                      // and with an empty string to accept it. The refused value
                                      // is not logged.
                                      return std::string("--out wants a file");
                                  }
                                  Add("out=" + v);
                                  return std::string();
                              }),
                        Number("--jobs", &jobs, 1, 9, "--jobs wants 1 to 9"),
                        Flag("--force", [this] { Add("force"); }),
                        Flag("--verbose", [this] { Add("verbose"); }, 'v'),
                        Option{.name = "--shard",
                               .takes = Takes::kOptionalValue,
                               .isValue = [](std::string_view next) { return next.find('/') != std::string::npos; },
                               .take = [this](const std::string& v) {
                                   // v is empty when the next argument has no slash: "--shard a"
                                   // logs "shard=" and leaves a to be an operand. A value after an
                                   // equals sign needs no slash.
                                   Add("shard=" + v);
                                   return std::string();
                               }}},
            .operand = [this](const std::string& a) {
                // Refused before logging, so the log ends with the last operand that was taken.
                if (a == "bad") {
                    return std::string("no bad");
                }
                Add("op=" + a);
                return std::string();
            }};
    }
};

// A command line with both of its results: parsing can take some arguments and still end with a
// problem.
struct ParseCase {
    const char* name;
    std::vector<std::string> args;
    std::string log;      // the actions taken, in order
    std::string problem;  // "" when all is taken
};

// Lets a failing case show its name instead of the bytes of the struct.
void PrintTo(const ParseCase& c, std::ostream* os) {
    *os << c.name;
}

class Parse : public ::testing::TestWithParam<ParseCase> {};

TEST_P(Parse, TakesTheArgumentsInOrderOrSaysWhatIsWrong) {
    const ParseCase& c = GetParam();
    Logged logged;
    // Each case gets a fresh log. Checking it beside the message shows that parsing stops at the
    // first problem but does not undo earlier actions: "a bad b" gives "no bad" and leaves "op=a".
    EXPECT_EQ(ParseOptions(c.args, logged.Table()), c.problem);
    EXPECT_EQ(logged.log, c.log);
}

// An option that needs a value takes the next argument whatever it looks like, even "--force" or
// "--". Elsewhere the first "--" ends the options and is dropped, and what follows is an operand,
// a second "--" included. A lone dash is an operand too.
INSTANTIATE_TEST_SUITE_P(
    Cases, Parse,
    ::testing::Values(
        ParseCase{"Nothing", {}, "", ""},
        ParseCase{"ValueAfter", {"--out", "x", "a"}, "out=x op=a", ""},
        ParseCase{"ValueAfterEquals", {"--out=x", "a"}, "out=x op=a", ""},
        ParseCase{"EqualsInTheValue", {"--out=a=b"}, "out=a=b", ""},
        ParseCase{"OperandsAndOptionsInTheirOrder", {"a", "--force", "b", "--out", "x"}, "op=a force op=b out=x", ""},
        ParseCase{"ValueMissing", {"a", "--out"}, "op=a", "--out wants a file"},
        ParseCase{"ValueRefused", {"--out", ""}, "", "--out wants a file"},
        ParseCase{"EmptyValueAfterEquals", {"--out="}, "", "--out wants a file"},
        ParseCase{"ValueThatLooksLikeAnOption", {"--out", "--force"}, "out=--force", ""},
        ParseCase{"ValueOfADash", {"--out", "-"}, "out=-", ""},
        ParseCase{"ValueOfTwoDashes", {"--out", "--"}, "out=--", ""},
        ParseCase{"UnknownOption", {"a", "--colour", "b"}, "op=a", "unknown option --colour"},
        ParseCase{"UnknownOptionWithValue", {"--colour=red"}, "", "unknown option --colour=red"},
        ParseCase{"UnknownShortOption", {"-x"}, "", "unknown option -x"},
        ParseCase{"LettersAreNotBundled", {"-vv"}, "", "unknown option -vv"},
        ParseCase{"ShortName", {"-v", "a"}, "verbose op=a", ""},
        ParseCase{"ShortNameTakesNoEquals", {"-v=1"}, "", "unknown option -v=1"},
        ParseCase{"SwitchWithValue", {"--force=yes"}, "", "--force takes no value"},
        ParseCase{"RepeatedSwitch", {"--force", "--force"}, "force force", ""},
        ParseCase{"RepeatedValueTakenEachTime", {"--out", "a", "--out", "b"}, "out=a out=b", ""},
        ParseCase{"DashIsAnOperand", {"-"}, "op=-", ""},
        ParseCase{"EmptyOperand", {""}, "op=", ""},
        ParseCase{"EndOfOptions", {"--force", "--", "--force", "-v", "-"}, "force op=--force op=-v op=-", ""},
        ParseCase{"EndOfOptionsOnce", {"--", "--"}, "op=--", ""},
        ParseCase{"OperandRefused", {"a", "bad", "b"}, "op=a", "no bad"},
        ParseCase{"NothingTakenAfterAProblem", {"--jobs", "0", "a"}, "", "--jobs wants 1 to 9"},
        ParseCase{"OptionalValueGiven", {"--shard", "1/2", "a"}, "shard=1/2 op=a", ""},
        ParseCase{"OptionalValueNotGiven", {"--shard", "a"}, "shard= op=a", ""},
        ParseCase{"OptionalValueAtTheEnd", {"--shard"}, "shard=", ""},
        ParseCase{"OptionalValueAfterEquals", {"--shard=x"}, "shard=x", ""}),
    [](const ::testing::TestParamInfo<ParseCase>& p) { return std::string(p.param.name); });

TEST(Parse, NumbersAreKeptOnlyWhenInRange) {
    // A 0 as the second number means refused. That works because 0 is outside 1 to 9 and jobs
    // starts at 0, so the same number is what jobs must hold afterwards. The texts include signs,
    // spaces, trailing letters and a number too long for any integer type.
    for (const auto& [text, taken] : std::vector<std::pair<std::string, int>>{
             {"1", 1}, {"9", 9}, {"0", 0}, {"10", 0}, {"-1", 0}, {"+1", 0}, {" 1", 0}, {"1 ", 0},
             {"1x", 0}, {"", 0}, {"99999999999999999999", 0}}) {
        SCOPED_TRACE(text);
        Logged logged;
        EXPECT_EQ(ParseOptions({"--jobs", text}, logged.Table()), taken != 0 ? "" : "--jobs wants 1 to 9");
        EXPECT_EQ(logged.jobs, taken);
    }
}

TEST(Parse, ACommandSaysItsOwnWordForAnUnknownOption) {
    // The function supplies the whole message, which replaces the parser's own wording.
    OptionTable table{.operand = [](const std::string&) { return std::string(); },
                      .unknown = [](const std::string& arg) { return "unknown option '" + arg + "'"; }};
    EXPECT_EQ(ParseOptions({"--colour"}, table), "unknown option '--colour'");
    // After "--" the same text is an operand, so the function for unknown options is not asked.
    EXPECT_EQ(ParseOptions({"--", "--colour"}, table), "");
}

TEST(Parse, KindsOfOptionKeepTheirValues) {
    std::string text;
    bool flag = false;
    // The table writes straight into the two variables, which therefore carry over from one parse
    // to the next.
    OptionTable table{.options = {Text("--name", &text, "--name wants a name", Empty::kRefused),
                                  Flag("--flag", &flag)},
                      .operand = [](const std::string&) { return std::string(); }};
    EXPECT_EQ(ParseOptions({"--name", "a b", "--flag"}, table), "");
    EXPECT_EQ(text, "a b");
    EXPECT_TRUE(flag);
    EXPECT_EQ(ParseOptions({"--name", ""}, table), "--name wants a name");
    // A refused empty value leaves the earlier text in place.
    EXPECT_EQ(text, "a b");
    // The same option with the other rule: now the empty value is accepted and overwrites "a b".
    table.options[0] = Text("--name", &text, "--name wants a name", Empty::kTaken);
    EXPECT_EQ(ParseOptions({"--name", ""}, table), "");
    EXPECT_EQ(text, "");
}

TEST(Parse, ACommandOfOneOperandRefusesASecond) {
    std::string document;
    const OptionTable table{.operand = OneOperand(&document, "one document only")};
    EXPECT_EQ(ParseOptions({"a.pgl"}, table), "");
    EXPECT_EQ(document, "a.pgl");
    // The operand from the first parse still counts in the second, although each has just one.
    // Reusing such a table for a new command line therefore needs care: the first document is kept
    // and the second refused.
    EXPECT_EQ(ParseOptions({"b.pgl"}, table), "one document only");
    EXPECT_EQ(document, "a.pgl");
}

TEST(WantsHelp, HelpComesBeforeTheEndOfOptions) {
    EXPECT_TRUE(WantsHelp({"-h"}));
    EXPECT_TRUE(WantsHelp({"a", "--help", "b"}));
    // The search does not know which options take values, so "--help" counts here although
    // ParseOptions would hand it to "--out" as its value.
    EXPECT_TRUE(WantsHelp({"--out", "--help"}));
    EXPECT_FALSE(WantsHelp({"--", "--help"}));
    // The match is on the exact word, in length and in case.
    EXPECT_FALSE(WantsHelp({"--helps", "-H", "help"}));
    EXPECT_FALSE(WantsHelp({}));
}

TEST(ReadNumber, TheWholeTextWithinTheBounds) {
    long long wide = 0;
    // The lower bound itself is allowed, and one below it is refused.
    EXPECT_TRUE(ReadNumber("-32768", -32768, 32767, &wide));
    EXPECT_EQ(wide, -32768);
    EXPECT_FALSE(ReadNumber("-32769", -32768, 32767, &wide));
    int narrow = 7;
    // The text is one more than INT_MAX, so the range has to be checked before the number is
    // narrowed to int. A refusal leaves the target alone, hence the 7.
    EXPECT_FALSE(ReadNumber("2147483648", 0, INT_MAX, &narrow));
    EXPECT_EQ(narrow, 7);
    EXPECT_TRUE(ReadNumber("2147483647", 0, INT_MAX, &narrow));
    EXPECT_EQ(narrow, INT_MAX);
}

}  // namespace
}  // namespace pagelot
