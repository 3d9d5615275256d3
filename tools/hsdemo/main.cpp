// hsdemo: opens a screen with every kind of field and runs its input until ESC, through the
// screen library's single entry, as the programs do. At the end it prints the fields' values.
//
// The library file HSDEMO.LBR lies beside the program. "hsdemo TIME" instead measures how long
// the library takes for the view screen, a message box, a screen image and a library file.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/dos/dos.h"
#include "platform/hs/hscall.h"

namespace {

// `status` decides which members are filled: '1' sets `key` and `value`, '2' sets only `rc`, and
// anything else sets only `value`.
struct Result {
    char status = 0;
    std::string key;
    std::string value;
    int rc = 0;
};

// Sends one command and decodes the reply, which comes back in the same buffer. A command longer
// than 109 bytes is cut without notice, and byte 0x01 marks its end, at index 109 at the latest.
Result Hs(const std::string& command) {
    char buffer[125] = {};
    std::size_t n = std::min<std::size_t>(command.size(), 109);
    std::memcpy(buffer, command.data(), n);
    buffer[n] = 0x01;
    HSCALL(buffer);
    Result r;
    r.status = buffer[0];
    // The status is at index 0 and the data starts at index 2. With status '1' a three-character
    // key takes indexes 2 to 4, so the value starts at 6.
    std::size_t start = 2;
    if (r.status == '1') {
        r.key.assign(buffer + 2, 3);
        start = 6;
    } else if (r.status == '2') {
        // The return code is read as a single digit, so '4' gives 4.
        r.rc = buffer[2] - '0';
        return r;
    }
    // The value ends at 0x01, at a carriage return or before index 108, whichever comes first.
    // Trailing blanks are then dropped, so callers can compare or convert it without trimming.
    std::size_t end = start;
    while (end < 108 && buffer[end] != 0x01 && buffer[end] != '\r') {
        ++end;
    }
    r.value.assign(buffer + start, end - start);
    while (!r.value.empty() && r.value.back() == ' ') {
        r.value.pop_back();
    }
    return r;
}

const std::vector<std::string> kFiles = {"ANNUAL.PGL",   "BUDGET.PGL",  "CONTRACT.PGL", "DRAWINGS.PGL",
                                         "EXPENSES.PGL", "FORMS.PGL",   "GRANTS.PGL",   "HANDBOOK.PGL",
                                         "INVOICES.PGL", "JOURNAL.PGL", "KEYS.PGL",     "LETTERS.PGL"};

// The list shows 7 of the files from `top`; *D* and *U* move the window.
void FillList(int top) {
    for (int i = 0; i < 7; ++i) {
        std::size_t item = static_cast<std::size_t>(top + i);
        Hs("DISPLAY,FILES," + std::to_string(i + 1) + "=" + (item < kFiles.size() ? kFiles[item] : ""));
    }
}

// Asks the library for each field in turn, so the screen that holds them must still be open.
std::string Values() {
    std::string out;
    for (const char* field : {"NAME", "COPIES", "PAGES", "COLLATE", "PRINTER", "FILES"}) {
        out += std::string(field) + "=" + Hs(std::string("SCREEN,RECOVER,") + field).value + " ";
    }
    return out;
}

// Prints the mean time of one call in milliseconds: 200 runs taking 500 ms in total print 2.500.
// `count` must not be zero. The steady clock is not disturbed by changes to the system time.
template <typename Work>
void Time(const char* what, int count, Work work) {
    auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < count; ++i) {
        work();
    }
    std::chrono::duration<double, std::milli> took = std::chrono::steady_clock::now() - start;
    std::printf("%-52s %8.3f ms\n", what, took.count() / count);
}

int Timings(const std::string& dir) {
    std::string library = "LIBRARY,DISK," + dir + "\\PAGELOTD.LBR/RC";
    // The screens used below come from this library, so it is opened before anything is timed.
    if (Hs(library).status == '2') {
        std::printf("hsdemo: %s\\PAGELOTD.LBR cannot be opened\n", dir.c_str());
        return 1;
    }
    std::string image = "SAVE," + dir + "\\HSDEMO.TMP";
    Time("USE MAIN.AID, both scroll bars and sliders", 200, [] {
        Hs("USE,MAIN.AID");
        Hs("MERGE,VSCRBAR2.AID,4,79/RC/FIELD");
        Hs("MERGE,HSCR_BAR.AID,4,0/RC/FIELD");
        Hs("MERGE,HSLIDE.ICO,29,3");
        Hs("MERGE,VSLIDE.ICO,5,79");
    });
    // Each pass closes the box it opened, so boxes do not pile up and every pass starts from the
    // same state.
    Time("OPEN KDXERROR.AID, two text lines, CLOSE", 200, [] {
        Hs("OPEN,KDXERROR.AID");
        Hs("DISPLAY,ERROR_TXT,1=The screen file cannot be shown");
        Hs("DISPLAY,ERROR_TXT,2=(return code 4).");
        Hs("CLOSE");
    });
    Time("SAVE and RESTORE of the whole screen", 100, [&] {
        Hs(image);
        // `substr(5)` drops the five characters of "SAVE,", leaving the path, so RESTORE reads the
        // file that SAVE has just written.
        Hs("RESTORE," + image.substr(5));
    });
    dos::Delete((dir + "\\HSDEMO.TMP").c_str());
    Time("LIBRARY,DISK of PAGELOTD.LBR", 200, [&] { Hs(library); });
    // This command draws nothing, so it shows the cost of the call itself. Being short, it is
    // repeated far more often than the others.
    Time("MODE (no drawing)", 20000, [] { Hs("MODE"); });
    return 0;
}

}  // namespace

int DosMain(int argc, char** argv) {
    std::string dir = argv[0];
    // Keeps the directory without its last backslash: "C:\HS\HSDEMO.EXE" gives "C:\HS". The paths
    // built from it add their own backslash.
    dir = dir.substr(0, dir.find_last_of('\\'));
    Hs("OPTION,INITIAL");
    // The current mode must be asked for before mode 18 is set. Every return below puts it back,
    // and any new exit path has to do the same.
    int mode = std::atoi(Hs("MODE").value.c_str());
    Hs("MODE,18");
    if (argc > 1 && std::string(argv[1]) == "TIME") {
        int result = Timings(dir);
        Hs("MODE," + std::to_string(mode));
        return result;
    }
    if (Hs("LIBRARY,DISK," + dir + "\\HSDEMO.LBR/RC").status == '2') {
        Hs("MODE," + std::to_string(mode));
        std::printf("hsdemo: %s\\HSDEMO.LBR cannot be opened\n", dir.c_str());
        return 1;
    }
    Hs("USE,DEMOBACK.AID");
    Hs("MESSAGE,ESC ends the demonstration");
    if (Hs("OPEN,DEMO.AID/RC").status == '2') {
        Hs("MODE," + std::to_string(mode));
        std::printf("hsdemo: DEMO.AID cannot be opened\n");
        return 1;
    }
    Hs("MOUSE,DOUBLECLICK=RET");
    Hs("EXIT,ESC=A,TAB=N,BAT=P,RET=V");
    int top = 0;
    FillList(top);
    Hs("SCREEN,FIRST,NAME");
    Hs("SCREEN,POSCURS,8");
    while (true) {
        Result in = Hs("SCREEN,INPUT/CONTROL/RC");
        // Any status other than '1' carries no key, so it ends the loop just as ESC does.
        if (in.status != '1') {
            break;
        }
        if (in.key == "ESC") {
            break;
        }
        if (in.key == "*A*") {
            // A field was left: show which, then let the cursor go where the user sent it.
            std::string left = Hs("SCREEN,CURRENT").value.substr(0, 10);
            std::string entered = Hs("SCREEN,NEXT").value.substr(0, 10);
            Hs("MESSAGE,Left " + left + " for " + entered);
        } else if (in.key == "*D*" && top + 7 < static_cast<int>(kFiles.size())) {
            // `top` stays between 0 and 5, since 5 + 7 reaches the end of the twelve files. At
            // either limit the condition fails, and the key falls through to the last branch,
            // which just shows its name.
            FillList(++top);
        } else if (in.key == "*U*" && top > 0) {
            FillList(--top);
        } else if (in.key == "PD1" || in.key == "PU1") {
            // The cursor goes to the list even when the window cannot move. Testing the limits
            // inside the branch keeps these two keys from reaching the "Key" message.
            Hs("SCREEN,FIRST,FILES");
            if (in.key == "PD1" && top + 7 < static_cast<int>(kFiles.size())) {
                FillList(++top);
            } else if (in.key == "PU1" && top > 0) {
                FillList(--top);
            }
        } else if (in.key == "OKK" || in.key == "RET") {
            int line = std::atoi(Hs("SCREEN,RECOVER,FILES").value.c_str());
            Hs("DISPLAY,TOTAL=" + kFiles[static_cast<std::size_t>(top + line - 1)]);
            // `Hs` cuts the whole command at 109 bytes, so long field values lose their end in
            // this message but not in the final printout.
            Hs("MESSAGE," + Values());
        } else {
            Hs("MESSAGE,Key " + in.key);
        }
    }
    // The values are collected before CLOSE, while the fields exist, and printed only after the
    // old mode is back.
    std::string values = Values();
    Hs("CLOSE");
    Hs("MODE," + std::to_string(mode));
    std::printf("%s\n", values.c_str());
    return 0;
}
