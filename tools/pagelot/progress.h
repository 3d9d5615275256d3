// The progress bar of the commands that work through many documents (export, text): on standard
// error when it is a terminal, documents and pages done, pages a second and the time left.
#pragma once

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <iostream>
#include <string>

namespace pagelot {

// Seconds as m:ss or h:mm:ss.
std::string Clock(double seconds);

// The bar on standard error, when it is a terminal: documents and pages done, pages a second and the
// time left, estimated from the pages of the documents opened so far.
class ProgressBar {
  public:
    explicit ProgressBar(int documents) : documents_(documents), shown_(isatty(STDERR_FILENO) == 1) {}

    void Opened(int pages) {
        ++opened_;
        pagesKnown_ += pages;
        Draw(false);
    }
    void Page() {
        ++pages_;
        Draw(false);
    }
    // wasOpened: the document said how many pages it has.
    void DocumentDone(bool wasOpened) {
        ++done_;
        doneUnopened_ += wasOpened ? 0 : 1;
        Draw(false);
    }
    // A line of its own above the bar.
    void Say(const std::string& line) {
        Clear();
        std::cerr << line << "\n";
        Draw(true);
    }
    void Finish() {
        if (drawn_) {
            Draw(true);
            std::cerr << "\n";
            drawn_ = false;
        }
    }
    void Clear() {
        if (drawn_) {
            std::cerr << "\r\033[K";
            drawn_ = false;
        }
    }

  private:
    void Draw(bool now) {
        if (!shown_) {
            return;
        }
        const auto t = std::chrono::steady_clock::now();
        if (!now && drawn_ && t - last_ < std::chrono::milliseconds(100) && done_ != documents_) {
            return;
        }
        last_ = t;
        const double elapsed = std::chrono::duration<double>(t - start_).count();
        const double rate = elapsed > 0 ? static_cast<double>(pages_) / elapsed : 0;
        const double perDocument = opened_ > 0 ? static_cast<double>(pagesKnown_) / opened_ : 0;
        const double pagesLeft = static_cast<double>(pagesKnown_ - pages_) +
                                 std::max(0, documents_ - opened_ - doneUnopened_) * perDocument;
        constexpr int kWidth = 24;
        const int filled = documents_ > 0 ? done_ * kWidth / documents_ : kWidth;
        char line[256];
        std::snprintf(line, sizeof line, "\r[%s%s] %d/%d documents, %ld pages, %.1f pages/s, %s left",
                      std::string(static_cast<std::size_t>(filled), '#').c_str(),
                      std::string(static_cast<std::size_t>(kWidth - filled), '.').c_str(), done_, documents_,
                      pages_, rate, rate > 0 && pagesLeft >= 0 ? Clock(pagesLeft / rate).c_str() : "--:--");
        std::cerr << line << "\033[K" << std::flush;
        drawn_ = true;
    }

    int documents_;
    bool shown_;
    bool drawn_ = false;
    int done_ = 0;
    int opened_ = 0;
    int doneUnopened_ = 0;
    long pages_ = 0;
    long pagesKnown_ = 0;
    std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
    std::chrono::steady_clock::time_point last_{};
};

}  // namespace pagelot
