// The test stream driver of the on-board handler's tests (module
// TvrHdiTestDriver, entry points IMD_*): scripted HdiLabelRecords, a journal
// of every call, and the KWAL items answered by the real QDXDecodeCE.
//
// Its own control codes, reached through any open context, and the same as
// exports for a test that loaded the driver into its own process:
#pragma once

#include "tvr/platform/types.h"

namespace hditest {

// in: one record's bytes, queued as they are (also malformed ones).
inline constexpr DWORD kQueueRecord = 0x8101F000;
// out: the journal, one line per call, "\n" after each.
inline constexpr DWORD kReadJournal = 0x8101F004;
inline constexpr DWORD kClearJournal = 0x8101F008;
// in: u32 records still queued; out: u32.
inline constexpr DWORD kQueuedRecords = 0x8101F00C;
// out: u32 access and u32 share mode of the last journaled open.
inline constexpr DWORD kLastOpenModes = 0x8101F014;
// out: u64 nanoseconds of the monotonic clock (steady_clock, the same in
// every process) at which the last record left a read, 0 before the first.
inline constexpr DWORD kLastRecordStamp = 0x8101F018;
// in: u32 flags of kFail*: the calls that fail from now on.
inline constexpr DWORD kSetFailures = 0x8101F010;
inline constexpr DWORD kFailSetEnable = 1;      // TVR_HDI_SET_ENABLE answers FALSE
inline constexpr DWORD kFailWindow = 2;         // TVR_HDI_GET_CENTERING_WINDOW answers FALSE
inline constexpr DWORD kFailAimerMode = 4;      // TVR_HDI_SET_AIMER_MODE answers FALSE
inline constexpr DWORD kFailImage = 8;          // TVR_HDI_GET_IMAGE answers FALSE (ERROR_NOT_READY)
inline constexpr DWORD kFailSignature = 16;     // TVR_HDI_GET_SIGNATURE_IMAGE answers FALSE (ERROR_NOT_READY)
inline constexpr DWORD kEmptySignature = 32;    // ... answers TRUE with no bytes and no error

// The scene of TVR_HDI_GET_IMAGE (every pixel, or every second or fourth
// of every second or fourth row for the inputs 0, 1, 2) and of
// TVR_HDI_GET_SIGNATURE_IMAGE (the whole scene): a binary PGM whose device
// path is this REG_SZ value, read at each request. Without it GET_IMAGE
// returns TRUE with 0 bytes (a time-out) and GET_SIGNATURE_IMAGE fails with
// ERROR_NOT_READY; a file that is not such a PGM fails with ERROR_INVALID_DATA.
inline constexpr char16_t kImageFileKey[] = u"Software\\Travenor\\HdiTest";
inline constexpr char16_t kImageFileValue[] = u"ImageFile";

// Registry values read at Init under the key the driver is given: FailInit
// (REG_DWORD, nonzero: Init returns 0) and FailOpen (Open returns 0).

using QueueFn = BOOL (*)(const BYTE* record, DWORD size);
using JournalFn = DWORD (*)(char* out, DWORD capacity);
inline constexpr char kQueueExport[] = "HDITEST_Queue";
inline constexpr char kJournalExport[] = "HDITEST_Journal";

}  // namespace hditest
