// A reader object stand-in for the object tests: its KWAL interface keeps a
// canned store of setting records, answers reads from it and applies
// writes to it; its control interface logs the trigger.
#pragma once

#include "K7PKWALPH.h"

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace kwal::test {

using Bytes = std::vector<std::uint8_t>;

// Reads and writes share the store, so a record that KWALSetConfig applies is what the next
// KWALGetConfig reports, unless cannedAnswer is set. A test prepares the store with put, drives
// the code under test, then compares store and writes with what it expects. The result fields and
// throwOnCall make either call fail on demand.
class FakeKwalReader final : public IK7PConfig3 {
public:
    // The store: records in their order, keyed by {group, function}.
    std::vector<std::pair<std::pair<std::uint8_t, std::uint8_t>, Bytes>> store;
    // Each KWALSetConfig's records, in order.
    std::vector<Bytes> writes;
    // The argument of each TriggerScanner call in order, logged even when triggerResult is a
    // failure code.
    std::vector<BOOL> triggers;
    // Set: reads answer these bytes instead of the store.
    std::optional<Bytes> cannedAnswer;
    // Changes the reported length alone: the copy into the caller's buffer still uses the answer's
    // real size. A test can so report 500 bytes where 3 were written.
    DWORD cannedLength = 0;  // with cannedAnswer: the length reported (0: its size)
    // A failure code here ends KWALGetConfig before it touches the output buffer or the length.
    HRESULT getResult = S_OK;
    // With a failure code KWALSetConfig still logs the command and applies the first
    // appliedBeforeFailure records before it returns the code.
    HRESULT setResult = S_OK;
    // A failing write applies this many of its records first.
    int appliedBeforeFailure = 0;
    // Tested first in both KWAL calls, so a write that throws leaves no entry in writes and no
    // change in the store. TriggerScanner does not look at it.
    bool throwOnCall = false;
    HRESULT triggerResult = S_OK;

    // Adds or replaces a record {group, function, value...}.
    void put(std::uint8_t group, std::uint8_t function, Bytes value) {
        for (auto& [key, v] : store)
            if (key == std::make_pair(group, function)) {
                // Replacing in place keeps the record's position. A test that writes new values
                // and then the old ones back can therefore compare the whole store with an earlier
                // copy.
                v = std::move(value);
                return;
            }
        store.push_back({{group, function}, std::move(value)});
    }
    // Returns a pointer into the store, or null when the record is absent. A later put that
    // appends, or a clear of the store, can invalidate the pointer.
    const Bytes* find(std::uint8_t group, std::uint8_t function) const {
        for (const auto& [key, v] : store)
            if (key == std::make_pair(group, function)) return &v;
        return nullptr;
    }
    // A record's bytes as the scanner sends it.
    static Bytes record(std::uint8_t group, std::uint8_t function, const Bytes& value) {
        Bytes r{group, function};
        // The top two bits of the function code give the form of the value: 0 none, 1 one byte, 2
        // two bytes, 3 a big-endian two-byte length and then the bytes. Group 0x43, function 0xC0
        // with the value 0x1D becomes 43 C0 00 01 1D. For the other forms the value is copied as
        // it is, so its size must already suit the function code.
        if ((function >> 6) == 3) {
            r.push_back(static_cast<std::uint8_t>(value.size() >> 8));
            r.push_back(static_cast<std::uint8_t>(value.size()));
        }
        r.insert(r.end(), value.begin(), value.end());
        return r;
    }

    HRESULT KWALGetConfig(const BYTE* command, DWORD count, BYTE* output, DWORD outputSize, DWORD* length) override {
        if (throwOnCall) throw std::runtime_error("reader object failed");
        if (FAILED(getResult)) return getResult;
        Bytes answer;
        if (cannedAnswer) {
            answer = *cannedAnswer;
        } else {
            // The command is a list of {group, function} pairs, and a lone last byte is ignored.
            // Function 0 asks for the whole group: {0x42, 0} returns each stored record of group
            // 0x42. The answer follows the order of the request and, within a group, the order of
            // the store. A pair that matches nothing adds nothing, so an empty store gives length
            // 0 and S_OK.
            for (DWORD i = 0; i + 1 < count; i += 2)
                for (const auto& [key, v] : store)
                    if (key.first == command[i] && (command[i + 1] == 0 || key.second == command[i + 1])) {
                        const Bytes r = record(key.first, key.second, v);
                        answer.insert(answer.end(), r.begin(), r.end());
                    }
        }
        *length = cannedAnswer && cannedLength != 0 ? cannedLength : static_cast<DWORD>(answer.size());
        // The length is already set at this point, so a caller whose buffer is too small learns
        // the size of the answer while its buffer stays untouched.
        if (answer.size() > outputSize) return E_OUTOFMEMORY;
        std::copy(answer.begin(), answer.end(), output);
        return S_OK;
    }
    HRESULT KWALSetConfig(const BYTE* command, DWORD count, BYTE*, DWORD, DWORD* length) override {
        if (throwOnCall) throw std::runtime_error("reader object failed");
        // Logged whole before parsing, so a command that is refused or fails halfway is recorded
        // too.
        writes.emplace_back(command, command + count);
        *length = 0;
        int applied = 0;
        // The loop has no step of its own, because each record moves i past its own bytes at the
        // end of the body.
        for (DWORD i = 0; i + 1 < count;) {
            // Tested before each record: with appliedBeforeFailure at 3, the fourth record and
            // those after it are not applied.
            if (FAILED(setResult) && applied >= appliedBeforeFailure) break;
            const std::uint8_t group = command[i], function = command[i + 1];
            DWORD n = 0, start = i + 2;
            switch (function >> 6) {
            case 0: n = 0; break;
            case 1: n = 1; break;
            case 2: n = 2; break;
            default:
                // Both length bytes must be inside the command before they are read. Records
                // applied earlier in the same command stay in the store.
                if (i + 4 > count) return E_INVALIDARG;
                // The length is big-endian: 0x01 0x02 means 258 value bytes.
                n = DWORD(command[i + 2]) << 8 | command[i + 3];
                start = i + 4;
            }
            // Keeps the copy below inside the command when a record claims more bytes than are
            // left.
            if (start + n > count) return E_INVALIDARG;
            put(group, function, Bytes(command + start, command + start + n));
            ++applied;
            i = start + n;
        }
        return setResult;
    }
    HRESULT Initialize(LPCWSTR, DWORD) override { return S_OK; }
    HRESULT TriggerScanner(BOOL on) override {
        triggers.push_back(on);
        return triggerResult;
    }
    HRESULT QueryInterface(REFIID, void**) override { return E_NOINTERFACE; }
    ULONG AddRef() override { return ++refs; }
    // Counts without deleting, so the object's lifetime stays with whoever declared it.
    ULONG Release() override { return --refs; }
    ULONG refs = 1;

    // From here on the methods answer E_NOTIMPL and leave their output arguments alone, so code
    // under test that strays into them gets a failure code and no invented data.
    HRESULT Read(BYTE*, DWORD, DWORD*, tagTVRBarCodeDetails*, DWORD) override { return E_NOTIMPL; }
    HRESULT CancelReadRequest(BOOL, WORD*, DWORD*) override { return E_NOTIMPL; }
    HRESULT QueryAttribute(DWORD, BYTE*, DWORD) override { return E_NOTIMPL; }
    HRESULT SetAttribute(DWORD, const BYTE*, DWORD) override { return E_NOTIMPL; }
    HRESULT IssueBeep(const tagTVRBeepSpec*, DWORD) override { return E_NOTIMPL; }
    HRESULT Reset(BOOL) override { return E_NOTIMPL; }
    HRESULT ControlLED(DWORD, BOOL) override { return E_NOTIMPL; }
    HRESULT SetConfig(LPCWSTR) override { return E_NOTIMPL; }
    HRESULT GetConfig(LPWSTR, DWORD) override { return E_NOTIMPL; }
    HRESULT GetStatistics(void*, DWORD) override { return E_NOTIMPL; }
    HRESULT ResetStatistics() override { return E_NOTIMPL; }
    HRESULT SetAnalysis() override { return E_NOTIMPL; }
    HRESULT ReadAnalysis(BYTE*, DWORD) override { return E_NOTIMPL; }
    HRESULT DownloadBarCodeReader(LPCWSTR) override { return E_NOTIMPL; }
    HRESULT GetSystemInfo(void*, DWORD) override { return E_NOTIMPL; }
    HRESULT GetCode39(DWORD*, DWORD*, DWORD*, DWORD*, DWORD*, DWORD*) override { return E_NOTIMPL; }
    HRESULT SetCode39(DWORD, DWORD, DWORD, DWORD, DWORD, DWORD) override { return E_NOTIMPL; }
    HRESULT GetCodabar(DWORD*, DWORD*, DWORD*, DWORD*, DWORD*, BYTE*, DWORD*) override { return E_NOTIMPL; }
    HRESULT SetCodabar(DWORD, DWORD, DWORD, DWORD, DWORD, const BYTE*, DWORD) override { return E_NOTIMPL; }
    HRESULT GetCode93(DWORD*, DWORD*) override { return E_NOTIMPL; }
    HRESULT SetCode93(DWORD, DWORD) override { return E_NOTIMPL; }
    HRESULT GetCode128(DWORD*, DWORD*, DWORD*, BYTE*, DWORD*) override { return E_NOTIMPL; }
    HRESULT SetCode128(DWORD, DWORD, DWORD, BYTE, DWORD) override { return E_NOTIMPL; }
    HRESULT GetI2of5(DWORD*, DWORD*, DWORD*, BYTE*, DWORD*) override { return E_NOTIMPL; }
    HRESULT SetI2of5(DWORD, DWORD, DWORD, const BYTE*, DWORD) override { return E_NOTIMPL; }
    HRESULT GetMatrix2of5(DWORD*, DWORD*) override { return E_NOTIMPL; }
    HRESULT SetMatrix2of5(DWORD, DWORD) override { return E_NOTIMPL; }
    HRESULT GetMSI(DWORD*, DWORD*, DWORD*) override { return E_NOTIMPL; }
    HRESULT SetMSI(DWORD, DWORD, DWORD) override { return E_NOTIMPL; }
    HRESULT GetPDF417(DWORD*, DWORD*, DWORD*, DWORD*, DWORD*, DWORD*, DWORD*, DWORD*, DWORD*, DWORD*) override { return E_NOTIMPL; }
    HRESULT SetPDF417(DWORD, DWORD, DWORD, DWORD, DWORD, DWORD, DWORD, DWORD, DWORD, DWORD) override { return E_NOTIMPL; }
    HRESULT GetPlessey(DWORD*, DWORD*, DWORD*) override { return E_NOTIMPL; }
    HRESULT SetPlessey(DWORD, DWORD, DWORD) override { return E_NOTIMPL; }
    HRESULT GetStandard2of5(DWORD*, DWORD*, DWORD*, DWORD*, BYTE*, DWORD*) override { return E_NOTIMPL; }
    HRESULT SetStandard2of5(DWORD, DWORD, DWORD, DWORD, const BYTE*, DWORD) override { return E_NOTIMPL; }
    HRESULT GetTelepen(DWORD*, DWORD*) override { return E_NOTIMPL; }
    HRESULT SetTelepen(DWORD, DWORD) override { return E_NOTIMPL; }
    HRESULT GetUpcEan(DWORD*, DWORD*, DWORD*, DWORD*, DWORD*, DWORD*, DWORD*, DWORD*, DWORD*, DWORD*, DWORD*, DWORD*, DWORD*, DWORD*, DWORD*, DWORD*, DWORD*) override { return E_NOTIMPL; }
    HRESULT SetUpcEan(DWORD, DWORD, DWORD, DWORD, DWORD, DWORD, DWORD, DWORD, DWORD, DWORD, DWORD, DWORD, DWORD, DWORD, DWORD, DWORD, DWORD) override { return E_NOTIMPL; }
    HRESULT GetSymbologyIdMode(DWORD*) override { return E_NOTIMPL; }
    HRESULT SetSymbologyIdMode(DWORD) override { return E_NOTIMPL; }
    HRESULT GetSymbologyIdChars(void*, DWORD, DWORD*) override { return E_NOTIMPL; }
    HRESULT SetSymbologyIdChars(const void*, DWORD) override { return E_NOTIMPL; }
    HRESULT GetOption(DWORD, BYTE*, DWORD) override { return E_NOTIMPL; }
    HRESULT SetOption(DWORD, const void*) override { return E_NOTIMPL; }
    HRESULT GetPreamblePostamble(DWORD, BYTE*, DWORD, DWORD*) override { return E_NOTIMPL; }
    HRESULT SetPreamblePostamble(DWORD, const BYTE*, DWORD) override { return E_NOTIMPL; }
    HRESULT GetOption2(DWORD, BYTE*, DWORD) override { return E_NOTIMPL; }
    HRESULT SetOption2(DWORD, const void*) override { return E_NOTIMPL; }
    HRESULT Config2Reserved() override { return E_NOTIMPL; }
    HRESULT GetCode11(DWORD*, DWORD*, DWORD*) override { return E_NOTIMPL; }
    HRESULT SetCode11(DWORD, DWORD, DWORD) override { return E_NOTIMPL; }
    HRESULT GetPdf417Options(DWORD*, DWORD*) override { return E_NOTIMPL; }
    HRESULT SetPdf417Options(DWORD, DWORD) override { return E_NOTIMPL; }
    HRESULT Config3Reserved1() override { return E_NOTIMPL; }
    HRESULT Config3Reserved2() override { return E_NOTIMPL; }
};

}  // namespace kwal::test
