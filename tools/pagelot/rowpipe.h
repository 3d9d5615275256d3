// Rows of a picture handed from the thread that draws them to a thread of their own that encodes them
// (a PNG's deflate takes longer than decoding the page), so that drawing and encoding run side by side.
// The rows travel in batches of about 64 KB, at most four of them under way: the picture is never held
// whole. The encoder sees every row in order.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace pagelot {

class RowPipe {
  public:
    // `encode` is called on the pipe's thread with each row of `rowBytes` bytes; false stops it, and
    // the rows after that one are not encoded.
    RowPipe(std::size_t rowBytes, std::function<bool(const std::uint8_t* row)> encode);
    RowPipe(const RowPipe&) = delete;
    RowPipe& operator=(const RowPipe&) = delete;
    ~RowPipe();

    // Copies the row into the pipe: false once the encoder has stopped.
    bool Put(const std::uint8_t* row);
    // Waits for every row put to be encoded: true when all were (then the encoder is done with its
    // state, which the caller may use again).
    bool Finish();

  private:
    struct Batch {
        std::vector<std::uint8_t> bytes;
        std::size_t rows = 0;
    };
    void Send();
    void Close();
    void Encode();

    const std::size_t rowBytes_;
    const std::size_t rowsPerBatch_;
    std::function<bool(const std::uint8_t*)> encode_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<Batch> free_;    // batches to fill
    std::deque<Batch> full_;    // batches to encode, in order
    bool closed_ = false;       // no more batches come
    bool stopped_ = false;      // the encoder refused a row
    std::optional<Batch> filling_;
    std::thread thread_;
};

}  // namespace pagelot
