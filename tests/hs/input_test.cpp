// Input on the fields of a window: editing an entry, the exit list's actions, the control codes,
// lists, choices, check boxes, buttons and the menu bar.
#include <gtest/gtest.h>

#include <ostream>

#include <filesystem>
#include <fstream>

#include "platform/hs/libfile.h"
#include "platform/hs/source.h"
#include "tests/hs/hs_machine.h"

namespace {

using hstest::ClickEvent;
using hstest::KeyEvent;
using hstest::Queue;
using hstest::Send;
using hstest::Typed;

TEST(Input, ButtonsEndTheInputWithTheirKeys) {
    hstest::Start();
    Send("EXIT,RET=A");
    Send("OPEN,EXIT.AID/RC");
    Queue({KeyEvent("RET")});  // the cursor starts on the first button
    EXPECT_EQ(Send("SCREEN,INPUT"), "1AYES YES\x01");
    Queue({KeyEvent("TAB"), KeyEvent("RET")});
    EXPECT_EQ(Send("SCREEN,INPUT"), "1ANO  NO\x01");
    Queue({ClickEvent(16, 30)});
    EXPECT_EQ(Send("SCREEN,INPUT"), "1AYES NO\x01");
    Queue({KeyEvent("ESC")});
    EXPECT_EQ(Send("SCREEN,INPUT"), "1AESC YES\x01");  // the click put the cursor on Yes
    EXPECT_EQ(Send("SCREEN,EXITKEY"), "1AESC \x01");
}

TEST(Input, KeysOutsideTheExitListAreIgnored) {
    hstest::Start();
    Send("EXIT,DOS");
    Send("USE,MAIN.AID");
    Send("EXIT, ESC=A,+++=A,UPA=A");
    Queue({KeyEvent("PGD"), hstest::CharEvent('q'), KeyEvent("+++")});
    EXPECT_EQ(Send("SCREEN,INPUT/RC"), "1A+++ \x01");
    Queue({hstest::CharEvent('+')});  // the '+' of the main keys zooms as the grey one does
    EXPECT_EQ(Send("SCREEN,INPUT/RC"), "1A+++ \x01");
    Queue({ClickEvent(2, 35)});  // the page counter
    EXPECT_EQ(Send("SCREEN,INPUT/RC"), "1A3PG \x01");
    Queue({ClickEvent(1, 3)});  // a menu title
    EXPECT_EQ(Send("SCREEN,INPUT/RC"), "1AFIL \x01");
    Send("MERGE,VSCRBAR2.AID,4,79/RC/FIELD");
    Send("MERGE,HSCR_BAR.AID,4,0/RC/FIELD");
    Queue({ClickEvent(12, 80), ClickEvent(4, 79), ClickEvent(29, 40), ClickEvent(29, 78)});
    EXPECT_EQ(Send("SCREEN,INPUT/RC"), "1A1TR \x01");
    EXPECT_EQ(Send("SCREEN,INPUT/RC"), "1A1UP \x01");
    EXPECT_EQ(Send("SCREEN,INPUT/RC"), "1A2TR \x01");
    EXPECT_EQ(Send("SCREEN,INPUT/RC"), "1A2RT \x01");
    Send("EXIT,DOS");
    Send("HSMENU,NAME,C:\\MAIN.MNU/RC");
    Queue({KeyEvent("ALT-V")});
    EXPECT_EQ(Send("SCREEN,INPUT/RC"), "1AVEW \x01");
}

// A message box over the view: the view's exit list (Page Down, Ctrl+Page Down, ...) does not close
// it; its own keys and its button do.
TEST(Input, MessageBoxIsClosedOnlyByItsOwnKeys) {
    hstest::Start();
    Send("USE,MAIN.AID");
    Send("EXIT, ESC=A,+++=A,---=A,UPA=A,DNA=A,PGU=A,PGD=A,CPU=A,CPD=A");
    Send("OPEN,KDXERROR.AID");
    Queue({KeyEvent("PGD"), KeyEvent("CPD"), KeyEvent("+++"), KeyEvent("RET")});
    EXPECT_EQ(Send("SCREEN,INPUT"), "1ARET OK\x01");
    Queue({KeyEvent("CPU"), KeyEvent("ESC")});
    EXPECT_EQ(Send("SCREEN,INPUT"), "1AESC OK\x01");
    Send("CLOSE");
    Send("OPEN,KDXYESNO.AID");
    Queue({KeyEvent("PGU"), KeyEvent("TAB"), KeyEvent("RET")});
    EXPECT_EQ(Send("SCREEN,INPUT"), "1ANO  NO\x01");
    Send("CLOSE");
    // The view itself still ends its input with them.
    Queue({KeyEvent("PGD")});
    EXPECT_EQ(Send("SCREEN,INPUT/RC"), "1APGD \x01");
}

TEST(Input, EscEndsAnInputThatNothingElseCouldEnd) {
    hstest::Start();
    Send("EXIT,DOS");
    Send("LIBRARY,DISK,C:\\INSTALL.LBR/RC");
    Send("USE,COVERICO.AID");  // no fields, no keys of its own
    Queue({KeyEvent("RET"), KeyEvent("ESC")});
    EXPECT_EQ(Send("SCREEN,INPUT"), "1AESC \x01");
    Send("EXIT,RET=A");
    Queue({KeyEvent("ESC"), KeyEvent("RET")});  // with a key that ends it, ESC is an ordinary key
    EXPECT_EQ(Send("SCREEN,INPUT"), "1ARET \x01");
}

TEST(Input, ParallelInputNeverWaits) {
    hstest::Start();
    Send("USE,KDXERROR.AID");
    EXPECT_EQ(Send("SCREEN,INPUT/PARALLEL"), "1A*N* \x01");
    Queue({KeyEvent("ESC")});
    EXPECT_EQ(Send("SCREEN,INPUT/PARALLEL"), "1AESC \x01");
    EXPECT_EQ(Send("SCREEN,INPUT/PARALLEL"), "1A*N* \x01");
    // After MOUSE,YES the exit key follows the keyboard while work goes on.
    Send("MOUSE,YES");
    Queue({KeyEvent("ESC")});
    EXPECT_EQ(Send("SCREEN,EXITKEY"), "1AESC \x01");
    EXPECT_EQ(Send("SCREEN,EXITKEY"), "1A*N* \x01");
}

TEST(Input, MenuChoosesItemsAndSkipsGreyedOnes) {
    hstest::Start();
    Send("USE,BKGROUND.AID");
    Send("HSMENU,NAME,C:\\MAIN.MNU/RC");
    Send("HSMENU,SELECT,-,FC");
    Send("HSMENU,SELECT,-,FS");
    Send("EXIT, ESC=A,+++=A,---=A, PGU=A,PGD=A");
    Queue({KeyEvent("RET")});
    EXPECT_EQ(Send("HSMENU,INPUT/RC"), "1A*MI FO\x01");
    Queue({KeyEvent("DNA"), KeyEvent("RET")});  // Close and Save As are greyed: Print is next
    EXPECT_EQ(Send("HSMENU,INPUT/RC"), "1A*MI FP\x01");
    Send("HSMENU,FIRST,VG");
    Queue({KeyEvent("RET")});
    EXPECT_EQ(Send("HSMENU,INPUT/RC"), "1A*MI VG\x01");
    Queue({KeyEvent("ALT-X")});
    EXPECT_EQ(Send("HSMENU,INPUT/RC"), "1A*MI X\x01");
    Send("HSMENU,FIRST,FC");
    Queue({KeyEvent("RET")});  // a menu that would start on a greyed item starts on its first enabled one
    EXPECT_EQ(Send("HSMENU,INPUT/RC"), "1A*MI FO\x01");
    Queue({ClickEvent(1, 3), ClickEvent(4, 5), KeyEvent("PGD")});  // a greyed item cannot be chosen
    EXPECT_EQ(Send("HSMENU,INPUT/RC"), "1APGD \x01");
    Queue({ClickEvent(1, 10), ClickEvent(4, 12)});  // View, then its second item
    EXPECT_EQ(Send("HSMENU,INPUT/RC"), "1A*MI VI\x01");
    Queue({ClickEvent(20, 40)});
    EXPECT_EQ(Send("HSMENU,INPUT/RC"), "1AESC \x01");
}

host::Event MoveEvent(int row, int col) {
    return host::Event{host::EventKind::kMouseMove, "", row, col, (col - 1) * 8 + 4, (row - 1) * 16 + 8};
}

// The view screen leaves for the menu bar when a title is clicked or Alt and its letter is pressed;
// the viewer then starts the menu at that title. The menu goes on from there in the same step: a
// title that is a command of its own runs, one with items opens on its first enabled item.
TEST(Input, ATitleTakenInTheViewGoesOnInTheMenu) {
    hstest::Start();
    Send("USE,MAIN.AID");
    Send("HSMENU,NAME,C:\\MAIN.MNU/RC");
    Send("HSMENU,SELECT,-,VA");
    Send("EXIT, ESC=A");
    const struct {
        host::Event leave;  // what the person does in the view
        const char* key;    // the key the view's input ends with
        const char* first;  // where the viewer starts the menu
        std::vector<host::Event> then;
        const char* reply;  // what the menu input answers
    } cases[] = {
        {ClickEvent(1, 31), "1AXIT \x01", "X", {}, "1A*MI X\x01"},
        {KeyEvent("ALT-X"), "1AXIT \x01", "X", {}, "1A*MI X\x01"},
        // Actual Size is greyed: View opens on Zoom In.
        {KeyEvent("ALT-V"), "1AVEW \x01", "VA", {KeyEvent("RET")}, "1A*MI VI\x01"},
        {ClickEvent(1, 10), "1AVEW \x01", "VA", {KeyEvent("RET")}, "1A*MI VI\x01"},
        // ESC leaves for the menu at Exit without choosing it.
        {KeyEvent("ESC"), "1AESC \x01", "X", {KeyEvent("PGD")}, "1APGD \x01"},
    };
    for (const auto& c : cases) {
        Send("EXIT, ESC=A,PGD=A");
        Queue({c.leave});
        EXPECT_EQ(Send("SCREEN,INPUT/RC"), c.key);
        Send(std::string("HSMENU,FIRST,") + c.first);
        Queue(c.then);
        EXPECT_EQ(Send("HSMENU,INPUT/RC"), c.reply) << c.key << " " << c.first;
    }
    // A title taken once does not run again at a later menu input.
    Queue({ClickEvent(1, 31)});
    EXPECT_EQ(Send("SCREEN,INPUT/RC"), "1AXIT \x01");
    Queue({KeyEvent("ESC")});
    EXPECT_EQ(Send("SCREEN,INPUT/RC"), "1AESC \x01");
    Send("HSMENU,FIRST,X");
    Queue({KeyEvent("PGD")});
    EXPECT_EQ(Send("HSMENU,INPUT/RC"), "1APGD \x01");
}

TEST(Input, ThePointerOverAnotherTitleOpensIt) {
    hstest::Start();
    Send("USE,BKGROUND.AID");
    Send("HSMENU,NAME,C:\\MAIN.MNU/RC");
    Send("HSMENU,SELECT,-,VA");
    Send("EXIT, ESC=A");
    // File is open; the pointer goes over View (Actual Size greyed: Zoom In lit), then Annotations.
    Queue({MoveEvent(1, 10), KeyEvent("RET")});
    EXPECT_EQ(Send("HSMENU,INPUT/RC"), "1A*MI VI\x01");
    Queue({MoveEvent(1, 18), KeyEvent("RET")});
    EXPECT_EQ(Send("HSMENU,INPUT/RC"), "1A*MI AS\x01");
    // Over Exit it is only lit; over an item of the pull-down the item is lit (a greyed one is not).
    Queue({MoveEvent(1, 31), KeyEvent("RET")});
    EXPECT_EQ(Send("HSMENU,INPUT/RC"), "1A*MI X\x01");
    Send("HSMENU,FIRST,VI");
    Queue({MoveEvent(7, 12), MoveEvent(3, 12), KeyEvent("RET")});  // Previous Page, then Actual Size
    EXPECT_EQ(Send("HSMENU,INPUT/RC"), "1A*MI VP\x01");
}

// The Yes and No buttons of the question boxes answer to their letters, in either case.
TEST(Input, ButtonsAnswerToTheirHotLetters) {
    hstest::Start();
    for (const char* screen : {"EXIT.AID", "KDXYESNO.AID"}) {
        Send("EXIT,RET=A");
        Send(std::string("OPEN,") + screen + "/RC");
        // As with a click, the reply names the field that had the cursor; the button answered gets it.
        Queue({hstest::CharEvent('n')});
        EXPECT_EQ(Send("SCREEN,INPUT"), "1ANO  YES\x01") << screen;
        Queue({hstest::CharEvent('q'), hstest::CharEvent('Y')});
        EXPECT_EQ(Send("SCREEN,INPUT"), "1AYES NO\x01") << screen;
        Send("CLOSE");
    }
}

}  // namespace

namespace {

// A dialog of every input field, compiled here and opened from drive C:.
const char* kTestScreen = R"(
screen FORM.AID
  place 3 5
  size 20 60
  colours black lightgray
  frame double
  field NAME entry 2 10 width 10 max 12
  field COUNT number 3 10 width 5
  field PAGES choice 4 10
    option 4 10 "All"
    option 5 10 "One"
    option 6 10 "Range"
  field COLLATE check 7 10 label "Collate"
  field FILES list 8 10 width 12 lines 4
  field OK button 14 10 width 8 label "OK" key OKK
  field CANCEL button 14 20 width 8 label "Cancel" key ESC
  field NOTE display 16 10 width 20
  keys ESC=A
end
)";

void StartForm() {
    hstest::Start();
    static bool written = false;
    if (!written) {
        hs::Library lib;
        std::vector<hs::SourceError> errors;
        ASSERT_TRUE(hs::CompileSource(kTestScreen, "form.scr", &lib, &errors));
        std::vector<std::uint8_t> bytes = hs::WriteLibrary(lib);
        std::ofstream(std::filesystem::path(hstest::DriveC()) / "FORM.LBR", std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        written = true;
    }
    ASSERT_EQ(Send("LIBRARY,DISK,C:\\FORM.LBR/RC"), "0A\x01");
    ASSERT_EQ(Send("USE,FORM.AID/RC"), "0A\x01");
    Send("EXIT,ESC=A,TAB=N,BAT=P,RET=V");
    for (int i = 1; i <= 3; ++i) {
        Send("DISPLAY,FILES," + std::to_string(i) + "=FILE" + std::to_string(i));
    }
}

struct Edit {
    const char* start;
    int pos;
    std::vector<host::Event> keys;
    const char* text;
    int cursor;
};

void PrintTo(const Edit& c, std::ostream* os) {
    *os << "\"" << c.start << "\" at " << c.pos << " to \"" << c.text << "\" at " << c.cursor;
}

class EntryEditing : public testing::TestWithParam<Edit> {};

TEST_P(EntryEditing, ChangesTheTextAndCursor) {
    StartForm();
    const Edit& e = GetParam();
    Send(std::string("DISPLAY,NAME=") + e.start);
    Send("SCREEN,FIRST,NAME");
    Send("SCREEN,POSCURS," + std::to_string(e.pos));
    Queue(e.keys);
    Queue({KeyEvent("ESC")});
    ASSERT_EQ(Send("SCREEN,INPUT"), "1AESC NAME\x01");
    EXPECT_EQ(Send("SCREEN,RECOVER,NAME"), std::string("0A") + e.text + "\x01");
    EXPECT_EQ(Send("SCREEN,POSCURS"), "0E" + std::to_string(e.cursor) + "\x01");
}

INSTANTIATE_TEST_SUITE_P(
    Keys, EntryEditing,
    testing::Values(
        Edit{"abc", 2, {hstest::CharEvent('X')}, "aXbc", 3},
        Edit{"abc", 4, {hstest::CharEvent('d'), hstest::CharEvent('e')}, "abcde", 6},
        Edit{"abc", 1, {KeyEvent("BKS")}, "abc", 1}, Edit{"abc", 3, {KeyEvent("BKS")}, "ac", 2},
        Edit{"abc", 4, {KeyEvent("DEL")}, "abc", 4}, Edit{"abc", 1, {KeyEvent("DEL")}, "bc", 1},
        Edit{"abc", 1, {KeyEvent("INS"), hstest::CharEvent('X'), hstest::CharEvent('Y')}, "XYc", 3},
        Edit{"abc", 2, {KeyEvent("HOM"), hstest::CharEvent('_')}, "_abc", 2},
        Edit{"abc", 1, {KeyEvent("END"), KeyEvent("LEA"), KeyEvent("LEA")}, "abc", 2},
        Edit{"abc", 3, {KeyEvent("RIA"), KeyEvent("RIA"), KeyEvent("RIA")}, "abc", 4},
        // The field holds 12 characters and scrolls in its box of 10; the 13th is refused.
        Edit{"abcdefghij",
             11,
             {hstest::CharEvent('k'), hstest::CharEvent('l'), hstest::CharEvent('m')},
             "abcdefghijkl",
             13}));

// An entry or number entered afresh (by a key, a click or the program) has its text selected: the
// first typed character replaces it, the deleting keys remove it, the cursor keys leave it and edit.
struct Entering {
    const char* how;
    const char* from;  // the field with the cursor first
    std::vector<host::Event> keys;
    const char* field;
    const char* text;
};

void PrintTo(const Entering& c, std::ostream* os) {
    *os << c.how;
}

class EnteringAfresh : public testing::TestWithParam<Entering> {};

TEST_P(EnteringAfresh, SelectsTheText) {
    StartForm();
    const Entering& e = GetParam();
    Send("DISPLAY,NAME=abc");
    Send("DISPLAY,COUNT=42");
    Send(std::string("SCREEN,FIRST,") + e.from);
    Queue(e.keys);
    Queue({KeyEvent("ESC")});
    Send("SCREEN,INPUT");
    const bool number = std::string(e.field) == "COUNT";
    EXPECT_EQ(Send(std::string("SCREEN,RECOVER,") + e.field),
              std::string(number ? "0E" : "0A") + e.text + "\x01");
}

INSTANTIATE_TEST_SUITE_P(
    Ways, EnteringAfresh,
    testing::Values(
        Entering{"tab, typed", "COUNT", {KeyEvent("BAT"), hstest::CharEvent('x')}, "NAME", "x"},
        Entering{"tab, a blank typed", "COUNT", {KeyEvent("BAT"), hstest::CharEvent(' ')}, "NAME", " "},
        Entering{"click, typed", "COUNT", {ClickEvent(4, 20), hstest::CharEvent('x'), hstest::CharEvent('y')},
                 "NAME", "xy"},
        Entering{"tab, backspace, typed", "COUNT",
                 {KeyEvent("BAT"), KeyEvent("BKS"), hstest::CharEvent('z')}, "NAME", "z"},
        Entering{"tab, delete", "COUNT", {KeyEvent("BAT"), KeyEvent("DEL")}, "NAME", ""},
        Entering{"tab, home, typed", "COUNT", {KeyEvent("BAT"), KeyEvent("HOM"), hstest::CharEvent('_')},
                 "NAME", "_abc"},
        Entering{"tab, left, typed", "COUNT", {KeyEvent("BAT"), KeyEvent("LEA"), hstest::CharEvent('_')},
                 "NAME", "_abc"},
        Entering{"tab, end, typed", "COUNT", {KeyEvent("BAT"), KeyEvent("END"), hstest::CharEvent('d')},
                 "NAME", "abcd"},
        Entering{"click, click inside, typed", "COUNT",
                 {ClickEvent(4, 20), ClickEvent(4, 15), hstest::CharEvent('X')}, "NAME", "aXbc"},
        Entering{"put there by the program, typed", "NAME", {hstest::CharEvent('q')}, "NAME", "q"},
        Entering{"number by click, typed", "NAME", {ClickEvent(5, 15), hstest::CharEvent('7')}, "COUNT", "7"},
        Entering{"number by tab, backspace, typed", "NAME",
                 {KeyEvent("TAB"), KeyEvent("BKS"), hstest::CharEvent('2')}, "COUNT", "2"},
        Entering{"number by tab, a letter refused, typed", "NAME",
                 {KeyEvent("TAB"), hstest::CharEvent('x'), hstest::CharEvent('5')}, "COUNT", "5"}));

// A value the program gives to the entry the user is in is offered the same way.
TEST(Input, AValueShownInTheEntryWithTheCursorIsSelected) {
    StartForm();
    Send("SCREEN,FIRST,NAME");
    Send("DISPLAY,NAME=*.PGL");
    Queue({hstest::CharEvent('n'), hstest::CharEvent('e'), hstest::CharEvent('w'), KeyEvent("ESC")});
    Send("SCREEN,INPUT");
    EXPECT_EQ(Send("SCREEN,RECOVER,NAME"), "0Anew\x01");
}

TEST(Input, NumbersTakeDigitsAndAreTypedAnew) {
    StartForm();
    Send("DISPLAY,COUNT=42");
    Send("SCREEN,FIRST,COUNT");
    Queue({hstest::CharEvent('x'), hstest::CharEvent('7'), hstest::CharEvent('5'), KeyEvent("ESC")});
    Send("SCREEN,INPUT");
    EXPECT_EQ(Send("SCREEN,RECOVER,COUNT"), "0E75\x01");
    Queue({KeyEvent("BKS"), hstest::CharEvent('0'), KeyEvent("ESC")});
    Send("SCREEN,INPUT");
    EXPECT_EQ(Send("SCREEN,RECOVER,COUNT"), "0E70\x01");
    // A box of 5 that does not scroll: the sixth digit is refused, the cursor stays on the fifth.
    Queue({hstest::CharEvent('1'), hstest::CharEvent('2'), hstest::CharEvent('3'), hstest::CharEvent('4'),
           KeyEvent("END"), KeyEvent("ESC")});
    Send("SCREEN,INPUT");
    EXPECT_EQ(Send("SCREEN,RECOVER,COUNT"), "0E70123\x01");  // the 4 is refused
    EXPECT_EQ(Send("SCREEN,POSCURS"), "0E5\x01");
}

TEST(Input, ChoicesAndCheckBoxes) {
    StartForm();
    Send("SCREEN,FIRST,PAGES");
    Queue({KeyEvent("DNA"), KeyEvent("DNA"), KeyEvent("DNA"), KeyEvent("ESC")});
    Send("SCREEN,INPUT");
    EXPECT_EQ(Send("SCREEN,RECOVER,PAGES"), "0E3\x01");
    Queue({hstest::CharEvent('2'), KeyEvent("TAB"), hstest::CharEvent(' '), KeyEvent("ESC")});
    Send("SCREEN,INPUT");
    EXPECT_EQ(Send("SCREEN,RECOVER,PAGES"), "0E2\x01");
    EXPECT_EQ(Send("SCREEN,RECOVER,COLLATE"), "0AY\x01");
    Send("DISPLAY,COLLATE=N");
    EXPECT_EQ(Send("SCREEN,RECOVER,COLLATE"), "0AN\x01");
    Queue({ClickEvent(9, 16), ClickEvent(8, 16), KeyEvent("ESC")});  // the check box, the third option
    Send("SCREEN,INPUT");
    EXPECT_EQ(Send("SCREEN,RECOVER,COLLATE"), "0AY\x01");
    EXPECT_EQ(Send("SCREEN,RECOVER,PAGES"), "0E3\x01");
}

struct Action {
    const char* exitList;
    const char* key;
    const char* reply;    // of the input, or "" when it goes on to ESC
    const char* current;  // SCREEN,CURRENT afterwards
};

void PrintTo(const Action& c, std::ostream* os) {
    *os << c.key << " with " << c.exitList;
}

class ExitActions : public testing::TestWithParam<Action> {};

TEST_P(ExitActions, DoWhatTheyName) {
    StartForm();
    Send(std::string("EXIT,ESC=A,") + GetParam().exitList);
    Send("SCREEN,FIRST,NAME");
    Queue({KeyEvent(GetParam().key), KeyEvent("ESC")});
    std::string reply = Send("SCREEN,INPUT");
    std::string expected = *GetParam().reply != 0 ? GetParam().reply : "";
    if (expected.empty()) {
        EXPECT_EQ(reply.substr(0, 5), "1AESC");
    } else {
        EXPECT_EQ(reply, expected);
    }
    EXPECT_EQ(Send("SCREEN,CURRENT"), GetParam().current);
}

INSTANTIATE_TEST_SUITE_P(
    Lists, ExitActions,
    testing::Values(Action{"FK3=V", "FK3", "1AFK3 NAME\x01", "0CNAME       0\x01"},
                    Action{"PGD=A", "PGD", "1APGD NAME\x01", "0CNAME       0\x01"},
                    Action{"TAB=N", "TAB", "", "0CCOUNT      0\x01"},
                    Action{"BAT=P", "BAT", "", "0CCANCEL     0\x01"},  // back from the first field wraps
                    Action{"DNA=N", "DNA", "", "0CCOUNT      0\x01"},
                    Action{"TAB=N", "FK4", "", "0CNAME       0\x01"}));  // not listed: ignored

TEST(Input, ControlCodesReportLeavingAndEntering) {
    StartForm();
    Send("SCREEN,FIRST,NAME");
    // TAB out of an entry: *A*, the cursor has not moved yet.
    Queue({KeyEvent("TAB")});
    EXPECT_EQ(Send("SCREEN,INPUT/CONTROL/RC"), "1A*A* NAME\x01");
    EXPECT_EQ(Send("SCREEN,CURRENT"), "0CNAME       0\x01");
    EXPECT_EQ(Send("SCREEN,EXITKEY"), "1ATAB \x01");
    EXPECT_EQ(Send("SCREEN,NEXT"), "0CCOUNT      0\x01");
    // Until the next input SCREEN,CURRENT still names the field left, so that a dialog that finds
    // its value wrong can put the cursor back there.
    EXPECT_EQ(Send("SCREEN,CURRENT"), "0CNAME       0\x01");
    // A click on a list line: *A* with the exit key *C*; the next input starts on that line.
    Queue({ClickEvent(12, 16)});
    EXPECT_EQ(Send("SCREEN,INPUT/CONTROL/RC"), "1A*A* COUNT\x01");
    EXPECT_EQ(Send("SCREEN,EXITKEY"), "1A*C* \x01");
    Queue({KeyEvent("DNA")});
    EXPECT_EQ(Send("SCREEN,INPUT/CONTROL/RC"), "1A*D* FILES\x01");  // line 3 is the last filled one
    EXPECT_EQ(Send("SCREEN,RECOVER,FILES"), "0E3\x01");
    EXPECT_EQ(Send("SCREEN,CURRENT"), "0CFILES      3\x01");
    Queue({ClickEvent(10, 16)});
    EXPECT_EQ(Send("SCREEN,INPUT/CONTROL/RC"), "1A*C* FILES\x01");
    EXPECT_EQ(Send("SCREEN,RECOVER,FILES"), "0E1\x01");
    Queue({KeyEvent("UPA")});
    EXPECT_EQ(Send("SCREEN,INPUT/CONTROL/RC"), "1A*U* FILES\x01");
    // From the last button TAB wraps into the first field: *B*, the cursor is there already.
    Send("SCREEN,FIRST,CANCEL");
    Queue({KeyEvent("TAB")});
    EXPECT_EQ(Send("SCREEN,INPUT/CONTROL/RC"), "1A*B* NAME\x01");
    EXPECT_EQ(Send("SCREEN,EXITKEY"), "1ATAB \x01");
    // Between buttons nothing is reported; without /CONTROL no code at all.
    Send("SCREEN,FIRST,OK");
    Queue({KeyEvent("TAB"), KeyEvent("RET")});
    EXPECT_EQ(Send("SCREEN,INPUT/CONTROL/RC"), "1AESC CANCEL\x01");
    Send("SCREEN,FIRST,NAME");
    Queue({KeyEvent("TAB"), KeyEvent("TAB"), KeyEvent("ESC")});
    EXPECT_EQ(Send("SCREEN,INPUT/RC"), "1AESC PAGES\x01");
}

TEST(Input, ClickedButtonIsWhatNextNames) {
    StartForm();
    Send("SCREEN,FIRST,NAME");
    Queue({ClickEvent(16, 15)});
    EXPECT_EQ(Send("SCREEN,INPUT/CONTROL/RC"), "1AOKK NAME\x01");
    EXPECT_EQ(Send("SCREEN,NEXT"), "0COK         0\x01");
    EXPECT_EQ(Send("SCREEN,COORD,OK"), "0A16,14\x01");
}

// Two quick clicks on an arrow are two clicks (the host reports the second as a double click); on a
// button the second press is dropped, its first ended the input already.
TEST(Input, QuickClicksOnAnArrowAreNotMerged) {
    hstest::Start();
    Send("USE,MAIN.AID");
    Send("EXIT, ESC=A,+++=A,UPA=A");
    Send("MOUSE,DOUBLECLICK=AFB");
    Send("MERGE,VSCRBAR2.AID,4,79/RC/FIELD");
    Queue({ClickEvent(28, 79), hstest::DoubleEvent(28, 79)});
    EXPECT_EQ(Send("SCREEN,INPUT/RC"), "1A1DN \x01");
    EXPECT_EQ(Send("SCREEN,INPUT/RC"), "1A1DN \x01");
    Send("OPEN,KDXERROR.AID");
    Queue({ClickEvent(18, 40), hstest::DoubleEvent(18, 40), KeyEvent("ESC")});
    EXPECT_EQ(Send("SCREEN,INPUT"), "1ARET OK\x01");
    EXPECT_EQ(Send("SCREEN,INPUT"), "1AESC OK\x01");
}

// A press on a mouse area ends the input at once; MOUSE,DRAG then follows the pointer, cell by cell,
// until the button comes up; the keys typed meanwhile are passed over.
TEST(Input, DragFollowsThePointerUntilTheButtonComesUp) {
    hstest::Start();
    Send("USE,MAIN.AID");
    Send("EXIT, ESC=A");
    Send("MERGE,VSCRBAR2.AID,4,79/RC/FIELD");
    Queue({host::Event{host::EventKind::kMouseDown, "", 12, 79}, MoveEvent(13, 79), hstest::CharEvent('x'),
           MoveEvent(14, 80), host::Event{host::EventKind::kMouseUp, "", 14, 80}});
    EXPECT_EQ(Send("SCREEN,INPUT/RC"), "1A1TR \x01");
    EXPECT_EQ(Send("MOUSE,DRAG"), "0AD,13,79\x01");
    EXPECT_EQ(Send("MOUSE,DRAG"), "0AD,14,80\x01");
    EXPECT_EQ(Send("MOUSE,DRAG"), "0AU,14,80\x01");
}

// The button held down on an arrow: its key again after half a second, then every 92 ms (the PC
// keyboard's typematic defaults), until it comes up; a button held repeats nothing. The library's
// clock moves on 10 ms at each look.
TEST(Input, AHeldArrowRepeatsAtTheKeyboardsRate) {
    hstest::Start();
    hstest::LiveInput(true);
    Send("USE,MAIN.AID");
    Send("EXIT, ESC=A");
    Send("MERGE,VSCRBAR2.AID,4,79/RC/FIELD");
    Queue({host::Event{host::EventKind::kMouseDown, "", 28, 79}});
    EXPECT_EQ(Send("SCREEN,INPUT/RC"), "1A1DN \x01");
    EXPECT_EQ(Send("SCREEN,INPUT/RC"), "1A1DN \x01");  // repeated, the button still down
    EXPECT_EQ(Send("SCREEN,INPUT/RC"), "1A1DN \x01");
    Queue({host::Event{host::EventKind::kMouseUp, "", 28, 79}, KeyEvent("ESC")});
    EXPECT_EQ(Send("SCREEN,INPUT/RC"), "1AESC \x01");
    // A press that slides off the arrow stops its repeats; the move is the input's.
    Queue({host::Event{host::EventKind::kMouseDown, "", 28, 79}, MoveEvent(20, 40), KeyEvent("ESC")});
    EXPECT_EQ(Send("SCREEN,INPUT/RC"), "1A1DN \x01");
    EXPECT_EQ(Send("SCREEN,INPUT/RC"), "1AESC \x01");
    // A button does not repeat.
    Send("OPEN,KDXERROR.AID");
    Queue({host::Event{host::EventKind::kMouseDown, "", 18, 40}, KeyEvent("ESC")});
    EXPECT_EQ(Send("SCREEN,INPUT"), "1ARET OK\x01");
    EXPECT_EQ(Send("SCREEN,INPUT"), "1AESC OK\x01");
}

TEST(Input, DoubleClickGivesItsKey) {
    StartForm();
    Send("MOUSE,DOUBLECLICK=RET");
    Send("SCREEN,FIRST,FILES");
    Queue({ClickEvent(11, 14), hstest::DoubleEvent(11, 14)});
    EXPECT_EQ(Send("SCREEN,INPUT"), "1ARET FILES\x01");
    EXPECT_EQ(Send("SCREEN,RECOVER,FILES"), "0E2\x01");
}

}  // namespace
