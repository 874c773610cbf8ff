/*
 * Serves the status light over SNMP: columns are read from shared memory once a ping has shown
 * that the manager answers, and a signalled event becomes a trap with four bindings. init opens
 * the named objects into the one global g and close releases them. query goes through kTable to
 * the read functions, which ping, lock, copy, unlock and then build the value. trap takes the same
 * access mutex to stamp the tick and read the light. Both need a successful init first; without it
 * columns answer with an error and trap returns FALSE.
 */
#include "LampAgent.h"

#include "snmp_util.h"

#include "tvr/platform/clock.h"
#include "tvr/platform/debug.h"
#include "tvr/platform/errors.h"
#include "tvr/platform/handle.h"
#include "tvr/platform/mapping.h"
#include "tvr/platform/strings.h"
#include "tvr/platform/sync.h"

#include <cstdarg>
#include <cstring>
#include <string>

namespace tvr::lampagent {

using namespace tvr::extagent;

namespace {

// Null means not open, and the functions that use a member test for it, so close has to put each
// one back to null. Members change in init and close alone, which lets a query thread and a trap
// thread share them without a lock of their own.
struct Shared {
    HANDLE mapping = nullptr;
    BYTE* shm = nullptr;
    HANDLE accessMutex = nullptr;
    HANDLE ping = nullptr;
    HANDLE pingResponse = nullptr;
    HANDLE pingMutex = nullptr;
    HANDLE trapEvent = nullptr;
};
Shared g;

// The enterprise of every trap, handed to the host and never freed by it.
UINT g_enterprise[kViewCount] = {1, 3, 6, 1, 4, 1, 32473, 25, 1};

// Debug messages are formatted into 1024 characters, as the device does.
void debugMessage(const char16_t* format, ...) {
    std::va_list args;
    va_start(args, format);
    std::u16string text = tvr::str::vformat(format, args);
    va_end(args);
    // 1023 characters and the NUL make up the 1024.
    if (text.size() > 1023) text.resize(1023);
    OutputDebugStringW(text.c_str());
}

// %lu takes a 32-bit value.
DWORD lastError() { return GetLastError(); }

// Puts the word together from bytes, low byte first, so neither alignment nor the host's byte
// order matters: 03 00 00 00 gives 3. The caller holds the access mutex.
DWORD readWord(std::size_t offset) {
    const BYTE* p = g.shm + offset;
    return DWORD{p[0]} | DWORD{p[1]} << 8 | DWORD{p[2]} << 16 | DWORD{p[3]} << 24;
}

// Mirror of readWord: 123456 is 0x1E240 and is stored as 40 E2 01 00.
void writeWord(std::size_t offset, DWORD value) {
    BYTE* p = g.shm + offset;
    for (int i = 0; i < 4; ++i) p[i] = static_cast<BYTE>(value >> (8 * i));
}

// Returns a copy, so the text outlives the unlock. strnlen stops at 255 even without a NUL: 256
// filled bytes give 255 characters.
std::string readReason() {
    const char* text = reinterpret_cast<const char*>(g.shm + kShMemReasonOffset);
    return std::string(text, ::strnlen(text, kShMemReasonMax));
}

// True means that the caller owns the mutex, after an abandoned wait too, and must call
// unlockShMem. `who` is used for the debug message alone.
bool lockShMem(const char16_t* who) {
    if (g.shm == nullptr || g.accessMutex == nullptr) return false;
    const DWORD r = WaitForSingleObject(g.accessMutex, INFINITE);
    // An owner that died left the words whole: each is written at once.
    if (r == WAIT_OBJECT_0 || r == WAIT_ABANDONED) return true;
    debugMessage(u"LampAgent: %ls() calling WaitForSingleObject() on mutex failed, rc = %lu\r\n", who, lastError());
    return false;
}

void unlockShMem() { ReleaseMutex(g.accessMutex); }

// The ping comes first because the memory keeps its old words when the manager stops; a silent
// manager gives genErr instead of a stale value. The mutex is held just for the copy. readMode and
// readReasonValue take the same steps.
LONG readTick(AsnAny& value) {
    if (!PingStatLampMgr(kReadPingBudgetMs, true)) return SNMP_ERRORSTATUS_GENERR;
    if (!lockShMem(u"ShMemGetStateChangeTick")) return SNMP_ERRORSTATUS_GENERR;
    const DWORD tick = readWord(kShMemTickOffset);
    unlockShMem();
    return extSetTimeTicks(value, tick);
}

// The word is passed on unchecked and as signed: 7 stays 7, and 0xFFFFFFFF becomes -1.
LONG readMode(AsnAny& value) {
    if (!PingStatLampMgr(kReadPingBudgetMs, true)) return SNMP_ERRORSTATUS_GENERR;
    if (!lockShMem(u"ShMemGetNewState")) return SNMP_ERRORSTATUS_GENERR;
    const DWORD mode = readWord(kShMemModeOffset);
    unlockShMem();
    return extSetInteger(value, static_cast<LONG>(mode));
}

LONG readReasonValue(AsnAny& value) {
    if (!PingStatLampMgr(kReadPingBudgetMs, true)) return SNMP_ERRORSTATUS_GENERR;
    if (!lockShMem(u"ShMemGetStateChangeReason")) return SNMP_ERRORSTATUS_GENERR;
    const std::string reason = readReason();
    unlockShMem();
    return extSetOctets(value, reason.data(), reason.size());
}

// sizeof counts the NUL, so the minus one sends three characters. Like readMibVersion it needs no
// ping and answers while the manager is silent.
LONG readVersion(AsnAny& value) { return extSetOctets(value, kVersionText, sizeof kVersionText - 1); }

LONG readMibVersion(AsnAny& value) { return extSetInteger(value, 2); }

// The scalars include their instance 0. The columns stop at the column number; the instance in a
// request, as the last 1 of .2.1.1.1.1, is not part of these arrays.
constexpr UINT kVersionOid[] = {1, 3, 6, 1, 4, 1, 32473, 25, 1, 1, 1, 0};
constexpr UINT kMibVersionOid[] = {1, 3, 6, 1, 4, 1, 32473, 25, 1, 1, 2, 0};
constexpr UINT kTickOid[] = {1, 3, 6, 1, 4, 1, 32473, 25, 1, 2, 1, 1, 1};
constexpr UINT kModeOid[] = {1, 3, 6, 1, 4, 1, 32473, 25, 1, 2, 1, 1, 2};
constexpr UINT kReasonOid[] = {1, 3, 6, 1, 4, 1, 32473, 25, 1, 2, 1, 1, 3};

// Takes the length from the array type, so an OID and its count cannot drift apart.
template <std::size_t N>
constexpr UINT count(const UINT (&)[N]) {
    return static_cast<UINT>(N);
}

// Entries stand in ascending OID order, each pointing to the next and the last to nullptr. A new
// object needs its place in that order, its predecessor's pointer, and a new count both here and
// in kTable.
constexpr ExtObject kObjects[5] = {
    {count(kVersionOid), kVersionOid, ExtObjectKind::Scalar, ASN_OCTETSTRING, 0, &extScalar<readVersion>,
     &kObjects[1]},
    {count(kMibVersionOid), kMibVersionOid, ExtObjectKind::Scalar, ASN_INTEGER, 0, &extScalar<readMibVersion>,
     &kObjects[2]},
    {count(kTickOid), kTickOid, ExtObjectKind::Column, ASN_TIMETICKS, 0, &extColumn<readTick>, &kObjects[3]},
    {count(kModeOid), kModeOid, ExtObjectKind::Column, ASN_INTEGER, 0, &extColumn<readMode>, &kObjects[4]},
    {count(kReasonOid), kReasonOid, ExtObjectKind::Column, ASN_OCTETSTRING, 0, &extColumn<readReasonValue>, nullptr},
};

constexpr ExtAgentTable kTable{kViewCount, kView, kObjects, 5};

void closeHandle(HANDLE& h) {
    if (h != nullptr) CloseHandle(h);
    h = nullptr;
}

// Creates or opens the manager's objects in its order; the first failure
// is reported and stops.
bool openShared() {
    // Whichever side comes first creates an object and the other opens it, so names and size must
    // agree with the manager's. After a failure the members already opened stay in g until init
    // calls close.
    g.mapping = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, kShMemSize, kShMemName);
    if (g.mapping == nullptr) {
        debugMessage(u"LampAgent: CreateFileMapping() failed, rc = %lu\r\n", lastError());
        return false;
    }
    g.shm = static_cast<BYTE*>(MapViewOfFile(g.mapping, FILE_MAP_WRITE, 0, 0, kShMemSize));
    if (g.shm == nullptr) {
        debugMessage(u"LampAgent: MapViewOfFile() failed, rc = %lu\r\n", lastError());
        return false;
    }
    g.accessMutex = CreateMutexW(nullptr, FALSE, kAccessMutexName);
    if (g.accessMutex == nullptr) {
        debugMessage(u"LampAgent: CreateMutex() failed on the access mutex, rc = %lu\r\n", lastError());
        return false;
    }
    // Auto-reset, as is the response event: one signal ends one wait.
    g.ping = CreateEventW(nullptr, FALSE, FALSE, kPingEventName);
    if (g.ping == nullptr) {
        debugMessage(u"LampAgent: CreateEvent() failed on the ping event, rc = %lu\r\n", lastError());
        return false;
    }
    g.pingResponse = CreateEventW(nullptr, FALSE, FALSE, kPingResponseEventName);
    if (g.pingResponse == nullptr) {
        debugMessage(u"LampAgent: CreateEvent() failed on the ping response event, rc = %lu\r\n", lastError());
        return false;
    }
    g.pingMutex = CreateMutexW(nullptr, FALSE, kPingMutexName);
    if (g.pingMutex == nullptr) {
        debugMessage(u"LampAgent: CreateMutex() failed on the ping mutex, rc = %lu\r\n", lastError());
        return false;
    }
    return true;
}

// The binding gets its own copy of the name, since it is later freed with snmp_oid_free, which
// must not be given a constexpr array.
bool setBinding(SnmpVarBind& binding, const UINT* ids, UINT n) {
    const AsnObjectIdentifier name{n, const_cast<UINT*>(ids)};
    return snmp_oid_copy(&binding.name, &name) == 1;
}

void freeBindings(SnmpVarBind* list, UINT n) {
    for (UINT i = 0; i < n; ++i) {
        snmp_oid_free(&list[i].name);
        snmp_any_free(&list[i].value);
    }
    snmp_mem_free(list);
}

}  // namespace

const ExtAgentTable& table() { return kTable; }

bool PingStatLampMgr(DWORD timeoutMs, bool shared) {
    if (g.pingMutex == nullptr || g.ping == nullptr || g.pingResponse == nullptr) return false;
    const DWORD start = GetTickCount();
    DWORD r = WaitForSingleObject(g.pingMutex, timeoutMs);
    if (r == WAIT_TIMEOUT) {
        debugMessage(u"LampAgent: PingStatLampMgr() calling WaitForSingleObject() timed out on the ping mutex\r\n");
        return false;
    }
    if (r != WAIT_OBJECT_0 && r != WAIT_ABANDONED) {
        debugMessage(u"LampAgent: PingStatLampMgr() calling WaitForSingleObject() on the ping mutex failed, rc = %lu\r\n",
                     lastError());
        return false;
    }
    // When shared, the answer gets what the mutex wait left over: 400 ms of 1500 used leaves 1100,
    // and 1500 or more leaves 0. The unsigned difference stays right when the tick count wraps.
    DWORD answerWait = timeoutMs;
    if (shared) {
        const DWORD used = GetTickCount() - start;
        answerWait = used >= timeoutMs ? 0 : timeoutMs - used;
    }
    // A late answer to an earlier ping that timed out is no answer to this
    // one.
    ResetEvent(g.pingResponse);
    // Must follow the reset; the other way round, a quick answer could be wiped out and the wait
    // would time out.
    SetEvent(g.ping);
    r = WaitForSingleObject(g.pingResponse, answerWait);
    if (r != WAIT_OBJECT_0 && r != WAIT_TIMEOUT)
        debugMessage(
            u"LampAgent: PingStatLampMgr() calling WaitForSingleObject() on the ping response event failed, rc = %lu\r\n",
            lastError());
    // Held until the answer is in or given up, so that two pings at once cannot take each other's
    // answer.
    ReleaseMutex(g.pingMutex);
    return r == WAIT_OBJECT_0;
}

BOOL init(DWORD, HANDLE* trapEvent, AsnObjectIdentifier* view) {
    if (trapEvent == nullptr || view == nullptr) return FALSE;
    // Releases what an earlier init opened, so init can be called again.
    close();
    if (!openShared()) {
        debugMessage(u"LampAgent: Failed to create one or more IPC resources\r\n");
        close();
        return FALSE;
    }
    // Manual-reset: waiting on it does not clear it, so the host can see it and trap can test it
    // again.
    g.trapEvent = CreateEventW(nullptr, TRUE, FALSE, kTrapEventName);
    if (g.trapEvent == nullptr) {
        debugMessage(u"LampAgent: SnmpExtesionInit() calling CreateEvent() failed, rc = %lu\r\n", lastError());
        close();
        return FALSE;
    }
    *trapEvent = g.trapEvent;
    *view = {kViewCount, const_cast<UINT*>(kView)};
    // Not shared, so the two waits may take 30 s each.
    if (!PingStatLampMgr(kInitPingTimeoutMs, false)) {
        // The host never calls a library that refused again.
        close();
        return FALSE;
    }
    return TRUE;
}

BOOL query(BYTE requestType, SnmpVarBindList* bindings, LONG* errorStatus, LONG* errorIndex) {
    return extQuery(kTable, requestType, bindings, errorStatus, errorIndex);
}

BOOL trap(AsnObjectIdentifier* enterprise, LONG* genericTrap, LONG* specificTrap, DWORD* timeStamp,
          SnmpVarBindList* bindings) {
    if (enterprise == nullptr || genericTrap == nullptr || specificTrap == nullptr || timeStamp == nullptr ||
        bindings == nullptr)
        return FALSE;
    // A zero wait just tests the event; no change of the light means no trap.
    if (g.trapEvent == nullptr || WaitForSingleObject(g.trapEvent, 0) != WAIT_OBJECT_0) return FALSE;
    // Milliseconds to hundredths of a second, the unit of TimeTicks: 1234560 gives 123456.
    const DWORD stamp = GetTickCount() / 10;
    if (g.shm == nullptr || g.accessMutex == nullptr) return FALSE;
    const DWORD r = WaitForSingleObject(g.accessMutex, INFINITE);
    if (r != WAIT_OBJECT_0 && r != WAIT_ABANDONED) {
        debugMessage(u"LampAgent: SnmpExtensionTrap() calling WaitForSingleObject() on mutex failed, rc = %lu\r\n",
                     lastError());
        return FALSE;
    }
    // Stamp, mode and reason are handled under one lock, so the trap describes a single state, and
    // later reads of the tick column return this same stamp.
    writeWord(kShMemTickOffset, stamp);
    const DWORD mode = readWord(kShMemModeOffset);
    const std::string reason = readReason();
    ReleaseMutex(g.accessMutex);

    *enterprise = {kViewCount, g_enterprise};
    *genericTrap = SNMP_GENERICTRAP_ENTERSPECIFIC;
    *specificTrap = kTrapSpecific;
    *timeStamp = stamp;

    // The trap names the version scalar and the three columns followed by 0.
    constexpr UINT kBindings = 4;
    const UINT kTickTrapOid[] = {1, 3, 6, 1, 4, 1, 32473, 25, 1, 2, 1, 1, 1, 0};
    const UINT kModeTrapOid[] = {1, 3, 6, 1, 4, 1, 32473, 25, 1, 2, 1, 1, 2, 0};
    const UINT kReasonTrapOid[] = {1, 3, 6, 1, 4, 1, 32473, 25, 1, 2, 1, 1, 3, 0};
    auto* list = static_cast<SnmpVarBind*>(snmp_mem_alloc(kBindings * sizeof(SnmpVarBind)));
    bool built = list != nullptr;
    if (built) {
        for (UINT i = 0; i < kBindings; ++i) list[i].value.type = ASN_NULL;
        // Stops at the first step that fails; the extSet functions count as successful when they
        // return 0.
        built = setBinding(list[0], kVersionOid, count(kVersionOid)) &&
                extSetOctets(list[0].value, kVersionText, sizeof kVersionText - 1) == 0 &&
                setBinding(list[1], kTickTrapOid, count(kTickTrapOid)) && extSetTimeTicks(list[1].value, stamp) == 0 &&
                setBinding(list[2], kModeTrapOid, count(kModeTrapOid)) &&
                extSetInteger(list[2].value, static_cast<LONG>(mode)) == 0 &&
                setBinding(list[3], kReasonTrapOid, count(kReasonTrapOid)) &&
                extSetOctets(list[3].value, reason.data(), reason.size()) == 0;
    }
    // Without this the manual-reset event would stay set and the next call would send the same
    // trap again.
    ResetEvent(g.trapEvent);
    if (!built) {
        if (list != nullptr) freeBindings(list, kBindings);
        *bindings = {nullptr, 0};
        return FALSE;
    }
    *bindings = {list, kBindings};
    // The list, its names and its values now belong to the caller, who frees them; the enterprise
    // stays with this library.
    return TRUE;
}

// Skips what is null, so it also clears up after a half-finished init and may be called twice.
void close() {
    closeHandle(g.trapEvent);
    if (g.shm != nullptr) UnmapViewOfFile(g.shm);
    g.shm = nullptr;
    closeHandle(g.mapping);
    closeHandle(g.accessMutex);
    closeHandle(g.pingMutex);
    closeHandle(g.ping);
    closeHandle(g.pingResponse);
}

}  // namespace tvr::lampagent
