// A scripted label-broker client for the reader object in the test process:
// it records every call and request and answers from a script.
#pragma once

#include "IADCLabelBroker.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

namespace k7p::test {

using Bytes = std::vector<BYTE>;

// Lowest byte first: 0x3E8 gives E8 03 00 00.
inline Bytes le32Bytes(std::uint32_t v) { return {BYTE(v), BYTE(v >> 8), BYTE(v >> 16), BYTE(v >> 24)}; }
inline Bytes cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}
// A KWAL answer response: {11, length, status, message}.
inline Bytes kwalAnswer(const Bytes& message, std::int32_t status = 0) {
    // The length word counts the message alone, not the three words before it: a two-byte message
    // makes a 14-byte response whose second word is 2.
    return cat({le32Bytes(11), le32Bytes(std::uint32_t(message.size())), le32Bytes(std::uint32_t(status)), message});
}

// Tests fill the public fields as the script and read them back as the record. The calls that
// touch the shared script hold the lock, but a test's direct access does not, so the script has to
// be set before another thread calls in.
class FakeClient final : public IADCLabelBroker {
public:
    HRESULT QueryInterface(REFIID iid, void** object) override {
        if (object == nullptr) return E_POINTER;
        if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IADCLabelBroker)) {
            *object = this;
            AddRef();
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }
    ULONG AddRef() override { return ULONG(++refs); }
    // Reaching zero deletes nothing: whoever created the object owns it, and refs can still be
    // read after the last release.
    ULONG Release() override { return ULONG(--refs); }

    HRESULT Initialize(LPCWSTR device, DWORD flags) override {
        std::lock_guard held(lock);
        // A null name is stored as text, since a string cannot be built from a null pointer and an
        // empty one would look like an empty name.
        devices.emplace_back(device != nullptr ? device : u"(null)");
        this->flags.push_back(flags);
        return initializeResult;
    }
    HRESULT Read(void* reserved, BYTE* buffer, DWORD size, DWORD* bytesRead, DWORD timeoutMs) override {
        std::unique_lock held(lock);
        // A null pointer and a pointer to 0 are both recorded as 0.
        readReserved = reserved != nullptr ? *static_cast<DWORD*>(reserved) : 0;
        readTimeout = timeoutMs;
        if (blockRead) {
            waiting = true;
            changed.notify_all();
            // Waiting gives up the lock, which lets CancelReadRequest in. timeoutMs is only
            // recorded, so nothing but a cancel ends this wait; a cancel that came earlier ends it
            // at once.
            changed.wait(held, [&] { return cancelled; });
            waiting = false;
            // Used up here, so that the next blocking Read waits for a cancel of its own.
            cancelled = false;
            *bytesRead = 0;
            return LBAPI_E_NO_DATA;
        }
        if (FAILED(readResult)) return readResult;
        if (packet.size() > size) return LBAPI_E_BUFFER_SMALL;
        std::copy(packet.begin(), packet.end(), buffer);
        *bytesRead = reportedBytes != 0 ? reportedBytes : DWORD(packet.size());
        return S_OK;
    }
    HRESULT Write(const BYTE* data, DWORD length, BYTE* answer, DWORD answerSize, DWORD* answerBytes,
                  DWORD timeoutMs) override {
        std::lock_guard held(lock);
        // Recorded before the scripted result is looked at, so a failing write still shows up in
        // requests but takes no answer from the queue.
        requests.emplace_back(data, data + length);
        writeTimeout = timeoutMs;
        if (FAILED(writeResult)) return writeResult;
        Bytes reply;
        if (!answers.empty()) {
            reply = answers.front();
            answers.pop_front();
        } else if (length >= 4 && data[0] == 4) {
            // The unscripted reply to a request starting with 4 echoes its byte 9, or 0 when the
            // request is shorter than ten bytes.
            reply = kwalAnswer({0x00, length >= 10 ? data[9] : BYTE(0)});
        } else {
            reply = cat({le32Bytes(3), le32Bytes(4), le32Bytes(0)});
        }
        // A reply longer than the caller's buffer is cut without an error: 14 bytes into a buffer
        // of 12 give 12 and S_OK.
        const DWORD n = std::min<DWORD>(DWORD(reply.size()), answerSize);
        std::memcpy(answer, reply.data(), n);
        *answerBytes = n;
        return S_OK;
    }
    HRESULT CancelReadRequest(LONG flush, WORD* messages, DWORD* bytes) override {
        std::lock_guard held(lock);
        cancelFlush = flush;
        cancelled = true;
        changed.notify_all();
        if (messages != nullptr) *messages = 2;
        if (bytes != nullptr) *bytes = 30;
        return S_OK;
    }
    HRESULT SetAttribute(DWORD id, const BYTE* data, DWORD size) override {
        std::lock_guard held(lock);
        attributes.push_back({id, Bytes(data, data + size)});
        return attributeResult;
    }
    HRESULT QueryAttribute(DWORD id, BYTE* buffer, DWORD size, DWORD* bytesReturned) override {
        std::lock_guard held(lock);
        queries.push_back({id, size});
        // Attribute 65 has its own reply, so one script can answer it and another attribute
        // differently.
        const Bytes& reply = id == 65 ? queryAnswer65 : queryAnswer;
        const DWORD n = std::min<DWORD>(DWORD(reply.size()), size);
        std::memcpy(buffer, reply.data(), n);
        *bytesReturned = n;
        // The buffer and the count are filled in even when this result is a failure.
        return attributeResult;
    }
    HRESULT QueryData(DWORD reserved, DWORD* totalBytes, WORD* messages, DWORD* nextSize) override {
        queryDataReserved = reserved;
        *totalBytes = 100;
        *messages = 2;
        *nextSize = 50;
        return S_OK;
    }

    // Waits until a Read blocks.
    void waitReading() {
        // Only a Read with blockRead set raises waiting; without one this never returns.
        std::unique_lock held(lock);
        changed.wait(held, [&] { return waiting; });
    }

    std::atomic<LONG> refs{0};
    std::mutex lock;
    // Shared by the blocked Read and waitReading, which wait for different flags, hence notify_all
    // and a condition on each wait.
    std::condition_variable changed;
    std::vector<std::u16string> devices;
    std::vector<DWORD> flags;
    HRESULT initializeResult = S_OK;
    HRESULT readResult = S_OK;
    HRESULT writeResult = S_OK;
    HRESULT attributeResult = S_OK;
    Bytes packet;
    // When not 0, Read reports this count instead of the packet's size, while still copying the
    // packet itself.
    DWORD reportedBytes = 0;
    DWORD readReserved = 0, readTimeout = 0, writeTimeout = 0, queryDataReserved = 0;
    LONG cancelFlush = 0;
    bool blockRead = false, waiting = false, cancelled = false;
    std::vector<Bytes> requests;
    std::deque<Bytes> answers;
    std::vector<std::pair<DWORD, Bytes>> attributes;
    std::vector<std::pair<DWORD, DWORD>> queries;
    Bytes queryAnswer, queryAnswer65;
};

}  // namespace k7p::test
