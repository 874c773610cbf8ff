// A wedge port: its reader, its read thread and the typing of a label.
#include "VirtualWedge.h"

#include "connection.h"

#include "ControlText.h"
#include "IADCConnection.h"
#include "LoadKVZPAL.h"
#include "TVREventLog.h"

#include "tvr/platform/clock.h"
#include "tvr/platform/codepage.h"
#include "tvr/platform/com.h"
#include "tvr/platform/debug.h"
#include "tvr/platform/errors.h"
#include "tvr/platform/keyboard.h"
#include "tvr/platform/seh.h"
#include "tvr/platform/sync.h"

#include <chrono>
#include <cstdio>

namespace {

// Takes labels from a port's reader and turns them into keystrokes for the focus window. Init
// names the port and must run first; enabling it opens the reader and starts a thread in ReadLoop,
// which blocks in ReadLabel and passes what arrives to TypeLabel. That builds the characters in
// chars16_ and chars32_, then sends them. lock_ guards the settings, which callers may change
// while the thread runs. The character buffers have no lock, so one thread at a time may type on a
// port. Errors travel as raised wedge codes.
[[noreturn]] void raise(DWORD code, std::uintptr_t a = 0, std::uintptr_t b = 0, DWORD count = 0) {
    const std::uintptr_t params[2] = {a, b};
    RaiseException(code, 0, count, params);
}

// A read that fails at once (the broker gone, say) is retried after this
// pause rather than at once, so that a dead reader does not spin the thread.
constexpr DWORD kFailedReadPauseMs = 50;

// The reader hands a label over in the caller's buffer with the label
// packet's header in front of its data, then moves the data down. The read
// buffer has room for that header too, or the largest label would never fit.
constexpr std::size_t kReaderPacketHeader = 96;

// A failed look-up and a failed beep both end in hr and are just logged, so the sound cannot stop
// the read loop that asks for it.
void badReadBeep() {
    HRESULT (*beep)() = nullptr;
    HRESULT hr = LoadKVZPAL(u"PALBEEPBadRead", &beep);
    if (SUCCEEDED(hr) && beep != nullptr) hr = beep();
    if (FAILED(hr)) TVRLogString(VW_LOG, "VW BadRead request failed. hr: 0x%08x\r\n", static_cast<unsigned>(hr));
}

}  // namespace

// label_ gets 5420 + 96 = 5516 bytes and keeps that size, because ReadLabel passes its size to the
// reader as the limit.
CVirtualWedgePort::CVirtualWedgePort() : label_(VW_LABEL_MAX + kReaderPacketHeader) {
    chars16_.reserve(VW_LABEL_MAX);
    chars32_.reserve(VW_LABEL_MAX);
}

// The thread must be joined before the members go, since destroying a joinable std::thread ends
// the process. The mutex handle goes last because the thread's typing waits on it.
CVirtualWedgePort::~CVirtualWedgePort() {
    Close();
    if (kbMutex_ != nullptr) CloseHandle(kbMutex_);
}

void CVirtualWedgePort::Init(CVirtualWedge* wedge, DWORD port) {
    wedge_ = wedge;
    port_ = port;
    // The name makes each port open the same system mutex, also across processes. A second Init
    // keeps the handle it has.
    if (kbMutex_ == nullptr) kbMutex_ = CreateMutexW(nullptr, FALSE, VW_MUTEX_NAME);
}

void CVirtualWedgePort::SetEnable(bool enable) {
    bool was = false;
    {
        // The old state is read and replaced in one step, so of two equal requests just the first
        // acts. Open and Close run after the lock is released because both take lock_ themselves
        // and std::mutex is not recursive.
        std::lock_guard<std::mutex> hold(lock_);
        was = enabled_;
        enabled_ = enable;
    }
    if (!was && enable) Open();
    else if (was && !enable) Close();
}

bool CVirtualWedgePort::GetEnable() {
    std::lock_guard<std::mutex> hold(lock_);
    return enabled_;
}

void CVirtualWedgePort::SetFilter(const char16_t* text, std::size_t length) {
    if (length > VW_FILTER_MAX) raise(VW_E_TOO_LONG, length, VW_FILTER_MAX, 2);
    if (text == nullptr && length != 0) raise(VW_E_INPUT_NOT_READABLE);
    bool enabled = false;
    {
        std::lock_guard<std::mutex> hold(lock_);
        filter_.assign(text == nullptr ? u"" : text, length);
        enabled = enabled_;
    }
    // With no reader open the text is just stored, and Open hands it over later. The attribute's
    // size is in bytes: 250 characters make 500.
    if (enabled && reader_ != nullptr) {
        const HRESULT hr = reader_->SetAttribute(TVR_ATTR_READ_FILTER_EX, reinterpret_cast<const BYTE*>(text),
                                                 static_cast<DWORD>(length * 2));
        if (FAILED(hr)) raise(VW_E_FILTER_REFUSED, static_cast<DWORD>(hr), 0, 1);
    }
}

std::size_t CVirtualWedgePort::GetFilter(char16_t* buffer, std::size_t capacity) {
    std::lock_guard<std::mutex> hold(lock_);
    // A null buffer is accepted for an empty filter alone, where nothing is copied.
    if (capacity < filter_.size() || (buffer == nullptr && !filter_.empty()))
        raise(VW_E_TOO_LONG, filter_.size(), capacity, 2);
    std::copy(filter_.begin(), filter_.end(), buffer);
    return filter_.size();
}

// The limit counts UTF-16 units as configured, before any escape is resolved. Null with length 0
// clears the text.
void CVirtualWedgePort::setAmble(std::u16string& target, const char16_t* text, std::size_t length) {
    if (length > VW_AMBLE_MAX) raise(VW_E_TOO_LONG, length, VW_AMBLE_MAX, 2);
    if (text == nullptr && length != 0) raise(VW_E_INPUT_NOT_READABLE);
    std::lock_guard<std::mutex> hold(lock_);
    target.assign(text == nullptr ? u"" : text, length);
}

void CVirtualWedgePort::SetPreamble(const char16_t* text, std::size_t length) { setAmble(preamble_, text, length); }
void CVirtualWedgePort::SetPostamble(const char16_t* text, std::size_t length) { setAmble(postamble_, text, length); }

std::u16string CVirtualWedgePort::GetPreamble() {
    std::lock_guard<std::mutex> hold(lock_);
    return preamble_;
}

std::u16string CVirtualWedgePort::GetPostamble() {
    std::lock_guard<std::mutex> hold(lock_);
    return postamble_;
}

DWORD CVirtualWedgePort::GetCodePage() {
    std::lock_guard<std::mutex> hold(lock_);
    return codePage_;
}

void CVirtualWedgePort::SetCodePage(DWORD page) {
    std::lock_guard<std::mutex> hold(lock_);
    // Just the low 16 bits count: 0x104E4 is stored as 0x04E4, which is 1252.
    codePage_ = page & 0xFFFF;
}

// Takes no lock itself, since BuildKeystrokes calls it with lock_ held; an override must not take
// lock_ either. The limit is checked before either buffer changes: with 5400 characters present,
// 20 more fit and 21 raise. Each UTF-16 unit becomes one entry of chars32_, so a surrogate pair
// stays two entries.
void CVirtualWedgePort::AppendEscapedText(const char16_t* text, std::size_t length) {
    if (length == 0) return;
    const std::u16string plain = UnescapeControlText(std::u16string_view(text, length));
    if (chars16_.size() + plain.size() > VW_LABEL_MAX) raise(VW_E_TOO_LONG, chars16_.size() + plain.size(), VW_LABEL_MAX, 2);
    chars16_ += plain;
    for (char16_t c : plain) chars32_.push_back(c);
}

void CVirtualWedgePort::BuildKeystrokes(const BYTE* label, std::size_t count) {
    {
        std::lock_guard<std::mutex> hold(lock_);
        AppendEscapedText(preamble_.data(), preamble_.size());
    }
    if (count > 0) {
        const DWORD page = GetCodePage();
        // The label goes straight behind the resolved preamble: after 10 characters, at is 10 and
        // room is 5410.
        const std::size_t at = chars16_.size();
        const std::size_t room = VW_LABEL_MAX - at;
        // Zero room must be caught here, because MultiByteToWideChar given an output size of 0
        // returns the length needed and converts nothing.
        if (room == 0) raise(VW_E_TOO_LONG, count, 0, 2);
        // Stretched to the full limit so that the conversion can write in place, then cut back to
        // what was made.
        chars16_.resize(VW_LABEL_MAX);
        const int made = MultiByteToWideChar(page, MB_PRECOMPOSED | MB_USEGLYPHCHARS | MB_ERR_INVALID_CHARS,
                                             reinterpret_cast<const char*>(label), static_cast<int>(count),
                                             chars16_.data() + at, static_cast<int>(room));
        // Read at once, before a later call can replace the thread's last error.
        const DWORD error = made <= 0 ? GetLastError() : 0;
        chars16_.resize(at + (made > 0 ? static_cast<std::size_t>(made) : 0));
        if (made <= 0) {
            if (error == ERROR_INSUFFICIENT_BUFFER) raise(VW_E_TOO_LONG, count, room, 2);
            if (error == ERROR_NO_UNICODE_TRANSLATION) raise(VW_E_NOT_CONVERTIBLE, page, 0, 1);
        }
        // Starts at at, since AppendEscapedText has already put the preamble into chars32_.
        for (std::size_t i = at; i < chars16_.size(); ++i) chars32_.push_back(chars16_[i]);
    }
    std::lock_guard<std::mutex> hold(lock_);
    AppendEscapedText(postamble_.data(), postamble_.size());
}

// Ordinary characters are gathered and posted as one run, while codes 1 to 31 go out as a key
// press and release. For "ab", 9, "c" it posts "ab", presses and releases key 9, then posts "c".
// The flush before each control code keeps that order.
void CVirtualWedgePort::SendKeystrokes() {
    std::vector<UINT> run;
    run.reserve(chars32_.size());
    const auto flush = [&run] {
        if (run.empty()) return;
        PostKeybdMessage(HWND_FOCUS_WINDOW, 0, 0, static_cast<UINT>(run.size()), nullptr, run.data());
        run.clear();
    };
    for (char32_t c : chars32_) {
        if (c >= 1 && c <= 31) {
            flush();
            char text[64];
            std::snprintf(text, sizeof text, "Virual Wedge::Sending Control Char 0x%02x\r\n", static_cast<unsigned>(c));
            OutputDebugStringA(text);
            keybd_event(static_cast<BYTE>(c), 0, 0, 0);
            keybd_event(static_cast<BYTE>(c), 0, KEYEVENTF_KEYUP, 0);
        } else {
            run.push_back(static_cast<UINT>(c));
        }
    }
    flush();
}

void CVirtualWedgePort::TypeLabel(const BYTE* label, std::size_t count) {
    chars16_.clear();
    chars32_.clear();
    // The keystroke table is built under the device-wide wedge mutex; the
    // typing itself takes no lock shared with other processes.
    if (kbMutex_ != nullptr) WaitForSingleObject(kbMutex_, INFINITE);
    // The mutex must be released on a raise too, or the other ports, which wait for it without a
    // time limit, would stand still.
    try {
        BuildKeystrokes(label, count);
    } catch (...) {
        if (kbMutex_ != nullptr) ReleaseMutex(kbMutex_);
        throw;
    }
    if (kbMutex_ != nullptr) ReleaseMutex(kbMutex_);
    SendKeystrokes();
    std::this_thread::yield();
}

void CVirtualWedgePort::ReadLabel() {
    TVRLogEvent(VW_LOG, 1, 1);
    DWORD count = 0;
    const HRESULT hr = reader_ != nullptr
                           ? reader_->Read(label_.data(), static_cast<DWORD>(label_.size()), &count, nullptr, INFINITE)
                           : E_POINTER;
    // Stored before anything below can raise, so that ReadLoop judges the pause by this read and
    // not by the one before.
    lastRead_ = hr;
    if (hr == ADCCON_E_BUFFER_SMALL && reader_ != nullptr) {
        // A label larger than the buffer stays at the head of the reader's
        // queue, and every later Read would fail on it: it is flushed and
        // ends like any label too long to type.
        TVRLogString(VW_LOG, "VW Read no data, status=0x%08X", static_cast<unsigned>(hr));
        reader_->CancelReadRequest(TRUE, nullptr, nullptr);
        raise(VW_E_TOO_LONG, label_.size(), VW_LABEL_MAX, 2);
    }
    if (SUCCEEDED(hr) && count > 0) {
        TVRLogBinary(VW_LOG, static_cast<WORD>(count > 0xFFFF ? 0xFFFF : count), 1, label_.data(), "VW Read");
    } else {
        TVRLogString(VW_LOG, "VW Read no data, status=0x%08X", static_cast<unsigned>(hr));
    }
    // The count is held to the buffer's size, so typing never reads past label_.
    if (hr >= 0) TypeLabel(label_.data(), count > label_.size() ? label_.size() : count);
}

// A raise ends one label, not the thread: it beeps and the next read follows. The loop ends once
// enabled_ is false.
void CVirtualWedgePort::ReadLoop() {
    while (GetEnable()) {
        try {
            ReadLabel();
        } catch (const tvr::plat::StructuredException&) {
            badReadBeep();
        }
        // Asking again skips the pause when the read failed because the port is closing.
        if (lastRead_ < 0 && GetEnable()) Sleep(kFailedReadPauseMs);
    }
    TVRLogString(VW_LOG, "VW Read thread exit, hr=0x%08X", static_cast<unsigned>(lastRead_));
    // Set under doneLock_, so that the change cannot slip between Close's test of the flag and its
    // wait.
    std::lock_guard<std::mutex> hold(doneLock_);
    threadDone_ = true;
    doneSignal_.notify_all();
}

// The connection serves just to obtain the reader and is released on success and failure alike.
// The thread starts last because it uses reader_ from its first read.
void CVirtualWedgePort::Open() {
    IADCConnection* connection = nullptr;
    HRESULT hr = OpenAdcConnection(&connection);
    IADC* reader = nullptr;
    if (SUCCEEDED(hr))
        hr = connection->OpenDevice(IID_IADC, port_, nullptr, TVR_DHDEVFLAG_READ_SOLO, reinterpret_cast<void**>(&reader));
    if (connection != nullptr) connection->Release();
    if (FAILED(hr) || reader == nullptr) {
        if (reader != nullptr) reader->Release();
        raise(VW_E_READER_NOT_OPENED, static_cast<DWORD>(FAILED(hr) ? hr : E_POINTER), 0, 1);
    }
    reader_ = reader;
    std::u16string filter;
    {
        std::lock_guard<std::mutex> hold(lock_);
        filter = filter_;
    }
    // A filter refused here is logged and reading starts without it, whereas SetFilter on an open
    // reader raises.
    if (!filter.empty() &&
        FAILED(reader_->SetAttribute(TVR_ATTR_READ_FILTER_EX, reinterpret_cast<const BYTE*>(filter.data()),
                                     static_cast<DWORD>(filter.size() * 2))))
        TVRLogString(VW_LOG_WARNING, "VW invalid filter");
    // Cleared before the thread starts: a flag left from an earlier run would make Close stop
    // cancelling at once and hang in join.
    threadDone_ = false;
    try {
        thread_ = std::thread([this] { ReadLoop(); });
    } catch (const std::system_error& e) {
        reader_->Release();
        reader_ = nullptr;
        raise(VW_E_THREAD, static_cast<std::uintptr_t>(e.code().value()), 0, 1);
    }
}

// Must not run on the read thread, which would wait for itself. On a port already closed it finds
// neither thread nor reader and does nothing more, so the destructor may call it again.
void CVirtualWedgePort::Close() {
    // A cancel reaches only a Read already waiting at the broker: one the
    // thread starts just after it would wait on. So the cancel is repeated
    // until the thread has left its loop, then the thread is joined.
    {
        std::lock_guard<std::mutex> hold(lock_);
        enabled_ = false;
    }
    if (thread_.joinable()) {
        for (;;) {
            if (reader_ != nullptr) reader_->CancelReadRequest(TRUE, nullptr, nullptr);
            std::unique_lock<std::mutex> hold(doneLock_);
            if (doneSignal_.wait_for(hold, std::chrono::milliseconds(100), [this] { return threadDone_; })) break;
        }
        thread_.join();
    }
    // Released after the join, since until then the thread may still be inside Read.
    if (reader_ != nullptr) {
        reader_->Release();
        reader_ = nullptr;
    }
}
