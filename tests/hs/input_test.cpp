// Input on the fields of a window: editing an entry, the exit list's actions, the control codes,
// lists, choices, check boxes, buttons and the menu bar.
#include <gtest/gtest.h>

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
    Queue({KeyEvent("RET"), KeyEvent("PGD")});  // a greyed item cannot be chosen
    EXPECT_EQ(Send("HSMENU,INPUT/RC"), "1APGD \x01");
    Queue({ClickEvent(1, 10), ClickEvent(4, 12)});  // View, then its second item
    EXPECT_EQ(Send("HSMENU,INPUT/RC"), "1A*MI VI\x01");
    Queue({ClickEvent(20, 40)});
    EXPECT_EQ(Send("HSMENU,INPUT/RC"), "1AESC \x01");
}

}  // namespace
