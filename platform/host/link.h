// A program started by another one on the same screen (the launcher's child) presents through its
// parent: it sends its frames, asks for its input and rings the bell over a socket that the parent
// serves, so that both use the one window (or the one key script) of the run.
//
// Messages of the child: 'F', a byte 1 for graphics (0 text mode) and the 640 x 480 colour numbers;
// 'W' (wait for an event), 'P' (an event if one is there), 'B' (the bell). The parent answers 'W'
// and 'P' with 'E', the kind, row, column (a byte each), x and y (16 bits, little-endian), the length
// of the key and its bytes; or with 'N' for no event.
#pragma once

#include <optional>

#include "platform/host/host.h"

namespace host {

// The environment variable that gives a child the number of its end of the socket.
inline constexpr char kLinkVariable[] = "PAGELOT_HOST_LINK";

// Serves the linked child on `fd` until it closes its end: its frames are shown on this program's
// screen, its input comes from this program's window or key script.
void ServeLinkedProgram(int fd);

namespace detail {

// The child's side (host.cpp): false when the parent has gone.
bool LinkSendFrame(int fd);
bool LinkRequest(int fd, char request, std::optional<Event>* event);
bool LinkBell(int fd);

}  // namespace detail
}  // namespace host
