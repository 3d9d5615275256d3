// Pictures of every screen of the programs, as a person sees them, written into
// ${PAGELOT_TEST_OUT}/screens/. Each also checks a few pixels where the programs rely on them:
// the scroll bars and sliders at the places the view geometry computes.
#include <gtest/gtest.h>

#include <ostream>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>

#include "platform/hs/libfile.h"

#include "tests/hs/hs_machine.h"

namespace {

namespace fs = std::filesystem;
using hstest::Send;

std::string Out(const std::string& name) {
    fs::path dir = fs::path(PAGELOT_TEST_OUT) / "screens";
    fs::create_directories(dir);
    return (dir / (name + ".png")).string();
}

void Snap(const std::string& name) {
    ASSERT_TRUE(host::WriteCapture(Out(name))) << name;
}

void Background() {
    hstest::Start();
    ASSERT_EQ(Send("USE,BKGROUND.AID/RC"), "0A\x01");
    ASSERT_EQ(Send("HSMENU,NAME,C:\\MAIN.MNU/RC"), "0A\x01");
    Send("OPTION,COLOR,M=240");
    Send("MESSAGE,");
}

// The view screen as the view window puts it up for a page with both scroll bars.
void ViewScreen(bool horizontal) {
    Background();
    ASSERT_EQ(Send("USE,MAIN.AID"), "0A\x01");
    ASSERT_EQ(Send(std::string("MERGE,") + (horizontal ? "VSCRBAR2.AID" : "VSCRBAR1.AID") + ",4,79/RC/FIELD"),
              "0A\x01");
    if (horizontal) {
        ASSERT_EQ(Send("MERGE,HSCR_BAR.AID,4,0/RC/FIELD"), "0A\x01");
        ASSERT_EQ(Send("MERGE,HSLIDE.ICO,29,3"), "0A\x01");
    }
    ASSERT_EQ(Send("MERGE,VSLIDE.ICO,5,79"), "0A\x01");
}

TEST(Screens, Background) {
    Background();
    Send("MESSAGE,Ready");
    Snap("BKGROUND.AID");
    EXPECT_EQ(hstest::Pixel(300, 4), 7);  // the menu bar
}

TEST(Screens, MainWithBothBars) {
    ViewScreen(true);
    Snap("MAIN.AID");
    // Vertical bar at x 624-639 from y 48; its track from y 64; the slider at its top.
    EXPECT_EQ(hstest::Pixel(624, 48), 15);  // the up arrow's lit edge
    EXPECT_EQ(hstest::Pixel(639, 447), 0);  // the down arrow's dark edge ends at y 447
    // Horizontal bar on row 29 (y 448-463): left arrow at x 0, slider at x 16, right arrow at 608.
    EXPECT_EQ(hstest::Pixel(0, 448), 15);
    EXPECT_EQ(hstest::Pixel(16, 448), 15);
    EXPECT_EQ(hstest::Pixel(623, 463), 0);
    // The page area stays dark gray for the view to draw on.
    EXPECT_EQ(hstest::Pixel(300, 300), 8);
}

TEST(Screens, MainWithLongBar) {
    ViewScreen(false);
    ASSERT_EQ(Send("MERGE,VCLEAR.ICO,5,79"), "0A\x01");
    ASSERT_EQ(Send("MERGE,VSLIDE.ICO,28,79"), "0A\x01");  // travel 368: the slider's lowest place
    Snap("VSCRBAR1.AID");
    EXPECT_EQ(hstest::Pixel(639, 463), 0);  // the longer bar's down arrow ends on row 29
}

TEST(Screens, MenuPullDowns) {
    ViewScreen(true);
    Send("HSMENU,SELECT,-,FC");
    Send("HSMENU,SELECT,-,FS");
    Send("HSMENU,SELECT,-,FP");
    Send("HSMENU,FIRST,FO");
    hstest::Queue({hstest::KeyEvent("SNAP:" + Out("MAIN.MNU-File")), hstest::KeyEvent("RIA"),
                   hstest::KeyEvent("SNAP:" + Out("MAIN.MNU-View")), hstest::KeyEvent("RIA"),
                   hstest::KeyEvent("SNAP:" + Out("MAIN.MNU-Annotations")), hstest::KeyEvent("LEA"),
                   hstest::KeyEvent("LEA"), hstest::KeyEvent("LEA"),
                   hstest::KeyEvent("SNAP:" + Out("MAIN.MNU-Help")), hstest::KeyEvent("ESC")});
    EXPECT_EQ(Send("HSMENU,INPUT/RC"), "1AESC \x01");
}

struct Box {
    const char* screen;
    std::vector<std::string> lines;
    int textLines = 0;  // the lines of ERROR_TXT that the status module may fill (0: not checked)
};

void PrintTo(const Box& c, std::ostream* os) {
    *os << c.screen;
}

class MessageBoxes : public testing::TestWithParam<Box> {};

TEST_P(MessageBoxes, Shown) {
    const Box& box = GetParam();
    bool installer = std::string(box.screen).rfind("INS", 0) == 0;
    if (installer) {
        hstest::Start("INSTALL.LBR");
        ASSERT_EQ(Send("OPEN,COVERICO.AID/RC"), "0A\x01");
    } else {
        ViewScreen(true);
    }
    ASSERT_EQ(Send(std::string("OPEN,") + box.screen + "/RC"), "0A\x01");
    if (box.textLines != 0) {
        EXPECT_EQ(Send("SCREEN,XVAR,ERROR_TXT"), "0E" + std::to_string(box.textLines) + "\x01");
    }
    for (std::size_t i = 0; i < box.lines.size(); ++i) {
        Send("DISPLAY,ERROR_TXT," + std::to_string(i + 1) + "=" + box.lines[i]);
    }
    if (std::string(box.screen) == "KDXDBERR.AID") {
        Send("DISPLAY,FILENAME=KDXDISP");
        Send("DISPLAY,LINENUMBER=412");
        Send("DISPLAY,MSGTYPE=ERROR");
    }
    Snap(box.screen);
}

INSTANTIATE_TEST_SUITE_P(
    All, MessageBoxes,
    testing::Values(
        // The status module's boxes, each with a report naming a long path, cut as it cuts them.
        Box{"EXIT.AID", {}},
        Box{"KDXINFO.AID",
            {"The document", " C:\\ARCHIVE\\SCANNED\\DOCUMENTS\\", "NINETEEN\\LETTERS\\JANUARY\\",
             "WEEK01\\MONDAY\\FILE0001.PGL", " has 12 pages and 3 notes. It", " was scanned at 200 dots per",
             " inch."},
            7},
        Box{"KDXYESNO.AID",
            {"The file", " C:\\ARCHIVE\\SCANNED\\DOCUMENTS\\", "NINETEEN\\LETTERS\\JANUARY\\",
             "WEEK01\\MONDAY\\FILE0001.PGL", " exists already. Do you want", " to replace it with the copy",
             " of the document?"},
            7},
        Box{"KDXERROR.AID",
            {"The document", " C:\\DOCS\\DIRNAME1\\DIRNAME2\\DIRNAME3\\",
             "DIRNAME4\\DIRNAME5\\DIRNAME6\\DIRNAME7\\", "DIRNAME8\\DIRNAME9\\DIRNAME10\\DIRNAME11\\",
             "DIRNAME12\\BROKEN.PGL could not be read.", " It may be damaged or cut short.",
             " (This is the seventh line.)"},
            7},
        Box{"KDXFATAL.AID",
            {"Could not create the swap file in", " C:\\PAGELOT\\NETWORK\\USERS\\",
             "DEPARTMENT\\ACCOUNTS\\TEMP.", " Please check that the disk is not", " full or write-protected.",
             " The viewer ends now.", " (This is the seventh line.)"},
            7},
        Box{"KDXDBERR.AID", {"The page walk found a row outside the", " strip it was decoding."}},
        Box{"INSERROR.AID", {"The file PAGELOTD.EXE cannot be copied", " to C:\\PAGELOT\\."}},
        Box{"INSFATAL.AID", {"The installation disk cannot be read.", " Nothing was installed."}}),
    [](const testing::TestParamInfo<Box>& p) {
        std::string name = p.param.screen;
        return name.substr(0, name.find('.'));
    });

}  // namespace

namespace {

hs::Library ViewerLibrary() {
    std::ifstream in(fs::path(PAGELOT_RESOURCES) / "PAGELOTD.LBR", std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    hs::Library lib;
    std::string error;
    EXPECT_TRUE(
        hs::ReadLibrary(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size(), &lib, &error))
        << error;
    return lib;
}

const hs::Screen* Member(const hs::Library& lib, const std::string& name) {
    for (const hs::Screen& s : lib.screens) {
        if (s.name == name) {
            return &s;
        }
    }
    return nullptr;
}

// The menu's item codes are the command table's; each title of MAIN.MNU has a mouse area of the
// same key over it in MAIN.AID, and that key begins with the letter the view window decodes.
TEST(ViewerScreens, MenuTitlesAndMainScreenAgree) {
    hs::Library lib = ViewerLibrary();
    ASSERT_EQ(lib.menus.size(), 1u);
    const hs::Menu& menu = lib.menus[0];
    std::set<std::string> codes;
    for (const hs::MenuTitle& t : menu.titles) {
        if (!t.code.empty()) {
            codes.insert(t.code);
        }
        for (const hs::MenuItem& item : t.items) {
            if (!item.separator) {
                codes.insert(item.code);
            }
        }
    }
    EXPECT_EQ(codes, (std::set<std::string>{"FO", "FC", "FS", "FP", "FR", "FX", "VA", "VI", "VO", "VP", "VT",
                                            "VG", "AS", "AH", "AC", "AE", "X", "HU", "HA"}));
    const hs::Screen* main = Member(lib, "MAIN.AID");
    ASSERT_NE(main, nullptr);
    EXPECT_TRUE(main->menuBar && main->messageLine);
    std::string letters;
    for (const hs::MenuTitle& t : menu.titles) {
        int width = static_cast<int>(t.label.size()) - 1 + 2;
        bool found = false;
        for (const hs::Element& e : main->elements) {
            found = found || (e.kind == hs::ElementKind::kArea && e.key == t.key && e.row == 1 &&
                              e.col == t.col - 1 && e.cols == width);
        }
        EXPECT_TRUE(found) << t.label;
        letters += t.key[0];
        EXPECT_NE(t.key, "HOM");
    }
    EXPECT_EQ(letters, "FVAXH");
    bool counter = false;
    for (const hs::Element& e : main->elements) {
        // The page counter "%d of %d" is drawn from x 238 to x 350 on the title strip (rows 2-3).
        counter =
            counter || (e.kind == hs::ElementKind::kArea && e.key[0] == '3' && e.row <= 2 &&
                        e.row + e.rows - 1 >= 2 && (e.col - 1) * 8 <= 238 && (e.col - 1 + e.cols) * 8 >= 350);
    }
    EXPECT_TRUE(counter);
}

// An entry's sunken frame is drawn on the bottom line of the row above it, across its columns and
// one more at each side. A highlighted option or label there cuts the frame, whose rest then shows
// as a stray cursor: on no screen of the viewer does anything that can be highlighted stand on that
// row within those columns.
TEST(ViewerScreens, NoHighlightCrossesTheFrameOfAnEntry) {
    const hs::Library lib = ViewerLibrary();
    struct Span {
        int row, first, last;
        std::string what;
    };
    for (const hs::Screen& screen : lib.screens) {
        std::vector<Span> lit;
        for (const hs::Field& f : screen.fields) {
            if (f.kind == hs::FieldKind::kChoice) {
                for (const hs::ChoiceOption& o : f.options) {
                    lit.push_back({o.row, o.col + 3, o.col + 3 + static_cast<int>(o.label.size()), o.label});
                }
            } else if (f.kind == hs::FieldKind::kCheck && !f.label.empty()) {
                lit.push_back({f.row, f.col + 3, f.col + 3 + static_cast<int>(f.label.size()), f.label});
            }
        }
        for (const hs::Field& f : screen.fields) {
            if (f.kind != hs::FieldKind::kEntry && f.kind != hs::FieldKind::kNumber) {
                continue;
            }
            for (const Span& s : lit) {
                EXPECT_FALSE(s.row == f.row - 1 && s.first <= f.col + f.width && s.last >= f.col - 1)
                    << screen.name << ": \"" << s.what << "\" is lit over the frame of " << f.name;
            }
        }
    }
}

// Every mouse key of a scroll bar begins with 1 (vertical) or 2 (horizontal), and the bars cover
// the rows the view geometry gives them.
TEST(ViewerScreens, ScrollBarKeysAndRows) {
    hs::Library lib = ViewerLibrary();
    struct Bar {
        const char* name;
        char letter;
        int lastRow;  // relative to the merge at row 4
    };
    for (const Bar& bar :
         {Bar{"VSCRBAR2.AID", '1', 25}, Bar{"VSCRBAR1.AID", '1', 26}, Bar{"HSCR_BAR.AID", '2', 26}}) {
        const hs::Screen* s = Member(lib, bar.name);
        ASSERT_NE(s, nullptr) << bar.name;
        EXPECT_TRUE(s->partial);
        int last = 0;
        for (const hs::Element& e : s->elements) {
            if (!e.key.empty()) {
                EXPECT_EQ(e.key[0], bar.letter) << bar.name;
                last = std::max(last, e.row + e.rows - 1);
            }
        }
        EXPECT_EQ(last, bar.lastRow) << bar.name;
    }
}

}  // namespace

namespace {

// The installer's copy in progress, over its cover and first screen.
TEST(Screens, InstallerCopy) {
    hstest::Start("INSTALL.LBR");
    ASSERT_EQ(Send("OPEN,SINGUSER.AID/RC"), "0A\x01");
    Send("DISPLAY,VERS_A=1.0a");
    ASSERT_EQ(Send("OPEN,COVERMID.AID/RC"), "0A\x01");
    ASSERT_EQ(Send("OPEN,COPYFILE.AID/RC"), "0A\x01");
    ASSERT_EQ(Send("DISPLAY,FILE_NAME=PAGELOTD.EXE/RC"), "0A\x01");
    ASSERT_EQ(Send("DISPLAY,SHOW_PROGR=" + std::string(30, '\xDB') + "/RC"), "0A\x01");
    Snap("COPYFILE.AID");
}

// Every screen the installer opens is in INSTALL.LBR with the fields it sends to.
TEST(InstallerScreens, EveryScreenAndFieldTheInstallerUsesIsThere) {
    std::ifstream in(fs::path(PAGELOT_RESOURCES) / "INSTALL.LBR", std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    hs::Library lib;
    std::string error;
    ASSERT_TRUE(
        hs::ReadLibrary(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size(), &lib, &error))
        << error;
    const std::vector<std::pair<std::string, std::vector<std::string>>> uses = {
        {"SINGUSER.AID", {"VERS_A", "ICO_CONTIN"}},
        {"NETUSER.AID", {"VERS_A", "ICO_CONTIN"}},
        {"NETUSERR.AID", {"VERS_A", "ICO_CONTIN"}},
        {"NETADMIN.AID", {"VERS_A", "ICO_CONTIN"}},
        {"COVERMID.AID", {}},
        {"DIRNAME.AID", {"DIRNAME"}},
        {"COPYFILE.AID", {"FILE_NAME", "SHOW_PROGR"}},
        {"COVERICO.AID", {}},
        {"NNETWORK.AID", {"ICO_CONTIN"}},
        {"DIRFOUND.AID", {"ICO_CONTIN"}},
        {"EXITYN.AID", {"ICO_CONTIN"}},
        {"NETUSER2.AID", {"SET_INST", "ICO_CONTIN"}},
        {"BOOTDISK.AID", {"DRIVE_NAME"}},
        {"INSERROR.AID", {"ERROR_TXT"}},
        {"INSFATAL.AID", {"ERROR_TXT"}},
        {"SINGUSR2.AID", {"DIR_NAME"}},
        {"NETUSER3.AID", {"DIR_NAME"}},
        {"NETUSER4.AID", {"DIR_NAME"}},
        {"NETUSER5.AID", {"DIR_NAME"}},
        {"NETUSER6.AID", {"DIR_NAME"}},
        {"NETUSER7.AID", {"DIR_NAME"}},
        {"NETADMN2.AID", {"DIR_NAME"}},
    };
    for (const auto& [name, fields] : uses) {
        const hs::Screen* screen = Member(lib, name);
        ASSERT_NE(screen, nullptr) << name;
        for (const std::string& field : fields) {
            const bool found = std::any_of(screen->fields.begin(), screen->fields.end(),
                                           [&](const hs::Field& f) { return f.name == field; });
            EXPECT_TRUE(found) << name << " has no field " << field;
        }
    }
    // The progress bar holds the 55 cells of a finished copy.
    const hs::Screen* copy = Member(lib, "COPYFILE.AID");
    for (const hs::Field& f : copy->fields) {
        if (f.name == "SHOW_PROGR") {
            EXPECT_GE(f.width, 55);
        }
    }
}

// The dialogs of the viewer over the view, filled as the viewer fills them.
TEST(Screens, ViewerDialogs) {
    ViewScreen(true);
    ASSERT_EQ(Send("USE,OPENFILE.AID/RC"), "0A\x01");
    Send("DISPLAY,MENU_TITLE=  Open File  ");
    Send("DISPLAY,FILEPATH=*.PGL");
    Send("DISPLAY,CUR_PATH=C:\\DOCS\\*.PGL");
    const char* files[] = {"FAX.PGL", "INVOIC~1.PGL", "LETTER.PGL"};
    for (int i = 0; i < 3; ++i) {
        Send("DISPLAY,FILE_NAME," + std::to_string(i + 1) + "=" + files[i]);
    }
    Send("DISPLAY,DIR_NAME,1=..");
    Send("DISPLAY,DIR_NAME,2=SUB");
    Send("DISPLAY,DISK_DRIVE,1=C:");
    Send("DISPLAY,DISK_DRIVE,2=D:");
    Send("DISPLAY,ARROWFIELD,1=\x1A");
    // Each slider track is one column of consecutive rows between its arrows: the sliders that the
    // program draws there land on the track.
    struct Track {
        const char* up;
        const char* first;
        int pieces;
        const char* down;
        const char* slider;
    };
    for (const Track& t : {Track{"ICO_LBUP01", "ICO_LBSB0", 4, "ICO_LBDN01", "VSLID1.ICO"},
                           Track{"ICO_LBUP02", "ICO_LBSB1", 8, "ICO_LBDN02", "VSLID2.ICO"},
                           Track{"ICO_LBUP03", "ICO_LBSB2", 8, "ICO_LBDN03", "VSLID3.ICO"}}) {
        const std::string up = Send(std::string("SCREEN,COORD,") + t.up);
        const int row = std::stoi(up.substr(2));
        const std::string col = up.substr(up.find(','));
        for (int i = 0; i < t.pieces; ++i) {
            EXPECT_EQ(Send(std::string("SCREEN,COORD,") + t.first + std::to_string(i)),
                      "0A" + std::to_string(row + 1 + i) + col)
                << t.first << i;
        }
        EXPECT_EQ(Send(std::string("SCREEN,COORD,") + t.down),
                  "0A" + std::to_string(row + 1 + t.pieces) + col);
        ASSERT_EQ(Send("MERGE," + std::string(t.slider) + "," + std::to_string(row + t.pieces) + col),
                  "0A\x01");
    }
    Snap("OPENFILE.AID");

    ViewScreen(true);
    ASSERT_EQ(Send("USE,GOTO.AID/RC"), "0A\x01");
    Send("DISPLAY,LASTPAGE=120");
    Send("DISPLAY,GOTOPAGE=7");
    Snap("GOTO.AID");

    ViewScreen(true);
    ASSERT_EQ(Send("USE,SAVE_AS.AID/RC"), "0A\x01");
    Send("DISPLAY,SRC_NAME=LETTER.PGL");
    Send("DISPLAY,DST_NAME=INVOIC~1.PGL");
    Send("DISPLAY,PAGE_COMPL=" + std::string(14, '\xDB'));
    Send("DISPLAY,PERCENT=48");
    Snap("SAVE_AS.AID");

    ViewScreen(true);
    ASSERT_EQ(Send("USE,HLPUSING.AID/RC"), "0A\x01");
    EXPECT_EQ(Send("SCREEN,XVAR,HELP_TEXT"), "0E20\x01");
    Send("DISPLAY,HELP_TEXT,1=Pagelot shows and prints scanned documents (.PGL files).");
    Send("MERGE,VSLIDE.ICO,10,74");
    Snap("HLPUSING.AID");

    ViewScreen(true);
    ASSERT_EQ(Send("USE,HLPABOUT.AID/RC"), "0A\x01");
    Send("DISPLAY,VERSION=1.0a");
    Snap("HLPABOUT.AID");
}

}  // namespace
