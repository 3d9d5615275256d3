// The library file format and the screen compiler, without a machine.
#include <gtest/gtest.h>

#include <ostream>

#include "platform/hs/libfile.h"
#include "platform/hs/source.h"

namespace {

// The raw string passes the backslash on, so it is the screen compiler that turns \x1F into one
// character. The tests below rely on the order and number of the entries, so a new field, key or
// menu title here can shift their indexes.
const char* kSource = R"(# a dialog with one of each
screen TEST.AID
  place 5 10
  size 12 40
  colours black lightgray
  frame double
  title "Test"
  shadow
  text 2 3 "Name:"
  field NAME entry 2 10 width 20 max 40 value "abc"
  field COUNT number 3 10 width 5
  field PAGES choice 4 3
    option 4 3 "All"
    option 5 3 "Range"
  field COLLATE check 6 3 label "Collate"
  field LIST list 7 3 width 10 lines 3
    line "one"
    line "two"
  field OK button 11 5 width 8 label "OK" key OKK
  field ARROW icon 11 20 icon ARROW.ICO key PD1
  area 1 1 1 40 key 9TT
  keys ESC=A TAB=N BAT=P RET=V
end
icon ARROW.ICO 1 1
  cells 1 "\x1F" black lightgray
end
menu MAIN.MNU
  title "&File" 2 key FIL
    item "&Open" FO
    separator
  title "E&xit" 10 code X
end
)";

// Sends the library through WriteLibrary and ReadLibrary and checks the copy. The checks on sizes
// are fatal because the lines after them index into those lists.
TEST(Format, RoundTripKeepsEveryRecord) {
    hs::Library lib;
    std::vector<hs::SourceError> errors;
    ASSERT_TRUE(hs::CompileSource(kSource, "test.scr", &lib, &errors)) << errors[0].Text();
    ASSERT_TRUE(hs::CheckLibrary(lib, &errors));
    std::vector<std::uint8_t> bytes = hs::WriteLibrary(lib);
    hs::Library back;
    std::string error;
    ASSERT_TRUE(hs::ReadLibrary(bytes.data(), bytes.size(), &back, &error)) << error;
    ASSERT_EQ(back.screens.size(), 1u);
    const hs::Screen& s = back.screens[0];
    EXPECT_EQ(s.name, "TEST.AID");
    EXPECT_EQ(s.row, 5);
    EXPECT_EQ(s.cols, 40);
    EXPECT_TRUE(s.shadow);
    // Only "field" lines count: NAME, COUNT, PAGES, COLLATE, LIST, OK and ARROW are 0 to 6. The
    // plain text is not among them, and options and list lines belong to the field above them.
    ASSERT_EQ(s.fields.size(), 7u);
    EXPECT_EQ(s.fields[0].maxLength, 40);
    EXPECT_EQ(s.fields[0].value, "abc");
    EXPECT_EQ(s.fields[2].options.size(), 2u);
    EXPECT_EQ(s.fields[2].options[1].label, "Range");
    EXPECT_EQ(s.fields[4].lineValues, (std::vector<std::string>{"one", "two"}));
    EXPECT_EQ(s.fields[5].key, "OKK");
    // The source says nothing about tab stops; an icon field is left out of them by itself.
    EXPECT_FALSE(s.fields[6].tabStop);
    ASSERT_EQ(s.exitKeys.size(), 4u);
    EXPECT_EQ(s.exitKeys[1].key, "TAB");
    EXPECT_EQ(s.exitKeys[1].action, 'N');
    ASSERT_EQ(back.icons.size(), 1u);
    EXPECT_EQ(back.icons[0].cells[0].character, 0x1F);
    ASSERT_EQ(back.menus.size(), 1u);
    EXPECT_EQ(back.menus[0].titles[1].code, "X");
    // The separator counts as an item beside "Open".
    EXPECT_EQ(back.menus[0].titles[0].items.size(), 2u);
    // Writing what was read gives the same bytes.
    EXPECT_EQ(hs::WriteLibrary(back), bytes);
}

// Flips the lowest bit of one byte at a time, each in a fresh copy, so that the single change
// alone must make the reader refuse the file.
TEST(Format, EveryDamagedByteIsRefused) {
    hs::Library lib;
    std::vector<hs::SourceError> errors;
    ASSERT_TRUE(hs::CompileSource(kSource, "test.scr", &lib, &errors));
    std::vector<std::uint8_t> bytes = hs::WriteLibrary(lib);
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        std::vector<std::uint8_t> bad = bytes;
        bad[i] ^= 0x01;
        hs::Library out;
        std::string error;
        EXPECT_FALSE(hs::ReadLibrary(bad.data(), bad.size(), &out, &error)) << "byte " << i;
        // A refused file must not leave screens or icons behind in the caller's library.
        EXPECT_TRUE(out.screens.empty() && out.icons.empty()) << "byte " << i;
    }
    // Cuts the file short at lengths 0, 7, 14 and so on. The full length is not reached, so each
    // attempt must fail.
    for (std::size_t n = 0; n < bytes.size(); n += 7) {
        hs::Library out;
        std::string error;
        EXPECT_FALSE(hs::ReadLibrary(bytes.data(), n, &out, &error)) << "length " << n;
    }
}

// An empty library is enough here, since the version is in the file's header, at byte 4. The read
// still fails, but the extra flag lets a caller tell this case from damage.
TEST(Format, AnotherVersionIsToldApart) {
    hs::Library lib;
    std::vector<std::uint8_t> bytes = hs::WriteLibrary(lib);
    bytes[4] = 2;
    hs::Library out;
    std::string error;
    bool wrongVersion = false;
    EXPECT_FALSE(hs::ReadLibrary(bytes.data(), bytes.size(), &out, &error, &wrongVersion));
    EXPECT_TRUE(wrongVersion);
}

// A faulty source, the line its first error must name and a part of the message. The line is where
// the compiler notices the fault, which may come after its cause.
struct Bad {
    const char* source;
    int line;
    const char* message;
};

void PrintTo(const Bad& c, std::ostream* os) {
    *os << c.source;
}

class CompilerErrors : public testing::TestWithParam<Bad> {};

// Only the first error is checked, so others may follow it. A failed compile must leave no screen
// in the library.
TEST_P(CompilerErrors, NameTheFileAndLine) {
    hs::Library lib;
    std::vector<hs::SourceError> errors;
    EXPECT_FALSE(hs::CompileSource(GetParam().source, "dlg.scr", &lib, &errors));
    ASSERT_FALSE(errors.empty());
    EXPECT_EQ(errors[0].file, "dlg.scr");
    EXPECT_EQ(errors[0].line, GetParam().line);
    EXPECT_NE(errors[0].message.find(GetParam().message), std::string::npos) << errors[0].Text();
    EXPECT_TRUE(lib.screens.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Sources, CompilerErrors,
    testing::Values(
        Bad{"screen A.AID\n size 5 10\n wobble 1\nend\n", 3, "unknown statement"},
        Bad{"screen TOOLONGNAME.AID\n size 5 10\nend\n", 1, "NAME.AID"},
        Bad{"screen A.AID\n place 1 1\nend\n", 3, "no \"size\""},
        Bad{"screen A.AID\n size 5 10\n text 2 2 \"open\n", 3, "not closed"},
        Bad{"screen A.AID\n size 5 10\n field X entry 9 1 width 3\nend\n", 3, "outside the screen"},
        Bad{"screen A.AID\n size 5 10\n field X wheel 1 1\nend\n", 3, "unknown field kind"},
        Bad{"screen A.AID\n size 5 10\n field B button 1 1 width 4 label \"OK\"\nend\n", 3, "needs the key"},
        Bad{"screen A.AID\n size 5 10\n field ABCDEFGHIJK display 1 1\nend\n", 3, "1 to 10 characters"},
        Bad{"screen A.AID\n size 5 10\n field X display 1 1\n field X display 2 1\nend\n", 4, "named twice"},
        Bad{"screen A.AID\n size 5 10\n keys ESC=Z\nend\n", 3, "A, V, N or P"},
        Bad{"screen A.AID\n size 5 10\n keys ESCAPE=A\nend\n", 3, "1 to 3 characters"},
        Bad{"screen A.AID\n size 5 10\n option 1 1 \"x\"\nend\n", 3, "after a choice field"},
        Bad{"screen A.AID\n size 5 10\n colours black purple\nend\n", 3, "colour"},
        Bad{"screen A.AID\n place 25 1\n size 10 10\nend\n", 4, "does not fit"},
        Bad{"screen A.AID\n size 5 10\n", 3, "no \"end\""},
        Bad{"icon A.ICO 1 1\n pixels\n \"00000000\"\nend\n", 4, "pixel rows"},
        Bad{"icon A.ICO 1 1\n pixels\n \"0000000G\"\n", 3, "colour digit"},
        Bad{"menu M.MNU\n item \"x\" X\nend\n", 2, "under a title"}, Bad{"end\n", 1, "without a block"}));

// Compiling accepts an icon name that the source does not define. Only CheckLibrary, which looks
// at the library as a whole, reports it, so it has to run after the sources are compiled.
TEST(Format, PicturesThatNoSourceDefinesAreFound) {
    hs::Library lib;
    std::vector<hs::SourceError> errors;
    ASSERT_TRUE(
        hs::CompileSource("screen A.AID\n size 5 10\n icon 1 1 GONE.ICO\nend\n", "a.scr", &lib, &errors));
    EXPECT_FALSE(hs::CheckLibrary(lib, &errors));
    ASSERT_FALSE(errors.empty());
    EXPECT_NE(errors[0].message.find("GONE.ICO"), std::string::npos);
}

}  // namespace
