// The reader object: the outer object with IADC and the client of the
// label broker, and the inner object with the chain of the six reader
// interfaces. The inner object's IUnknown forwards to the outer one, so one
// reference count governs both.
#pragma once

#include "K7PKWALPH.h"
#include "byte_order.h"
#include "IADCLabelBroker.h"
#include "symbology_tables.h"

#include "tvr/platform/com_server.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <vector>

namespace k7p {

// Creates the label-broker client: "Travenor.LabelBrokerAPI" in process by
// default; tests give their own.
using ClientFactory = HRESULT (*)(IADCLabelBroker** client);
HRESULT createLabelBrokerClient(IADCLabelBroker** client);

class ReaderOuter;

class ReaderInner final : public IK7PImager {
public:
    explicit ReaderInner(ReaderOuter& outer) : outer_(outer) {}

    // IUnknown, forwarded to the outer object.
    HRESULT QueryInterface(REFIID iid, void** object) override;
    ULONG AddRef() override;
    ULONG Release() override;

    // IBarCodeReaderControl.
    HRESULT Initialize(LPCWSTR device, DWORD flags) override;
    HRESULT Read(BYTE* buffer, DWORD size, DWORD* bytesReturned, tagTVRBarCodeDetails* details,
                 DWORD timeoutMs) override;
    HRESULT CancelReadRequest(BOOL flush, WORD* messages, DWORD* bytes) override;
    HRESULT QueryAttribute(DWORD attribute, BYTE* buffer, DWORD size) override;
    HRESULT SetAttribute(DWORD attribute, const BYTE* buffer, DWORD size) override;
    HRESULT TriggerScanner(BOOL on) override;
    HRESULT IssueBeep(const tagTVRBeepSpec*, DWORD) override { return E_NOTIMPL; }
    HRESULT Reset(BOOL) override { return E_NOTIMPL; }
    HRESULT ControlLED(DWORD led, BOOL on) override;

    // IBarCodeReaderConfig.
    HRESULT SetConfig(LPCWSTR) override { return E_NOTIMPL; }
    HRESULT GetConfig(LPWSTR, DWORD) override { return E_NOTIMPL; }
    HRESULT GetStatistics(void*, DWORD) override { return E_NOTIMPL; }
    HRESULT ResetStatistics() override { return E_NOTIMPL; }
    HRESULT SetAnalysis() override { return E_NOTIMPL; }
    HRESULT ReadAnalysis(BYTE* buffer, DWORD size) override;
    HRESULT DownloadBarCodeReader(LPCWSTR file) override;
    HRESULT GetSystemInfo(void*, DWORD) override { return E_NOTIMPL; }

    // IK7PConfig.
    HRESULT GetCode39(DWORD* decode, DWORD* format, DWORD* ss, DWORD* ssChars, DWORD* check, DWORD* length) override;
    HRESULT SetCode39(DWORD decode, DWORD format, DWORD ss, DWORD ssChars, DWORD check, DWORD length) override;
    HRESULT GetCodabar(DWORD* decode, DWORD* ss, DWORD* clsi, DWORD* check, DWORD* lengthId, BYTE* lengths,
                       DWORD* count) override;
    HRESULT SetCodabar(DWORD decode, DWORD ss, DWORD clsi, DWORD check, DWORD lengthId, const BYTE* lengths,
                       DWORD count) override;
    HRESULT GetCode93(DWORD* decode, DWORD* length) override;
    HRESULT SetCode93(DWORD decode, DWORD length) override;
    HRESULT GetCode128(DWORD* decode, DWORD* ean128Ident, DWORD* cip128State, BYTE* fnc1, DWORD* length) override;
    HRESULT SetCode128(DWORD decode, DWORD ean128Ident, DWORD cip128State, BYTE fnc1, DWORD length) override;
    HRESULT GetI2of5(DWORD* decode, DWORD* check, DWORD* lengthId, BYTE* lengths, DWORD* count) override;
    HRESULT SetI2of5(DWORD decode, DWORD check, DWORD lengthId, const BYTE* lengths, DWORD count) override;
    HRESULT GetMatrix2of5(DWORD* decode, DWORD* length) override;
    HRESULT SetMatrix2of5(DWORD decode, DWORD length) override;
    HRESULT GetMSI(DWORD* decode, DWORD* check, DWORD* length) override;
    HRESULT SetMSI(DWORD decode, DWORD check, DWORD length) override;
    HRESULT GetPDF417(DWORD* decode, DWORD* macroPdf, DWORD* controlHeader, DWORD* fileName, DWORD* segmentCount,
                      DWORD* timeStamp, DWORD* sender, DWORD* addressee, DWORD* fileSize, DWORD* checksum) override;
    HRESULT SetPDF417(DWORD decode, DWORD macroPdf, DWORD controlHeader, DWORD fileName, DWORD segmentCount,
                      DWORD timeStamp, DWORD sender, DWORD addressee, DWORD fileSize, DWORD checksum) override;
    HRESULT GetPlessey(DWORD* decode, DWORD* check, DWORD* length) override;
    HRESULT SetPlessey(DWORD decode, DWORD check, DWORD length) override;
    HRESULT GetStandard2of5(DWORD* decode, DWORD* format, DWORD* check, DWORD* lengthId, BYTE* lengths,
                            DWORD* count) override;
    HRESULT SetStandard2of5(DWORD decode, DWORD format, DWORD check, DWORD lengthId, const BYTE* lengths,
                            DWORD count) override;
    HRESULT GetTelepen(DWORD* decode, DWORD* format) override;
    HRESULT SetTelepen(DWORD decode, DWORD format) override;
    HRESULT GetUpcEan(DWORD* decode, DWORD* upcA, DWORD* upcE, DWORD* ean8, DWORD* ean13, DWORD* addOnDigits,
                      DWORD* addOn2, DWORD* addOn5, DWORD* upcACheck, DWORD* upcECheck, DWORD* ean8Check,
                      DWORD* ean13Check, DWORD* upcANumSystem, DWORD* upcENumSystem, DWORD* upcAReencode,
                      DWORD* upcEReencode, DWORD* ean8Reencode) override;
    HRESULT SetUpcEan(DWORD decode, DWORD upcA, DWORD upcE, DWORD ean8, DWORD ean13, DWORD addOnDigits, DWORD addOn2,
                      DWORD addOn5, DWORD upcACheck, DWORD upcECheck, DWORD ean8Check, DWORD ean13Check,
                      DWORD upcANumSystem, DWORD upcENumSystem, DWORD upcAReencode, DWORD upcEReencode,
                      DWORD ean8Reencode) override;

    // IK7PConfig2.
    HRESULT GetSymbologyIdMode(DWORD* mode) override;
    HRESULT SetSymbologyIdMode(DWORD mode) override;
    HRESULT GetSymbologyIdChars(void* items, DWORD count, DWORD* returned) override;
    HRESULT SetSymbologyIdChars(const void* items, DWORD count) override;
    HRESULT GetOption(DWORD type, BYTE* buffer, DWORD size) override;
    HRESULT SetOption(DWORD type, const void* value) override;
    HRESULT GetPreamblePostamble(DWORD which, BYTE* buffer, DWORD size, DWORD* length) override;
    HRESULT SetPreamblePostamble(DWORD which, const BYTE* data, DWORD length) override;
    HRESULT GetOption2(DWORD type, BYTE* buffer, DWORD size) override;
    HRESULT SetOption2(DWORD type, const void* value) override;
    HRESULT Config2Reserved() override { return E_NOTIMPL; }
    HRESULT GetCode11(DWORD* decode, DWORD* checkTransmit, DWORD* checkDigits) override;
    HRESULT SetCode11(DWORD decode, DWORD checkTransmit, DWORD checkDigits) override;
    HRESULT GetPdf417Options(DWORD* optionA, DWORD* optionB) override;
    HRESULT SetPdf417Options(DWORD optionA, DWORD optionB) override;

    // IK7PConfig3.
    HRESULT KWALGetConfig(const BYTE* command, DWORD count, BYTE* output, DWORD outputSize, DWORD* length) override;
    HRESULT KWALSetConfig(const BYTE* command, DWORD count, BYTE* output, DWORD outputSize, DWORD* length) override;
    HRESULT Config3Reserved1() override { return E_NOTIMPL; }
    HRESULT Config3Reserved2() override { return E_NOTIMPL; }

    // IK7PImager.
    HRESULT GetSignatureImage(const BYTE* request, BYTE* image) override;
    HRESULT SaveSignatureJpeg(const BYTE* request, LPCWSTR file) override;
    HRESULT GetImage(DWORD type, DWORD bitsPerPixel, BYTE* image, DWORD option) override;
    HRESULT ImagerControl28() override;
    HRESULT ImagerControl2C() override;
    HRESULT ImagerControl30() override;
    HRESULT OpenImager(DWORD switchFlag) override;
    HRESULT CloseImager() override;

private:
    friend class ReaderOuter;

    // The setter and getter engines over a symbology table.
    HRESULT runSetter(const SymbologyTable& table, const DWORD* values, const BYTE* lengths, DWORD count);
    HRESULT runGetter(const SymbologyTable& table, DWORD* const* outputs, BYTE* lengths, DWORD* count, BYTE* fnc1);
    HRESULT configExchange(BYTE code, const BYTE* command, DWORD count, BYTE* output, DWORD outputSize,
                           DWORD* length);
    // A KWAL setup read of {0x72, function}: the value of that record.
    HRESULT readReaderSetting(IADCLabelBroker* client, BYTE function, DWORD& value);
    // A device request {type, 0, value} or {type, 0}; the answer's status
    // (and value at +12) from the pre-filled answer buffer.
    HRESULT deviceRequest(IADCLabelBroker* client, DWORD type, const DWORD* value, DWORD answerType,
                          DWORD answerSize, std::int32_t& status, DWORD* answerValue);
    // One KWAL message through the client and its answer.
    HRESULT exchange(const BYTE* message, DWORD length, std::vector<BYTE>& answer);

    // Image access; imageLock_ held (shared by the device requests,
    // exclusive by open and close).
    bool imagerOpen() const;
    HRESULT signatureImage(const BYTE* request, BYTE* image);
    HRESULT bareControl(DWORD code, DWORD closedLog, DWORD failedLog);
    // Moves Code 128 between the decoders: {0x43, first, 0} and
    // {0x43, second, 1} as decoder routes (255: none), keeping its settings.
    void code128Switch(DWORD first, DWORD second);

    ReaderOuter& outer_;
    // Image access state (closed).
    std::shared_mutex imageLock_;
    HANDLE imageMutex_ = nullptr;
    HANDLE imagerHandle_ = INVALID_HANDLE_VALUE;
    std::mutex analysisLock_;
    BYTE decodeInfo_[16] = {};
    DWORD decodeInfoFlag_ = 0;
    DWORD switchOnOpen_ = 0;
    DWORD option2Value_ = 0;  // SetOption2 type 2: kept, read by nothing
};

class ReaderOuter final : public IADC {
public:
    ReaderOuter(tvr::com::ObjectCount* objects, ClientFactory factory);

    HRESULT QueryInterface(REFIID iid, void** object) override;
    ULONG AddRef() override;
    ULONG Release() override;

    HRESULT Initialize(LPCWSTR device, DWORD flags) override;
    HRESULT Read(BYTE* buffer, DWORD size, DWORD* bytesReturned, void* time, DWORD timeoutMs) override;
    HRESULT CancelReadRequest(BOOL flush, WORD* messages, DWORD* bytes) override;
    HRESULT SetAttribute(DWORD id, const BYTE* data, DWORD size) override;
    HRESULT QueryAttribute(DWORD id, BYTE* buffer, DWORD size, DWORD* bytesReturned) override;
    HRESULT Clone(void** object) override;
    HRESULT QueryData(DWORD* totalBytes, WORD* messages, DWORD* nextSize) override;

    // The client with a reference of the caller's own, or null before a
    // successful Initialize.
    IADCLabelBroker* client();

    std::mutex controlLock;
    std::mutex kwalLock;

private:
    ~ReaderOuter();

    std::atomic<LONG> refs_{1};
    tvr::com::ObjectCount* objects_;
    ClientFactory factory_;
    std::mutex clientLock_;  // guards the pointer only, never held across a call
    IADCLabelBroker* labelBroker_ = nullptr;
    std::unique_ptr<ReaderInner> inner_;
};

// Holds a client reference for one call.
class ClientRef {
public:
    explicit ClientRef(IADCLabelBroker* client) : client_(client) {}
    ~ClientRef() {
        if (client_ != nullptr) client_->Release();
    }
    ClientRef(const ClientRef&) = delete;
    ClientRef& operator=(const ClientRef&) = delete;
    IADCLabelBroker* operator->() const { return client_; }
    IADCLabelBroker* get() const { return client_; }
    explicit operator bool() const { return client_ != nullptr; }

private:
    IADCLabelBroker* client_;
};

// Entry and exit events of a method: 0x41560000 + 2 x index and the next
// code; a failure also logs its own code.
class MethodEvents {
public:
    explicit MethodEvents(DWORD index, DWORD p1 = 0, DWORD p2 = 0);
    HRESULT exit(HRESULT hr);

private:
    DWORD index_;
};

}  // namespace k7p
