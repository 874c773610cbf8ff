// Test helpers of the windowing stand-in.
//
// WinTestRoot: a device root of the test's own (ScopedDeviceRoot) with a
// chosen screen profile and, optionally, the device's virtual time.
//
// WinScript: a script the calling thread's message loops feed themselves
// from. Whenever the thread would wait inside any message loop (its own, a
// modal dialog's) with nothing to do, the next step runs there: keys (the
// key-name grammar, through the same layout path as the device's input,
// into this thread's queue), a tap, "expect a window titled X", a dump, an
// assertion. With the script used up: on virtual time, due timers fire
// first (the clock is advanced to the next one); then a run still inside a
// modal loop fails with "stuck in modal loop <title>", and every loop is
// ended with WM_QUIT instead of hanging.
#pragma once

#include "tvr/platform/device_clock.h"
#include "tvr/platform/keyboard.h"
#include "tvr/platform/testing/scoped_device_root.h"
#include "tvr/platform/window.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tvr::win::testing {

class WinTestRoot {
public:
    struct Options {
        int width = 240;
        int height = 320;
        int taskbarHeight = 0;
        int logPixels = 96;
        bool virtualTime = false;
    };
    WinTestRoot() : WinTestRoot(Options{}) {}
    explicit WinTestRoot(Options options);
    ~WinTestRoot();
    const std::filesystem::path& path() const { return root_.path(); }
    // Null unless the options asked for virtual time.
    plat::DeviceTestClock* clock() { return clock_.get(); }

private:
    plat::testing::ScopedDeviceRoot root_;
    std::unique_ptr<plat::DeviceTestClock> clock_;
};

// Makes the device's last key or tap `ms` ago (GetIdleTime answers from
// there on); false when the display service does not answer.
bool setIdleTime(DWORD ms);

class WinScript {
public:
    // clock: advanced to the next due timer when the script is used up.
    explicit WinScript(plat::DeviceTestClock* clock = nullptr) : clock_(clock) {}
    WinScript& keys(std::string script);
    WinScript& tap(int x, int y);
    WinScript& expectWindow(std::u16string title);
    WinScript& dump(std::string* into);
    WinScript& check(std::function<void()> step);

    // Runs body on the calling thread with the script as its idle hook.
    void run(const std::function<void()>& body);
    const std::vector<std::string>& failures() const { return failures_; }

    // Types a key script into the calling thread's queue now (for the
    // thread's active window); false with the grammar's complaint in
    // *error for a bad script.
    static bool type(std::string_view script, std::string* error = nullptr);
    // A tap at a screen point into the calling thread's queue.
    static void tapNow(int x, int y);

private:
    struct Step {
        enum class Kind { Keys, Tap, Expect, Dump, Check } kind = Kind::Keys;
        std::string text;
        int x = 0, y = 0;
        std::u16string title;
        std::string* into = nullptr;
        std::function<void()> fn;
    };
    bool idle();
    plat::DeviceTestClock* clock_;
    std::vector<Step> steps_;
    std::size_t next_ = 0;
    bool ended_ = false;
    std::vector<std::string> failures_;
};

}  // namespace tvr::win::testing
