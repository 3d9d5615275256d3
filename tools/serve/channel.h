// The socket between the server and one of its worker processes. A message is one line of JSON and,
// when the JSON says "bytes": N, N bytes after it (a PNG).
#pragma once

#include <nlohmann/json.hpp>
#include <string>

namespace pagelot::serve {

class Channel {
  public:
    explicit Channel(int fd) : fd_(fd) {}
    int fd() const { return fd_; }

    // False when the other side is gone.
    bool Send(nlohmann::json head, const std::string& body);
    // False when the other side is gone, sent something that is not a message, or nothing came within
    // timeoutMs (-1: wait for ever).
    bool Receive(nlohmann::json* head, std::string* body, int timeoutMs);
    // True when the last Receive failed because nothing came in time.
    bool timedOut() const { return timedOut_; }

  private:
    bool Fill(int timeoutMs);

    int fd_;
    std::string buffer_;
    bool timedOut_ = false;
};

}  // namespace pagelot::serve
