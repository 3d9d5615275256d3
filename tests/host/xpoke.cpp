// Acts on a top-level X window, found by its title, as a person at the keyboard and mouse would,
// with plain Xlib requests (no window manager or input extension needed):
//
//   xpoke TITLE find                    nothing (tells whether the window is there)
//   xpoke TITLE close                   the window manager's close button (WM_DELETE_WINDOW)
//   xpoke TITLE key KEYSYM [MODIFIER..]  a key press and release; modifiers Shift_L, Control_L,
//                                       Alt_L are held down around it
//   xpoke TITLE click X Y               the pointer moves to window pixel (X, Y), left button down, up
//   xpoke TITLE double X Y              the same, twice in quick succession
//   xpoke TITLE wheel X Y BUTTON [MODIFIER..]  a notch of the wheel at (X, Y): button 4 up, 5 down,
//                                       6 left, 7 right, with the modifiers held down around it
//
// Every event carries the server's time, as the server's own would: clients take a key released
// and pressed again at the same time for the key repeating, and SDL looks for that press anywhere
// later in its queue, so a modifier released at one time and pressed again in a later action at the
// same time would stay held for the keys in between. Each run therefore ends only once the server's
// clock has moved past its events.
//
// Exit status 0 when done, 1 when no such window is mapped.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

// The time of the events this run sends.
Time eventTime = CurrentTime;

// The server's time now: that of the notice of an empty change to a property of the root window.
Time ServerTime(Display* display) {
    const Window root = DefaultRootWindow(display);
    const Atom atom = XInternAtom(display, "PAGELOT_XPOKE_TIME", False);
    XSelectInput(display, root, PropertyChangeMask);
    XChangeProperty(display, root, atom, XA_STRING, 8, PropModeAppend, nullptr, 0);
    XEvent event{};
    do {
        XWindowEvent(display, root, PropertyChangeMask, &event);
    } while (event.xproperty.atom != atom);
    return event.xproperty.time;
}

Window FindByTitle(Display* display, Window window, const char* title) {
    // SDL gives its windows a UTF-8 WM_NAME, which XFetchName does not return: compare the bytes.
    // Only a window on the screen counts.
    XTextProperty name{};
    XWindowAttributes attributes{};
    if (XGetWindowAttributes(display, window, &attributes) != 0 && attributes.map_state == IsViewable &&
        XGetWMName(display, window, &name) != 0 && name.value != nullptr) {
        const bool match =
            name.nitems == std::strlen(title) && std::memcmp(name.value, title, name.nitems) == 0;
        XFree(name.value);
        if (match) {
            return window;
        }
    }
    Window root, parent, *children = nullptr;
    unsigned int count = 0;
    Window found = 0;
    if (XQueryTree(display, window, &root, &parent, &children, &count) != 0) {
        for (unsigned int i = 0; i < count && found == 0; ++i) {
            found = FindByTitle(display, children[i], title);
        }
        if (children != nullptr) {
            XFree(children);
        }
    }
    return found;
}

void SendKey(Display* display, Window window, KeySym keysym, bool press, unsigned int state) {
    XEvent event{};
    event.xkey.type = press ? KeyPress : KeyRelease;
    event.xkey.display = display;
    event.xkey.window = window;
    event.xkey.root = DefaultRootWindow(display);
    event.xkey.time = eventTime;
    event.xkey.same_screen = True;
    event.xkey.keycode = XKeysymToKeycode(display, keysym);
    event.xkey.state = state;
    XSendEvent(display, window, True, press ? KeyPressMask : KeyReleaseMask, &event);
}

void SendButton(Display* display, Window window, int x, int y, bool press, unsigned int button = Button1) {
    XEvent event{};
    event.xbutton.type = press ? ButtonPress : ButtonRelease;
    event.xbutton.display = display;
    event.xbutton.window = window;
    event.xbutton.root = DefaultRootWindow(display);
    event.xbutton.time = eventTime;
    event.xbutton.x = x;
    event.xbutton.y = y;
    event.xbutton.same_screen = True;
    event.xbutton.button = button;
    event.xbutton.state = press || button != Button1 ? 0 : Button1Mask;
    XSendEvent(display, window, True, press ? ButtonPressMask : ButtonReleaseMask, &event);
}

unsigned int MaskOf(KeySym modifier) {
    switch (modifier) {
        case XK_Shift_L:
            return ShiftMask;
        case XK_Control_L:
            return ControlMask;
        default:
            return Mod1Mask;
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: xpoke TITLE close|key KEYSYM [MODIFIER...]|click X Y|double X Y\n");
        return 2;
    }
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) {
        std::fprintf(stderr, "xpoke: cannot open the display\n");
        return 1;
    }
    const Window window = FindByTitle(display, DefaultRootWindow(display), argv[1]);
    if (window == 0) {
        XCloseDisplay(display);
        return 1;
    }
    const std::string action = argv[2];
    eventTime = ServerTime(display);
    if (action == "find") {
        // found
    } else if (action == "close") {
        XEvent event{};
        event.xclient.type = ClientMessage;
        event.xclient.window = window;
        event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
        event.xclient.format = 32;
        event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
        event.xclient.data.l[1] = CurrentTime;
        XSendEvent(display, window, False, NoEventMask, &event);
    } else if (action == "key" && argc >= 4) {
        const KeySym key = XStringToKeysym(argv[3]);
        std::vector<KeySym> modifiers;
        unsigned int state = 0;
        for (int i = 4; i < argc; ++i) {
            modifiers.push_back(XStringToKeysym(argv[i]));
        }
        for (KeySym modifier : modifiers) {
            SendKey(display, window, modifier, true, state);
            state |= MaskOf(modifier);
        }
        SendKey(display, window, key, true, state);
        SendKey(display, window, key, false, state);
        for (auto it = modifiers.rbegin(); it != modifiers.rend(); ++it) {
            state &= ~MaskOf(*it);
            SendKey(display, window, *it, false, state);
        }
    } else if (action == "wheel" && argc >= 6) {
        const int x = std::atoi(argv[3]), y = std::atoi(argv[4]);
        const auto button = static_cast<unsigned int>(std::atoi(argv[5]));
        XWarpPointer(display, None, window, 0, 0, 0, 0, x, y);
        unsigned int state = 0;
        for (int i = 6; i < argc; ++i) {
            SendKey(display, window, XStringToKeysym(argv[i]), true, state);
            state |= MaskOf(XStringToKeysym(argv[i]));
        }
        SendButton(display, window, x, y, true, button);
        SendButton(display, window, x, y, false, button);
        for (int i = argc - 1; i >= 6; --i) {
            state &= ~MaskOf(XStringToKeysym(argv[i]));
            SendKey(display, window, XStringToKeysym(argv[i]), false, state);
        }
    } else if ((action == "click" || action == "double") && argc == 5) {
        const int x = std::atoi(argv[3]), y = std::atoi(argv[4]);
        XWarpPointer(display, None, window, 0, 0, 0, 0, x, y);
        XSync(display, False);
        for (int i = 0; i < (action == "double" ? 2 : 1); ++i) {
            SendButton(display, window, x, y, true);
            SendButton(display, window, x, y, false);
        }
    } else {
        std::fprintf(stderr, "xpoke: unknown action %s\n", action.c_str());
        XCloseDisplay(display);
        return 2;
    }
    XSync(display, False);
    // X times count milliseconds; a difference of 2 is no longer taken for a repeat.
    while (ServerTime(display) - eventTime < 2) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    XCloseDisplay(display);
    return 0;
}
