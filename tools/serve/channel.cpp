/*
 * Carries messages both ways over one socket. Send writes the JSON line and the body as one run of
 * bytes; Receive has Fill add chunks to buffer_ until a whole message is there, and leaves
 * whatever came after it for the next call. Nothing here is locked, so two threads must not
 * receive on one channel at the same time.
 */
#include "tools/serve/channel.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

namespace pagelot::serve {

namespace {

// A message's line is small; anything longer is not one of ours.
constexpr std::size_t kMaxLine = 1 << 20;
constexpr std::size_t kMaxBody = 256u << 20;

}  // namespace

bool Channel::Send(nlohmann::json head, const std::string& body) {
    if (!body.empty()) {
        head["bytes"] = body.size();
    }
    // The dump has no indent and escapes line breaks inside strings, so the first '\n' ends the
    // head. Bytes that are not UTF-8 are replaced, where the default handler would throw.
    std::string data = head.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n" + body;
    for (std::size_t done = 0; done < data.size();) {
        // With MSG_NOSIGNAL a closed peer gives an error here instead of a SIGPIPE, which would
        // end the process.
        const ssize_t n = send(fd_, data.data() + done, data.size() - done, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    return true;
}

// Adds one chunk of at most 64 KiB to buffer_. Only an expired wait sets timedOut_; a closed
// socket or an error returns false without it.
bool Channel::Fill(int timeoutMs) {
    pollfd p{fd_, POLLIN, 0};
    for (;;) {
        const int ready = poll(&p, 1, timeoutMs);
        if (ready < 0 && errno == EINTR) {
            continue;
        }
        if (ready <= 0) {
            timedOut_ = ready == 0;
            return false;
        }
        char chunk[65536];
        const ssize_t n = read(fd_, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        buffer_.append(chunk, static_cast<std::size_t>(n));
        return true;
    }
}

bool Channel::Receive(nlohmann::json* head, std::string* body, int timeoutMs) {
    using Clock = std::chrono::steady_clock;
    timedOut_ = false;
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    // One deadline covers head and body: of 1000 ms, a head that took 700 leaves 300 for the body.
    // Once it has passed, 0 still lets Fill take what has already arrived.
    const auto remaining = [&] {
        if (timeoutMs < 0) {
            return -1;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        return left > 0 ? static_cast<int>(left) : 0;
    };
    std::size_t end;
    while ((end = buffer_.find('\n')) == std::string::npos) {
        if (buffer_.size() > kMaxLine || !Fill(remaining())) {
            return false;
        }
    }
    *head = nlohmann::json::parse(buffer_.substr(0, end), nullptr, false);
    buffer_.erase(0, end + 1);
    if (head->is_discarded() || !head->is_object()) {
        return false;
    }
    const std::size_t bytes = head->value("bytes", std::size_t{0});
    // The announced size is checked before anything is gathered for it.
    if (bytes > kMaxBody) {
        return false;
    }
    // The head has left buffer_ by now, so after a failure here the next Receive would read the
    // rest of the body as a head.
    while (buffer_.size() < bytes) {
        if (!Fill(remaining())) {
            return false;
        }
    }
    body->assign(buffer_, 0, bytes);
    buffer_.erase(0, bytes);
    return true;
}

}  // namespace pagelot::serve
