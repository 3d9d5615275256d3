// The window host: the 640 x 480 screen in an SDL2 window, keyboard and mouse as the screen
// library's keys and text cells.
#include "platform/host/window.h"

#include <SDL.h>

#include <algorithm>
#include <clocale>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <vector>

#include "platform/dos/machine.h"
#include "platform/vga/cp437.h"
#include "platform/vga/vga.h"

namespace host::detail {
namespace {

constexpr int kMinimumWidth = vga::kWidth / 2;
constexpr int kMinimumHeight = vga::kHeight / 2;

struct Window {
    SDL_Window* window = nullptr;
    SDL_Renderer* renderer = nullptr;
    SDL_Texture* texture = nullptr;
    SDL_Texture* enlarged = nullptr;  // the screen at a whole multiple, for smooth scaling from it
    int enlargedFactor = 0;
    SDL_Rect picture{0, 0, vga::kWidth, vga::kHeight};  // where the screen stands, in output pixels
    bool fullScreen = false;
    bool maximized = false;
    SDL_Rect place{0, 0, vga::kWidth, vga::kHeight};  // the window's place and size when windowed
    bool placeKnown = false;
    std::uint64_t shownChanges = ~std::uint64_t{0};
    bool shownGraphics = false;
    std::string shownTitle;  // the file the title names (dos::SetTitleFile)
    bool closed = false;
    bool suppressText = false;  // the key press just translated also typed a character
    std::uint16_t mods = 0;     // the modifier keys held, as of the last key event translated
    int lastRow = 0, lastCol = 0;
    std::uint64_t lastPollPresent = 0;  // SDL ticks
    std::deque<Event> pending;
    std::unique_ptr<vga::Frame> frame = std::make_unique<vga::Frame>();
    std::vector<std::uint32_t> pixels = std::vector<std::uint32_t>(vga::kWidth * vga::kHeight);
};

Window& TheWindow() {
    static Window window;
    return window;
}

void Destroy(Window& w) {
    if (w.enlarged != nullptr) {
        SDL_DestroyTexture(w.enlarged);
    }
    if (w.texture != nullptr) {
        SDL_DestroyTexture(w.texture);
    }
    if (w.renderer != nullptr) {
        SDL_DestroyRenderer(w.renderer);
    }
    if (w.window != nullptr) {
        SDL_DestroyWindow(w.window);
    }
    w.texture = nullptr;
    w.enlarged = nullptr;
    w.renderer = nullptr;
    w.window = nullptr;
}

// The screen in the largest 4:3 rectangle that the window's output holds, centred (black borders).
SDL_Rect PictureRect(int outWidth, int outHeight) {
    int width = outWidth;
    int height = outWidth * 3 / 4;
    if (height > outHeight) {
        height = outHeight;
        width = outHeight * 4 / 3;
    }
    width = std::max(width, 1);
    height = std::max(height, 1);
    return SDL_Rect{(outWidth - width) / 2, (outHeight - height) / 2, width, height};
}

// A window position (in window coordinates) on the screen's pixels and text cells. False when it
// lies in the borders beside the picture; the position is then taken to the nearest edge.
bool ToCell(const Window& w, int windowX, int windowY, Event* event) {
    int windowWidth = 1, windowHeight = 1, outWidth = 1, outHeight = 1;
    SDL_GetWindowSize(w.window, &windowWidth, &windowHeight);
    SDL_GetRendererOutputSize(w.renderer, &outWidth, &outHeight);
    // Output pixels may be finer than window coordinates (high-density displays).
    const double outX = static_cast<double>(windowX) * outWidth / std::max(windowWidth, 1);
    const double outY = static_cast<double>(windowY) * outHeight / std::max(windowHeight, 1);
    const double fx = (outX - w.picture.x) * vga::kWidth / w.picture.w;
    const double fy = (outY - w.picture.y) * vga::kHeight / w.picture.h;
    const bool inside = fx >= 0 && fy >= 0 && fx < vga::kWidth && fy < vga::kHeight;
    int x = std::clamp(static_cast<int>(std::floor(fx)), 0, vga::kWidth - 1);
    int y = std::clamp(static_cast<int>(std::floor(fy)), 0, vga::kHeight - 1);
    event->x = x;
    event->y = y;
    event->row = y / 16 + 1;
    event->col = x / 8 + 1;
    return inside;
}

// The window's place and size as the person left it in a window of its own: not while it is
// maximised or full screen (SDL's flags already know of a change whose event comes later).
void NotePlace(Window& w) {
    if (w.window == nullptr || w.fullScreen || w.maximized ||
        (SDL_GetWindowFlags(w.window) & (SDL_WINDOW_MAXIMIZED | SDL_WINDOW_FULLSCREEN)) != 0) {
        return;
    }
    // The place is that of the frame the window manager draws round the window, which is where a
    // new window's given place puts it.
    int top = 0, left = 0;
    if (SDL_GetWindowBordersSize(w.window, &top, &left, nullptr, nullptr) != 0) {
        top = left = 0;
    }
    SDL_GetWindowPosition(w.window, &w.place.x, &w.place.y);
    w.place.x -= left;
    w.place.y -= top;
    SDL_GetWindowSize(w.window, &w.place.w, &w.place.h);
    w.placeKnown = true;
}

void ToggleFullScreen(Window& w) {
    if (w.window == nullptr) {
        return;
    }
    if (!w.fullScreen) {
        NotePlace(w);
    }
    if (SDL_SetWindowFullscreen(w.window, w.fullScreen ? 0 : SDL_WINDOW_FULLSCREEN_DESKTOP) == 0) {
        w.fullScreen = !w.fullScreen;
    }
    w.shownChanges = ~std::uint64_t{0};
}

// The wheel gives the arrow keys, one a notch: up and down, or left and right with Shift or from a
// horizontal wheel.
// (The modifiers are those of the key events before it: SDL's own state is already that of every
// event queued, later ones included.)
void Wheel(Window& w, const SDL_MouseWheelEvent& wheel) {
    int down = -wheel.y;
    int right = wheel.x;
    if (wheel.direction == SDL_MOUSEWHEEL_FLIPPED) {
        down = -down;
        right = -right;
    }
    if ((w.mods & KMOD_SHIFT) != 0) {
        right += down;
        down = 0;
    }
    for (int i = 0; i < std::abs(down); ++i) {
        w.pending.push_back(Event{EventKind::kKey, down > 0 ? "DNA" : "UPA"});
    }
    for (int i = 0; i < std::abs(right); ++i) {
        w.pending.push_back(Event{EventKind::kKey, right > 0 ? "RIA" : "LEA"});
    }
}

// Translates one SDL event into the events of the screen library's input, if it makes any.
void Translate(Window& w, const SDL_Event& e) {
    switch (e.type) {
        case SDL_QUIT:
            w.closed = true;
            Destroy(w);
            break;
        case SDL_WINDOWEVENT:
            switch (e.window.event) {
                case SDL_WINDOWEVENT_CLOSE:
                    NotePlace(w);
                    w.closed = true;
                    Destroy(w);
                    break;
                case SDL_WINDOWEVENT_MAXIMIZED:
                    w.maximized = true;
                    break;
                case SDL_WINDOWEVENT_RESTORED:
                    w.maximized = false;
                    break;
                case SDL_WINDOWEVENT_MOVED:
                case SDL_WINDOWEVENT_SIZE_CHANGED:
                    NotePlace(w);
                    w.shownChanges = ~std::uint64_t{0};
                    break;
                case SDL_WINDOWEVENT_EXPOSED:
                case SDL_WINDOWEVENT_SHOWN:
                    w.shownChanges = ~std::uint64_t{0};
                    break;
                default:
                    break;
            }
            break;
        case SDL_KEYUP:
            w.mods = e.key.keysym.mod;
            break;
        case SDL_KEYDOWN: {
            w.mods = e.key.keysym.mod;
            const SDL_Keycode sym = e.key.keysym.sym;
            const bool alt = (e.key.keysym.mod & KMOD_ALT) != 0;
            if ((sym == SDLK_F11 && (e.key.keysym.mod & (KMOD_CTRL | KMOD_ALT | KMOD_SHIFT)) == 0) ||
                (alt && (sym == SDLK_RETURN || sym == SDLK_KP_ENTER))) {
                w.suppressText = true;
                if (e.key.repeat == 0) {
                    ToggleFullScreen(w);
                }
                break;
            }
            std::string name = KeyName(e.key.keysym.sym, e.key.keysym.mod);
            w.suppressText = !name.empty();
            if (!name.empty()) {
                w.pending.push_back(Event{EventKind::kKey, name});
            }
            break;
        }
        case SDL_TEXTINPUT: {
            if (w.suppressText) {
                w.suppressText = false;
                break;
            }
            // UTF-8 from the keyboard layout; characters the code page lacks cannot be typed.
            const auto* text = reinterpret_cast<const unsigned char*>(e.text.text);
            for (std::size_t i = 0; text[i] != 0;) {
                unsigned char lead = text[i];
                int extra = lead < 0x80 ? 0 : lead >= 0xF0 ? 3 : lead >= 0xE0 ? 2 : lead >= 0xC0 ? 1 : 0;
                char32_t c = extra == 0 ? lead : lead & (0x3F >> extra);
                ++i;
                for (int k = 0; k < extra && (text[i] & 0xC0) == 0x80; ++k, ++i) {
                    c = c << 6 | (text[i] & 0x3F);
                }
                int byte = vga::Cp437FromUnicode(c);
                if (byte > 0) {
                    w.pending.push_back(Event{EventKind::kChar, std::string(1, static_cast<char>(byte))});
                }
            }
            break;
        }
        case SDL_MOUSEBUTTONDOWN:
        case SDL_MOUSEBUTTONUP: {
            if (e.button.button != SDL_BUTTON_LEFT) {
                break;
            }
            Event event{EventKind::kMouseUp, {}};
            if (e.type == SDL_MOUSEBUTTONDOWN) {
                event.kind = e.button.clicks >= 2 ? EventKind::kDoubleClick : EventKind::kMouseDown;
            }
            // A press on the black borders beside the screen is on no text cell.
            if (!ToCell(w, e.button.x, e.button.y, &event) && e.type == SDL_MOUSEBUTTONDOWN) {
                break;
            }
            w.lastRow = event.row;
            w.lastCol = event.col;
            w.pending.push_back(event);
            break;
        }
        case SDL_MOUSEWHEEL:
            Wheel(w, e.wheel);
            break;
        case SDL_MOUSEMOTION: {
            Event event{EventKind::kMouseMove, {}};
            ToCell(w, e.motion.x, e.motion.y, &event);
            if (event.row != w.lastRow || event.col != w.lastCol) {
                w.lastRow = event.row;
                w.lastCol = event.col;
                w.pending.push_back(event);
            }
            break;
        }
        default:
            break;
    }
}

}  // namespace

std::string KeyName(int sdlKey, int mods) {
    const bool ctrl = (mods & KMOD_CTRL) != 0;
    const bool shift = (mods & KMOD_SHIFT) != 0;
    const bool alt = (mods & KMOD_ALT) != 0;
    switch (sdlKey) {
        case SDLK_ESCAPE:
            return "ESC";
        case SDLK_RETURN:
        case SDLK_KP_ENTER:
            return "RET";
        case SDLK_TAB:
            return shift ? "BAT" : "TAB";
        case SDLK_UP:
            return "UPA";
        case SDLK_DOWN:
            return "DNA";
        case SDLK_LEFT:
            return ctrl ? "CAL" : "LEA";
        case SDLK_RIGHT:
            return ctrl ? "CAR" : "RIA";
        case SDLK_PAGEUP:
            return ctrl ? "CPU" : "PGU";
        case SDLK_PAGEDOWN:
            return ctrl ? "CPD" : "PGD";
        case SDLK_HOME:
            return "HOM";
        case SDLK_END:
            return "END";
        case SDLK_INSERT:
            return "INS";
        case SDLK_DELETE:
            return "DEL";
        case SDLK_BACKSPACE:
            return "BKS";
        case SDLK_KP_PLUS:
            return "+++";
        case SDLK_KP_MINUS:
            return "---";
        default:
            break;
    }
    if (sdlKey >= SDLK_F1 && sdlKey <= SDLK_F12) {
        // F1 to F9 are FK1 to FK9, F10 to F12 go on as FKA, FKB, FKC.
        const char* kDigits = "123456789ABC";
        return std::string("FK") + kDigits[sdlKey - SDLK_F1];
    }
    if (ctrl && (sdlKey == SDLK_PLUS || sdlKey == SDLK_EQUALS)) {
        return "+++";
    }
    if (ctrl && sdlKey == SDLK_MINUS) {
        return "---";
    }
    if (alt && !ctrl && sdlKey >= SDLK_a && sdlKey <= SDLK_z) {
        return std::string("ALT-") + static_cast<char>('A' + (sdlKey - SDLK_a));
    }
    return "";
}

namespace {

std::string& PlaceFile() {
    static std::string path;
    return path;
}

// The place file: "name = value" lines of the window's place and size when it was last shown.
std::optional<SDL_Rect> ReadPlace(bool* maximized) {
    std::ifstream in(PlaceFile());
    if (PlaceFile().empty() || !in) {
        return std::nullopt;
    }
    std::map<std::string, long> values;
    for (std::string line; std::getline(in, line);) {
        const auto equals = line.find('=');
        if (equals == std::string::npos) {
            continue;
        }
        std::string name = line.substr(0, equals);
        name.erase(std::remove(name.begin(), name.end(), ' '), name.end());
        char* end = nullptr;
        const long value = std::strtol(line.c_str() + equals + 1, &end, 10);
        if (end != line.c_str() + equals + 1) {
            values[name] = value;
        }
    }
    for (const char* name : {"x", "y", "width", "height"}) {
        if (values.count(name) == 0) {
            return std::nullopt;
        }
    }
    const long width = values["width"];
    const long height = values["height"];
    if (width < kMinimumWidth || height < kMinimumHeight || width > 16384 || height > 16384) {
        return std::nullopt;
    }
    const SDL_Rect place{static_cast<int>(values["x"]), static_cast<int>(values["y"]),
                         static_cast<int>(width), static_cast<int>(height)};
    // A place that no display shows any more (a screen taken away, a smaller one) is forgotten: the
    // window's top left part must stand on a display.
    bool shown = false;
    for (int d = 0; d < SDL_GetNumVideoDisplays() && !shown; ++d) {
        SDL_Rect bounds;
        SDL_Rect corner{place.x, place.y, std::min(place.w, 64), std::min(place.h, 32)};
        SDL_Rect common;
        shown = SDL_GetDisplayBounds(d, &bounds) == 0 && SDL_IntersectRect(&bounds, &corner, &common) &&
                common.w == corner.w && common.h == corner.h;
    }
    if (!shown) {
        return std::nullopt;
    }
    *maximized = values["maximized"] != 0;
    return place;
}

void WritePlace() {
    const Window& w = TheWindow();
    if (PlaceFile().empty() || !w.placeKnown) {
        return;
    }
    // Written beside the file and renamed over it, so that a reader never finds half of it.
    const std::string temporary = PlaceFile() + ".new";
    {
        std::ofstream out(temporary, std::ios::trunc);
        out << "# The place and size of the Pagelot window when it was last closed.\n"
            << "x = " << w.place.x << "\ny = " << w.place.y << "\nwidth = " << w.place.w
            << "\nheight = " << w.place.h << "\nmaximized = " << (w.maximized ? 1 : 0) << "\n";
        if (!out.flush()) {
            out.close();
            std::remove(temporary.c_str());
            return;
        }
    }
    if (std::rename(temporary.c_str(), PlaceFile().c_str()) != 0) {
        std::remove(temporary.c_str());
    }
}

// Draws the screen texture into the picture rectangle: pixel for pixel when the picture is a whole
// multiple of the screen, else enlarged to the next whole multiple and smoothed down from there, so
// that text stays sharp at any size.
void RenderPicture(Window& w) {
    int outWidth = vga::kWidth, outHeight = vga::kHeight;
    SDL_GetRendererOutputSize(w.renderer, &outWidth, &outHeight);
    w.picture = PictureRect(outWidth, outHeight);
    SDL_SetRenderDrawColor(w.renderer, 0, 0, 0, 255);
    SDL_RenderClear(w.renderer);
    const bool whole =
        w.picture.w % vga::kWidth == 0 && w.picture.h == w.picture.w / vga::kWidth * vga::kHeight;
    SDL_Texture* source = w.texture;
    SDL_SetTextureScaleMode(w.texture, whole ? SDL_ScaleModeNearest : SDL_ScaleModeLinear);
    const int factor = (w.picture.w + vga::kWidth - 1) / vga::kWidth;
    if (!whole && factor > 1) {
        if (w.enlarged == nullptr || w.enlargedFactor != factor) {
            if (w.enlarged != nullptr) {
                SDL_DestroyTexture(w.enlarged);
            }
            w.enlarged = SDL_CreateTexture(w.renderer, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_TARGET,
                                           vga::kWidth * factor, vga::kHeight * factor);
            w.enlargedFactor = factor;
        }
        if (w.enlarged != nullptr && SDL_SetRenderTarget(w.renderer, w.enlarged) == 0) {
            SDL_SetTextureScaleMode(w.texture, SDL_ScaleModeNearest);
            SDL_RenderCopy(w.renderer, w.texture, nullptr, nullptr);
            SDL_SetRenderTarget(w.renderer, nullptr);
            SDL_SetTextureScaleMode(w.enlarged, SDL_ScaleModeLinear);
            source = w.enlarged;
        }
    }
    SDL_RenderCopy(w.renderer, source, nullptr, &w.picture);
    SDL_RenderPresent(w.renderer);
}

void PresentWindow(bool force);

void SetPlaceFile(const std::string& path) {
    PlaceFile() = path;
}

bool OpenWindow() {
    Window& w = TheWindow();
    SDL_SetHint(SDL_HINT_RENDER_SCALE_QUALITY, "0");
    SDL_SetHint(SDL_HINT_VIDEO_ALLOW_SCREENSAVER, "1");
    // SIGINT and SIGTERM are the host's (they end the program cleanly), not SDL's.
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
        return false;
    }
    int scale = 1;
    SDL_Rect usable;
    if (SDL_GetDisplayUsableBounds(0, &usable) == 0 && usable.w >= 2 * vga::kWidth &&
        usable.h >= 2 * vga::kHeight) {
        scale = 2;
    }
    SDL_Rect place{static_cast<int>(SDL_WINDOWPOS_CENTERED), static_cast<int>(SDL_WINDOWPOS_CENTERED),
                   vga::kWidth * scale, vga::kHeight * scale};
    bool maximized = false;
    if (auto kept = ReadPlace(&maximized)) {
        place = *kept;
    }
    // Shown only once it has its renderer: an accelerated renderer makes SDL replace the window with
    // a new one, and a person would see it appear, vanish and appear again.
    Uint32 flags = SDL_WINDOW_RESIZABLE | SDL_WINDOW_HIDDEN | (maximized ? SDL_WINDOW_MAXIMIZED : 0);
    w.window = SDL_CreateWindow("Pagelot", place.x, place.y, place.w, place.h, flags);
    if (w.window != nullptr) {
        SDL_SetWindowMinimumSize(w.window, kMinimumWidth, kMinimumHeight);
        w.renderer = SDL_CreateRenderer(w.window, -1, SDL_RENDERER_TARGETTEXTURE);
        if (w.renderer == nullptr) {
            w.renderer = SDL_CreateRenderer(w.window, -1, SDL_RENDERER_SOFTWARE);
        }
    }
    if (w.renderer != nullptr) {
        w.texture = SDL_CreateTexture(w.renderer, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STREAMING,
                                      vga::kWidth, vga::kHeight);
    }
    if (w.texture == nullptr) {
        Destroy(w);
        SDL_QuitSubSystem(SDL_INIT_VIDEO);
        return false;
    }
    SDL_ShowWindow(w.window);
    w.maximized = maximized;
    NotePlace(w);
    std::atexit(WritePlace);
    SDL_StartTextInput();
    PresentWindow(true);
    return true;
}

// The title names the file the program shows, as the host names it: "NAME — Pagelot".
void ShowTitle(Window& w) {
    const std::string name = dos::TitleFileName();
    if (name == w.shownTitle) {
        return;
    }
    w.shownTitle = name;
    // The title is UTF-8 (host names, the dash); X takes it in the character type of the C
    // library's locale, which a program that never chose one has as "C", where only ASCII passes.
    const std::string locale = std::setlocale(LC_CTYPE, nullptr);
    std::setlocale(LC_CTYPE, "C.UTF-8");
    SDL_SetWindowTitle(w.window, name.empty() ? "Pagelot" : (name + " \u2014 Pagelot").c_str());
    std::setlocale(LC_CTYPE, locale.c_str());
}

void PresentWindow(bool force) {
    Window& w = TheWindow();
    if (w.closed || w.texture == nullptr) {
        return;
    }
    ShowTitle(w);
    const std::uint64_t changes = vga::ChangeCount();
    if (!force && changes == w.shownChanges && vga::InGraphicsMode() == w.shownGraphics) {
        return;
    }
    w.shownChanges = changes;
    w.shownGraphics = vga::InGraphicsMode();
    vga::ReadFrame(*w.frame);
    std::array<std::uint32_t, 16> argb;
    const auto& palette = vga::Palette();
    for (std::size_t i = 0; i < 16; ++i) {
        argb[i] = 0xFF000000u | palette[i].r << 16 | palette[i].g << 8 | palette[i].b;
    }
    for (std::size_t i = 0; i < w.pixels.size(); ++i) {
        w.pixels[i] = argb[(*w.frame)[i] & 0x0F];
    }
    SDL_UpdateTexture(w.texture, nullptr, w.pixels.data(), vga::kWidth * 4);
    RenderPicture(w);
}

std::optional<Event> NextWindowEvent(bool wait, const std::function<bool()>& stop) {
    Window& w = TheWindow();
    // A program that polls during long work polls often; drawing the window at most every 20 ms
    // keeps the work fast and the screen current.
    if (wait) {
        PresentWindow(false);
    } else if (SDL_GetTicks64() - w.lastPollPresent >= 20) {
        w.lastPollPresent = SDL_GetTicks64();
        PresentWindow(false);
    }
    while (w.pending.empty() && !w.closed && !stop()) {
        SDL_Event e;
        bool got = wait ? SDL_WaitEventTimeout(&e, 100) != 0 : SDL_PollEvent(&e) != 0;
        if (got) {
            Translate(w, e);
        } else if (!wait) {
            break;
        }
        if (wait) {
            PresentWindow(false);
        }
    }
    if (w.pending.empty()) {
        return std::nullopt;
    }
    Event event = w.pending.front();
    w.pending.pop_front();
    return event;
}

std::string WindowError() {
    return SDL_GetError();
}

bool WindowClosed() {
    return TheWindow().closed;
}

void PumpWindow() {
    Window& w = TheWindow();
    SDL_Event e;
    while (!w.closed && SDL_PollEvent(&e) != 0) {
        Translate(w, e);
    }
    w.pending.clear();  // input comes from the key script
    PresentWindow(false);
}

struct Bell {
    bool tried = false;
    SDL_AudioDeviceID device = 0;
    std::vector<std::int16_t> tone;
};

Bell& TheBell() {
    static Bell bell;
    return bell;
}

bool SoundDevicePresent() {
    std::error_code ec;
    if (std::filesystem::exists("/dev/snd", ec)) {
        return true;
    }
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime == nullptr) {
        return false;
    }
    const std::filesystem::path dir(runtime);
    return std::filesystem::exists(dir / "pulse" / "native", ec) ||
           std::filesystem::exists(dir / "pipewire-0", ec);
}

void RingWindowBell() {
    Bell& b = TheBell();
    if (!b.tried) {
        b.tried = true;
        // Without a sound card or a sound server, SDL's audio back-ends only fill standard error.
        if (!SoundDevicePresent() || SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
            return;
        }
        SDL_AudioSpec want{};
        want.freq = 22050;
        want.format = AUDIO_S16SYS;
        want.channels = 1;
        want.samples = 512;
        SDL_AudioSpec have{};
        b.device = SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);
        if (b.device == 0) {
            SDL_QuitSubSystem(SDL_INIT_AUDIO);
            return;
        }
        // The PC speaker's beep: a square wave of about 880 Hz for a tenth of a second, kept quiet.
        const int samples = want.freq / 10;
        const int period = want.freq / 880;
        b.tone.resize(static_cast<std::size_t>(samples));
        for (int i = 0; i < samples; ++i) {
            b.tone[static_cast<std::size_t>(i)] =
                static_cast<std::int16_t>((i % period) < period / 2 ? 3000 : -3000);
        }
        SDL_PauseAudioDevice(b.device, 0);
    }
    // Bells that come faster than they sound do not pile up.
    if (b.device != 0 && SDL_GetQueuedAudioSize(b.device) == 0) {
        SDL_QueueAudio(b.device, b.tone.data(), static_cast<Uint32>(b.tone.size() * sizeof(std::int16_t)));
    }
}

}  // namespace

bool GatherWindowEvents() {
    Window& w = TheWindow();
    SDL_Event e;
    while (!w.closed && SDL_PollEvent(&e) != 0) {
        Translate(w, e);
    }
    PresentWindow(false);
    return std::any_of(w.pending.begin(), w.pending.end(),
                       [](const Event& event) { return event.kind == EventKind::kKey && event.key == "ESC"; });
}

void UseWindow() {
    static const WindowBackEnd kSdlWindow{SetPlaceFile,    OpenWindow,   WindowError, PresentWindow,
                                          NextWindowEvent, WindowClosed, PumpWindow,  GatherWindowEvents,
                                          RingWindowBell};
    RegisterWindow(kSdlWindow);
}

}  // namespace host::detail
