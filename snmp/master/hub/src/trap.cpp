// Sending SNMPv1 traps to the configured destinations.
#include "snmphub_trap.h"

#include "snmp_port.h"
#include "snmphub_config.h"
#include "snmphub_mib.h"

#include "tvr/platform/iphlpapi.h"
#include "tvr/platform/clock.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <vector>

namespace snmpmstr {

using tvr::snmpengine::Oid;
using tvr::snmpengine::OidView;
using tvr::snmpengine::TrapV1;
using tvr::snmpengine::VarBind;

namespace {

// Not owned. While it is null, tvrSendTrap() encodes with the free function encodeTrapV1().
std::atomic<tvr::snmpengine::Engine*> trapEngine{nullptr};
// The rate window, shared by the main and the AgentX thread.
std::atomic<std::uint32_t> windowStart{0};
// Counts one for each destination served, not one for each trap.
std::atomic<std::int32_t> windowCount{0};

// Addresses of all adapters in network byte order. The first call just asks for the size; if
// either call fails the list is empty, which GetAgentAddress() turns into address 0.
std::vector<std::uint32_t> adapterAddresses() {
    std::vector<std::uint32_t> out;
    ULONG size = 0;
    if (GetAdaptersInfo(nullptr, &size) != ERROR_BUFFER_OVERFLOW || size == 0) return out;
    // Whole structures instead of bytes give the list the right alignment, and the extra one makes
    // up for the division rounding down.
    std::vector<IP_ADAPTER_INFO> list(size / sizeof(IP_ADAPTER_INFO) + 1);
    size = static_cast<ULONG>(list.size() * sizeof(IP_ADAPTER_INFO));
    if (GetAdaptersInfo(list.data(), &size) != NO_ERROR) return out;
    for (const IP_ADAPTER_INFO* a = list.data(); a != nullptr; a = a->Next) {
        for (const IP_ADDR_STRING* s = &a->IpAddressList; s != nullptr; s = s->Next) {
            in_addr addr{};
            if (::inet_pton(AF_INET, s->IpAddress.String, &addr) == 1) out.push_back(addr.s_addr);
        }
    }
    return out;
}

int level(std::uint32_t a, std::uint32_t b) {
    if (a == b) return 4;
    const auto* x = reinterpret_cast<const std::uint8_t*>(&a);
    const auto* y = reinterpret_cast<const std::uint8_t*>(&b);
    int n = 0;
    while (n < 3 && x[n] == y[n]) ++n;
    return n;
}

// snmpTrapOID.0, the variable that names a notification, and below it the parent of the standard
// traps.
constexpr std::uint32_t kSnmpTrapOid[] = {1, 3, 6, 1, 6, 3, 1, 1, 4, 1, 0};
constexpr std::uint32_t kSnmpTraps[] = {1, 3, 6, 1, 6, 3, 1, 1, 5};

}  // namespace

void SetTrapEngine(tvr::snmpengine::Engine* engine) { trapEngine.store(engine); }

void ResetTrapWindow() {
    windowStart.store(0);
    windowCount.store(0);
}

int GetAgentAddress(std::uint32_t* address, const std::uint32_t* destination) {
    const auto addresses = adapterAddresses();
    *address = 0;
    if (addresses.empty()) return 0;
    *address = addresses.front();
    if (destination == nullptr) return 0;
    int best = 0;
    for (std::uint32_t a : addresses) {
        const int l = level(a, *destination);
        if (l > best) {
            best = l;
            *address = a;
        }
    }
    return 0;
}

// Fills in what the traps have in common. Community and agent address are provisional, since
// tvrSendTrap() sets both again for each destination. An empty enterprise means the device's own
// object id, and bindings merely reserves room.
std::optional<TrapV1> CreateV1Trap(std::int32_t generic, std::int32_t specific, std::size_t bindings,
                                   OidView enterprise) {
    TrapV1 trap;
    const Community& read = settings().security.readCommunity;
    if (read.valid) trap.community.assign(read.text.begin(), read.text.end());
    trap.enterprise = enterprise.empty() ? ParseObjectId(settings().system.objectId, 128)
                                         : Oid(enterprise.begin(), enterprise.end());
    std::uint32_t agent = 0;
    if (GetAgentAddress(&agent, nullptr) != 0) agent = 0;
    std::memcpy(trap.agentAddress.data(), &agent, 4);
    trap.generic = generic;
    trap.specific = specific;
    trap.timeStamp = GetUpTime();
    trap.varBinds.reserve(bindings);
    return trap;
}

void SendColdStartTrap() {
    if (auto trap = CreateV1Trap(0, 0, 0, {})) tvrSendTrap(*trap);
}

// Generic trap 4 is authenticationFailure, as 0 above is coldStart.
void SendAuthFailureTrap() {
    if (auto trap = CreateV1Trap(4, 0, 0, {})) tvrSendTrap(*trap);
}

// Returns the number of destinations the trap was encoded for, whatever sendto() reports. The
// caller's trap is changed: it is left with the last destination's community and agent address.
int tvrSendTrap(TrapV1& trap) {
    const std::uint32_t now = GetTickCount();
    Settings& s = settings();
    // Unsigned subtraction survives the wrap of the tick count: from 4294967096 to 200 is 400 ms.
    // A new window opens with the first trap that comes more than 1000 ms after the last one
    // opened.
    if (now - windowStart.load() > 1000) {
        windowStart.store(now);
        windowCount.store(0);
    } else if (windowCount.load() > static_cast<std::int64_t>(s.traps.trapThreshold)) {
        // Tested once per trap, before its destinations. With a threshold of 10 and three
        // destinations, traps pass at counts 0, 3, 6 and 9, so twelve datagrams go out before the
        // window closes.
        return 0;
    }
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    int sent = 0;
    std::vector<std::uint8_t> bytes;
    // Held until the end, so a SET can't replace the list while the loop is walking it.
    std::shared_lock lock(s.trapTableLock);
    for (const TrapEntry& d : s.traps.destinations) {
        trap.community.assign(d.community.begin(), d.community.end());
        std::uint32_t agent = 0;
        GetAgentAddress(&agent, &d.address);
        std::memcpy(trap.agentAddress.data(), &agent, 4);
        tvr::snmpengine::Engine* engine = trapEngine.load();
        const bool encoded = engine != nullptr ? engine->encodeTrap(trap, bytes) : tvr::snmpengine::encodeTrapV1(trap, bytes);
        // A trap that can't be encoded for one destination is skipped and not counted; the others
        // still get theirs.
        if (!encoded) continue;
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_addr.s_addr = d.address;
        to.sin_port = htons(static_cast<std::uint16_t>(d.port & 0xFFFF));
        if (fd >= 0) ::sendto(fd, bytes.data(), bytes.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
        windowCount.fetch_add(1);
        ++sent;
    }
    if (fd >= 0) ::close(fd);
    return sent;
}

// The first binding must be snmpTrapOID.0 with an OID value, otherwise 3 is returned and the
// outputs stay unset. 1.3.6.1.6.3.1.1.5.5 becomes generic 4, specific 0. Anything outside the six
// standard traps becomes generic 6 with its last arc as the specific number.
int MapTrapOidToGeneric(std::int32_t* generic, std::int32_t* specific, const VarBind& first) {
    if (tvr::snmpengine::compareOid(first.name, kSnmpTrapOid) != 0 || first.value.tag != 0x06) return 3;
    const Oid& trapOid = first.value.oid;
    if (trapOid.size() == std::size(kSnmpTraps) + 1 && tvr::snmpengine::hasPrefix(trapOid, kSnmpTraps) &&
        trapOid.back() >= 1 && trapOid.back() <= 6) {
        *generic = static_cast<std::int32_t>(trapOid.back() - 1);
        *specific = 0;
        return 0;
    }
    *generic = 6;
    *specific = trapOid.empty() ? 0 : static_cast<std::int32_t>(trapOid.back());
    return 0;
}

// Drops the last arc, which is the specific number, and then a 0 before it:
// 1.3.6.1.4.1.32473.1.0.7 gives 1.3.6.1.4.1.32473.1. For standard traps the result is empty, which
// makes CreateV1Trap() use the device's object id.
int MakeTrapEnterprise(std::int32_t generic, std::int32_t, OidView trapOid, Oid* enterprise) {
    enterprise->clear();
    if (generic != 6) return 0;
    std::size_t n = trapOid.size();
    if (n > 0) --n;
    if (n > 0 && trapOid[n - 1] == 0) --n;
    enterprise->assign(trapOid.begin(), trapOid.begin() + static_cast<std::ptrdiff_t>(n));
    return 0;
}

// Accepts just the types an SNMPv1 trap can carry, so a Counter64 (0x46) returns 3. The trap then
// holds the bindings copied so far and should be discarded, as NotifyToTrap() does.
int CopyTrapBindings(TrapV1& trap, std::span<const VarBind> bindings) {
    for (const VarBind& vb : bindings) {
        switch (vb.value.tag) {
        case 0x02: case 0x04: case 0x05: case 0x06: case 0x40: case 0x41: case 0x42: case 0x43: case 0x44: break;
        default: return 3;
        }
        trap.varBinds.push_back(vb);
    }
    return 0;
}

// Turns a notification into a v1 trap. The first binding decides generic, specific and enterprise
// and isn't copied; the rest become the trap's own bindings. One that v1 can't carry makes the
// whole conversion fail.
std::optional<TrapV1> NotifyToTrap(std::span<const VarBind> bindings) {
    if (bindings.empty()) return std::nullopt;
    std::int32_t generic = 0, specific = 0;
    if (MapTrapOidToGeneric(&generic, &specific, bindings.front()) != 0) return std::nullopt;
    Oid enterprise;
    if (MakeTrapEnterprise(generic, specific, bindings.front().value.oid, &enterprise) != 0) return std::nullopt;
    auto trap = CreateV1Trap(generic, specific, bindings.size() - 1, enterprise);
    if (!trap) return std::nullopt;
    if (CopyTrapBindings(*trap, bindings.subspan(1)) != 0) return std::nullopt;
    return trap;
}

}  // namespace snmpmstr
