// CKwalRegHelper: the KWAL settings a handler accepted for its port, kept in
// HKEY_LOCAL_MACHINE\<port key>\DevConfig.
//
// One-byte items live as 3-byte records {group, function, value} in the
// REG_BINARY "OneByteAfterFidFmt", two-byte items as 4-byte records in
// "TwoByteAfterFidFmt" (each at most 512 bytes: 170 and 128 records), and
// each string item as its own REG_BINARY value {u16 big-endian length,
// bytes} in the subkey "StringAfterFidFmt", named by the four upper-case
// hexadecimal digits of its group and function. A pair occurs at most once
// in each place. The store holds nothing in memory but its path; every
// operation opens the key anew and closes it again.
//
// Operations raise the registry wrapper's 0xC12E000A (key not created) where
// noted; the others return their status.
#pragma once

#include "tvr/platform/types.h"

#include <cstddef>

inline constexpr char16_t kDevConfigSubkey[] = u"DevConfig";
inline constexpr char16_t kOneByteValue[] = u"OneByteAfterFidFmt";
inline constexpr char16_t kTwoByteValue[] = u"TwoByteAfterFidFmt";
inline constexpr char16_t kStringSubkey[] = u"StringAfterFidFmt";
inline constexpr DWORD kKwalValueMax = 512;
inline constexpr std::size_t kKwalPathChars = 100;  // 99 characters and the terminator (200 bytes)

class CKwalRegHelper {
public:
    // base, "\", subkey (DevConfig when none) into the caller's 100-character
    // buffer; a path that does not fit leaves the buffer empty.
    static LPWSTR BuildDevConfigPath(LPWSTR buffer, LPCWSTR baseKey, LPCWSTR subkey);

    // Stores every whole item of a run: kind 0 skipped, kind 1, 2 and 3 as
    // their savers do (the two record values are read and written once for
    // the whole run). Returns 0. Raises 0xC12E000A.
    static DWORD SaveConfigToReg(LPCWSTR path, const BYTE* items, DWORD length);
    // Merge one record into its value; a record that would take the value
    // past 512 bytes is refused with 0xC1620024 (logged), the value kept.
    // Raise 0xC12E000A.
    static DWORD SaveOneByteItem(LPCWSTR path, const BYTE* item);
    static DWORD SaveTwoByteItem(LPCWSTR path, const BYTE* item);
    // lengthAndString is {u16 big-endian N, N bytes}, size = N + 2.
    static DWORD SaveStringItem(LPCWSTR path, BYTE group, BYTE function, const BYTE* lengthAndString, DWORD size);

    // Answers {group, function} pairs: found one-byte items as 3-byte
    // records, then found strings as {group, function, N high, N low,
    // bytes}; pairs not held go to the missing buffer. The answer length is
    // set; the missing length is added to.
    static DWORD GetConfigFromReg(LPCWSTR path, const BYTE* request, DWORD requestLength, BYTE* answer,
                                  DWORD answerCapacity, DWORD* answerLength, BYTE* missing, DWORD missingCapacity,
                                  DWORD* missingLength);
    // The parts of GetConfigFromReg; each clears both lengths first. The
    // one-byte reader raises 0xC12E000A.
    static DWORD GetConfigFromRegOneByteFmt(LPCWSTR path, const BYTE* request, DWORD requestLength, BYTE* answer,
                                            DWORD answerCapacity, DWORD* answerLength, BYTE* missing,
                                            DWORD missingCapacity, DWORD* missingLength);
    static DWORD GetConfigFromRegStringFmt(LPCWSTR path, const BYTE* request, DWORD requestLength, BYTE* answer,
                                           DWORD answerCapacity, DWORD* answerLength, BYTE* missing,
                                           DWORD missingCapacity, DWORD* missingLength);
    // Two-byte items are read back only as a whole value: answers nothing.
    static DWORD GetConfigFromRegTwoByteFmt(LPCWSTR path, const BYTE* request, DWORD requestLength, BYTE* answer,
                                            DWORD answerCapacity, DWORD* answerLength, BYTE* missing,
                                            DWORD missingCapacity, DWORD* missingLength);

    // The string bytes of one stored item; *length = N.
    static DWORD GetStringItem(LPCWSTR path, BYTE group, BYTE function, BYTE* buffer, DWORD capacity,
                               DWORD* length);
    // The whole "OneByteAfterFidFmt" value.
    static DWORD GetAllOneByteItems(LPCWSTR path, BYTE* buffer, DWORD capacity, DWORD* length);
    // The whole "TwoByteAfterFidFmt" value.
    static DWORD GetAllTwoByteItems(LPCWSTR path, BYTE* buffer, DWORD capacity, DWORD* length);

    // Kind 0 to 3 from the function byte's top two bits; returns 2, or 0
    // with kind 10 when fewer than 2 bytes remain.
    static DWORD GetItemValueKind(const BYTE* item, DWORD length, DWORD* kind);
    // 0 for an empty buffer, 2 without the value, else 2 + the value length
    // (0, 1, 2 or 2 + N).
    static DWORD GetItemLength(const BYTE* item, DWORD length, bool withValue);
    // Each byte as two upper-case hexadecimal digits, then a terminator.
    static void FormatItemName(const BYTE* bytes, DWORD count, LPWSTR text);
};
