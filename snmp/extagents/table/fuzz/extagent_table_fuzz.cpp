// SnmpExtensionQuery of LampAgent and DeviceInfoAgent with arbitrary
// binding lists: names of any length inside and outside the views, values
// of every type, every request code, and an arbitrary light in the shared
// memory (a reason without its NUL, any mode). A thread of this process
// plays the status-light manager and answers the pings; the simulated
// device has an adapter, so that address reads answer at once.
#include "DeviceInfoAgent.h"
#include "LampAgent.h"
#include "snmp_util.h"

#include "tvr/platform/handle.h"
#include "tvr/platform/mapping.h"
#include "tvr/platform/sync.h"
#include "tvr/sim/hal.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <thread>
#include <vector>

namespace {

// Set once by startManager and kept for the whole run; the light is written through g_shm while
// g_mutex is held.
BYTE* g_shm = nullptr;
HANDLE g_mutex = nullptr;

// Hands out the fuzz bytes front to back and yields 0 past the end, so a short input still makes a
// complete request.
struct Input {
    const std::uint8_t* data;
    std::size_t size;
    std::size_t at = 0;
    std::uint8_t byte() { return at < size ? data[at++] : 0; }
    UINT word() {
        UINT v = 0;
        for (int i = 0; i < 4; ++i) v = v << 8 | byte();
        return v;
    }
};

// Must run before the agents' init, so that the named objects exist by then. Both events are
// auto-reset, so one ping lets the thread through once. The thread loops until the process ends,
// hence the detach.
void startManager() {
    using namespace tvr::lampagent;
    HANDLE mapping = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, kShMemSize, kShMemName);
    g_shm = static_cast<BYTE*>(MapViewOfFile(mapping, FILE_MAP_WRITE, 0, 0, kShMemSize));
    g_mutex = CreateMutexW(nullptr, FALSE, kAccessMutexName);
    HANDLE ping = CreateEventW(nullptr, FALSE, FALSE, kPingEventName);
    HANDLE response = CreateEventW(nullptr, FALSE, FALSE, kPingResponseEventName);
    std::thread([ping, response] {
        while (WaitForSingleObject(ping, INFINITE) == WAIT_OBJECT_0) SetEvent(response);
    }).detach();
}

// A sub-identifier: mostly small numbers, so that names meet the objects.
UINT subId(Input& in) {
    const std::uint8_t b = in.byte();
    // Bytes below 0xF0 give 0 to 7, 0xF0 to 0xFE give 8 to 22, and 0xFF takes the next four bytes
    // as a full 32-bit number.
    if (b < 0xF0) return b % 8;
    return b == 0xFF ? in.word() : b - 0xF0 + 8;
}

void makeName(Input& in, AsnObjectIdentifier& name, const UINT* view, UINT viewCount) {
    // The low seven bits are the number of sub-identifiers, with 127 standing for 200; the top bit
    // puts the view in front, less its last 0 to 2 sub-identifiers. After 0x82, one byte decides
    // the cut and two sub-identifiers follow the prefix.
    const std::uint8_t shape = in.byte();
    UINT count = shape & 0x7F;
    if (count == 0x7F) count = 200;
    std::vector<UINT> ids;
    if ((shape & 0x80) && view != nullptr) ids.assign(view, view + viewCount - (in.byte() % 3));
    for (UINT i = 0; i < count; ++i) ids.push_back(subId(in));
    // An empty name returns without touching the struct, so the caller must pass one that is
    // already empty.
    if (ids.empty()) return;
    name.ids = static_cast<UINT*>(snmp_mem_alloc(ids.size() * sizeof(UINT)));
    if (name.ids == nullptr) return;
    std::memcpy(name.ids, ids.data(), ids.size() * sizeof(UINT));
    name.count = static_cast<UINT>(ids.size());
}

void makeValue(Input& in, AsnAny& value) {
    static const BYTE kTypes[] = {ASN_INTEGER, ASN_BITS, ASN_OCTETSTRING, ASN_NULL, ASN_OBJECTIDENTIFIER,
                                  ASN_SEQUENCE, ASN_IPADDRESS, ASN_COUNTER32, ASN_GAUGE32, ASN_TIMETICKS,
                                  ASN_OPAQUE, ASN_COUNTER64, ASN_UNSIGNED32, SNMP_EXCEPTION_NOSUCHOBJECT};
    const std::uint8_t t = in.byte();
    // The table has 14 types, so bytes below 224 pick one by remainder (15 gives ASN_BITS), and
    // 224 to 255 serve as the raw type.
    value.type = t < sizeof kTypes * 16 ? kTypes[t % sizeof kTypes] : t;
    switch (value.type) {
        case ASN_BITS:
        case ASN_OCTETSTRING:
        case ASN_IPADDRESS:
        case ASN_OPAQUE:
        case ASN_SEQUENCE: {
            const UINT n = in.byte();
            auto* bytes = static_cast<BYTE*>(snmp_mem_alloc(n == 0 ? 1 : n));
            if (bytes == nullptr) {
                // The type falls back to NULL so that freeing the binding finds no bytes to
                // release.
                value.type = ASN_NULL;
                return;
            }
            for (UINT i = 0; i < n; ++i) bytes[i] = in.byte();
            value.value.string = {bytes, n, TRUE};
            return;
        }
        case ASN_OBJECTIDENTIFIER: {
            AsnObjectIdentifier oid{};
            makeName(in, oid, nullptr, 0);
            value.value.object = oid;
            return;
        }
        default:
            value.value.counter64 = std::uint64_t{in.word()} << 32 | in.word();
            return;
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    tvr::sim::writeDeviceDescription({{"Adapter1", "PCI\\ENET1"}, {"Adapter1IpAddress", "10.1.2.3"}});
    startManager();
    HANDLE trap = nullptr;
    AsnObjectIdentifier view{};
    if (!tvr::lampagent::init(0, &trap, &view)) __builtin_trap();
    if (!tvr::devinfoagent::init(0, &trap, &view)) __builtin_trap();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Input in{data, size};
    const std::uint8_t head = in.byte();
    const bool lamp = (head & 1) != 0;
    static const BYTE kRequests[] = {SNMP_EXTENSION_GET,         SNMP_EXTENSION_GETNEXT,    SNMP_EXTENSION_SET_COMMIT,
                                     SNMP_EXTENSION_SET_TEST,    SNMP_EXTENSION_SET_UNDO,   SNMP_EXTENSION_SET_CLEANUP,
                                     0x00,                       0xA2};
    // Bit 0 of the head picks the agent, bits 1 to 3 the request and bit 7 a new light: 0x83 is
    // LampAgent, a get-next, with the light rewritten.
    const BYTE request = kRequests[(head >> 1) % sizeof kRequests];
    if (lamp && (head & 0x80)) {
        // The light: mode and 256 reason bytes, which may lack the NUL.
        WaitForSingleObject(g_mutex, INFINITE);
        // Starts at offset 4, so the first four bytes of the shared memory keep their content.
        for (std::size_t i = 4; i < tvr::lampagent::kShMemSize; ++i) g_shm[i] = in.byte();
        ReleaseMutex(g_mutex);
    }
    const UINT* view = lamp ? tvr::lampagent::kView : tvr::devinfoagent::kView;
    const UINT viewCount = lamp ? tvr::lampagent::kViewCount : tvr::devinfoagent::kViewCount;
    // Gives 0 to 8 bindings; an empty list still allocates one element, so that a null pointer
    // means a failed allocation.
    const UINT count = in.byte() % 9;
    SnmpVarBindList list{static_cast<SnmpVarBind*>(snmp_mem_alloc((count == 0 ? 1 : count) * sizeof(SnmpVarBind))),
                         count};
    if (list.list == nullptr) return 0;
    for (UINT i = 0; i < count; ++i) {
        list.list[i].value.type = ASN_NULL;
        makeName(in, list.list[i].name, view, viewCount);
        if (request != SNMP_EXTENSION_GET && request != SNMP_EXTENSION_GETNEXT) makeValue(in, list.list[i].value);
    }
    LONG status = 0, index = 0;
    const BOOL ok = lamp ? tvr::lampagent::query(request, &list, &status, &index)
                         : tvr::devinfoagent::query(request, &list, &status, &index);
    // FALSE is kept for missing arguments, and none is missing here.
    if (ok != TRUE) __builtin_trap();
    // A failure must name the 1-based position of a binding, so with an empty list an error status
    // of whatever kind stops the run.
    if (status != 0 && (index < 1 || static_cast<UINT>(index) > count)) __builtin_trap();
    for (UINT i = 0; i < count; ++i) {
        snmp_oid_free(&list.list[i].name);
        snmp_any_free(&list.list[i].value);
    }
    snmp_mem_free(list.list);
    return 0;
}
