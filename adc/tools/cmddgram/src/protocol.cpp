// Request parsing and replies of the datagram server.
#include "CmdDgramProtocol.h"

#include "tvr/platform/registry.h"

#include <cstring>
#include <vector>

namespace cmddgram {

int queryError(HRESULT status) {
    switch (static_cast<DWORD>(status)) {
    case 0xC1470002: return 3;
    case 0xC1470003: return 2;
    default: return 1;
    }
}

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

std::string reply(IReaderCommand* interpreter, const unsigned char* data, std::size_t length) {
    if (data == nullptr || length == 0) return {};
    if (length > kMaxRequest) length = kMaxRequest;
    // The request as text: a terminator after the last byte (room for it
    // even with a full 1024-byte datagram) and nothing past a NUL.
    char request[kMaxRequest + 1] = {};
    std::memcpy(request, data, length);
    const std::size_t text = std::strlen(request);
    if (text < 2) return "NZ4";
    const bool query = request[0] == 'C' && request[1] == 'G' && text >= 4 && request[2] == '$' && request[3] == '+';
    if (query) {
        // The interpreter may rewrite its input in place; it gets a copy.
        std::vector<BYTE> input(request + 4, request + text);
        BYTE answer[kAnswerBuffer] = {};
        DWORD answerLength = 0;
        const HRESULT status = interpreter->QueryReaderConfig(input.empty() ? nullptr : input.data(),
                                                              static_cast<DWORD>(input.size()), nullptr, answer,
                                                              sizeof(answer), &answerLength);
        if (FAILED(status)) return "NZ$+" + std::to_string(queryError(status));
        if (answerLength > kMaxAnswer) answerLength = kMaxAnswer;
        return "Cg$+" + std::string(reinterpret_cast<const char*>(answer), answerLength);
    }
    if (request[0] != 'C' || request[1] != 'S') return "NZ4";
    std::vector<BYTE> input(request + 2, request + text);
    const HRESULT status = interpreter->ProcessReaderCommandEx(input.empty() ? nullptr : input.data(),
                                                               static_cast<DWORD>(input.size()), nullptr);
    if (status < 0) return "NZ" + std::to_string(commandError(status));
    // The request as it came, not as the interpreter left its copy.
    return "Cs" + std::string(request + 2, text - 2);
}

unsigned short configuredPort() {
    DWORD port = 0, size = sizeof(port), type = 0;
    if (RegGetValueW(HKEY_LOCAL_MACHINE, kSettingsKey, kPortValue, RRF_RT_REG_DWORD, &type, &port, &size) !=
            ERROR_SUCCESS ||
        port == 0 || port > 65535)
        return kDefaultPort;
    return static_cast<unsigned short>(port);
}

}  // namespace cmddgram
