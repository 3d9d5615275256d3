// Both ends of the screen link between a program and the child it runs on its screen (link.h).
#include "platform/host/link.h"

#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "platform/vga/vga.h"

namespace host {
namespace {

// One write may take only part of the data, so the loop moves on by what was taken until nothing
// is left. An interrupted call is simply repeated.
bool WriteAll(int fd, const void* data, std::size_t size) {
    const auto* p = static_cast<const unsigned char*>(data);
    while (size > 0) {
        const ssize_t n = ::write(fd, p, size);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        p += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

// A read of 0 bytes means the other end has closed. It counts as failure even in the middle of a
// message, so true means that all of `size` arrived.
bool ReadAll(int fd, void* data, std::size_t size) {
    auto* p = static_cast<unsigned char*>(data);
    while (size > 0) {
        const ssize_t n = ::read(fd, p, size);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        p += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

// Both coordinates go low byte first because they can exceed 255: x = 639 (0x27F) is sent as 7F
// 02. The key length comes last in the fixed part, so the receiver knows how many bytes follow.
bool SendEvent(int fd, const std::optional<Event>& event) {
    if (!event) {
        return WriteAll(fd, "N", 1);
    }
    std::vector<unsigned char> out = {'E',
                                      static_cast<unsigned char>(event->kind),
                                      static_cast<unsigned char>(event->row),
                                      static_cast<unsigned char>(event->col),
                                      static_cast<unsigned char>(event->x & 0xFF),
                                      static_cast<unsigned char>(event->x >> 8),
                                      static_cast<unsigned char>(event->y & 0xFF),
                                      static_cast<unsigned char>(event->y >> 8),
                                      static_cast<unsigned char>(event->key.size())};
    out.insert(out.end(), event->key.begin(), event->key.end());
    return WriteAll(fd, out.data(), out.size());
}

}  // namespace

// Requests are handled strictly in order, so a frame sent before 'W' is on the screen before the
// wait begins. `fd` is left open on return; closing it is up to the caller.
void ServeLinkedProgram(int fd) {
    vga::Frame frame;
    for (;;) {
        char request = 0;
        if (!ReadAll(fd, &request, 1)) {
            return;
        }
        switch (request) {
            case 'F': {
                unsigned char graphics = 0;
                if (!ReadAll(fd, &graphics, 1) || !ReadAll(fd, frame.data(), frame.size())) {
                    return;
                }
                vga::ShowFrame(frame, graphics != 0);
                Present();
                break;
            }
            case 'W':
                if (!SendEvent(fd, WaitEvent())) {
                    return;
                }
                break;
            case 'P':
                if (!SendEvent(fd, PollEvent())) {
                    return;
                }
                break;
            case 'B':
                Bell();
                break;
            default:
                return;  // not a child of ours
        }
    }
}

namespace detail {

// A frame has no answer, so the child may send its next request straight after it.
bool LinkSendFrame(int fd) {
    vga::Frame frame;
    vga::ReadFrame(frame);
    const unsigned char head[2] = {'F', static_cast<unsigned char>(vga::InGraphicsMode() ? 1 : 0)};
    return WriteAll(fd, head, 2) && WriteAll(fd, frame.data(), frame.size());
}

// Blocks until the parent answers, which for 'W' lasts until there is input. True with an empty
// `event` means that there was none; false means a broken link or an unknown answer, and `event`
// is then left as it was.
bool LinkRequest(int fd, char request, std::optional<Event>* event) {
    if (!WriteAll(fd, &request, 1)) {
        return false;
    }
    char answer = 0;
    if (!ReadAll(fd, &answer, 1)) {
        return false;
    }
    if (answer == 'N') {
        event->reset();
        return true;
    }
    unsigned char fields[8];
    if (answer != 'E' || !ReadAll(fd, fields, sizeof fields)) {
        return false;
    }
    // The last field sizes the key string, whose bytes are then read straight into it.
    Event e{static_cast<EventKind>(fields[0]), std::string(fields[7], '\0')};
    e.row = fields[1];
    e.col = fields[2];
    // The inverse of SendEvent: 7F 02 gives 127 | 512 = 639.
    e.x = fields[3] | fields[4] << 8;
    e.y = fields[5] | fields[6] << 8;
    if (!e.key.empty() && !ReadAll(fd, e.key.data(), e.key.size())) {
        return false;
    }
    *event = e;
    return true;
}

bool LinkBell(int fd) {
    return WriteAll(fd, "B", 1);
}

}  // namespace detail
}  // namespace host
