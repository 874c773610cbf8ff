// A fresh device root with the event log, the port and device keys of one
// K7P port, and helpers for their values.
#pragma once

#include "devicelib_fixture.h"

#include "tvr/platform/registry.h"
#include "tvr/platform/strings.h"

#include <string>
#include <vector>

namespace k7p::test {

// Gives each K7P test known registry keys and an event log to check, and lets it write settings
// and read results as plain values. SetUp must run first, since it creates both keys; the helpers
// then go straight to HKEY_LOCAL_MACHINE and keep nothing themselves. PacketRecorder takes the
// place of a link where a test looks only at the bytes written.
inline constexpr char16_t kPortKey[] = u"Software\\Travenor\\ADCPorts\\4";
inline constexpr char16_t kDeviceKey[] = u"Software\\Travenor\\ADCDevices\\K7P";

class K7PFixture : public devicelib::test::DeviceLibFixture {
protected:
    void SetUp() override {
        DeviceLibFixture::SetUp();
        const EvtLogFilterPair pass[] = {{0x162, 15}, {0x12E, 15}, {0x14C, 15}, {0x164, 15}};
        ASSERT_EQ(TVRSetEventFilter(1, pass, 4, 12, nullptr, 0), EVTLOG_S_FILTER);
        for (const char16_t* key : {kPortKey, kDeviceKey}) {
            HKEY h = nullptr;
            ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, key, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &h, nullptr), 0);
            RegCloseKey(h);
        }
        // Reading the log also takes the records out, so what setup logged does not turn up in a
        // test's own checks.
        logged();
    }

    static void setDword(const char16_t* key, const char16_t* name, DWORD v) {
        HKEY h = nullptr;
        ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, key, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &h, nullptr), 0);
        ASSERT_EQ(RegSetValueExW(h, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&v), 4), 0);
        RegCloseKey(h);
    }
    // Five line values under a key.
    static void setLine(const char16_t* key, DWORD baud, DWORD data, DWORD parity, DWORD stop, DWORD flow = 0) {
        setDword(key, u"Baud", baud);
        setDword(key, u"DataBits", data);
        setDword(key, u"Parity", parity);
        setDword(key, u"StopBits", stop);
        // Written even when the caller leaves flow out, so an earlier setting goes back to 0.
        setDword(key, u"FlowControl", flow);
    }
    static DWORD dword(const char16_t* key, const char16_t* name) {
        // The result code is not looked at: a value that is missing comes back as 0xDEADBEEF,
        // which a test can tell from a stored 0.
        DWORD v = 0xDEADBEEF, size = 4, type = 0;
        RegGetValueW(HKEY_LOCAL_MACHINE, key, name, RRF_RT_REG_DWORD, &type, &v, &size);
        return v;
    }
    static std::string text(const char16_t* key, const char16_t* name) {
        std::vector<char16_t> buffer(512, 0);
        DWORD size = DWORD(buffer.size() * 2), type = 0;
        if (RegGetValueW(HKEY_LOCAL_MACHINE, key, name, RRF_RT_REG_SZ, &type, buffer.data(), &size) != 0)
            return "(missing)";
        return tvr::str::toUtf8(buffer.data());
    }
    using DeviceLibFixture::text;
};

// Collects what a command buffer writes.
class PacketRecorder final : public PacketWriter {
public:
    // Copies the bytes, so the caller may reuse its buffer, and adds one entry for each call.
    void WritePacket(const BYTE* bytes, DWORD count) override { packets.emplace_back(bytes, bytes + count); }
    std::vector<std::vector<BYTE>> packets;
};

}  // namespace k7p::test
