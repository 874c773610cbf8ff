// TvrFakeDeviceHandler: a scriptable device handler for the broker's tests
// ("Travenor.FakeDeviceHandler"). Its script is read at Initialize from its
// device key:
//   FakeInitializeStatus, FakeInitializeDelay  what Initialize returns, after how many ms
//   FakeEnableStatus, FakeEnableDelay          the same for an enable
//   FakeLabels                                 labels ready at each enable
//   FakeQuiet                                  1: labels and writes are not logged (benchmarks)
//   FakeTooSmallAnswer                         a Read with a label ready answers
//                                              "buffer too small" with this size
// Each set of the auto-reset event "FakeDHLabel<port>" adds one label, and
// each count released on the semaphore "FakeDHLabels<port>" one more.
// Labels are packets "LABEL <port>.<n>", n counting from 1 per handler, or
// the packet in the device key's value FakeLabelPacket (REG_BINARY) when
// there is one. FakeLogBytes 1 adds a line "<port> Bytes <hex>" with each
// Write's request bytes; a FakeAnswer value (REG_BINARY) is the answer of
// every Write, as it stands (cut to the answer buffer). A test may change
// FakeLabelPacket and FakeAnswer while the handler runs: the handler watches
// its device key and reads them again only after the key changed, so that a
// label or a Write costs no registry request of its own.
// Read blocks until a label is there or the handler is disabled. KWAL
// setup writes (Write type 4, code 0x41) are kept by the handler, starting
// from the device key's value FakeKwalStore at Initialize, and setup reads
// (0x40) answered from them. Every call is appended as one line
// "<port> <call>" to the REG_SZ value CallLog of Software\Travenor\FakeDH.
#include "AdcDataPacket.h"
#include "IADCDevice.h"

#include "tvr/platform/clock.h"
#include "tvr/platform/com_server.h"
#include "tvr/platform/errors.h"
#include "tvr/platform/registry.h"
#include "tvr/platform/strings.h"
#include "tvr/platform/sync.h"

#include <algorithm>
#include <condition_variable>
#include <memory>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace devicelib;

// {3F1C6E52-7A14-4C8B-9D2E-61A0B7C4D815}
constexpr CLSID CLSID_FakeDeviceHandler = {0x3F1C6E52, 0x7A14, 0x4C8B, {0x9D, 0x2E, 0x61, 0xA0, 0xB7, 0xC4, 0xD8, 0x15}};
constexpr HRESULT kDisabled = static_cast<HRESULT>(0xC16FF001);
constexpr HRESULT kNotInitialized = static_cast<HRESULT>(0xC16FF002);
constexpr char16_t kLogKey[] = u"Software\\Travenor\\FakeDH";

extern tvr::com::ServerModule g_server;
std::mutex g_logLock;

void appendLog(const std::string& line) {
    std::lock_guard held(g_logLock);
    HKEY key = nullptr;
    DWORD disposition = 0;
    if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, kLogKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, &disposition) != 0)
        return;
    std::vector<char16_t> old(1 << 16, 0);
    DWORD type = 0, size = static_cast<DWORD>(old.size() * 2 - 2);
    std::u16string text;
    if (RegQueryValueExW(key, u"CallLog", nullptr, &type, reinterpret_cast<BYTE*>(old.data()), &size) == 0 &&
        type == REG_SZ)
        text = old.data();
    text += tvr::str::fromUtf8(line) + u"\n";
    RegSetValueExW(key, u"CallLog", 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                   static_cast<DWORD>((text.size() + 1) * 2));
    RegCloseKey(key);
}

// The whole value, whatever its size (a label packet of the largest label
// is over 5 KB).
std::vector<BYTE> readBinary(const std::u16string& key, const char16_t* name) {
    std::vector<BYTE> data(4096);
    // A value that grew between the size and the read is read again.
    for (int tries = 0; tries < 4; ++tries) {
        DWORD size = static_cast<DWORD>(data.size()), type = 0;
        const LONG r = RegGetValueW(HKEY_LOCAL_MACHINE, key.c_str(), name, RRF_RT_REG_BINARY, &type, data.data(), &size);
        if (r == 0) {
            data.resize(size);
            return data;
        }
        if (r != ERROR_MORE_DATA) break;
        data.resize(size);
    }
    return {};
}

// The script values a test may change while the handler runs
// (FakeLabelPacket, FakeAnswer), read again only when the device key was
// changed since the last look. Without a watch every look reads them.
class ScriptValues {
public:
    void Watch(const std::u16string& key) {
        std::lock_guard held(lock_);
        key_ = key;
        HKEY open = nullptr;
        if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, key_.c_str(), 0, KEY_READ, &open) == 0) {
            // Made before the first read: a change after it signals.
            watch_ = tvr::plat::RegistryWatch::create(open, false, REG_NOTIFY_CHANGE_LAST_SET);
            RegCloseKey(open);
        }
        loaded_ = false;
    }
    // Copies of the current values.
    void Get(std::vector<BYTE>* labelPacket, std::vector<BYTE>* answer) {
        std::lock_guard held(lock_);
        // reset() is called first so that a change during the reads signals again.
        const bool changed = watch_ == nullptr || watch_->reset();
        if (changed || !loaded_) {
            labelPacket_ = readBinary(key_, u"FakeLabelPacket");
            answer_ = readBinary(key_, u"FakeAnswer");
            loaded_ = true;
        }
        if (labelPacket != nullptr) *labelPacket = labelPacket_;
        if (answer != nullptr) *answer = answer_;
    }

private:
    std::mutex lock_;
    std::u16string key_;
    std::unique_ptr<tvr::plat::RegistryWatch> watch_;
    bool loaded_ = false;
    std::vector<BYTE> labelPacket_, answer_;
};

std::string hex(const BYTE* data, DWORD length) {
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    for (DWORD i = 0; i < length; ++i) {
        out += digits[data[i] >> 4];
        out += digits[data[i] & 15];
    }
    return out;
}

DWORD readDword(const std::u16string& key, const char16_t* name, DWORD fallback) {
    DWORD v = 0, size = 4, type = 0;
    if (RegGetValueW(HKEY_LOCAL_MACHINE, key.c_str(), name, RRF_RT_REG_DWORD, &type, &v, &size) != 0) return fallback;
    return v;
}

class FakeHandler final : public tvr::com::SingleInterfaceObject<IADCDevice, IID_IADCDevice> {
public:
    HRESULT Initialize(DWORD port, DWORD type, LPCWSTR comm, LPCWSTR deviceKey, LPCWSTR portKey) override {
        port_ = port;
        key_ = deviceKey != nullptr ? deviceKey : u"";
        quiet_ = readDword(key_, u"FakeQuiet", 0) != 0;
        tooSmallAnswer_ = readDword(key_, u"FakeTooSmallAnswer", 0);
        logBytes_ = readDword(key_, u"FakeLogBytes", 0) != 0;
        script_.Watch(key_);
        kwalStore_ = readBinary(key_, u"FakeKwalStore");
        log("Initialize " + std::to_string(type) + " " + text(comm) + " " + text(deviceKey) + " " + text(portKey));
        const DWORD delay = readDword(key_, u"FakeInitializeDelay", 0);
        if (delay > 0) Sleep(delay);
        const HRESULT status = static_cast<HRESULT>(readDword(key_, u"FakeInitializeStatus", 0));
        if (SUCCEEDED(status)) {
            char name[32];
            std::snprintf(name, sizeof(name), "FakeDHLabel%u", static_cast<unsigned>(port));
            labelEvent_ = CreateEventW(nullptr, FALSE, FALSE, tvr::str::fromUtf8(name).c_str());
            std::snprintf(name, sizeof(name), "FakeDHLabels%u", static_cast<unsigned>(port));
            labelCount_ = CreateSemaphoreW(nullptr, 0, 1 << 20, tvr::str::fromUtf8(name).c_str());
            initialized_ = true;
        }
        return status;
    }

    HRESULT Read(WORD* sequence, DWORD* client, DWORD* dataClass, BYTE* buffer, DWORD size, DWORD* returned) override {
        if (returned == nullptr) return E_POINTER;
        *returned = 0;
        std::unique_lock held(lock_);
        for (;;) {
            if (!enabled_) return kDisabled;
            if (ready_ > 0) break;
            held.unlock();
            // Wait for the label event in short steps, so that a disable is seen.
            const HANDLE sources[2] = {labelEvent_, labelCount_};
            const DWORD woke = labelEvent_ == nullptr || labelCount_ == nullptr
                                   ? WAIT_TIMEOUT
                                   : WaitForMultipleObjects(2, sources, FALSE, 20);
            const bool label = woke == WAIT_OBJECT_0 || woke == WAIT_OBJECT_0 + 1;
            held.lock();
            if (label) ++ready_;
        }
        const std::string label = "LABEL " + std::to_string(port_) + "." + std::to_string(next_);
        std::vector<BYTE> scripted;
        script_.Get(&scripted, nullptr);
        const DWORD needed = scripted.empty() ? 96 + static_cast<DWORD>(label.size()) : static_cast<DWORD>(scripted.size());
        if (tooSmallAnswer_ != 0) {
            log("Read too small " + std::to_string(tooSmallAnswer_));
            *returned = tooSmallAnswer_;
            return kStatusBufferTooSmall;
        }
        if (buffer == nullptr || size < needed) {
            *returned = needed;
            return kStatusBufferTooSmall;
        }
        if (!scripted.empty()) {
            std::copy(scripted.begin(), scripted.end(), buffer);
        } else {
            std::fill(buffer, buffer + 96, BYTE(0));
            // A complete packet header: body, text position and lengths, 8-bit text.
            const DWORD length = static_cast<DWORD>(label.size());
            writeLe32(buffer + packet::kBodyLength, length);
            writeLe32(buffer + packet::kDataType, 1);
            writeLe32(buffer + packet::kDataPosition, 96);
            writeLe32(buffer + packet::kDataLength, length);
            writeLe32(buffer + packet::kAfterPreamblePosition, 96);
            writeLe32(buffer + packet::kIdAndDataLength, length);
            writeLe32(buffer + packet::kBufferSize, needed);
            std::copy(label.begin(), label.end(), buffer + 96);
        }
        *returned = needed;
        if (sequence != nullptr) *sequence = 0;
        if (client != nullptr) *client = 0;
        if (dataClass != nullptr) *dataClass = 0;
        --ready_;
        ++next_;
        held.unlock();
        if (!quiet_) log("Label " + label.substr(6));
        return S_OK;
    }

    HRESULT Open(WORD seq, tagDeviceFlags flags, DWORD* client) override {
        log("Open " + std::to_string(seq) + " " + std::to_string(flags));
        if (client != nullptr) *client = 1;
        return S_OK;
    }
    HRESULT Close(WORD seq, DWORD) override {
        log("Close " + std::to_string(seq));
        return S_OK;
    }
    HRESULT Write(WORD seq, DWORD, const BYTE* request, DWORD length, BYTE* response, DWORD responseSize,
                  DWORD* returned) override {
        const DhRequestView view(request, length);
        if (!quiet_) log("Write " + std::to_string(seq) + " " + std::to_string(view.valid() ? view.type() : 0));
        if (logBytes_) log("Bytes " + hex(request, request != nullptr ? length : 0));
        DhResponseWriter answer(response, responseSize, returned);
        if (!view.valid()) return E_INVALIDARG;
        std::vector<BYTE> fixed;
        script_.Get(nullptr, &fixed);
        if (!fixed.empty() && response != nullptr && returned != nullptr) {
            const DWORD n = std::min<DWORD>(static_cast<DWORD>(fixed.size()), responseSize);
            std::copy(fixed.begin(), fixed.begin() + n, response);
            *returned = n;
            return S_OK;
        }
        if (view.type() != kDhRequestKwal || view.length() < 2) return answer.acknowledge(S_OK);
        const BYTE code = view.data()[1];
        BYTE out[kDhResponseMaxData] = {0x00, code};
        DWORD outLength = 2;
        std::lock_guard held(kwalLock_);
        if (code == kKwalSetupWrite) {
            kwalStore_.assign(view.data() + 2, view.data() + view.length());
        } else {
            // A store that does not fit the answer is left out, as a registry read too small would.
            if (kwalStore_.size() <= sizeof(out) - 2) {
                std::copy(kwalStore_.begin(), kwalStore_.end(), out + 2);
                outLength += static_cast<DWORD>(kwalStore_.size());
            }
        }
        return answer.kwal(S_OK, out, outLength);
    }
    HRESULT ReadDataClass(WORD, DWORD, DWORD, LONG) override { return S_OK; }
    HRESULT CancelRequest(WORD, DWORD) override { return S_OK; }

    HRESULT SetAttribute(WORD seq, tagDeviceAttributes id, const BYTE* data) override {
        if (id != TVR_DHATTR_DEVICE_ENABLE || data == nullptr) {
            log("SetAttribute " + std::to_string(seq) + " " + std::to_string(id));
            return E_INVALIDARG;
        }
        const bool enable = readLe32(data) != 0;
        log("SetAttribute " + std::to_string(seq) + (enable ? " enable" : " disable"));
        if (!initialized_) return kNotInitialized;
        if (enable) {
            const DWORD delay = readDword(key_, u"FakeEnableDelay", 0);
            if (delay > 0) Sleep(delay);
            const HRESULT status = static_cast<HRESULT>(readDword(key_, u"FakeEnableStatus", 0));
            if (FAILED(status)) return status;
        }
        std::lock_guard held(lock_);
        enabled_ = enable;
        if (enable) ready_ += readDword(key_, u"FakeLabels", 0);
        return S_OK;
    }

    HRESULT QueryAttribute(WORD seq, tagDeviceAttributes id, BYTE* buffer, DWORD size, DWORD* returned) override {
        log("QueryAttribute " + std::to_string(seq) + " " + std::to_string(id));
        if (buffer == nullptr || size < 4 || returned == nullptr) return E_INVALIDARG;
        std::lock_guard held(lock_);
        writeLe32(buffer, enabled_ ? 1 : 0);
        *returned = 4;
        return S_OK;
    }

private:
    ~FakeHandler() override {
        log("Release");
        if (labelEvent_ != nullptr) CloseHandle(labelEvent_);
        if (labelCount_ != nullptr) CloseHandle(labelCount_);
    }
    static std::string text(LPCWSTR t) { return t != nullptr ? tvr::str::toUtf8(t) : std::string("(null)"); }
    void log(const std::string& call) { appendLog(std::to_string(port_) + " " + call); }

    DWORD port_ = 0;
    std::u16string key_;
    bool initialized_ = false;
    bool quiet_ = false;
    bool logBytes_ = false;
    DWORD tooSmallAnswer_ = 0;
    ScriptValues script_;
    std::mutex kwalLock_;
    std::vector<BYTE> kwalStore_;
    std::mutex lock_;
    bool enabled_ = false;
    DWORD ready_ = 0;
    unsigned next_ = 1;
    HANDLE labelEvent_ = nullptr;
    HANDLE labelCount_ = nullptr;
    tvr::com::LiveObject live_{g_server.objects()};
};

HRESULT createHandler(IUnknown* outer, IUnknown** object) {
    if (outer != nullptr) return CLASS_E_NOAGGREGATION;
    *object = new FakeHandler;
    return S_OK;
}

constexpr tvr::com::ServerClass kClasses[] = {
    {&CLSID_FakeDeviceHandler, createHandler, u"Fake Device Handler", u"Travenor.FakeDeviceHandler.1",
     u"Travenor.FakeDeviceHandler", u"Free", nullptr},
};

tvr::com::ServerModule g_server(kClasses, &kClasses);

}  // namespace

TVR_COM_SERVER_EXPORTS(g_server)
