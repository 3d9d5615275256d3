/*
 * Boots one headless machine per test process and feeds the screen library's input from a queue
 * that the test fills. Commands go through Send, which makes sure the machine is up before it
 * calls HSCALL. While a command runs, the event source installed at boot takes events from the
 * front of the queue. The queue and the live flag outlast a single test, so Start resets both;
 * events must be queued after Start, or it drops them.
 */
#include "tests/hs/hs_machine.h"

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <chrono>
#include <deque>
#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "platform/dos/program.h"
#include "platform/hs/hscall.h"
#include "platform/hs/state.h"
#include "platform/vga/vga.h"
#include "tests/support/stale_machines.h"

namespace hstest {

namespace fs = std::filesystem;

namespace {

std::deque<host::Event>& Events() {
    static std::deque<host::Event> events;
    return events;
}

bool& Live() {
    static bool live = false;
    return live;
}

}  // namespace

// The setup runs inside the static's initialiser, hence once; if it throws, the static stays unset
// and the next call repeats the whole setup.
const std::string& DriveC() {
    static const std::string root = [] {
        testsupport::RemoveEndedProcessesMachines(fs::path(PAGELOT_TEST_OUT) / "hs");
        // The process id keeps test programs that run at the same time in separate folders.
        const fs::path base = fs::path(PAGELOT_TEST_OUT) / "hs" / ("machine-" + std::to_string(getpid()));
        fs::remove_all(base);
        fs::create_directories(base / "c");
        std::ofstream ini(base / "machine.ini");
        ini << "[machine]\ndos = 6.22\nboot = C\nvideo = VGA\nfiles = 40\n[drives]\nC = "
            << (base / "c").string() << "\n";
        // Closing flushes the settings to disk before the boot below.
        ini.close();
        setenv("PAGELOT_MACHINE", base.c_str(), 1);
        setenv("PAGELOT_HOST", "headless", 1);
        const std::string error = dos::BootMachine(fs::read_symlink("/proc/self/exe").string());
        if (!error.empty()) {
            throw std::runtime_error("machine did not boot: " + error);
        }
        for (const char* name : {"PAGELOTD.LBR", "INSTALL.LBR"}) {
            fs::copy_file(fs::path(PAGELOT_RESOURCES) / name, base / "c" / name,
                          fs::copy_options::overwrite_existing);
        }
        // Input comes from the queue of the test, never from a window.
        hs::SetEventSource(
            hs::EventSource{[] {
                                // Throwing makes a test that queued too few events fail instead of
                                // waiting forever.
                                if (Events().empty()) {
                                    throw std::runtime_error("the test gave no more input");
                                }
                                host::Event e = Events().front();
                                Events().pop_front();
                                // A key "SNAP:path" writes a picture of the screen as it is in the middle of
                                // an input.
                                while (e.kind == host::EventKind::kKey && e.key.rfind("SNAP:", 0) == 0) {
                                    // The prefix is five characters, so "SNAP:a.png" writes to
                                    // "a.png". The picture does not count as input: another event
                                    // must follow it.
                                    host::WriteCapture(e.key.substr(5));
                                    if (Events().empty()) {
                                        throw std::runtime_error("the test gave no more input");
                                    }
                                    e = Events().front();
                                    Events().pop_front();
                                }
                                return e;
                            },
                            []() -> std::optional<host::Event> {
                                // Here an empty queue is a normal answer, not an error.
                                if (Events().empty()) {
                                    return std::nullopt;
                                }
                                host::Event e = Events().front();
                                Events().pop_front();
                                return e;
                            },
                            [] { return Live(); },
                            [] {
                                // Time depends on the number of reads, not on the machine's speed:
                                // three reads give 10, 20 and 30 ms. Start does not set it back.
                                static std::chrono::steady_clock::time_point clock;
                                clock += std::chrono::milliseconds(10);
                                return clock;
                            }});
        return (base / "c").string();
    }();
    return root;
}

std::string Send(const std::string& command) {
    DriveC();
    char buffer[125] = {};
    // Longer commands are cut at 110 bytes, which leaves room for the end mark; "MODE" puts it at
    // index 4.
    std::memcpy(buffer, command.data(), std::min<std::size_t>(command.size(), 110));
    buffer[std::min<std::size_t>(command.size(), 110)] = 0x01;
    HSCALL(buffer);
    std::size_t n = 0;
    while (n < sizeof buffer && buffer[n] != 0x01) {
        ++n;
    }
    // Without an end mark n stops at 125, and the minimum keeps the length from becoming 126.
    return std::string(buffer, std::min(n + 1, sizeof buffer));
}

void LiveInput(bool live) {
    Live() = live;
}

void Start(const std::string& lbr) {
    // Events left over from an earlier test must not answer this one's inputs.
    Events().clear();
    Live() = false;
    Send("OPTION,INITIAL");
    Send("MODE,18");
    Send("LIBRARY,DISK,C:\\" + lbr + "/RC");
}

void Queue(const std::vector<host::Event>& events) {
    for (const host::Event& e : events) {
        Events().push_back(e);
    }
}

host::Event KeyEvent(const std::string& name) {
    return host::Event{host::EventKind::kKey, name};
}
host::Event CharEvent(char c) {
    return host::Event{host::EventKind::kChar, std::string(1, c)};
}
host::Event ClickEvent(int row, int col) {
    // Rows and columns count from 1, and the pixel is the middle of an 8 by 16 cell: row 3, column
    // 5 gives x 36, y 40.
    return host::Event{host::EventKind::kMouseDown, "", row, col, (col - 1) * 8 + 4, (row - 1) * 16 + 8};
}
host::Event DoubleEvent(int row, int col) {
    return host::Event{host::EventKind::kDoubleClick, "", row, col, (col - 1) * 8 + 4, (row - 1) * 16 + 8};
}
std::vector<host::Event> Typed(const std::string& text) {
    std::vector<host::Event> out;
    for (char c : text) {
        out.push_back(CharEvent(c));
    }
    return out;
}

int Pixel(int x, int y) {
    // Each call reads the whole screen again into this one kept frame, so the result is current.
    // The caller keeps x and y on the screen, as nothing here checks them.
    static vga::Frame frame;
    vga::ReadFrame(frame);
    return frame[static_cast<std::size_t>(y * vga::kWidth + x)];
}

}  // namespace hstest
