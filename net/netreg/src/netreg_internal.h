// Helpers shared by the sources of TVRNetReg (not exported).
#pragma once

#include "NetRegStatus.h"

#include "TVREventLog.h"

#include "tvr/platform/errors.h"

#include <cstddef>
#include <new>
#include <string>
#include <string_view>
#include <vector>

namespace tvr::netreg {

// Copies text into a buffer of capacity characters, always terminated.
void copyText(LPWSTR out, std::size_t capacity, std::u16string_view text);
// The text of a buffer of at most capacity characters (up to its first NUL).
std::u16string_view boundedText(LPCWSTR text, std::size_t capacity);

// The entries of a string or multi-string value as stored: up to the first
// empty entry, or to the end of the data when the final terminator is
// missing. An odd last byte is ignored.
std::vector<std::u16string> splitEntries(const BYTE* data, std::size_t size, DWORD type);

// What readEntries found.
enum class EntriesRead { Found, Missing, TooLong, WrongType };

// Reads a REG_SZ or REG_MULTI_SZ value of at most maxBytes bytes. A missing
// value answers Missing; nothing raises.
EntriesRead readEntries(CVqeRegistry& registry, LPCWSTR name, DWORD maxBytes, std::vector<std::u16string>& entries);

// Writes entries as a REG_SZ (the first entry, or an empty text) or as a
// REG_MULTI_SZ; raises the wrapper's exception when the write fails.
void writeEntries(CVqeRegistry& registry, LPCWSTR name, DWORD form, const std::vector<std::u16string>& entries);

bool isDnsOrWins(LPCWSTR name);

// Runs a grouped operation: a structured exception is logged through the
// exception filter and as 0xC1F5000D with its code, any other exception as
// 0xC1F5000D with 0xC1F50000; both answer false.
template <typename Body>
bool guarded(Body&& body) noexcept {
    try {
        return body();
    } catch (const tvr::plat::StructuredException& e) {
        DWORD code = 0;
        TVRLogException(e, &code);
        TVRLogEvent(NETREG_E_GROUP_FAILED, code, 0);
    } catch (...) {
        TVRLogEvent(NETREG_E_GROUP_FAILED, NETREG_E_ALLOC, 0);
    }
    return false;
}

// A null group record: logged 0xC1F50017.
inline bool nullGroup(const void* group) {
    if (group != nullptr) return false;
    TVRLogEvent(NETREG_E_NULL_GROUP, 0, 0);
    return true;
}

// HKLM\Comm\<adapter>\Parms\TcpIp (and a further part), or empty when too long.
std::u16string tcpIpPath(LPCWSTR adapter, LPCWSTR part = nullptr);

}  // namespace tvr::netreg
