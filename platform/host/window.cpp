// The window host: the 640 x 480 screen in an SDL2 window, keyboard and mouse as the screen
// library's keys and text cells.
#include "platform/host/window.h"

#include <SDL.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <memory>
#include <vector>

#include "platform/vga/cp437.h"
#include "platform/vga/vga.h"

namespace host::detail {
namespace {

struct Window {
    SDL_Window* window = nullptr;
    SDL_Renderer* renderer = nullptr;
    SDL_Texture* texture = nullptr;
    int scale = 1;
    std::uint64_t shownChanges = ~std::uint64_t{0};
    bool shownGraphics = false;
    bool closed = false;
    bool suppressText = false;  // the key press just translated also typed a character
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
    w.renderer = nullptr;
    w.window = nullptr;
}

void ToCell(const Window& w, int windowX, int windowY, Event* event) {
    int x = std::clamp(windowX / w.scale, 0, vga::kWidth - 1);
    int y = std::clamp(windowY / w.scale, 0, vga::kHeight - 1);
    event->x = x;
    event->y = y;
    event->row = y / 16 + 1;
    event->col = x / 8 + 1;
}

// Translates one SDL event into the events of the screen library's input, if it makes any.
void Translate(Window& w, const SDL_Event& e) {
    switch (e.type) {
        case SDL_QUIT:
            w.closed = true;
            Destroy(w);
            break;
        case SDL_WINDOWEVENT:
            if (e.window.event == SDL_WINDOWEVENT_CLOSE) {
                w.closed = true;
                Destroy(w);
            } else if (e.window.event == SDL_WINDOWEVENT_EXPOSED || e.window.event == SDL_WINDOWEVENT_SHOWN) {
                w.shownChanges = ~std::uint64_t{0};
            }
            break;
        case SDL_KEYDOWN: {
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
            ToCell(w, e.button.x, e.button.y, &event);
            w.lastRow = event.row;
            w.lastCol = event.col;
            w.pending.push_back(event);
            break;
        }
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

bool OpenWindow() {
    Window& w = TheWindow();
    SDL_SetHint(SDL_HINT_RENDER_SCALE_QUALITY, "0");
    SDL_SetHint(SDL_HINT_VIDEO_ALLOW_SCREENSAVER, "1");
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
        return false;
    }
    SDL_Rect usable;
    w.scale = 1;
    if (SDL_GetDisplayUsableBounds(0, &usable) == 0 && usable.w >= 2 * vga::kWidth &&
        usable.h >= 2 * vga::kHeight) {
        w.scale = 2;
    }
    w.window = SDL_CreateWindow("Pagelot", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED,
                                vga::kWidth * w.scale, vga::kHeight * w.scale, 0);
    if (w.window != nullptr) {
        w.renderer = SDL_CreateRenderer(w.window, -1, 0);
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
    SDL_StartTextInput();
    PresentWindow(true);
    return true;
}

void PresentWindow(bool force) {
    Window& w = TheWindow();
    if (w.closed || w.texture == nullptr) {
        return;
    }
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
    SDL_RenderClear(w.renderer);
    SDL_RenderCopy(w.renderer, w.texture, nullptr, nullptr);
    SDL_RenderPresent(w.renderer);
}

std::optional<Event> NextWindowEvent(bool wait) {
    Window& w = TheWindow();
    // A program that polls during long work polls often; drawing the window at most every 20 ms
    // keeps the work fast and the screen current.
    if (wait) {
        PresentWindow(false);
    } else if (SDL_GetTicks64() - w.lastPollPresent >= 20) {
        w.lastPollPresent = SDL_GetTicks64();
        PresentWindow(false);
    }
    while (w.pending.empty() && !w.closed) {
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

namespace {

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

}  // namespace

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

void CloseWindow() {
    Window& w = TheWindow();
    if (w.window != nullptr || w.closed) {
        Destroy(w);
        SDL_QuitSubSystem(SDL_INIT_VIDEO);
    }
    Bell& b = TheBell();
    if (b.device != 0) {
        SDL_CloseAudioDevice(b.device);
        b.device = 0;
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
    }
}

}  // namespace host::detail
