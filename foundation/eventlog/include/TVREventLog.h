// The device's event log: one shared-memory ring for every process of the
// device, appended without a lock, filtered by facility and severity, with a
// trace point and a hook event for outside readers. Exports are plain C names.
#pragma once

#include "tvr/platform/types.h"

#include <cstdint>

#ifndef TVR_EVENTLOG_API
#define TVR_EVENTLOG_API extern "C" __attribute__((visibility("default")))
#endif

// Record types of the ring.
inline constexpr DWORD EVTLOG_RECORD_TEXT = 0;     // TVRLogString
inline constexpr DWORD EVTLOG_RECORD_BINARY = 1;   // TVRLogBinary
inline constexpr DWORD EVTLOG_RECORD_EVENT = 2;    // TVRLogEvent
inline constexpr DWORD EVTLOG_RECORD_MESSAGE = 3;  // TVRLogMsg

inline constexpr DWORD EVTLOG_PAYLOAD_MAX = 160;

// One record as TVRGetEvent hands it out: the type and the payload, whose
// length the reader derives from the type. Payload layout (little-endian):
//   every type: u32 tick count, u32 thread id, then
//   text:    u32 code, NUL-terminated text (at most 127 characters)
//   binary:  u32 code, u16 count, u8 item size, u8 truncated, char tag[16],
//            data (128 bytes when truncated, else count x item size)
//   event:   u32 code, u32 param1, u32 param2
//   message: NUL-terminated text (at most 127 characters)
// For EVTLOG_E_BUFFER_TOO_SMALL, `type` receives the record's payload length.
struct EvtLogReadRecord {
    DWORD type;
    BYTE payload[EVTLOG_PAYLOAD_MAX];
};

// One facility rule of the filter.
struct EvtLogFilterPair {
    WORD facility;      // 0..4095
    WORD severityMask;  // 0..15, bit s passes severity s
};
static_assert(sizeof(EvtLogFilterPair) == 4);

inline constexpr DWORD EVTLOG_MAX_PAIRS = 10;
inline constexpr DWORD EVTLOG_MAX_CODES = 20;
inline constexpr DWORD EVTLOG_FILTER_VERSION = 1;

// Trace point modes and states.
inline constexpr DWORD EVTLOG_TRACE_OFF = 0;
inline constexpr DWORD EVTLOG_TRACE_HALF_QUEUE = 1;
inline constexpr DWORD EVTLOG_TRACE_STOP = 2;
inline constexpr DWORD EVTLOG_TRACE_FULL_QUEUE = 3;
inline constexpr DWORD EVTLOG_TRACE_ARMED = 0;
inline constexpr DWORD EVTLOG_TRACE_TRIGGERED = 1;
inline constexpr DWORD EVTLOG_TRACE_DONE = 2;

// Status codes (facility 0x103).
inline constexpr DWORD EVTLOG_S_OK = 0;
inline constexpr DWORD EVTLOG_I_NO_RECORD = 0x81030001;
inline constexpr DWORD EVTLOG_W_OVERRUN = 0x81030002;
inline constexpr DWORD EVTLOG_E_BUFFER_TOO_SMALL = 0x81030003;
inline constexpr DWORD EVTLOG_E_MUTEX = 0xC103000A;
inline constexpr DWORD EVTLOG_S_FILTER = 0x01030001;
inline constexpr DWORD EVTLOG_E_BAD_MASK = 0xC1030002;
inline constexpr DWORD EVTLOG_E_TOO_MANY_PAIRS = 0xC1030003;
inline constexpr DWORD EVTLOG_E_TOO_MANY_CODES = 0xC1030004;
inline constexpr DWORD EVTLOG_E_BAD_FACILITY = 0xC1030005;
inline constexpr DWORD EVTLOG_E_CODES_TOO_SMALL = 0xC1030006;
inline constexpr DWORD EVTLOG_E_PAIRS_TOO_SMALL = 0xC1030007;
inline constexpr DWORD EVTLOG_E_LOCK = 0xC103000C;
inline constexpr DWORD EVTLOG_E_VERSION = 0xC103000D;
// A null pointer where the call needs one: answered as the access fault the
// call would otherwise have caught.
inline constexpr DWORD EVTLOG_E_FAULT = 0xC0000005;

// Named objects of the log.
inline constexpr char16_t EVTLOG_HOOK_EVENT_NAME[] = u"EventHook";
inline constexpr char16_t EVTLOG_MUTEX_NAME[] = u"TVRSNMPTrapMuxObject";
inline constexpr char16_t EVTLOG_SIZE_MAPPING_NAME[] = u"EVTLOG_QUEUELOG_SIZE";
inline constexpr char16_t EVTLOG_FILTER_MAPPING_NAME[] = u"EVTLOG_LOG_FILTR2";
inline constexpr char16_t EVTLOG_RING_MAPPING_NAME[] = u"EVTLOG_LOG_QUEUE";
inline constexpr char16_t EVTLOG_REGISTRY_KEY[] = u"SOFTWARE\\Travenor\\EventLog";
inline constexpr DWORD EVTLOG_DEFAULT_QUEUE_SIZE = 0x8000;

// Appending. Each returns 0; see the status notes of each export.
TVR_EVENTLOG_API LONG TVRLogEvent(DWORD code, DWORD param1, DWORD param2);
// No printf format check: %ls takes char16_t strings here.
TVR_EVENTLOG_API LONG TVRLogString(DWORD code, const char* format, ...);
TVR_EVENTLOG_API LONG TVRLogBinary(DWORD code, WORD count, WORD itemSize, const void* data,
                                   const char* tag);
TVR_EVENTLOG_API LONG TVRLogMsg(LPCWSTR format, ...);

// Reading and resetting.
TVR_EVENTLOG_API DWORD TVRGetEvent(EvtLogReadRecord* record, LONG* cursor);
TVR_EVENTLOG_API DWORD TVRClearEventLog();
TVR_EVENTLOG_API DWORD TVRGetQueueSize();

// Filter.
TVR_EVENTLOG_API DWORD TVRSetEventFilter(DWORD version, const EvtLogFilterPair* pairs, WORD pairCount,
                                         WORD defaultMask, const DWORD* codes, WORD codeCount);
TVR_EVENTLOG_API DWORD TVRGetEventFilter(DWORD version, EvtLogFilterPair* pairs, WORD maxPairs,
                                         WORD* pairCount, WORD* defaultMask, DWORD* codes,
                                         WORD maxCodes, WORD* codeCount);

// Trace point: each returns non-zero when it acted (the lock's release),
// else the result of the failed wait for the lock.
TVR_EVENTLOG_API DWORD TVRSetTracePointCriteria(DWORD code, DWORD mode);
TVR_EVENTLOG_API DWORD TVRGetTracePointCriteria(DWORD* code, DWORD* mode);
TVR_EVENTLOG_API DWORD TVRResetTracePoint();
TVR_EVENTLOG_API DWORD TVRGetTracePointStatus(DWORD* state);

// Hook: every append then sets the manual-reset event "EventHook"; the
// hooking reader resets it after reading.
TVR_EVENTLOG_API HANDLE TVRHookEvents();
TVR_EVENTLOG_API DWORD TVRUnhookEvents();
