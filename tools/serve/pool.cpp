#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>

#include "tools/pagelot/reader.h"
#include "tools/serve/channel.h"
#include "tools/serve/worker.h"

extern char** environ;

namespace pagelot::serve {

namespace {

// How long a new worker may take to boot its machine.
constexpr int kStartTimeoutMs = 20000;

WorkerAnswer Failure(int status, const std::string& message) {
    return {nlohmann::json{{"status", status}, {"error", message}}, ""};
}

}  // namespace

struct WorkerPool::Slot {
    std::atomic<pid_t> pid{-1};  // read by Pids() while the slot's own thread replaces the worker
    std::string scratch;  // the worker's TMPDIR: its machine and swap file, removed after it
    std::unique_ptr<Channel> channel;
    bool busy = false;
};

WorkerPool::WorkerPool(std::string program, int count) : program_(std::move(program)) {
    for (int i = 0; i < count; ++i) {
        slots_.push_back(std::make_unique<Slot>());
        if (!Start(*slots_.back())) {
            error_ = "cannot start the worker processes";
            return;
        }
    }
}

WorkerPool::~WorkerPool() {
    for (auto& slot : slots_) {
        Stop(*slot, true);
    }
}

bool WorkerPool::Start(Slot& slot) {
    std::string scratch = (TempRoot() / "pagelot-serve-XXXXXX").string();
    if (mkdtemp(scratch.data()) == nullptr) {
        return false;
    }
    slot.scratch = scratch;
    int fds[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) {
        std::filesystem::remove_all(slot.scratch);
        slot.scratch.clear();
        return false;
    }
    // Whatever a worker leaves, even when it is killed, lies in a folder of its own.
    std::vector<std::string> env = {"TMPDIR=" + scratch};
    for (char** e = environ; *e != nullptr; ++e) {
        if (std::strncmp(*e, "TMPDIR=", 7) != 0 && std::strncmp(*e, "PAGELOT_MACHINE=", 16) != 0) {
            env.emplace_back(*e);
        }
    }
    std::vector<char*> envp;
    for (std::string& e : env) {
        envp.push_back(e.data());
    }
    envp.push_back(nullptr);
    // The worker finds its end of the socket as descriptor 3 (dup2 leaves it open across exec).
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 3);
    std::string serve = "serve", option = "--worker", descriptor = "3";
    char* argv[] = {program_.data(), serve.data(), option.data(), descriptor.data(), nullptr};
    // The server blocks the signals that stop it; a worker starts with none blocked.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK);
    pid_t pid = -1;
    const int spawned = posix_spawn(&pid, program_.c_str(), &actions, &attributes, argv, envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    close(fds[1]);
    if (spawned != 0) {
        close(fds[0]);
        std::filesystem::remove_all(slot.scratch);
        slot.scratch.clear();
        return false;
    }
    slot.pid = pid;
    slot.channel = std::make_unique<Channel>(fds[0]);
    nlohmann::json hello;
    std::string unused;
    if (!slot.channel->Receive(&hello, &unused, kStartTimeoutMs) || !hello.value("ready", false)) {
        Stop(slot, false);
        return false;
    }
    return true;
}

void WorkerPool::Stop(Slot& slot, bool gently) {
    // Gently: the worker sees its socket close and ends, cleaning up after itself.
    if (slot.channel) {
        close(slot.channel->fd());
        slot.channel.reset();
    }
    if (slot.pid > 0) {
        for (int i = 0; gently && i < 200 && waitpid(slot.pid, nullptr, WNOHANG) == 0; ++i) {
            usleep(10000);
        }
        if (kill(slot.pid, SIGKILL) == 0) {
            waitpid(slot.pid, nullptr, 0);
        }
        slot.pid = -1;
    }
    if (!slot.scratch.empty()) {
        std::error_code ec;
        std::filesystem::remove_all(slot.scratch, ec);
        slot.scratch.clear();
    }
}

WorkerAnswer WorkerPool::Run(const nlohmann::json& request, int timeoutMs) {
    Slot* slot = nullptr;
    {
        std::unique_lock lock(mutex_);
        idle_.wait(lock, [&] {
            for (auto& s : slots_) {
                if (!s->busy) {
                    slot = s.get();
                    return true;
                }
            }
            return false;
        });
        slot->busy = true;
    }
    // An idle worker has nothing to say: one whose socket is readable or closed has died since.
    bool started = slot->channel != nullptr;
    if (started) {
        pollfd p{slot->channel->fd(), POLLIN, 0};
        if (poll(&p, 1, 0) != 0) {
            Stop(*slot, false);
            started = false;
        }
    }
    if (!started) {
        started = Start(*slot);
        std::lock_guard lock(mutex_);
        ++replaced_;
    }
    WorkerAnswer answer;
    if (!started) {
        answer = Failure(503, "no worker process could be started");
    } else {
        if (!slot->channel->Send(request, "") || !slot->channel->Receive(&answer.head, &answer.body, timeoutMs)) {
            answer = slot->channel->timedOut() ? Failure(504, "the document took too long to draw; its worker was stopped")
                          : Failure(500, "the worker reading the document stopped");
            // Replaced at once, so that the next request finds a worker ready.
            Stop(*slot, false);
            Start(*slot);
            std::lock_guard lock(mutex_);
            ++replaced_;
        }
    }
    {
        std::lock_guard lock(mutex_);
        slot->busy = false;
    }
    idle_.notify_one();
    return answer;
}

std::vector<pid_t> WorkerPool::Pids() {
    std::lock_guard lock(mutex_);
    std::vector<pid_t> pids;
    for (auto& s : slots_) {
        pids.push_back(s->pid);
    }
    return pids;
}

int WorkerPool::Replaced() {
    std::lock_guard lock(mutex_);
    return replaced_;
}

}  // namespace pagelot::serve
