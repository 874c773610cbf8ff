// Debug output: an optional stderr sink plus the captures tests install.
#include "tvr/platform/debug.h"

#include "tvr/platform/strings.h"

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

namespace tvr::plat {

namespace {

// Hands each debug string to the captures now installed and, if the environment asks for it, to
// stderr. Both entry points turn their text into UTF-16 and pass it to one emit function. A single
// mutex guards the list of captures and their texts, so captures may come, go and be read while
// other threads write.
struct CaptureBuffer {
    std::u16string text;
};

struct DebugSinks {
    std::mutex mutex;
    std::vector<CaptureBuffer*> captures;
};

DebugSinks& sinks() {
    static DebugSinks* s = new DebugSinks;  // used by static destructors too
    return *s;
}

bool toStderr() {
    // The variable is read once, at the first output; later changes to it have no effect.
    static const bool enabled = [] {
        const char* env = std::getenv("TVR_DEBUG_OUTPUT");
        return env != nullptr && std::strcmp(env, "stderr") == 0;
    }();
    return enabled;
}

void writeAll(int fd, const std::string& bytes) {
    const char* p = bytes.data();
    std::size_t left = bytes.size();
    while (left > 0) {
        // write may take fewer bytes than asked, so the loop carries on after the n that went out.
        const ssize_t n = ::write(fd, p, left);
        if (n <= 0) return;  // nothing sensible to do about a broken stderr
        p += n;
        left -= static_cast<std::size_t>(n);
    }
}

void emit(std::u16string_view text) {
    DebugSinks& s = sinks();
    std::lock_guard lock(s.mutex);
    for (auto* capture : s.captures) capture->text.append(text);
    // Under the lock so that lines of several threads do not interleave.
    if (toStderr()) writeAll(STDERR_FILENO, str::toUtf8(text));
}

}  // namespace

struct DebugCapture::State : CaptureBuffer {};

DebugCapture::DebugCapture() : state_(std::make_shared<State>()) {
    DebugSinks& s = sinks();
    std::lock_guard lock(s.mutex);
    // The list holds a plain pointer and owns nothing; state_ keeps the buffer alive.
    s.captures.push_back(state_.get());
}

DebugCapture::~DebugCapture() {
    DebugSinks& s = sinks();
    std::lock_guard lock(s.mutex);
    // Members are destroyed after this body, so the pointer leaves the list before its buffer can
    // go, and the lock keeps emit from using it meanwhile.
    std::erase(s.captures, static_cast<CaptureBuffer*>(state_.get()));
}

std::u16string DebugCapture::text() const {
    std::lock_guard lock(sinks().mutex);
    // The copy is made while the lock is held, so no append can run during it.
    return state_->text;
}

void DebugCapture::clear() {
    std::lock_guard lock(sinks().mutex);
    state_->text.clear();
}

}  // namespace tvr::plat

void OutputDebugStringW(LPCWSTR text) {
    if (text == nullptr) return;
    tvr::plat::emit(std::u16string_view(text, tvr::str::length(text)));
}

void OutputDebugStringA(LPCSTR text) {
    if (text == nullptr) return;
    // The bytes are read as code page 1252.
    tvr::plat::emit(tvr::str::fromCp1252(text));
}
