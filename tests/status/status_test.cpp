// The viewer's status module: placeholders, message lookup, dialog kinds and line cutting.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "src/status/kdxsts.h"
#include "tests/support/fake_hscall.h"
#include "tests/support/message_machine.h"

namespace {

// One parameter type carries either a number or a text address. Only the address is stored, so the
// text must outlive the case that uses it; string literals and kLongName do.
KDXPARAM Text(const char* text) {
    return reinterpret_cast<KDXPARAM>(text);
}

// ---- Placeholders ------------------------------------------------------------------------------

struct FormatCase {
    const char* name;
    // Decides how p1 and p2 are read. In the cases below, 2 takes one number, 3 one text, 4 two
    // numbers, 5 two texts, 6 a number then a text, 7 a text then a number, and 1 leaves the text
    // as it is.
    int format;
    std::string text;
    KDXPARAM p1;
    KDXPARAM p2;
    std::string expected;
};

void PrintTo(const FormatCase& c, std::ostream* os) {
    *os << c.name;
}

class FormatTest : public ::testing::TestWithParam<FormatCase> {};

TEST_P(FormatTest, ReplacesPlaceholders) {
    const FormatCase& c = GetParam();
    char buffer[512];
    // The buffer is both input and output: the template goes in and the result replaces it. Its
    // 512 bytes hold the longest expected result, 450 characters and the terminator.
    std::strcpy(buffer, c.text.c_str());
    EXPECT_EQ(KDXSTS_FormatMessage(c.format, c.p1, c.p2, sizeof buffer, buffer), 0u);
    EXPECT_EQ(std::string(buffer), c.expected);
}

// Lives at namespace scope because the case that uses it keeps only a pointer to its characters.
// Used three times it gives 450 characters.
const std::string kLongName(150, 'n');

// A placeholder that cannot be filled gives three hashes, so the three groups in "{3}{x}{}" give
// nine. A null text and a second parameter that the format does not have count as such.
// 0x1FFFFFFFF keeps its low 32 bits, all ones, and prints as -1. An unclosed "{1 and more" still
// selects parameter 1 but swallows the rest of the text.
INSTANTIATE_TEST_SUITE_P(
    Formats, FormatTest,
    ::testing::Values(
        FormatCase{"ScreenNameAndCode", 7, "Could not show {1} (code {2}).\n", Text("MAIN.MNU"), 3,
                   "Could not show MAIN.MNU (code 3).\n"},
        FormatCase{"NullTextAndMissingSecond", 3, "a {1} b {2}", 0, 0, "a ### b ###"},
        FormatCase{"VerbatimKeepsBraces", 1, "keep {1} and {2}", Text("x"), 1, "keep {1} and {2}"},
        FormatCase{"TextInsidePlaceholderDropped", 3, "<{1 the name}>", Text("DOC.PGL"), 0, "<DOC.PGL>"},
        FormatCase{"UnclosedPlaceholderDropsTheRest", 3, "start {1 and more", Text("P"), 0, "start P"},
        FormatCase{"UnknownSelectorGivesHashes", 4, "{3}{x}{}", 1, 2, "#########"},
        FormatCase{"NumbersAre32BitDecimal", 4, "{1}/{2}", -5, 2147483647, "-5/2147483647"},
        FormatCase{"NumberWrapsAt32Bits", 2, "{1}", static_cast<KDXPARAM>(0x1FFFFFFFFLL), 0, "-1"},
        FormatCase{"SecondOfFormat2IsHashes", 2, "{1} {2}", 12, 99, "12 ###"},
        FormatCase{"NumberThenText", 6, "{2}:{1}", 6, Text("t"), "t:6"},
        FormatCase{"TwoTexts", 5, "{1} ({2})", Text("D.PGL (B-C)"), Text("A"), "D.PGL (B-C) (A)"},
        FormatCase{"UnknownFormatGivesHashes", 9, "{1}-{2}", Text("x"), 1, "###-###"},
        FormatCase{"RepeatedParameterLongerThanPlanned", 3, "{1}{1}{1}", Text(kLongName.c_str()), 0,
                   kLongName + kLongName + kLongName}),
    [](const ::testing::TestParamInfo<FormatCase>& p) { return std::string(p.param.name); });

TEST(FormatMessage, ResultThatDoesNotFitLeavesTheBufferUnchanged) {
    char buffer[16] = "ab {1} cd";
    // The result would be 3 + 16 + 3 = 22 characters, more than the 15 that fit beside the
    // terminator. The template must survive the refusal, so a caller still has something to show.
    EXPECT_EQ(KDXSTS_FormatMessage(3, Text("a long parameter"), 0, sizeof buffer, buffer), KDXSTS_TOOLONG);
    EXPECT_STREQ(buffer, "ab {1} cd");
    // Exactly buffer_size - 1 characters fit.
    char exact[8] = "{1}";
    EXPECT_EQ(KDXSTS_FormatMessage(3, Text("1234567"), 0, sizeof exact, exact), 0u);
    EXPECT_STREQ(exact, "1234567");
    char over[8] = "{1}";
    // Eight characters need nine bytes with the terminator, one more than the buffer has; the
    // seven above fill theirs exactly.
    EXPECT_EQ(KDXSTS_FormatMessage(3, Text("12345678"), 0, sizeof over, over), KDXSTS_TOOLONG);
}

// ---- The message file --------------------------------------------------------------------------

class MessageFileTest : public ::testing::Test {
  protected:
    void SetUp() override {
        machine_ = std::make_unique<MessageMachine>();
        // Each line serves a lookup below: 77 stands before 7 to catch matching by prefix, one key
        // is in lower case, one has a blank, 7 occurs twice, and 9 follows a second section
        // heading.
        machine_->WriteMessageFile("MSG.TXT",
                                   "[Messages]\r\n"
                                   "Message77=seventy-seven {1}\r\n"
                                   "message5=lower case key\r\n"
                                   "Message 6=blank in the key\r\n"
                                   "Message7=seven\r\n"
                                   "Message7=second seven\r\n"
                                   "Message8=\r\n"
                                   "[Help]\r\n"
                                   "Message9=after the messages\r\n");
        std::strcpy(g_IniFileName, "C:\\MSG.TXT");
    }
    // Clears the module's global file name, so that a following test does not look for messages in
    // this fixture's file.
    void TearDown() override { g_IniFileName[0] = '\0'; }
    std::unique_ptr<MessageMachine> machine_;
};

TEST_F(MessageFileTest, KeyEndsWithTheEqualsSign) {
    char buffer[512];
    EXPECT_EQ(KDXSTS_LoadMessage(77u << 2, sizeof buffer, buffer), 0u);
    EXPECT_STREQ(buffer, "seventy-seven {1}\n");  // the line end as read in text mode
    // Message77 comes first in the file and starts with the same characters, so a search that did
    // not compare the equals sign too would return the wrong text.
    EXPECT_EQ(KDXSTS_LoadMessage(7u << 2, sizeof buffer, buffer), 0u);
    EXPECT_STREQ(buffer, "seven\n");  // the first line wins
}

TEST_F(MessageFileTest, NumberIsBits2To14OfTheCode) {
    char buffer[512];
    // The low half is 0x8136. Dropping bit 15 and the two kind bits leaves 0x134, and 0x134 / 4 =
    // 77. The bits above, which differ between codes, play no part in the lookup.
    EXPECT_EQ(KDXSTS_LoadMessage(0x04198136, sizeof buffer, buffer), 0u);
    EXPECT_STREQ(buffer, "seventy-seven {1}\n");
    // Message 9 stands under [Help], so a section heading does not end the search.
    EXPECT_EQ(KDXSTS_LoadMessage(0x06208000 | (9u << 2) | 2, sizeof buffer, buffer), 0u);
    EXPECT_STREQ(buffer, "after the messages\n");
}

TEST_F(MessageFileTest, MissingLinesAndKeysThatDoNotMatch) {
    // Filled beforehand to prove that a failed lookup empties the buffer rather than leaving old
    // text for the caller to show.
    char buffer[512] = "left over";
    // The file has this number only as "message5", so the key comparison respects case.
    EXPECT_EQ(KDXSTS_LoadMessage(5u << 2, sizeof buffer, buffer), KDXSTS_NOLINE);
    EXPECT_STREQ(buffer, "");
    EXPECT_EQ(KDXSTS_LoadMessage(6u << 2, sizeof buffer, buffer), KDXSTS_NOLINE);
    // "Message7" is the start of the wanted key "Message70", which must not count as a match.
    EXPECT_EQ(KDXSTS_LoadMessage(70u << 2, sizeof buffer, buffer), KDXSTS_NOLINE);
}

TEST_F(MessageFileTest, TextIsCutToTheBuffer) {
    // Room for five characters and the terminator. The cut is not an error: the call still returns
    // 0.
    char buffer[6];
    EXPECT_EQ(KDXSTS_LoadMessage(77u << 2, sizeof buffer, buffer), 0u);
    EXPECT_STREQ(buffer, "seven");
}

TEST_F(MessageFileTest, FileThatDoesNotOpen) {
    char buffer[512];
    std::strcpy(g_IniFileName, "C:\\NOFILE.MSG");
    EXPECT_EQ(KDXSTS_LoadMessage(77u << 2, sizeof buffer, buffer), KDXSTS_NOFILE);
    g_IniFileName[0] = '\0';
    EXPECT_EQ(KDXSTS_LoadMessage(77u << 2, sizeof buffer, buffer), KDXSTS_NOFILE);
}

TEST_F(MessageFileTest, ReportShowsTheFormattedTextInTheErrorDialog) {
    fake_hs::Reset();
    // The module asks the dialog how many text lines it has before sending any, so the fake must
    // answer that query with a value, here 4.
    fake_hs::reply = [](const std::string& command) {
        return command == "SCREEN,XVAR,ERROR_TXT" ? fake_hs::Value('E', "4") : std::string("0A");
    };
    // Format 7 supplies a text and a number, but the stored message uses only {1}, so the 3 does
    // not appear. The line end from the file does not reach the dialog either.
    EXPECT_EQ(KDXSTS_Message(0x04198136, "", 7, Text("MAIN.MNU"), 3), 0u);
    const std::vector<std::string> expected = {"OPEN,KDXERROR.AID", "SCREEN,XVAR,ERROR_TXT",
                                               "DISPLAY,ERROR_TXT,1=seventy-seven MAIN.MNU", "SCREEN,INPUT",
                                               "CLOSE"};
    EXPECT_EQ(fake_hs::commands, expected);
}

TEST_F(MessageFileTest, MessageNotFoundShowsAnEmptyDialogOfItsKind) {
    fake_hs::Reset();
    fake_hs::reply = [](const std::string& command) {
        return command == "SCREEN,XVAR,ERROR_TXT" ? fake_hs::Value('E', "4") : std::string("0A");
    };
    // 0x814F without bit 15 and the kind bits is 0x14C, and 0x14C / 4 = 83; the low bits 3 select
    // the fatal screen. The empty text produces no DISPLAY command, but the user still has to
    // close the dialog.
    EXPECT_EQ(KDXSTS_Message(0x0424814F, "", 3, Text("C:\\PL\\TEMP"), 0), 3u);  // message 83, fatal
    const std::vector<std::string> expected = {"OPEN,KDXFATAL.AID", "SCREEN,XVAR,ERROR_TXT", "SCREEN,INPUT",
                                               "CLOSE"};
    EXPECT_EQ(fake_hs::commands, expected);
}

TEST_F(MessageFileTest, ReportBeforeTheScreenIsUpIsPrintedAndSendsNothing) {
    fake_hs::Reset();
    // This is module state that outlasts the test, so it is set back to 1 below before anything is
    // checked.
    KDXSTS_SetScreenUp(0);
    ::testing::internal::CaptureStdout();
    // Results are kept in locals and checked after the capture ends; a failure reported earlier
    // would be written into the captured output and lost from the log.
    const unsigned shown = KDXSTS_Message(0x04198136, "", 7, Text("MAIN.MNU"), 3);
    const unsigned question = KDXSTS_Message(0x06208000 | (7u << 2), "", 1, 0, 0);
    const unsigned missing = KDXSTS_Message(0x0424814F, "", 3, Text("C:\\PL\\TEMP"), 0);  // message 83
    // Each report is a newline, a tab, the text and a newline. The missing message is named by its
    // code as eight hexadecimal digits, with the leading zero kept.
    const std::string out = ::testing::internal::GetCapturedStdout();
    KDXSTS_SetScreenUp(1);
    EXPECT_EQ(shown, 0u);
    EXPECT_EQ(question, 2u) << "a question nobody could answer counts as No";
    EXPECT_EQ(missing, 3u);
    // The line end read from the file is not printed twice; a message not in the file names its code.
    EXPECT_EQ(out, "\n\tseventy-seven MAIN.MNU\n\n\tseven\n\n\t0424814F\n");
    EXPECT_TRUE(fake_hs::commands.empty());
}

TEST_F(MessageFileTest, TextHookGetsTheFormattedLineInsteadOfADialog) {
    fake_hs::Reset();
    struct Seen {
        KDXSTATUS code = 0;
        std::string text;
    } seen;
    // The code arrives unchanged, with its upper bits, while the text has its placeholders filled
    // and the file's line end removed.
    KDXSTS_SetTextHook(
        [](KDXSTATUS code, const char* text, void* context) {
            auto* s = static_cast<Seen*>(context);
            s->code = code;
            s->text = text;
        },
        &seen);
    EXPECT_EQ(KDXSTS_Message(0x04198136, "", 7, Text("MAIN.MNU"), 3), 0u);
    EXPECT_EQ(seen.code, 0x04198136u);
    EXPECT_EQ(seen.text, "seventy-seven MAIN.MNU");
    // The hook returns nothing and so cannot answer, hence a question gets the same result as No.
    EXPECT_EQ(KDXSTS_Message(0x06208000 | (7u << 2), "", 1, 0, 0), 2u);  // a question: No
    // Taken out before the local it writes to goes away, and so that later tests get their dialogs
    // back.
    KDXSTS_SetTextHook(nullptr, nullptr);
    EXPECT_TRUE(fake_hs::commands.empty());
}

TEST_F(MessageFileTest, ReportHookGetsCodeFormatAndParameters) {
    fake_hs::Reset();
    std::vector<KDXSTS_REPORT> seen;
    std::vector<std::string> texts;
    // A hook has a single context pointer, so both result lists are reached through one small
    // struct.
    struct Sink {
        std::vector<KDXSTS_REPORT>* reports;
        std::vector<std::string>* texts;
    } sink{&seen, &texts};
    KDXSTS_SetReportHook(
        [](const KDXSTS_REPORT* report, void* context) {
            auto* s = static_cast<Sink*>(context);
            // Copies the struct but not what its pointers refer to. The text is therefore also
            // stored as a string during the call, since the pointer need not stay valid after it.
            s->reports->push_back(*report);
            s->texts->push_back(report->lpszText);
        },
        &sink);
    // Even a message that is not found is reported, with an empty text but with its format and
    // parameters. Code 0x04218162 gives 0x160 / 4 = 88.
    KDXSTS_Message(0x04218162, "", 2, 5, 0);  // message 88: not in this file
    // Called directly, without a message lookup, so the report carries format 0 along with the
    // source file and line.
    KDXSTS_DisplayMessage(0x04218162, "called twice.", "", "\\dosproj\\s_source\\dospageb", 2901);
    // Done before the ASSERT below, which leaves the test at once on failure and would otherwise
    // leave the hook pointing at dead locals.
    KDXSTS_SetReportHook(nullptr, nullptr);
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].code, 0x04218162u);
    EXPECT_EQ(seen[0].format, 2);
    EXPECT_EQ(seen[0].param1, 5);
    EXPECT_EQ(texts[0], "");
    EXPECT_EQ(seen[1].format, 0);
    EXPECT_STREQ(seen[1].lpszFile, "\\dosproj\\s_source\\dospageb");
    EXPECT_EQ(seen[1].iLine, 2901);
    EXPECT_EQ(texts[1], "called twice.");
    EXPECT_TRUE(fake_hs::commands.empty()) << "no dialog while a hook is set";
}

// ---- Dialogs and line cutting ------------------------------------------------------------------

struct Dialog {
    // Holds just the text lines. Tests that care about the screens or their order read
    // fake_hs::commands, which still has the whole exchange after Show returns.
    std::vector<std::string> commands;
    unsigned result;
};

// Shows text with the code's kind in a dialog of `lines` text lines, closed by `key`.
Dialog Show(KDXSTATUS code, const std::string& text, int lines = 6, const std::string& key = "RET",
            const char* file = nullptr, int line = 0) {
    fake_hs::Reset();
    // Captures the parameters by reference, so this reply is good only for commands sent before
    // Show returns.
    fake_hs::reply = [&](const std::string& command) {
        if (command == "SCREEN,XVAR,ERROR_TXT") {
            return fake_hs::Value('E', std::to_string(lines));
        }
        if (command == "SCREEN,INPUT") {
            // Stands for the user's key press. It decides the result for a question and leaves
            // that of an error dialog at 0.
            return fake_hs::Key(key);
        }
        return std::string("0A");
    };
    unsigned result = KDXSTS_DisplayMessage(code, text.c_str(), "", file, line);
    return {fake_hs::CommandsStartingWith("DISPLAY,ERROR_TXT"), result};
}

// Numbers the lines from 1 without gaps. Where a short line is skipped the expected commands have
// to be written out by hand instead.
std::vector<std::string> Lines(std::initializer_list<std::string> texts) {
    std::vector<std::string> out;
    int i = 1;
    for (const auto& t : texts) {
        out.push_back("DISPLAY,ERROR_TXT," + std::to_string(i++) + "=" + t);
    }
    return out;
}

// Differs from kInfo only in the two low bits: both carry number 77, with kind 2 here and kind 0
// there. kQuestion also has kind 0 but has bit 25 set.
constexpr KDXSTATUS kError = 0x04198136;
constexpr KDXSTATUS kInfo = 0x04198134;
constexpr KDXSTATUS kQuestion = 0x06208158;

TEST(DisplayMessage, NinetyCharactersAreCutAtBlanksIntoLinesOf40) {
    const std::string text =
        "The document could not be read because one of its blocks is damaged beyond repair, sorry.";
    // Guards the sample itself: the cut positions below depend on its exact wording. The first
    // line has 38 characters and "one" would bring it to 42; the second has 35 and "repair," would
    // bring it to 43.
    ASSERT_EQ(text.size(), 89u);
    EXPECT_EQ(Show(kError, text).commands,
              Lines({"The document could not be read because", "one of its blocks is damaged beyond",
                     "repair, sorry."}));
}

TEST(DisplayMessage, PathWithoutBlanksIsCutJustAfterABackslash) {
    const std::string path = "C:\\ARCHIVE\\SCANNED\\DOCUMENTS\\NINETEEN\\LETTERS\\FILE0001.PGL";
    ASSERT_GE(path.size(), 55u);
    // The first five parts, up to and including the backslash after NINETEEN, take 38 characters;
    // LETTERS and its backslash would make 46. The backslash stays at the end of the line, unlike
    // a blank, which is dropped.
    EXPECT_EQ(Show(kError, path).commands,
              Lines({"C:\\ARCHIVE\\SCANNED\\DOCUMENTS\\NINETEEN\\", "LETTERS\\FILE0001.PGL"}));
}

TEST(DisplayMessage, PathAfterAWordIsShownWholly) {
    // The line after the first cut is shown without the blank it was cut at; with no further blank
    // the path is cut at its backslashes, not abandoned.
    const std::string text = "Cannot open C:\\ARCHIVE\\SCANNED\\DOCUMENTS\\NINETEEN\\LETTERS\\F.PGL";
    EXPECT_EQ(Show(kError, text).commands,
              Lines({"Cannot open", "C:\\ARCHIVE\\SCANNED\\DOCUMENTS\\NINETEEN\\", "LETTERS\\F.PGL"}));
}

TEST(DisplayMessage, AWordOfOneLetterAfterACutIsShown) {
    // A single letter left over from a width cut is sent, whereas a single letter between newlines
    // is not, as the "x" in the test of short lines shows. Dropping it here would lose part of the
    // message.
    EXPECT_EQ(Show(kError, std::string(40, 'a') + " b").commands, Lines({std::string(40, 'a'), "b"}));
}

TEST(DisplayMessage, NoBlankNoBackslashCutsAtTheWidth) {
    EXPECT_EQ(Show(kError, std::string(50, 'a')).commands,
              Lines({std::string(40, 'a'), std::string(10, 'a')}));
}

TEST(DisplayMessage, NewlinesEndLinesAndShortLinesAreNotSent) {
    // The "x" and the empty line are not sent but still count, so the last text keeps line number
    // 4 and its place in the dialog.
    const auto shown = Show(kError, "first\nx\n\nfourth line\n").commands;
    const std::vector<std::string> expected = {"DISPLAY,ERROR_TXT,1=first",
                                               "DISPLAY,ERROR_TXT,4=fourth line"};
    EXPECT_EQ(shown, expected);
}

TEST(DisplayMessage, OnlyAsManyLinesAsTheDialogHas) {
    // The limit is the dialog's own answer, 2 here, not a constant; the remaining lines are left
    // out and no error is given.
    EXPECT_EQ(Show(kError, "one\ntwo\nthree\nfour\n", 2).commands, Lines({"one", "two"}));
}

TEST(DisplayMessage, InformationAndQuestionsUseLinesOf30) {
    // "Do you want to replace the" has 26 characters and the next word would make 31, one too many
    // for 30. With lines of 40 the cut would fall later, so the sample tells the two widths apart.
    const std::string text = "Do you want to replace the file that is there already?";
    EXPECT_EQ(Show(kInfo, text).commands,
              Lines({"Do you want to replace the", "file that is there already?"}));
    EXPECT_EQ(Show(kQuestion, text).commands,
              Lines({"Do you want to replace the", "file that is there already?"}));
}

TEST(DisplayMessage, KindSelectsTheDialog) {
    struct Case {
        KDXSTATUS code;
        const char* screen;
    };
    // The last two codes separate a question from its neighbours: 0x07208156 has bit 25 set as
    // 0x06208158 does, but also bit 24 and kind 2, and it opens the error dialog.
    for (const Case& c : {Case{0x04198134, "OPEN,KDXINFO.AID"}, Case{0x04198136, "OPEN,KDXERROR.AID"},
                          Case{0x04198137, "OPEN,KDXFATAL.AID"}, Case{0x06208158, "OPEN,KDXYESNO.AID"},
                          Case{0x07208156, "OPEN,KDXERROR.AID"}, Case{0x05208156, "OPEN,KDXERROR.AID"}}) {
        Show(c.code, "text of the dialog");
        // Stops the test here if nothing was sent, because front() and back() on an empty vector
        // are undefined.
        ASSERT_FALSE(fake_hs::commands.empty());
        EXPECT_EQ(fake_hs::commands.front(), c.screen) << std::hex << c.code;
        EXPECT_EQ(fake_hs::commands.back(), "CLOSE");
    }
}

TEST(DisplayMessage, WarningIsTheLibrarysOneLineMessage) {
    // The low bits of 0x35 are 1, the warning kind. The text goes out whole, with its newline, and
    // neither the line count nor a key is asked for.
    Dialog d = Show(0x04198135, "Only a warning\n");
    const std::vector<std::string> expected = {"ERROR,Only a warning\n"};
    EXPECT_EQ(fake_hs::commands, expected);
    EXPECT_EQ(d.result, 0u);
}

TEST(DisplayMessage, QuestionAnsweredYesGivesZeroAnythingElseTwo) {
    // Zero means consent, so a caller must treat 2 as refusal: the NO key and leaving with ESC
    // give the same answer.
    EXPECT_EQ(Show(kQuestion, "Replace?", 4, "YES").result, 0u);
    EXPECT_EQ(Show(kQuestion, "Replace?", 4, "NO ").result, 2u);
    EXPECT_EQ(Show(kQuestion, "Replace?", 4, "ESC").result, 2u);
    // Only the question dialog answers No.
    EXPECT_EQ(Show(kError, "Error", 4, "ESC").result, 0u);
}

TEST(DisplayMessage, ConsistencyCheckShowsFileAndLine) {
    // The directory and the extension are removed before the file name is shown, so
    // C:\SRC\S_SOURCE\KDXDISP.CPP appears as KDXDISP. These fields are filled before the dialog is
    // asked for its line count, and the text follows.
    Show(0x04218162, "step 8", 4, "RET", "C:\\SRC\\S_SOURCE\\KDXDISP.CPP", 512);
    const std::vector<std::string> expected = {"OPEN,KDXDBERR.AID",      "DISPLAY,FILENAME=KDXDISP",
                                               "DISPLAY,LINENUMBER=512", "DISPLAY,MSGTYPE=ERROR",
                                               "SCREEN,XVAR,ERROR_TXT",  "DISPLAY,ERROR_TXT,1=step 8",
                                               "SCREEN,INPUT",           "CLOSE"};
    EXPECT_EQ(fake_hs::commands, expected);
}

}  // namespace
