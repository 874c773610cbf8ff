/*
 * Answers SNMP requests from a constant table of eight scalars whose values are read afresh by
 * their handlers. init gives the host the view, and query passes each request with the table to
 * extQuery, which works through the handlers. The text handlers look up a library function by name
 * and turn a failure into genErr, while the address handler retries within a time budget and falls
 * back to 0.0.0.0. Nothing is cached here between requests.
 */
#include "DeviceInfoAgent.h"

#include "LoadKVZPAL.h"

#include "tvr/platform/clock.h"
#include "tvr/platform/iphlpapi.h"

#include <arpa/inet.h>

#include <cstring>
#include <vector>

namespace tvr::devinfoagent {

using namespace tvr::extagent;

namespace {

using TextFunction = HRESULT (*)(char* out);
using TwoTextFunction = HRESULT (*)(char* first, char* second);

// The array reference fixes the buffer size at compile time, and strnlen stops at 64 bytes when a
// text fills the buffer without a NUL.
LONG textValue(AsnAny& value, const char (&buffer)[kTextBufferBytes]) {
    return extSetOctets(value, buffer, ::strnlen(buffer, kTextBufferBytes));
}

// A PALSysinfo text: the function looked up by name (missing library or
// function: genErr, after the loader's log entry), a negative answer genErr.
template <const char16_t* Name>
LONG readText(AsnAny& value) {
    TextFunction fn = nullptr;
    if (LoadKVZPAL(Name, &fn) != 0 || fn == nullptr) return SNMP_ERRORSTATUS_GENERR;
    // Zeroed first, so a function that succeeds without writing gives an empty text and not stack
    // contents.
    char buffer[kTextBufferBytes] = {};
    if (fn(buffer) < 0) return SNMP_ERRORSTATUS_GENERR;
    return textValue(value, buffer);
}

constexpr char16_t kOperatingSystem[] = u"PALSysinfo_GetOperatingSystemA";

// One library function delivers both operating-system texts; First selects the wanted one, and
// null is passed for the other.
template <bool First>
LONG readOperatingSystem(AsnAny& value) {
    TwoTextFunction fn = nullptr;
    if (LoadKVZPAL(kOperatingSystem, &fn) != 0 || fn == nullptr) return SNMP_ERRORSTATUS_GENERR;
    char buffer[kTextBufferBytes] = {};
    if ((First ? fn(buffer, nullptr) : fn(nullptr, buffer)) < 0) return SNMP_ERRORSTATUS_GENERR;
    return textValue(value, buffer);
}

// Named arrays, because a string literal cannot be a template argument and readText takes the name
// as one.
constexpr char16_t kModel[] = u"PALSysinfo_GetModelA";
constexpr char16_t kHardware[] = u"PALSysinfo_GetHardwareConfigurationA";
constexpr char16_t kFirmware[] = u"PALSysinfo_GetFirmwareVersionA";
constexpr char16_t kSerial[] = u"PALSysinfo_GetSerialNumberA";

// The subtraction drops the closing NUL, so "1.0" is sent as 3 bytes.
LONG readVersion(AsnAny& value) { return extSetOctets(value, kVersionText, sizeof kVersionText - 1); }

// The first adapter's current address in network order; false when the
// list cannot be read, is empty, or the first adapter has no address other
// than 0.0.0.0.
bool firstAdapterAddress(BYTE (&address)[4]) {
    // Counted in whole structures, rounded up, which keeps the buffer aligned for them and at
    // least kAdapterBufferBytes long.
    std::vector<IP_ADAPTER_INFO> buffer((kAdapterBufferBytes + sizeof(IP_ADAPTER_INFO) - 1) / sizeof(IP_ADAPTER_INFO));
    ULONG size = static_cast<ULONG>(buffer.size() * sizeof(IP_ADAPTER_INFO));
    DWORD result = GetAdaptersInfo(buffer.data(), &size);
    if (result == ERROR_BUFFER_OVERFLOW) {
        // size now holds the bytes needed. The division rounds down, so the extra element makes
        // sure that they fit.
        buffer.resize(size / sizeof(IP_ADAPTER_INFO) + 1);
        size = static_cast<ULONG>(buffer.size() * sizeof(IP_ADAPTER_INFO));
        result = GetAdaptersInfo(buffer.data(), &size);
    }
    // Also covers a device without adapters, for which the helper returns an error, so buffer[0]
    // is read only after a successful call.
    if (result != NO_ERROR) return false;
    const IP_ADAPTER_INFO& first = buffer[0];
    // The extra byte keeps the text terminated even if the copied field has no NUL. Without a
    // current address the text stays empty, and inet_pton rejects it.
    char text[sizeof(IP_ADDRESS_STRING) + 1] = {};
    if (first.CurrentIpAddress != nullptr)
        std::memcpy(text, first.CurrentIpAddress->IpAddress.String, sizeof(IP_ADDRESS_STRING));
    in_addr parsed{};
    if (::inet_pton(AF_INET, text, &parsed) != 1 || parsed.s_addr == 0) return false;
    // s_addr is already in network order, so the bytes are copied without swapping.
    std::memcpy(address, &parsed.s_addr, 4);
    return true;
}

LONG readAddress(AsnAny& value) {
    BYTE address[4] = {};
    const DWORD start = GetTickCount();
    for (int attempt = 1; attempt <= kAddressTries; ++attempt) {
        if (firstAdapterAddress(address)) break;
        // Unsigned subtraction stays right when the tick count wraps between the two readings.
        const DWORD used = GetTickCount() - start;
        if (attempt == kAddressTries || used >= kAddressBudgetMs) break;
        // Sleeps for the rest of the budget when that is under a second. With quick reads the
        // tries fall at about 0, 1000 and 1500 ms, and the third ends the loop because the budget
        // is used up.
        Sleep(kAddressBudgetMs - used < kAddressRetryMs ? kAddressBudgetMs - used : kAddressRetryMs);
    }
    // A failed read leaves address untouched, so running out of tries sends the zeros it started
    // with.
    return extSetIpAddress(value, address);
}

constexpr UINT kVersionOid[] = {1, 3, 6, 1, 4, 1, 32473, 25, 2, 1, 1, 0};
constexpr UINT kModelOid[] = {1, 3, 6, 1, 4, 1, 32473, 25, 2, 1, 2, 0};
constexpr UINT kHardwareOid[] = {1, 3, 6, 1, 4, 1, 32473, 25, 2, 1, 3, 0};
constexpr UINT kFirmwareOid[] = {1, 3, 6, 1, 4, 1, 32473, 25, 2, 1, 4, 0};
constexpr UINT kOsFirstOid[] = {1, 3, 6, 1, 4, 1, 32473, 25, 2, 1, 5, 0};
constexpr UINT kOsSecondOid[] = {1, 3, 6, 1, 4, 1, 32473, 25, 2, 1, 6, 0};
constexpr UINT kSerialOid[] = {1, 3, 6, 1, 4, 1, 32473, 25, 2, 2, 1, 0};
constexpr UINT kAddressOid[] = {1, 3, 6, 1, 4, 1, 32473, 25, 2, 2, 2, 0};
// Nine numbers of the view, two for group and item, and the closing 0 that marks a scalar's
// instance.
constexpr UINT kOidCount = 12;

constexpr ExtObject scalar(const UINT* oid, UINT type, ExtObjectHandler handler, const ExtObject* next) {
    return {kOidCount, oid, ExtObjectKind::Scalar, type, 0, handler, next};
}

// Entries stand in ascending OID order, and each links to the next, the order a GETNEXT walk
// follows. A new object must be placed by its OID, with the links, the array bound and the count
// in kTable adjusted.
constexpr ExtObject kObjects[8] = {
    scalar(kVersionOid, ASN_OCTETSTRING, &extScalar<readVersion>, &kObjects[1]),
    scalar(kModelOid, ASN_OCTETSTRING, &extScalar<readText<kModel>>, &kObjects[2]),
    scalar(kHardwareOid, ASN_OCTETSTRING, &extScalar<readText<kHardware>>, &kObjects[3]),
    scalar(kFirmwareOid, ASN_OCTETSTRING, &extScalar<readText<kFirmware>>, &kObjects[4]),
    scalar(kOsFirstOid, ASN_OCTETSTRING, &extScalar<readOperatingSystem<true>>, &kObjects[5]),
    scalar(kOsSecondOid, ASN_OCTETSTRING, &extScalar<readOperatingSystem<false>>, &kObjects[6]),
    scalar(kSerialOid, ASN_OCTETSTRING, &extScalar<readText<kSerial>>, &kObjects[7]),
    scalar(kAddressOid, ASN_IPADDRESS, &extScalar<readAddress>, nullptr),
};

constexpr ExtAgentTable kTable{kViewCount, kView, kObjects, 8};

}  // namespace

const ExtAgentTable& table() { return kTable; }

// The view points at static storage, and the const_cast only satisfies the structure's non-const
// field; the host must neither write to it nor free it. The trap event is left untouched because
// this agent sends no traps.
BOOL init(DWORD, HANDLE*, AsnObjectIdentifier* view) {
    if (view == nullptr) return FALSE;
    *view = {kViewCount, const_cast<UINT*>(kView)};
    return TRUE;
}

BOOL query(BYTE requestType, SnmpVarBindList* bindings, LONG* errorStatus, LONG* errorIndex) {
    return extQuery(kTable, requestType, bindings, errorStatus, errorIndex);
}

}  // namespace tvr::devinfoagent
