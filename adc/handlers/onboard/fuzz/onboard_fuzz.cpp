// The on-board handler's parsers over any input: KWAL setup reads and
// writes through KWALFrame::ProcessMessage, configuration labels ({40 80},
// {40 81}) with any engine answers, and driver records as the read loop
// takes them (parsed, then a configuration record to the frame or a label
// formatted into a packet of any size). A fake stream driver in the process
// answers every control code from the input and checks that what it is
// handed stays inside the caller's buffers.
//
// Input: byte 0 the operation (bits 0-1) and the driver's behaviour (bit 2
// no driver, bit 3 SET_CONFIG refuses, bit 4 other control codes fail),
// byte 1 the response room, byte 2 the length A of the engine answers, then
// A bytes of answers (each a length byte and that many bytes, one answer
// per GET_CONFIG), then the message, label or record.
#include "AdcDataPacket.h"
#include "KwalFrame.h"
#include "MsgFormat.h"
#include "TvrHdi.h"

#include "tvr/platform/seh.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

namespace {

class FakeDriver final : public CStreamDriverAccess {
public:
    FakeDriver(const BYTE* answers, DWORD length, bool refuseSet, bool failOthers)
        : answers_(answers, answers + length), refuseSet_(refuseSet), failOthers_(failOthers) {}

    BOOL CreateFile(LPCWSTR) override { return TRUE; }
    BOOL ReadFile(void*, DWORD, DWORD* read) override {
        if (read != nullptr) *read = 0;
        return FALSE;
    }
    BOOL WriteFile(const void*, DWORD, DWORD* written) override {
        if (written != nullptr) *written = 0;
        return FALSE;
    }
    BOOL DeviceIoControl(DWORD code, void* in, DWORD inSize, void* out, DWORD outSize, DWORD* returned) override {
        if (returned != nullptr) *returned = 0;
        // Every byte the caller names must be there.
        if (inSize != 0 && in == nullptr) std::abort();
        if (in != nullptr) seen_.assign(static_cast<const BYTE*>(in), static_cast<const BYTE*>(in) + inSize);
        if (outSize != 0 && out == nullptr) std::abort();
        if (out != nullptr) std::memset(out, 0xA5, outSize);
        if (code == tvr::hdi::TVR_HDI_SET_CONFIG) return refuseSet_ ? FALSE : TRUE;
        if (code == tvr::hdi::TVR_HDI_GET_CONFIG) {
            if (at_ >= answers_.size()) return TRUE;
            DWORD n = answers_[at_++];
            n = std::min<DWORD>(n, DWORD(answers_.size() - at_));
            const DWORD copied = std::min(n, outSize);
            if (copied != 0) std::memcpy(out, answers_.data() + at_, copied);
            at_ += n;
            if (returned != nullptr) *returned = copied;
            return TRUE;
        }
        if (failOthers_) return FALSE;
        if (returned != nullptr) *returned = std::min<DWORD>(outSize, 4);
        return TRUE;
    }
    BOOL CloseHandle() override { return TRUE; }
    void Interrupt() override {}
    const char* Kind() const override { return "fuzz"; }

private:
    std::vector<BYTE> answers_;
    std::size_t at_ = 0;
    std::vector<BYTE> seen_;
    bool refuseSet_, failOthers_;
};

// The beeps' platform services are made once; the parsers' state anew for
// every input.
devicelib::CReadIndicator& indicator() {
    static devicelib::CSysIO sysio;
    static devicelib::CReadIndicator indicator{&sysio};
    return indicator;
}

struct Handler {
    CCodeMark marks;
    devicelib::CMsgFormat format{&marks};
    onboard::CTriggerControl trigger;
    onboard::KWALFrame frame{&marks, &format, &indicator()};
};

void checkResponse(const BYTE* response, DWORD capacity, DWORD bytes) {
    if (bytes > capacity) std::abort();
    // The guard bytes after the response room stay untouched.
    for (DWORD i = 0; i < 16; ++i)
        if (response[capacity + i] != 0x5A) std::abort();
}

void record(Handler& h, const BYTE* data, DWORD length, DWORD room) {
    devicelib::HdiLabelView view;
    if (!devicelib::parseHdiLabelRecord(data, length, view)) return;
    if (view.data < data || view.length > length ||
        std::uint64_t(view.data - data) + view.length + devicelib::kHdiTrailerSize > length)
        std::abort();
    if (view.kind == devicelib::kHdiKindKwal) {
        h.frame.HandleConfigLabel(view.data, view.length);
        return;
    }
    std::vector<BYTE> bytes(96 + room);
    devicelib::AdcPacket packet(bytes.data(), DWORD(bytes.size()));
    packet.initialise();
    std::memcpy(packet.bytes() + devicelib::packet::kDecodeInfo, view.data + view.length, devicelib::kHdiTrailerSize);
    const DWORD body = h.format.FormatMessage(packet, view);
    DWORD returned = 0;
    const HRESULT hr = devicelib::CompleteLabelRead(packet, body, h.format.MeasureMessage(view), &returned);
    if (hr == 0 && devicelib::checkAdcPacket(bytes, returned) != nullptr) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 3) return 0;
    const BYTE mode = data[0], room = data[1];
    const DWORD answerLength = std::min<DWORD>(data[2], DWORD(size - 3));
    const BYTE* answers = data + 3;
    const BYTE* rest = answers + answerLength;
    const DWORD length = DWORD(size - 3 - answerLength);

    Handler h;
    h.frame.SetTriggerControl(&h.trigger);
    h.frame.SetSettingsStore(u"Drivers\\Fuzz\\Onboard\\DevConfig");
    if ((mode & 0x04) == 0) {
        auto driver = std::make_shared<FakeDriver>(answers, answerLength, (mode & 0x08) != 0, (mode & 0x10) != 0);
        h.frame.SetDriver(driver);
        h.trigger.SetDriver(driver);
    }
    // The message in a buffer of its own size, so that a read past it shows.
    std::vector<BYTE> input(rest, rest + length);
    const BYTE* in = input.empty() ? nullptr : input.data();

    tvr::plat::callGuarded(
        [&] {
            std::lock_guard frame(h.frame.lock());
            switch (mode & 3) {
            case 0:
            case 1: {
                std::vector<BYTE> response(room + 16, 0x5A);
                DWORD bytes = 0;
                h.frame.ProcessMessage(0, in, length, response.data(), room, &bytes);
                checkResponse(response.data(), room, bytes);
                break;
            }
            case 2: h.frame.HandleConfigLabel(in, length); break;
            case 3: record(h, in, length, room); break;
            }
        },
        [](const tvr::plat::StructuredException&) {});
    return 0;
}
