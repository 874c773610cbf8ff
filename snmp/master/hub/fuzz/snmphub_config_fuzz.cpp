// The master agent's settings loaders over hostile registry values (every
// type and length under SECURITY and TRAPS), then the receive path of one
// datagram, enciphered or clear, through the access check and the local
// MIB. The settings stay within their fields and every request ends once.
#include "snmphub_config.h"
#include "snmphub_mib.h"

#include "tvr_CompressEncrypt.h"

#include "tvr/platform/registry.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Bit i of the input's mask decides whether name i is written: bits 0 to 9 here, 16 and 17 for
// kTrapNames, 18 to 20 for kEntryNames.
const char16_t* const kNames[] = {u"IpEntry1", u"IpEntry2", u"IpEntry3", u"READCOMMUNITYNAME", u"WRITECOMMUNITYNAME",
                                  u"ENCRYPTIONKEY", u"READENCRYPTION", u"WRITEENCRYPTION", u"STORAGEFORM",
                                  u"LEGACYSECRETS"};
const char16_t* const kTrapNames[] = {u"TrapThreshold", u"AuthenticationTrapStatus"};
const char16_t* const kEntryNames[] = {u"IpAddress", u"Port", u"Community"};
const DWORD kTypes[] = {REG_SZ, REG_BINARY, REG_DWORD, REG_MULTI_SZ, REG_EXPAND_SZ, REG_NONE};

// Access goes through the agent's own community check, fed by CurrentRequest(); the read and write
// locks are granted without locking, so the engine must stay on one thread.
struct Port final : tvr::snmpengine::Port {
    tvr::snmpengine::Access checkAccess(tvr::snmpengine::PduType type, std::span<const std::uint8_t> c) override {
        return snmpmstr::AccessOf(snmpmstr::ValidateCommunity(type, c, snmpmstr::CurrentRequest()));
    }
    bool enterRead() override { return true; }
    void leaveRead() override {}
    bool enterWrite() override { return true; }
    void leaveWrite() override {}
};

// Declaration order matters: the engine is built from port and space, and the MIB from space and
// engine.
struct World {
    tvr::snmpengine::OidSpace space;
    Port port;
    tvr::snmpengine::Engine engine{port, space};
    snmpmstr::LocalMib mib{space, engine};
};
// Made once in LLVMFuzzerInitialize and shared by all inputs, so what one request sets in the MIB
// can outlast it.
World* world = nullptr;

void put(HKEY key, const char16_t* name, FuzzedDataProvider& in) {
    // Type and data are drawn independently, so a REG_DWORD can arrive with 0 or 400 bytes.
    const DWORD type = kTypes[in.ConsumeIntegralInRange<std::size_t>(0, std::size(kTypes) - 1)];
    const auto data = in.ConsumeBytes<std::uint8_t>(in.ConsumeIntegralInRange<std::size_t>(0, 400));
    RegSetValueExW(key, name, 0, type, data.empty() ? nullptr : data.data(), static_cast<DWORD>(data.size()));
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    char dir[] = "/tmp/snmphub-fuzz-XXXXXX";
    if (mkdtemp(dir) == nullptr) std::abort();
    // Set ahead of the first settings and registry calls, so that they run with the temporary
    // root.
    setenv("TVR_DEVICE_ROOT", dir, 1);
    snmpmstr::ResetSettings();
    snmpmstr::CreateSnmpKeys();
    world = new World;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider in(data, size);
    // Values of the previous input are deleted, or a result would depend on the inputs before it.
    RegDeleteTreeW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Travenor\\SNMP\\SECURITY");
    RegDeleteTreeW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Travenor\\SNMP\\TRAPS");
    snmpmstr::CreateSnmpKeys();
    HKEY security = nullptr, traps = nullptr, entry = nullptr;
    DWORD disposition = 0;
    RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Travenor\\SNMP\\SECURITY", 0, nullptr, 0, 0, nullptr, &security,
                    &disposition);
    RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Travenor\\SNMP\\TRAPS", 0, nullptr, 0, 0, nullptr, &traps,
                    &disposition);
    RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Travenor\\SNMP\\TRAPS\\TrapEntry1", 0, nullptr, 0, 0, nullptr,
                    &entry, &disposition);
    // For example 0x00040001 writes IpEntry1 and the trap entry's IpAddress; bit 15 is kept for
    // the sender address below.
    const unsigned mask = in.ConsumeIntegral<std::uint32_t>();
    for (std::size_t i = 0; i < std::size(kNames); ++i)
        if (mask & (1u << i)) put(security, kNames[i], in);
    for (std::size_t i = 0; i < std::size(kTrapNames); ++i)
        if (mask & (1u << (16 + i))) put(traps, kTrapNames[i], in);
    for (std::size_t i = 0; i < std::size(kEntryNames); ++i)
        if (mask & (1u << (18 + i))) put(entry, kEntryNames[i], in);
    RegCloseKey(security);
    RegCloseKey(traps);
    RegCloseKey(entry);

    snmpmstr::LoadSecurityStructure();
    snmpmstr::LoadTrapDest();
    const auto& s = snmpmstr::settings();
    if (s.security.readCommunity.text.size() > snmpmstr::kCommunityMax ||
        s.security.writeCommunity.text.size() > snmpmstr::kCommunityMax ||
        s.security.packetKey.size() > snmpmstr::kPacketKeyMax)
        std::abort();
    for (const auto& d : s.traps.destinations)
        if (d.community.size() > snmpmstr::kCommunityMax) std::abort();

    // One datagram: enciphered under the packet key when its first byte is
    // not the message tag, as the agent's receive loop takes it.
    auto packet = in.ConsumeRemainingBytes<std::uint8_t>();
    // The empty check also guards the read of packet[0].
    if (packet.empty() || packet.size() > 1400) return 0;
    const bool enciphered = packet[0] != 0x30;
    // The bytes are transformed in place, so the engine receives the output, whatever its first
    // byte has become.
    if (enciphered)
        tvr_CompressEncrypt::transformInPlace(packet.data(), static_cast<int>(packet.size()),
                                              snmpmstr::PacketKeyBuffer(), 1);
    // Must precede receive, since Port::checkAccess reads it. Bit 15 picks loopback, in network
    // byte order, or another sender.
    snmpmstr::CurrentRequest() = {(mask & 0x8000) ? 0x0100007Fu : 0x0201A8C0u, enciphered};
    struct Ends {
        int count = 0;
    } ends;
    tvr::snmpengine::Completion done;
    done.cookie = &ends;
    done.send = [](void* c, std::span<const std::uint8_t> r) {
        if (r.size() > 1400) std::abort();
        ++static_cast<Ends*>(c)->count;
    };
    done.dropped = [](void* c) { ++static_cast<Ends*>(c)->count; };
    // ends lives on the stack and is checked straight after, so the request has to finish inside
    // this call.
    world->engine.receive(packet, done);
    // send and dropped both count, so 0 means a lost request and 2 a doubled one.
    if (ends.count != 1) std::abort();
    return 0;
}
