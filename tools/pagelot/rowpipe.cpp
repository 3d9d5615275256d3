/*
 * Passes rows from the caller's thread to one encoding thread through a fixed set of batches that
 * circulate between two queues. Put fills a batch outside the lock, since only the caller holds
 * it, and Send queues it; Encode takes it, runs the callback unlocked and gives it back. One mutex
 * guards both queues and the two flags. Put must not follow Finish, which has ended the thread.
 */
#include "tools/pagelot/rowpipe.h"

#include <algorithm>
#include <cstring>

namespace pagelot {

namespace {

// Rows of 1000 bytes go 65 to a batch (65536 / 1000); a row longer than this gets a batch to
// itself.
constexpr std::size_t kBatchBytes = 64 * 1024;
constexpr int kBatches = 4;

}  // namespace

RowPipe::RowPipe(std::size_t rowBytes, std::function<bool(const std::uint8_t* row)> encode)
    : rowBytes_(std::max<std::size_t>(rowBytes, 1)),
      rowsPerBatch_(std::max<std::size_t>(kBatchBytes / rowBytes_, 1)),
      encode_(std::move(encode)) {
    for (int i = 0; i < kBatches; ++i) {
        free_.push_back(Batch{std::vector<std::uint8_t>(rowsPerBatch_ * rowBytes_), 0});
    }
    thread_ = std::thread([this] { Encode(); });
}

RowPipe::~RowPipe() {
    // Without Finish, the rows of a partly filled batch are dropped, while queued batches are
    // still worked off.
    Close();
}

bool RowPipe::Put(const std::uint8_t* row) {
    if (!filling_) {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait(lock, [this] { return !free_.empty() || stopped_; });
        if (stopped_) {
            return false;
        }
        filling_ = std::move(free_.front());
        free_.pop_front();
    }
    std::memcpy(filling_->bytes.data() + filling_->rows * rowBytes_, row, rowBytes_);
    if (++filling_->rows == rowsPerBatch_) {
        Send();
    }
    std::lock_guard<std::mutex> lock(mutex_);
    return !stopped_;
}

bool RowPipe::Finish() {
    if (filling_ && filling_->rows != 0) {
        Send();
    }
    Close();
    // Read without the lock: Close has joined the thread that writes it.
    return !stopped_;
}

void RowPipe::Send() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        full_.push_back(std::move(*filling_));
    }
    // Moving out of the optional leaves it engaged, so it is emptied for Put to fetch a new batch.
    filling_.reset();
    changed_.notify_all();
}

void RowPipe::Close() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        closed_ = true;
    }
    changed_.notify_all();
    if (thread_.joinable()) {
        thread_.join();
    }
}

void RowPipe::Encode() {
    for (;;) {
        Batch batch;
        bool encoding = false;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            changed_.wait(lock, [this] { return !full_.empty() || closed_; });
            if (full_.empty()) {
                return;
            }
            batch = std::move(full_.front());
            full_.pop_front();
            encoding = !stopped_;
        }
        // Once a row is refused the rest are only given back.
        for (std::size_t r = 0; encoding && r < batch.rows; ++r) {
            encoding = encode_(batch.bytes.data() + r * rowBytes_);
        }
        batch.rows = 0;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stopped_ = stopped_ || !encoding;
            free_.push_back(std::move(batch));
        }
        changed_.notify_all();
    }
}

}  // namespace pagelot
