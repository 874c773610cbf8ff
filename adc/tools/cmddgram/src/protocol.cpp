// Request parsing and replies of the datagram server.
#include "CmdDgramProtocol.h"

#include "tvr/platform/registry.h"

#include <charconv>
#include <cstring>
#include <vector>

namespace cmddgram {

// Turns one datagram into one reply string. The request is cut at its first NUL, sorted by prefix
// into query, command or other, and passed to the interpreter without that prefix; the outcome is
// then formatted as text. Failure statuses become the digit after NZ through separate tables for
// queries and commands. The caller decides whether the sender is listed and passes that in as a
// flag. The sender list and the port come from the registry, with defaults when they cannot be
// read.
int queryError(HRESULT status) {
    switch (static_cast<DWORD>(status)) {
    case 0xC1470002: return 3;
    case 0xC1470003: return 2;
    default: return 1;
    }
}

// Not interchangeable with queryError: 0xC1470002 is 3 for a query but falls to 1 here. The cast
// is needed because HRESULT is signed and these labels lie above its positive range.
int commandError(HRESULT status) {
    switch (static_cast<DWORD>(status)) {
    case 0xC1470000:
    case 0xC1470003: return 2;
    case 0xC1470001: return 3;
    case 0xC1470004: return 5;
    case 0xC1470007: return 6;
    case 0xC1470008: return 7;
    default: return 1;
    }
}

namespace {

// The request as text: up to its first NUL, at most kMaxRequest bytes.
std::string_view requestText(const unsigned char* data, std::size_t length) {
    if (data == nullptr) return {};
    if (length > kMaxRequest) length = kMaxRequest;
    const auto* bytes = reinterpret_cast<const char*>(data);
    const void* nul = std::memchr(bytes, 0, length);
    return {bytes, nul != nullptr ? static_cast<std::size_t>(static_cast<const char*>(nul) - bytes) : length};
}

// Prefixes are case-sensitive. A query needs all four characters, so "CGBV" is Other, while "CS"
// alone makes a command and whatever follows is its payload.
RequestKind kindOf(std::string_view text) {
    if (text.size() >= 4 && text.substr(0, 4) == "CG$+") return RequestKind::Query;
    if (text.size() >= 2 && text.substr(0, 2) == "CS") return RequestKind::Command;
    return RequestKind::Other;
}

}  // namespace

RequestKind classify(const unsigned char* data, std::size_t length) { return kindOf(requestText(data, length)); }

std::optional<SenderNetwork> parseSenderNetwork(std::string_view text) {
    std::uint32_t address = 0;
    std::size_t at = 0;
    for (int part = 0; part < 4; ++part) {
        if (part > 0) {
            if (at >= text.size() || text[at] != '.') return std::nullopt;
            ++at;
        }
        const std::size_t begin = at;
        while (at < text.size() && at - begin < 4 && text[at] >= '0' && text[at] <= '9') ++at;
        unsigned value = 0;
        const auto [end, error] = std::from_chars(text.data() + begin, text.data() + at, value);
        // The scan takes up to four digits, one more than is valid, so "0001" is refused for its
        // length although its value is 1.
        if (error != std::errc{} || end == text.data() + begin || at - begin > 3 || value > 255) return std::nullopt;
        address = address << 8 | value;
    }
    unsigned bits = 32;
    if (at < text.size()) {
        if (text[at] != '/' || at + 1 >= text.size() || text.size() - at - 1 > 2) return std::nullopt;
        const auto [end, error] = std::from_chars(text.data() + at + 1, text.data() + text.size(), bits);
        if (error != std::errc{} || end != text.data() + text.size() || bits > 32) return std::nullopt;
    }
    // Shifting a 32-bit value by 32 is undefined, so /0 gets its zero mask separately.
    const std::uint32_t mask = bits == 0 ? 0 : ~std::uint32_t{0} << (32 - bits);
    return SenderNetwork{address & mask, mask};
}

bool SenderList::contains(std::uint32_t address) const {
    for (const SenderNetwork& n : networks)
        if (n.contains(address)) return true;
    return false;
}

SenderList parseSenderList(std::string_view text) {
    SenderList list;
    std::size_t at = 0;
    while (at < text.size()) {
        // The explicit length keeps the embedded NUL among the separators; NUL is what divides the
        // strings of a REG_MULTI_SZ value.
        const std::size_t end = text.find_first_of(std::string_view(" \t,;\0\r\n", 7), at);
        const std::string_view entry = text.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at);
        // Neighbouring separators, as in ", ", give empty entries, which are neither networks nor
        // refused.
        if (!entry.empty()) {
            if (const auto network = parseSenderNetwork(entry)) list.networks.push_back(*network);
            else list.refused.emplace_back(entry);
        }
        if (end == std::string_view::npos) break;
        at = end + 1;
    }
    return list;
}

// A value that can be read replaces the defaults entirely, even if no entry in it is valid.
SenderList configuredSenders() {
    DWORD type = 0, size = 0;
    if (RegGetValueW(HKEY_LOCAL_MACHINE, kSettingsKey, kAllowedSendersValue, RRF_RT_REG_SZ | RRF_RT_REG_MULTI_SZ,
                     &type, nullptr, &size) == ERROR_SUCCESS &&
        size > 0 && size <= 65536) {
        std::u16string wide(size / sizeof(char16_t) + 1, u'\0');
        if (RegGetValueW(HKEY_LOCAL_MACHINE, kSettingsKey, kAllowedSendersValue, RRF_RT_REG_SZ | RRF_RT_REG_MULTI_SZ,
                         &type, wide.data(), &size) == ERROR_SUCCESS) {
            std::string text;
            // A non-ASCII character becomes '?', which no address accepts, so its entry ends up
            // among the refused ones.
            for (char16_t c : wide.substr(0, size / sizeof(char16_t))) text += c < 0x80 ? static_cast<char>(c) : '?';
            return parseSenderList(text);
        }
    }
    return parseSenderList(kDefaultAllowedSenders);
}

std::string lateReply(RequestKind kind) { return kind == RequestKind::Query ? "NZ$+1" : "NZ1"; }

std::string reply(IReaderCommand* interpreter, const unsigned char* data, std::size_t length, bool listed) {
    if (data == nullptr || length == 0) return {};
    if (length > kMaxRequest) length = kMaxRequest;
    // The request as text: a terminator after the last byte (room for it
    // even with a full 1024-byte datagram) and nothing past a NUL.
    char request[kMaxRequest + 1] = {};
    std::memcpy(request, data, length);
    const std::size_t text = std::strlen(request);
    if (text < 2) return "NZ4";
    const RequestKind kind = kindOf(std::string_view(request, text));
    if (kind == RequestKind::Query) {
        // The interpreter may rewrite its input in place; it gets a copy.
        std::vector<BYTE> input(request + 4, request + text);
        BYTE answer[kAnswerBuffer] = {};
        DWORD answerLength = 0;
        // A bare "CG$+" leaves no input and is passed as a null pointer with length 0.
        const HRESULT status = interpreter->QueryReaderConfig(input.empty() ? nullptr : input.data(),
                                                              static_cast<DWORD>(input.size()), nullptr, answer,
                                                              sizeof(answer), &answerLength);
        if (FAILED(status)) return "NZ$+" + std::to_string(queryError(status));
        if (answerLength > kMaxAnswer) answerLength = kMaxAnswer;
        std::string out = "Cg$+" + std::string(reinterpret_cast<const char*>(answer), answerLength);
        // The limit counts the "Cg$+" prefix too: with a factor of 3, a 6-byte "CG$+KC" gets at
        // most 18 bytes.
        if (!listed && out.size() > kUnlistedAnswerFactor * length) out.resize(kUnlistedAnswerFactor * length);
        return out;
    }
    if (kind != RequestKind::Command) return "NZ4";
    // Checked before the interpreter is called, so a refused command has no effect.
    if (!listed) return "NZ5";
    std::vector<BYTE> input(request + 2, request + text);
    const HRESULT status = interpreter->ProcessReaderCommandEx(input.empty() ? nullptr : input.data(),
                                                               static_cast<DWORD>(input.size()), nullptr);
    if (status < 0) return "NZ" + std::to_string(commandError(status));
    // The request as it came, not as the interpreter left its copy.
    return "Cs" + std::string(request + 2, text - 2);
}

// The range is checked before the narrowing cast; otherwise 65537 would turn into port 1.
unsigned short configuredPort() {
    DWORD port = 0, size = sizeof(port), type = 0;
    if (RegGetValueW(HKEY_LOCAL_MACHINE, kSettingsKey, kPortValue, RRF_RT_REG_DWORD, &type, &port, &size) !=
            ERROR_SUCCESS ||
        port == 0 || port > 65535)
        return kDefaultPort;
    return static_cast<unsigned short>(port);
}

}  // namespace cmddgram
