// Choosing the host of a run and routing input to the program.
//
// PAGELOT_HOST=window shows the screen in a window (the default when DISPLAY or WAYLAND_DISPLAY is
// set and SDL can open one); PAGELOT_HOST=headless shows nothing. When PAGELOT_KEYS names a key
// script, the script is the input in both hosts; a headless run without one has no input at all.
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "platform/host/host.h"
#include "platform/host/link.h"
#include "platform/host/script.h"
#include "platform/host/window.h"
#include "platform/vga/vga.h"

namespace host {
namespace detail {
namespace {

const WindowBackEnd* s_windowBackEnd = nullptr;

}  // namespace

void RegisterWindow(const WindowBackEnd& backEnd) {
    s_windowBackEnd = &backEnd;
}

const WindowBackEnd* RegisteredWindow() {
    return s_windowBackEnd;
}

}  // namespace detail

namespace {

volatile std::sig_atomic_t s_endSignal = 0;

void OnEndSignal(int signal) {
    s_endSignal = signal;
}

struct Host {
    bool window = false;
    std::unique_ptr<detail::ScriptPlayer> script;  // null: input from the window
    std::string scriptName;
    int row = 1;
    int col = 1;
    bool started = false;
    // A program started on its parent's screen: its end of the link, else -1.
    int link = -1;
    std::uint64_t linkShownChanges = ~0ull;
    bool linkShownGraphics = false;
    std::chrono::steady_clock::time_point linkShownAt;
};

// PAGELOT_KEY_TIMES names a file that receives one line for every event a waiting program takes
// from the key script, "MICROSECONDS NAME", counted from the start of the run, and "MICROSECONDS end"
// when the run ends: the time between two lines is what the program did with the first event.
void NoteKeyTime(const std::string& what) {
    using Clock = std::chrono::steady_clock;
    static const Clock::time_point start = Clock::now();
    static std::FILE* file = [] {
        const char* path = std::getenv("PAGELOT_KEY_TIMES");
        return path != nullptr && *path != '\0' ? std::fopen(path, "w") : nullptr;
    }();
    if (file != nullptr) {
        const auto us = std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - start);
        std::fprintf(file, "%lld %s\n", static_cast<long long>(us.count()), what.c_str());
        std::fflush(file);
    }
}

// Set once the run is ending (EndRun, EndByRequest): the program's exit handlers may still ask for
// input (a clean-up that meets a drive that is not ready shows a message); they get ESC, and the run
// is not ended a second time from inside its own end.
bool s_ending = false;

[[noreturn]] void EndRun(const std::string& message) {
    s_ending = true;
    std::fprintf(stderr, "%s\n", message.c_str());
    std::fflush(stderr);
    WriteFinalCapture();
    std::exit(99);
}

bool (*s_endRequestHandler)() = nullptr;

// Closing the window, SIGTERM, SIGHUP and SIGINT end the program as its own exit would: exit()
// runs the program's clean-ups (its atexit functions, the DOS layer closing its files), the capture
// is written, and the status is 0. A program that takes the request itself (the end-request
// handler says so) goes on instead, and gets Escape for every input from then on.
Event EndByRequest() {
    s_ending = true;
    if (s_endRequestHandler != nullptr && s_endRequestHandler()) {
        return Event{EventKind::kKey, "ESC"};
    }
    WriteFinalCapture();
    std::fflush(stdout);
    std::exit(0);
}

bool EndRequested(const Host& h) {
    return s_endSignal != 0 || (h.window && detail::RegisteredWindow()->closed());
}

void Start(Host& h) {
    NoteKeyTime("start");
    CatchEndSignals();
    if (const char* link = std::getenv(kLinkVariable); link != nullptr && *link != '\0') {
        h.link = std::atoi(link);
        return;
    }
    const char* kind = std::getenv("PAGELOT_HOST");
    const std::string requested = kind != nullptr ? kind : "";
    const bool display = std::getenv("DISPLAY") != nullptr || std::getenv("WAYLAND_DISPLAY") != nullptr;
    if (requested == "window" || (requested.empty() && display)) {
        const detail::WindowBackEnd* window = detail::RegisteredWindow();
        h.window = window != nullptr && window->open();
        if (!h.window && requested == "window") {
            std::fprintf(stderr, "pagelot: cannot open a window (%s); running headless\n",
                         window != nullptr ? window->error().c_str() : "this program has no window");
        }
    } else if (!requested.empty() && requested != "headless") {
        std::fprintf(stderr, "pagelot: PAGELOT_HOST=%s is neither window nor headless; running headless\n",
                     requested.c_str());
    }
    const char* keys = std::getenv("PAGELOT_KEYS");
    if (keys != nullptr && *keys == '\0') {
        keys = nullptr;  // set but empty: no script
    }
    if (keys == nullptr && h.window) {
        return;  // input from the window
    }
    std::vector<detail::ScriptAction> actions;
    if (keys != nullptr) {
        h.scriptName = keys;
        std::string error;
        if (!detail::LoadScript(keys, &actions, &error)) {
            EndRun("pagelot: " + error + "; ending with status 99");
        }
    }
    h.script = std::make_unique<detail::ScriptPlayer>(std::move(actions));
}

// Never destroyed: exit handlers of the program may ask for input after the statics are gone.
Host& TheHost() {
    static Host* host = new Host;
    if (!host->started) {
        host->started = true;
        Start(*host);
    }
    return *host;
}

// An input asked for while the run ends: ESC, as often as a clean-up asks, up to a limit that no
// message of a clean-up needs; then the program ends at once (its capture is written already).
Event EscapeWhileEnding(Host&) {
    static int s_escapes = 0;
    if (++s_escapes > 100) {
        std::_Exit(99);
    }
    return Event{EventKind::kKey, "ESC"};
}

void Snap(const std::string& path) {
    if (!WriteCapture(path)) {
        std::fprintf(stderr, "pagelot: cannot write the snap %s\n", path.c_str());
    }
}

void Track(Host& h, const Event& event) {
    if (event.kind != EventKind::kKey && event.kind != EventKind::kChar) {
        h.row = event.row;
        h.col = event.col;
    }
}

// The child's frame goes to the parent when the screen changed since it was last sent.
void LinkPresent(Host& h) {
    if (vga::ChangeCount() == h.linkShownChanges && vga::InGraphicsMode() == h.linkShownGraphics) {
        return;
    }
    h.linkShownChanges = vga::ChangeCount();
    h.linkShownGraphics = vga::InGraphicsMode();
    if (!detail::LinkSendFrame(h.link)) {
        EndRun("pagelot: the program whose screen this one used has ended; ending with status 99");
    }
}

std::optional<Event> LinkInput(Host& h, char request) {
    // A program that polls during long work polls often: its screen goes at most every 20 ms.
    const auto now = std::chrono::steady_clock::now();
    if (request == 'W' || now - h.linkShownAt >= std::chrono::milliseconds(20)) {
        h.linkShownAt = now;
        LinkPresent(h);
    }
    std::optional<Event> event;
    if (!detail::LinkRequest(h.link, request, &event)) {
        EndRun("pagelot: the program whose screen this one used has ended; ending with status 99");
    }
    if (event) {
        Track(h, *event);
    }
    return event;
}

}  // namespace

void SetEndRequestHandler(bool (*handler)()) {
    s_endRequestHandler = handler;
}

bool DeviceWaitShouldStop() {
    Host& h = TheHost();
    if (s_ending || EndRequested(h)) {
        return true;
    }
    if (h.window && !h.script && h.link < 0) {
        const bool escape = detail::RegisteredWindow()->gather();
        return escape || EndRequested(h);
    }
    return false;
}

void CatchEndSignals() {
    static bool caught = false;
    if (caught) {
        return;
    }
    caught = true;
    // A second signal, before the program has reached the point where it can end, ends it at once.
    struct sigaction action {};
    action.sa_handler = OnEndSignal;
    action.sa_flags = SA_RESTART | SA_RESETHAND;
    sigemptyset(&action.sa_mask);
    for (int signal : {SIGTERM, SIGHUP, SIGINT, SIGQUIT}) {
        sigaction(signal, &action, nullptr);
    }
}

Event WaitEvent() {
    Host& h = TheHost();
    if (s_ending) {
        return EscapeWhileEnding(h);
    }
    if (EndRequested(h)) {
        return EndByRequest();
    }
    if (h.link >= 0) {
        for (;;) {
            if (std::optional<Event> event = LinkInput(h, 'W')) {
                return *event;
            }
            if (EndRequested(h)) {
                return EndByRequest();
            }
        }
    }
    if (h.script) {
        if (h.window) {
            detail::RegisteredWindow()->pump();
            if (EndRequested(h)) {
                return EndByRequest();
            }
        }
        std::optional<Event> event = h.script->NextForWait(Snap);
        if (!event) {
            if (h.scriptName.empty()) {
                EndRun(
                    "pagelot: no key script (PAGELOT_KEYS) and no window: the program waits for input; "
                    "ending with status 99");
            }
            EndRun("pagelot: the key script " + h.scriptName +
                   " is used up while the program waits for input; ending with status 99");
        }
        Track(h, *event);
        if (h.window) {
            detail::RegisteredWindow()->present(false);
        }
        NoteKeyTime(event->key.empty() ? "event" : event->key);
        return *event;
    }
    std::optional<Event> event =
        detail::RegisteredWindow()->nextEvent(true, [] { return s_endSignal != 0; });
    if (!event) {
        return EndByRequest();
    }
    Track(h, *event);
    return *event;
}

bool LiveInput() {
    const Host& h = TheHost();
    return h.window && !h.script && h.link < 0;
}

std::optional<Event> PollEvent() {
    Host& h = TheHost();
    if (s_ending) {
        return EscapeWhileEnding(h);
    }
    if (EndRequested(h)) {
        return EndByRequest();
    }
    if (h.link >= 0) {
        return LinkInput(h, 'P');
    }
    std::optional<Event> event;
    if (h.script) {
        if (h.window) {
            detail::RegisteredWindow()->pump();
        }
        event = h.script->NextForPoll();
    } else {
        event = detail::RegisteredWindow()->nextEvent(false, [] { return s_endSignal != 0; });
        if (!event && EndRequested(h)) {
            return EndByRequest();
        }
    }
    if (event) {
        Track(h, *event);
    }
    return event;
}

void KeepWindowPlaceIn(const std::string& path) {
    if (const detail::WindowBackEnd* window = detail::RegisteredWindow()) {
        window->setPlaceFile(path);
    }
}

void MousePosition(int* row, int* col) {
    Host& h = TheHost();
    *row = h.row;
    *col = h.col;
}

void Present() {
    Host& h = TheHost();
    if (h.link >= 0) {
        LinkPresent(h);
        return;
    }
    if (h.window) {
        detail::RegisteredWindow()->present(false);
    }
}

void Bell() {
    if (Host& h = TheHost(); h.link >= 0) {
        detail::LinkBell(h.link);
    } else if (h.window) {
        detail::RegisteredWindow()->ringBell();
    }
}

void WriteFinalCapture() {
    static bool done = false;
    if (done) {
        return;
    }
    done = true;
    NoteKeyTime("end");
    const char* path = std::getenv("PAGELOT_CAPTURE");
    if (path != nullptr && *path != '\0' && !WriteCapture(path)) {
        std::fprintf(stderr, "pagelot: cannot write the capture %s\n", path);
    }
}

}  // namespace host
