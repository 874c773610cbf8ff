// The network-settings library's parsers over any input. The first byte
// chooses: 0 WEPDecode of a UTF-16 text into a record of the size the
// second byte gives; 1 the entries of a string or multi-string address
// value and their dotted addresses; 2 StringToIPAddr; 3
// AsciiStringToHexNumber; 4 the adapter lines of a device description.
// Buffers are allocated at their exact sizes, so that AddressSanitizer
// sees any access past them.
#include "CBaseReg.h"
#include "CNetUtility.h"
#include "CWvLanRegistry.h"
#include "netreg_internal.h"

#include "tvr/sim/adapters.h"

#include <cstdint>
#include <cstdlib>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace {

// Turns fuzzer bytes into arguments for the library's parsers and aborts when a result breaks a
// rule. LLVMFuzzerTestOneInput takes two bytes for the choice and its parameter, and the rest is
// the payload, which may be empty. Selectors 1 and 2 both end in addressRoundTrip, while the
// others check their results in place or, for the hex functions, only run them for memory errors.
std::u16string wideText(const std::uint8_t* data, std::size_t size) {
    std::u16string text;
    for (std::size_t i = 0; i + 1 < size; i += 2) {
        const char16_t c = static_cast<char16_t>(data[i] | (data[i + 1] << 8));
        // Stopping at the first zero keeps text.size() equal to the length a parser sees in the
        // terminated string. Bytes pair low byte first, and an odd last byte is dropped.
        if (c == u'\0') break;
        text.push_back(c);
    }
    return text;
}

// Unlike assert, this still fires in a build with NDEBUG, and libFuzzer records the abort as a
// crash.
void check(bool condition) {
    if (!condition) std::abort();
}

void addressRoundTrip(const std::u16string& text) {
    auto exact = std::make_unique<char16_t[]>(text.size() + 1);
    std::char_traits<char16_t>::copy(exact.get(), text.data(), text.size());
    exact[text.size()] = u'\0';
    DWORD address = 0;
    const bool valid = CBaseReg::ParseIPAddr(exact.get(), &address);
    const DWORD converted = CBaseReg::StringToIPAddr(exact.get(), nullptr);
    if (!valid) {
        check(converted == 0xFFFFFFFF);
        return;
    }
    check(converted == address);
    WCHAR back[NETREG_ADDR_CHARS];
    CBaseReg::IPAddrToString(address, back);
    DWORD again = 0;
    // Addresses are compared rather than texts, so the input need not be spelled the way
    // IPAddrToString writes it.
    check(CBaseReg::ParseIPAddr(back, &again) && again == address);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) return 0;
    const std::uint8_t selector = data[0] % 5;
    const std::uint8_t parameter = data[1];
    data += 2;
    size -= 2;
    switch (selector) {
    case 0: {
        const std::u16string text = wideText(data, size);
        // The modulus allows capacities from 0 to at most seven bytes above the record size, so
        // short buffers are tried too.
        const DWORD capacity = parameter % (NETREG_WEP_RECORD_BYTES + 8);
        std::vector<BYTE> out(capacity);
        const DWORD n = CWvLanRegistry::WEPDecode(u"Tvr802.11Key", out.data(), capacity, text.c_str());
        check(n <= capacity);
        if (n == NETREG_WEP_RECORD_BYTES && text.size() == NETREG_WEP_TEXT_CHARS) {
            // The record's text is the only text of its bytes.
            std::vector<WCHAR> again(NETREG_WEP_TEXT_CHARS + 1);
            check(CWvLanRegistry::WEPEncode(u"Tvr802.11Key", again.data(), out.data(), n) == NETREG_WEP_TEXT_CHARS);
        }
        break;
    }
    case 1: {
        std::vector<BYTE> value(data, data + size);
        // The payload can have an odd byte count, so the split may meet half a character at the
        // end.
        const auto entries = tvr::netreg::splitEntries(value.data(), value.size(), parameter & 1 ? REG_MULTI_SZ : REG_SZ);
        if (!(parameter & 1)) check(entries.size() <= 1);
        for (const auto& e : entries) {
            check(!e.empty());
            addressRoundTrip(e);
        }
        break;
    }
    case 2: addressRoundTrip(wideText(data, size)); break;
    case 3: {
        const std::u16string text = wideText(data, size);
        auto exact = std::make_unique<char16_t[]>(text.size() + 1);
        std::char_traits<char16_t>::copy(exact.get(), text.data(), text.size());
        exact[text.size()] = u'\0';
        // Limiting n to the text keeps the read inside the buffer. Two digits make one byte and an
        // odd digit is left over: n = 5 gives 2 bytes, whose hex text needs 5 characters with the
        // terminator.
        const DWORD n = static_cast<DWORD>(std::min<std::size_t>(parameter, text.size()));
        std::vector<BYTE> bytes(n / 2);
        CNetUtility::AsciiStringToHexNumber(exact.get(), n, bytes.data());
        std::vector<WCHAR> hex(2 * bytes.size() + 1);
        CNetUtility::HexNumberToAsciiString(bytes.data(), static_cast<DWORD>(bytes.size()), hex.data());
        CNetUtility::IsDeviceNameOK(exact.get());
        CNetUtility::IsPrintable(exact.get(), n);
        break;
    }
    case 4: {
        std::map<std::string, std::string> description;
        const std::string text(reinterpret_cast<const char*>(data), size);
        std::size_t at = 0;
        while (at < text.size()) {
            std::size_t end = text.find('\n', at);
            if (end == std::string::npos) end = text.size();
            const std::string line = text.substr(at, end - at);
            const std::size_t eq = line.find('=');
            // The line splits at its first '=', so "a=b=c" gives key "a" and value "b=c". For a
            // repeated key emplace keeps the first value.
            if (eq != std::string::npos) description.emplace(line.substr(0, eq), line.substr(eq + 1));
            at = end + 1;
        }
        std::vector<tvr::sim::SimAdapter> adapters;
        std::string reason;
        if (tvr::sim::adapterTable(description, adapters, reason)) {
            std::set<DWORD> indexes;
            // A table that is accepted must have nonzero, distinct indexes; insert reports false
            // for a repeated one.
            for (const auto& a : adapters) check(a.index != 0 && indexes.insert(a.index).second);
        } else {
            // A refusal must leave no partial table behind and must give a reason.
            check(adapters.empty() && !reason.empty());
        }
        break;
    }
    }
    return 0;
}
