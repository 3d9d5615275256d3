// The reply parser of the screen command interface.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstring>
#include <string>

#include "src/hsc/hsc.h"
#include "tests/support/fake_hscall.h"

namespace {

struct ReplyCase {
    const char* name;
    std::string reply;  // as the library leaves it (the fake appends 0x01)
    int rc;
    std::string string;
    int integer;
    float real;    // HsReal
    double realD;  // HsRealD
    int menu;
    const char* fieldName;
    int index;
    const char* key;
};

void PrintTo(const ReplyCase& c, std::ostream* os) {
    *os << c.name;
}

// Sends a command with the reply of the case and compares every result.
class ReplyTest : public ::testing::TestWithParam<ReplyCase> {};

TEST_P(ReplyTest, SetsExactlyTheResultsOfItsTypeAndResetsTheOthers) {
    const ReplyCase& c = GetParam();
    fake_hs::Reset();
    // Results of a previous command must not survive the next one.
    fake_hs::reply = [](const std::string&) { return std::string("0R7.5"); };
    HS("PREVIOUS");
    std::strcpy(HsName, "OLDFIELD");
    std::strcpy(HsKey, "OLD");
    HsIndex = 9;
    HsMenu = 9;
    fake_hs::reply = [&](const std::string&) { return c.reply; };
    EXPECT_EQ(HS("COMMAND,%d", 1), 0);

    EXPECT_EQ(HsRc, c.rc);
    EXPECT_EQ(std::string(HsString), c.string);
    EXPECT_EQ(HsInt, c.integer);
    EXPECT_FLOAT_EQ(HsReal, c.real);
    EXPECT_DOUBLE_EQ(HsRealD, c.realD);
    EXPECT_EQ(HsMenu, c.menu);
    EXPECT_STREQ(HsName, c.fieldName);
    EXPECT_EQ(HsIndex, c.index);
    EXPECT_STREQ(HsKey, c.key);
}

const std::string k120(120, 'x');

INSTANTIATE_TEST_SUITE_P(
    Replies, ReplyTest,
    ::testing::Values(
        ReplyCase{"TextWithTrailingBlanks", "0AOK   ", 0, "OK", 0, 0, 0, 0, "", 0, ""},
        ReplyCase{"KeyAndValue", "1AESC value", 0, "value", 0, 0, 0, 0, "", 0, "ESC"},
        ReplyCase{"KeyWithoutValue", "1A*N* ", 0, "", 0, 0, 0, 0, "", 0, "*N*"},
        ReplyCase{"ErrorDigit", "2A3 ignored text", 3, "", 0, 0, 0, 0, "", 0, ""},
        ReplyCase{"Integer", "0E  42", 0, "  42", 42, 42, 0, 0, "", 0, ""},
        ReplyCase{"IntegerWithTrailingText", "0E-17abc", 0, "-17abc", -17, -17, 0, 0, "", 0, ""},
        ReplyCase{"NothingReadable", "0Eabc", 0, "abc", 0, 0, 0, 0, "", 0, ""},
        ReplyCase{"Menu", "0M12", 0, "12", 0, 0, 0, 12, "", 0, ""},
        ReplyCase{"RealTooLargeForInt", "0R40000", 0, "40000", 0, 40000, 40000, 0, "", 0, ""},
        ReplyCase{"RealAtLowerLimit", "0R-32768", 0, "-32768", 0, -32768, -32768, 0, "", 0, ""},
        ReplyCase{"RealJustInsideLimit", "0R-32767", 0, "-32767", -32767, -32767, -32767, 0, "", 0, ""},
        ReplyCase{"RealAtUpperLimit", "0R32767", 0, "32767", 0, 32767, 32767, 0, "", 0, ""},
        ReplyCase{"RealTruncatedDown", "0R12.9", 0, "12.9", 12, 12.9f, 12.9, 0, "", 0, ""},
        ReplyCase{"NegativeRealTruncatedUp", "0R-12.9", 0, "-12.9", -12, -12.9f, -12.9, 0, "", 0, ""},
        ReplyCase{"FieldReference", "0CFILE NAME ,17", 0, "", 0, 0, 0, 0, "FILE NAME ", 17, ""},
        ReplyCase{"FieldReferenceWithoutIndex", "0CSHORT", 0, "", 0, 0, 0, 0, "SHORT", 0, ""},
        ReplyCase{"BlanksOnly", "0A     ", 0, "", 0, 0, 0, 0, "", 0, ""},
        ReplyCase{"LongValueKeepsFirst99", "0A" + k120, 0, std::string(99, 'x'), 0, 0, 0, 0, "", 0, ""},
        ReplyCase{"CarriageReturnEndsValue", "0Afirst\rsecond", 0, "first", 0, 0, 0, 0, "", 0, ""},
        ReplyCase{"UnknownTypeSetsNothing", "0Zsomething", 0, "", 0, 0, 0, 0, "", 0, ""}),
    [](const ::testing::TestParamInfo<ReplyCase>& p) { return std::string(p.param.name); });

TEST(Hs, CommandReachesTheLibraryEndedByTheEndMark) {
    fake_hs::Reset();
    HS("OPEN,%s/RC", "KDXINFO.AID");
    const std::string sent = "OPEN,KDXINFO.AID/RC\x01";
    EXPECT_EQ(fake_hs::lastBuffer.substr(0, sent.size()), sent);
    // The rest of the 110 bytes is cleared, so no earlier reply shows through.
    EXPECT_EQ(fake_hs::lastBuffer.substr(sent.size(), 110 - sent.size()),
              std::string(110 - sent.size(), '\0'));
}

TEST(Hs, ValueEndsAtPosition108WhenNoEndMarkComes) {
    fake_hs::Reset();
    // 124 characters without an end mark: the value is positions 2..107, of which HsString keeps 99.
    fake_hs::reply = [](const std::string&) { return std::string("0A") + std::string(122, 'y'); };
    HS("X");
    EXPECT_EQ(std::strlen(HScommand + 2), 106u);
    EXPECT_EQ(std::strlen(HsString), 99u);
}

// A command is never cut: one that fills the library's buffer (124 characters and the end mark, as a
// screen image in a temporary directory of 103 characters does) goes whole; a longer one is not sent
// and is answered as a command the library cannot read.
TEST(Hs, CommandsGoWholeOrNotAtAll) {
    fake_hs::Reset();
    const std::string dir = "C:\\" + std::string(100, 'T');
    HS("RESTORE,%s\\%s", dir.c_str(), "12345-01.tmp");
    ASSERT_EQ(fake_hs::commands.size(), 1u);
    EXPECT_EQ(fake_hs::commands[0], "RESTORE," + dir + "\\12345-01.tmp");
    EXPECT_EQ(fake_hs::commands[0].size(), 124u);
    EXPECT_EQ(HsRc, 0);

    HS("RESTORE,%s\\%s", (dir + "X").c_str(), "12345-01.tmp");
    EXPECT_EQ(fake_hs::commands.size(), 1u) << "a command too long for the buffer is not sent";
    EXPECT_EQ(HsRc, 1);
    HS("DISPLAY,F=%s", std::string(200, 'a').c_str());
    EXPECT_EQ(fake_hs::commands.size(), 1u);
    EXPECT_EQ(HsRc, 1);
}

TEST(Strtrim, CutsThenRemovesTrailingBlanks) {
    char text[] = "abc   def   ";
    EXPECT_STREQ(strtrim(text, 0), "abc   def");
    char cut[] = "abc   def";
    EXPECT_STREQ(strtrim(cut, 6), "abc");
    char blanks[] = "    ";
    EXPECT_STREQ(strtrim(blanks, 0), "");
}

TEST(HsDeathTest, ReplyOfUnknownStatusEndsTheProgram) {
    EXPECT_EXIT(
        {
            fake_hs::Reset();
            fake_hs::reply = [](const std::string&) { return std::string("XA"); };
            dup2(STDERR_FILENO, STDOUT_FILENO);  // the message goes to standard output
            HS("OPTION,INITIAL");
        },
        ::testing::ExitedWithCode(1), "\nDISPLAY.COM not loaded");
}

}  // namespace
