// The Rxg class over the engine's POSIX-style wide interface.
#include "IRxg.h"
#include "wide_subject.h"

#include "tvr/platform/com_server.h"
#include "tvr/platform/debug.h"
#include "tvr/platform/strings.h"

#include <boost/cregex.hpp>

#include <array>
#include <cstdint>
#include <mutex>
#include <string>

namespace rxmatch {
namespace {

// Declared ahead of its definition because the dependencies form a circle: CRxg needs the module
// for live_, the module needs kClasses, and kClasses needs createRxg, which creates a CRxg.
extern tvr::com::ServerModule g_server;

// The whole match and nine groups, which is as far as the single digit of "\0".."\9" reaches.
constexpr std::size_t kRegisters = 10;

void debugOut(const std::u16string& text) { OutputDebugStringW(text.c_str()); }

// Keeps the low 32 bits of the address to suit %x; the result is for debug output only and can't
// be turned back into a pointer.
unsigned addressText(const void* p) { return static_cast<unsigned>(reinterpret_cast<std::uintptr_t>(p)); }

// A range [start, end) in the matched string. Both at -1 mean the group took no part, which gives
// GetSubpattern its start -1 and length 0.
struct Register {
    long start = -1;
    long end = -1;
};

// The caller's output buffer: count written and capacity in characters,
// always room for one terminator behind the capacity.
class BoundedOutput {
public:
    // The terminator is written straight away, so the buffer needs one character even when the
    // capacity is 0.
    BoundedOutput(char16_t* buffer, DWORD capacity) : buffer_(buffer), capacity_(capacity) { buffer_[0] = 0; }
    bool append(char16_t c) {
        if (count_ >= capacity_) return false;
        buffer_[count_++] = c;
        return true;
    }
    bool append(const char16_t* from, long count) {
        if (count <= 0) return true;
        // Compared with the room left, not as a sum that could wrap; count_ never exceeds
        // capacity_, so the subtraction can't wrap either. A range that does not fit is refused
        // whole.
        if (static_cast<DWORD>(count) > capacity_ - count_) return false;
        for (long i = 0; i < count; ++i) buffer_[count_++] = from[i];
        return true;
    }
    DWORD finish() {
        // count_ may equal capacity_ here, which is when the extra character behind the capacity
        // is used.
        buffer_[count_] = 0;
        return count_;
    }

private:
    char16_t* buffer_;
    DWORD capacity_;
    DWORD count_ = 0;
};

int hexValue(char16_t c) {
    if (c >= u'0' && c <= u'9') return c - u'0';
    if (c >= u'a' && c <= u'f') return c - u'a' + 10;
    if (c >= u'A' && c <= u'F') return c - u'A' + 10;
    return -1;
}

// Compile fills regex_, Match turns it into registers_ and matchedLength_, and GetSubpattern and
// FormatOutputString read those. Only offsets are kept, not the matched text, so the caller passes
// the same string again to FormatOutputString.
class CRxg final : public tvr::com::SingleInterfaceObject<IRxg, IID_IRxg> {
public:
    CRxg() { debugOut(u"CRxg\n"); }

    HRESULT Compile(LPCWSTR pattern) override {
        return tvr::com::guarded([&]() -> HRESULT {
            std::lock_guard lock(mutex_);
            // Returns before release(), so a null pattern leaves the earlier expression, its
            // registers and its status in place.
            if (pattern == nullptr) return E_FAIL;
            const std::u16string_view text(pattern);
            // The old expression must be freed before regcompW builds a new one in the same
            // regex_. From here on a failure leaves the object without a pattern.
            release();
            if (text.size() > kMaxRxPatternLength) {
                // The engine is not run for such a pattern, so the status is set by hand to give
                // GetLastError a message to report.
                status_ = boost::REG_ESIZE;
                return E_FAIL;
            }
            const WideSubject wide(text);
            debugOut(tvr::str::format(u"regex created @ %x\n", addressText(&regex_)));
            status_ = boost::regcompW(&regex_, wide.data(), boost::REG_EXTENDED);
            // The engine frees what it built when compilation fails.
            compiled_ = status_ == 0;
            return compiled_ ? S_OK : E_FAIL;
        });
    }

    HRESULT Match(LPCWSTR string, DWORD length) override {
        return tvr::com::guarded([&]() -> HRESULT {
            std::lock_guard lock(mutex_);
            // Cleared before any check, so a failed match can't leave the offsets of an earlier
            // one behind; "&" and "\0" then produce nothing.
            registers_.fill(Register{});
            matchedLength_ = 0;
            if (!compiled_ || (string == nullptr && length != 0)) return E_FAIL;
            const WideSubject wide(std::u16string_view(string == nullptr ? u"" : string, length));
            boost::regmatch_t found[kRegisters];
            // With REG_STARTEND the engine takes the range to search from found[0] and does not
            // look for a terminator, so a zero character within length does not end the subject.
            found[0].rm_so = 0;
            found[0].rm_eo = static_cast<boost::regoff_t>(wide.size());
            // The engine stops with an error instead of running away on a
            // pattern whose work grows too fast; that is no match.
            const int status = boost::regexecW(&regex_, wide.data(), kRegisters, found, boost::REG_STARTEND);
            debugOut(tvr::str::format(u"Match status: %d, &Regex_t: %8x\n", status, addressText(&regex_)));
            if (status != 0) return E_FAIL;
            for (std::size_t i = 0; i < kRegisters; ++i) {
                // A group that took no part has rm_so -1; skipping it leaves the -1 pair from the
                // fill above.
                if (found[i].rm_so < 0 || found[i].rm_eo < found[i].rm_so ||
                    static_cast<std::size_t>(found[i].rm_eo) > wide.size())
                    continue;
                // The engine counts characters of wide, while callers index their UTF-16 string,
                // so both ends are mapped back.
                registers_[i] = {wide.utf16Offset(static_cast<std::size_t>(found[i].rm_so)),
                                 wide.utf16Offset(static_cast<std::size_t>(found[i].rm_eo))};
            }
            matchedLength_ = static_cast<long>(length);
            return S_OK;
        });
    }

    HRESULT GetLastError(LPWSTR buffer, DWORD bufferLength, DWORD* messageLength) override {
        return tvr::com::guarded([&]() -> HRESULT {
            std::lock_guard lock(mutex_);
            wchar_t message[256] = {};
            // The reported length includes the terminator and may exceed the 256 characters of
            // message, in which case the text there is cut short.
            const auto reported = boost::regerrorW(status_, nullptr, message, 256);
            if (buffer != nullptr && bufferLength > 0) {
                buffer[0] = 0;
                // The second test keeps the loop inside message. A text of 20 characters and a
                // buffer of 10 give an empty string and messageLength 20, so the caller can ask
                // again with enough room.
                if (reported <= bufferLength && reported <= 256) {
                    for (std::size_t i = 0; i < reported; ++i) buffer[i] = static_cast<char16_t>(message[i]);
                }
            }
            if (messageLength != nullptr) *messageLength = static_cast<DWORD>(reported);
            return S_OK;
        });
    }

    HRESULT GetNumSubpatterns(DWORD* count) override {
        if (count == nullptr) return E_POINTER;
        std::lock_guard lock(mutex_);
        *count = groups();
        return S_OK;
    }

    HRESULT GetSubpattern(DWORD index, LONG* start, LONG* length) override {
        if (start == nullptr || length == nullptr) return E_POINTER;
        std::lock_guard lock(mutex_);
        // The index counts from the whole match, yet only indexes below the
        // group count are taken: the last group is reached only through
        // FormatOutputString.
        if (index >= groups() || index >= kRegisters) return E_INVALIDARG;
        // Without a successful match this still answers S_OK, with start -1 and length 0.
        const Register& r = registers_[index];
        *start = static_cast<LONG>(r.start);
        *length = static_cast<LONG>(r.end - r.start);
        return S_OK;
    }

    HRESULT FormatOutputString(LPCWSTR string, LPCWSTR outputPattern, LPWSTR out, DWORD size,
                               DWORD* length) override {
        if (out == nullptr || outputPattern == nullptr) return E_POINTER;
        if (string == nullptr) string = u"";
        std::lock_guard lock(mutex_);
        BoundedOutput output(out, size);
        enum class Mode { Normal, Escape, Hex } mode = Mode::Normal;
        unsigned value = 0;
        int digitsLeft = 0;
        // Registers are read only within the string of the last match.
        auto appendRange = [&](long from, long to) {
            // Answers true because a missing register adds nothing and is no error; false is kept
            // for text that does not fit.
            if (from < 0 || to < from || to > matchedLength_) return true;
            return output.append(string + from, to - from);
        };
        for (const char16_t* p = outputPattern; *p != 0; ++p) {
            const char16_t c = *p;
            bool fits = true;
            // "\x41z" collects 4, then 4 * 16 + 1 = 65, and "z" ends the number early: "A" is
            // written and "z" goes on below as an ordinary character. In "\x0041B" the fourth
            // digit ends it, so "B" is plain text. "\x" without digits gives character 0.
            if (mode == Mode::Hex) {
                const int digit = hexValue(c);
                if (digit >= 0) {
                    value = value * 16 + static_cast<unsigned>(digit);
                    if (--digitsLeft == 0) {
                        mode = Mode::Normal;
                        if (!output.append(static_cast<char16_t>(value))) return E_OUTOFMEMORY;
                    }
                    continue;
                }
                mode = Mode::Normal;
                if (!output.append(static_cast<char16_t>(value))) return E_OUTOFMEMORY;
            }
            if (mode == Mode::Escape) {
                mode = Mode::Normal;
                // One digit only: "\10" is register 1 followed by a "0".
                if (c >= u'0' && c <= u'9') {
                    const Register& r = registers_[c - u'0'];
                    fits = appendRange(r.start, r.end);
                } else if (c == u'n') {
                    fits = output.append(u'\n');
                } else if (c == u'r') {
                    fits = output.append(u'\r');
                } else if (c == u't') {
                    fits = output.append(u'\t');
                } else if (c == u'x') {
                    mode = Mode::Hex;
                    value = 0;
                    digitsLeft = 4;
                } else {
                    fits = output.append(c);
                }
            } else if (c == u'&') {
                // Starts at 0, not at the match: for "ab" found in "xxab", "&" gives "xxab" and
                // "\0" gives "ab".
                fits = appendRange(0, registers_[0].end);
            } else if (c == u'\\') {
                mode = Mode::Escape;
            } else {
                fits = output.append(c);
            }
            // Leaves without finish(), so *length keeps its old value.
            if (!fits) return E_OUTOFMEMORY;
        }
        // A number still open when the pattern ends is written here. A single "\" at the end has
        // nothing to write and is dropped.
        if (mode == Mode::Hex && !output.append(static_cast<char16_t>(value))) return E_OUTOFMEMORY;
        const DWORD written = output.finish();
        if (length != nullptr) *length = written;
        return S_OK;
    }

private:
    ~CRxg() override {
        release();
        debugOut(u"~CRxg\n");
    }

    // re_nsub counts only while an expression is compiled. Callers hold mutex_.
    DWORD groups() const { return compiled_ ? static_cast<DWORD>(regex_.re_nsub) : 0; }

    // Takes no lock itself: Compile already holds mutex_, which is not recursive. The compiled_
    // test keeps regfreeW from running twice on one expression, and status_ stays untouched for
    // GetLastError.
    void release() {
        if (compiled_) {
            boost::regfreeW(&regex_);
            debugOut(tvr::str::format(u"regex deleted @ %x\n", addressText(&regex_)));
        }
        compiled_ = false;
        registers_.fill(Register{});
        matchedLength_ = 0;
    }

    // Free-threaded: one call at a time changes or reads the expression
    // and the registers.
    std::mutex mutex_;
    // The result of the last compilation only; a failed Match does not change it.
    int status_ = 0;
    bool compiled_ = false;
    boost::regex_tW regex_{};
    std::array<Register, kRegisters> registers_{};
    // Length of the string in the last successful match, 0 otherwise; the upper bound for what
    // FormatOutputString copies from its string.
    long matchedLength_ = 0;
    tvr::com::LiveObject live_{g_server.objects()};
};

// Aggregation is refused before *object is written.
HRESULT createRxg(IUnknown* outer, IUnknown** object) {
    if (outer != nullptr) return CLASS_E_NOAGGREGATION;
    *object = new CRxg;
    return S_OK;
}

constexpr tvr::com::ServerClass kClasses[] = {
    {&CLSID_Rxg, createRxg, u"Rxg Class", u"Travenor.Rxg.1", u"Travenor.Rxg", u"Free",
     u"{2DF11836-05AB-40C9-AEDD-7A34C317468A}"},
};

// Must follow kClasses, the table it is built from.
tvr::com::ServerModule g_server(kClasses, &kClasses);

}  // namespace
}  // namespace rxmatch

TVR_COM_SERVER_EXPORTS(rxmatch::g_server)
