// The KWAL exchange and the answer's record walk.
#include "kwal_exchange.h"

#include "K7PKWALPH.h"
#include "byte_order.h"

#include <cstring>

namespace k7p {

// Sends one KWAL message to the device, checks the reply and splits the answer into records. A
// request has an 8-byte prefix and a reply a 12-byte one; kwalExchange strips the latter, and
// walkRecords then steps over the answer's 2-byte code. MessageBuilder lays out records for the
// opposite direction.
HRESULT kwalExchange(IADCLabelBroker* client, std::mutex& kwalLock, const BYTE* message, DWORD length,
                     std::vector<BYTE>& answer) {
    answer.clear();
    if (length > kMaxMessage) return K7P_E_MESSAGE_TOO_LONG;
    BYTE request[8 + kMaxMessage] = {};
    putLe32(request, 4);
    putLe32(request + 4, length);
    if (length > 0) std::memcpy(request + 8, message, length);
    BYTE reply[kAnswerBuffer] = {};
    putLe32(reply, 11);
    DWORD replied = 0;
    std::lock_guard held(kwalLock);
    const HRESULT hr = client->Write(request, 8 + length, reply, kAnswerBuffer, &replied, kWriteTimeoutMs);
    if (FAILED(hr)) return hr;
    // The length field must fit both what came back and our buffer.
    const std::uint32_t answerLength = le32(reply + 4);
    // The 12-byte minimum is tested first so that replied - 12 cannot wrap. With 20 bytes back,
    // the length field may be at most 8.
    if (replied < 12 || replied > kAnswerBuffer || answerLength > replied - 12) return K7P_E_SHORT_ANSWER;
    if (static_cast<std::int32_t>(le32(reply + 8)) < 0) return K7P_E_DEVICE_STATUS;
    answer.assign(reply + 12, reply + 12 + answerLength);
    return S_OK;
}

int valueLengthOf(BYTE function) {
    switch (function >> 6) {
    case 0: return 0;
    case 1: return 1;
    case 2: return 2;
    default: return -1;
    }
}

// The records point into answer, which must outlive them unchanged.
HRESULT walkRecords(const std::vector<BYTE>& answer, std::vector<KwalRecord>& records) {
    records.clear();
    if (answer.size() < 2) return K7P_E_SHORT_ANSWER;
    std::size_t at = 2;
    while (at < answer.size()) {
        if (answer.size() - at < 2) return K7P_E_SHORT_ANSWER;
        KwalRecord r;
        r.group = answer[at];
        r.function = answer[at + 1];
        at += 2;
        const int kind = valueLengthOf(r.function);
        std::size_t length = 0;
        if (kind >= 0) {
            length = std::size_t(kind);
        } else {
            if (answer.size() - at < 2) return K7P_E_SHORT_ANSWER;
            // A counted value has its high byte first: 01 02 means 258 bytes.
            length = std::size_t(answer[at]) << 8 | answer[at + 1];
            at += 2;
        }
        if (answer.size() - at < length) return K7P_E_SHORT_ANSWER;
        r.value = answer.data() + at;
        r.length = length;
        at += length;
        records.push_back(r);
    }
    return S_OK;
}

// The limit of 40 fills the buffer exactly: 2 + 3 x 40 = 122 bytes.
bool MessageBuilder::add(BYTE function, BYTE value) {
    if (records_ >= 40) return false;
    BYTE* at = bytes_ + 2 + 3 * records_;
    at[0] = group_;
    at[1] = function;
    at[2] = value;
    ++records_;
    return true;
}

}  // namespace k7p
