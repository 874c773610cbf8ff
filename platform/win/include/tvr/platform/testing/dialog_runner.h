// Runs a dialog program's dialog on a thread of its own while the test
// thread sends it keys and reads its window tree.
#pragma once

#include "tvr/platform/dialog.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>

namespace tvr::win::testing {

class DialogRunner {
public:
    explicit DialogRunner(std::function<INT_PTR()> body)
        : thread_([this, body = std::move(body)] {
              result_ = body();
              done_ = true;
          }) {}
    ~DialogRunner() {
        if (thread_.joinable()) {
            if (!done_ && dialog_ != nullptr) sendKey(dialog_, VK_ESCAPE);
            thread_.join();
        }
    }

    // The dialog once it is up (null after 10 s).
    HWND dialog() {
        for (int waited = 0; dialog_ == nullptr && waited < 10000; ++waited) {
            const auto all = dialogs();
            if (!all.empty()) dialog_ = all.back();
            else std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return dialog_;
    }
    bool key(WPARAM k) { return sendKey(dialog(), k); }
    // The dump once the dialog handled every key sent so far.
    std::string dump() {
        settle();
        return dumpWindowTree(dialog());
    }
    // Waits (bounded) until the dialog ended; its result, or -2.
    INT_PTR finished() {
        for (int waited = 0; !done_ && waited < 10000; ++waited)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        if (!done_) return -2;
        thread_.join();
        return result_;
    }
    bool ended() const { return done_; }

private:
    void settle() {
        if (!done_ && dialog() != nullptr) tvr::win::settle(dialog());
    }

    std::atomic<HWND> dialog_{nullptr};
    std::atomic<bool> done_{false};
    INT_PTR result_ = 0;
    std::thread thread_;
};

}  // namespace tvr::win::testing
