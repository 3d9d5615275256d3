// The worker processes of `pagelot serve`: the server side (a pool that hands requests to idle
// workers, and replaces a worker that dies or stops answering) and the worker's own loop.
#pragma once

#include <sys/types.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace pagelot::serve {

// The loop of a worker process over the socket `fd`; returns its exit status.
int WorkerMain(int fd);

struct WorkerAnswer {
    nlohmann::json head;  // {"status": S, "error": "..."} when it failed
    std::string body;
};

class WorkerPool {
  public:
    // `program`: the executable that is started as `program serve --worker FD`.
    WorkerPool(std::string program, int count);
    ~WorkerPool();
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;

    // "" when every worker came up, else why not.
    const std::string& error() const { return error_; }

    // Runs one request on an idle worker (waiting for one). A worker that dies, or gives no answer
    // within timeoutMs, is killed and replaced, and the request fails with 500 or 504.
    WorkerAnswer Run(const nlohmann::json& request, int timeoutMs);

    // The process ids of the workers (for the log and the tests).
    std::vector<pid_t> Pids();
    // Workers replaced since the start.
    int Replaced();

  private:
    struct Slot;
    bool Start(Slot& slot);
    void Stop(Slot& slot, bool gently);

    std::string program_;
    std::string error_;
    std::mutex mutex_;
    std::condition_variable idle_;
    std::vector<std::unique_ptr<Slot>> slots_;
    int replaced_ = 0;
};

}  // namespace pagelot::serve
