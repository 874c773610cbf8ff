// IK7PImager: image access straight to the imager stream device "IMD1:",
// outside the label broker. A named mutex, created and never owned, marks
// the one reader object (in any process) that holds access; it lives while
// its holder keeps the handle.
#include "reader_object.h"

#include "jpeg_export.h"

#include "TVREventLog.h"
#include "TvrHdi.h"

#include "tvr/platform/device.h"
#include "tvr/platform/errors.h"
#include "tvr/platform/file.h"
#include "tvr/platform/sync.h"

#include <memory>
#include <new>

namespace k7p {
namespace {

using namespace tvr::hdi;

// Opens the imager device for one reader object at a time and passes image requests to its driver.
// OpenImager takes the named mutex, then the device, and can move Code 128 to another decoder
// route; CloseImager undoes this in reverse. The image and control calls need the device open and
// hold imageLock_ shared, so they can overlap each other, while opening and closing hold it
// exclusively. Signature captures share signatureImage, and SaveSignatureJpeg turns its record
// into a JPEG file.
constexpr char16_t kImageMutexName[] = u"TVR_IIMAGE_MULTYACCESS_MUX";
constexpr char16_t kImagerDevice[] = u"IMD1:";

constexpr DWORD kLogCaptureFailed = 0xC1560040;
constexpr DWORD kLogSignatureClosed = 0xC1560041;
constexpr DWORD kLogBadRequest = 0xC1560042;
constexpr DWORD kLogImageClosed = 0xC1560043;
constexpr DWORD kLogBadImageArguments = 0xC1560044;
constexpr DWORD kLogImageFailed = 0xC1560045;
constexpr DWORD kLogImageEmpty = 0xC1560046;
constexpr DWORD kLogControl2CClosed = 0xC1560047;
constexpr DWORD kLogControl30Closed = 0xC1560048;
constexpr DWORD kLogControl2CFailed = 0xC1560049;
constexpr DWORD kLogControl30Failed = 0xC156004A;
constexpr DWORD kLogMutexFailed = 0xC156003D;
constexpr DWORD kLogAccessHeld = 0xC156003E;
constexpr DWORD kLogOpenFailed = 0xC156003F;

constexpr HRESULT kImageRefused = K7P_E_IMAGE_REFUSED;
constexpr HRESULT kImageEmpty = K7P_E_IMAGE_EMPTY;

// The caller's signature request.
constexpr std::size_t kRequestBytes = 36;
// The first four bytes of the caller's request are not read; the six region words fill offsets 4
// to 27, just before the kind.
constexpr std::size_t kRequestRegion = 4;     // six u32 region parameters
constexpr std::size_t kRequestKind = 28;      // must be 4
constexpr std::size_t kRequestDepth = 32;     // must be 1 or 8
// What the driver is given instead of the caller's last two words.
constexpr DWORD kDriverKind = 79;
constexpr DWORD kDriverDepth = 8;

constexpr DWORD kSignatureCapacity = 307200;
// The record is 307232 bytes, one more than the 307200 + 31 = 307231 that outputSize tells the
// driver.
constexpr DWORD kSignatureRecord = kSignatureCapacity + 32;
constexpr DWORD kSignatureFlags = 9;          // source in memory, target a file
constexpr int kSignatureQuality = 30;

constexpr BYTE kCode128Group = 0x43;
constexpr DWORD kNoRoute = 255;

void logError(DWORD code, DWORD p1 = 0, DWORD p2 = 0) { TVRLogEvent(code, p1, p2); }

// The system's error of a failed call, never 0: a failure is never success.
HRESULT systemError() {
    // The code is cast as it is, so error 5 becomes HRESULT 5, which SUCCEEDED accepts. Callers
    // must compare with S_OK. Call this right after the failed call, before anything else can
    // change the last error.
    const DWORD e = GetLastError();
    return e != 0 ? static_cast<HRESULT>(e) : E_FAIL;
}

// The output size the driver is given: the record's capacity plus 31 (the
// caller's record holds capacity + 32 bytes).
bool outputSize(const BYTE* image, DWORD& size) {
    // The sum is made in 64 bits, so a capacity near 0xFFFFFFFF cannot wrap to a small size and
    // pass the limit. The image must not be null; callers test that earlier in the same condition.
    const std::uint64_t n = std::uint64_t(le32(image + image_spec::kCapacity)) + image_spec::kReturnedExtra;
    if (n > TVR_DEVICE_MAX_TRANSFER) return false;
    size = DWORD(n);
    return true;
}

}  // namespace

bool ReaderInner::imagerOpen() const { return imagerHandle_ != INVALID_HANDLE_VALUE; }

HRESULT ReaderInner::GetSignatureImage(const BYTE* request, BYTE* image) {
    MethodEvents events(80);
    std::shared_lock held(imageLock_);
    return events.exit(tvr::com::guarded([&]() -> HRESULT { return signatureImage(request, image); }));
}

// The caller must hold imageLock_, since the handle is used here without locking. The image is
// both input and output: its capacity field must be set beforehand, as it decides how much the
// driver may write.
HRESULT ReaderInner::signatureImage(const BYTE* request, BYTE* image) {
    if (!imagerOpen()) {
        logError(kLogSignatureClosed);
        return E_HANDLE;
    }
    DWORD outSize = 0;
    // The null tests come first because the later ones read through both pointers. A kind other
    // than 4, or a depth other than 1 or 8, is refused before the driver is called.
    if (request == nullptr || image == nullptr || le32(request + kRequestKind) != 4 ||
        (le32(request + kRequestDepth) != 1 && le32(request + kRequestDepth) != 8) || !outputSize(image, outSize)) {
        logError(kLogBadRequest);
        return E_INVALIDARG;
    }
    BYTE input[kRequestBytes] = {};
    // Moves the region words down by four bytes: from offsets 4 to 27 of the request to 0 to 23 of
    // the driver's input.
    for (std::size_t i = 0; i < 6; ++i) putLe32(input + 4 * i, le32(request + kRequestRegion + 4 * i));
    {
        // analysisLock_ guards decodeInfo_ and is held only for this copy, not during the capture
        // that follows.
        std::lock_guard analysis(analysisLock_);
        putLe32(input + 24, le32(decodeInfo_ + 8));
    }
    putLe32(input + 28, kDriverKind);
    // The driver is given depth 8 even when the caller asked for 1.
    putLe32(input + 32, kDriverDepth);
    DWORD returned = 0;
    // A call that succeeds but returns no bytes also counts as a failure. Clearing the error first
    // keeps an old code from being reported for it; systemError then gives E_FAIL if none was set.
    SetLastError(0);
    if (DeviceIoControl(imagerHandle_, TVR_HDI_GET_SIGNATURE_IMAGE, input, sizeof input, image, outSize, &returned,
                        nullptr) &&
        returned != 0)
        return S_OK;
    const HRESULT hr = systemError();
    logError(kLogCaptureFailed, DWORD(hr));
    return hr;
}

HRESULT ReaderInner::SaveSignatureJpeg(const BYTE* request, LPCWSTR file) {
    MethodEvents events(81);
    std::shared_lock held(imageLock_);
    return events.exit(tvr::com::guarded([&]() -> HRESULT {
        // The record is too large for a stack buffer to be wise, so it comes from the heap,
        // zeroed, and is freed on every return path.
        std::unique_ptr<BYTE[]> record(new (std::nothrow) BYTE[kSignatureRecord]());
        if (record == nullptr) return E_OUTOFMEMORY;
        putLe32(record.get() + image_spec::kHeaderSize, image_spec::kHeaderValue);
        // Must be set before the capture: signatureImage takes the output size from this field,
        // and 0 would leave the driver only 31 bytes.
        putLe32(record.get() + image_spec::kCapacity, kSignatureCapacity);
        // Any result but S_OK is a failed capture (the system's error codes
        // are passed on as they are, and they are positive).
        const HRESULT hr = signatureImage(request, record.get());
        if (hr != S_OK) return hr;
        // The flags include the memory source bit but not the memory target bit, so the target is
        // taken as a file name and no size pointer is needed. Every JPEG error code is folded into
        // E_FAIL.
        const int r = imageSpecToJpeg(record.get(), kSignatureRecord, const_cast<char16_t*>(file), nullptr,
                                      kSignatureFlags, kSignatureQuality);
        return r == TVR_JPEG_OK ? S_OK : E_FAIL;
    }));
}

// Takes one 8-bit image into the caller's record, whose header size and capacity must already be
// filled in. Driver errors go to the log only; the caller gets kImageRefused, or kImageEmpty when
// the driver returned no bytes.
HRESULT ReaderInner::GetImage(DWORD type, DWORD bitsPerPixel, BYTE* image, DWORD option) {
    MethodEvents events(82, type, option);
    std::shared_lock held(imageLock_);
    return events.exit(tvr::com::guarded([&]() -> HRESULT {
        if (!imagerOpen()) {
            logError(kLogImageClosed);
            return E_HANDLE;
        }
        DWORD outSize = 0;
        if (type < 4 || type > 6 || image == nullptr || bitsPerPixel != 8 ||
            le32(image + image_spec::kHeaderSize) != image_spec::kHeaderValue || !outputSize(image, outSize)) {
            logError(kLogBadImageArguments, type, bitsPerPixel);
            return kImageRefused;
        }
        BYTE word[4];
        putLe32(word, option);
        // Sent before the image request so that the timeout applies to it. A refused timeout does
        // not stop the capture.
        DeviceIoControl(imagerHandle_, TVR_HDI_SET_IMAGE_TIMEOUT, word, 4, nullptr, 0, nullptr, nullptr);
        // Types 4, 5 and 6 reach the driver as 0, 1 and 2.
        putLe32(word, type - 4);
        DWORD returned = 0;
        SetLastError(0);
        if (!DeviceIoControl(imagerHandle_, TVR_HDI_GET_IMAGE, word, 4, image, outSize, &returned, nullptr)) {
            logError(kLogImageFailed, GetLastError());
            return kImageRefused;
        }
        if (returned == 0) {
            logError(kLogImageEmpty, GetLastError());
            return kImageEmpty;
        }
        return S_OK;
    }));
}

// Sends a control code that carries no data either way. The caller must hold imageLock_; a
// closedLog of 0 leaves a closed device unlogged.
HRESULT ReaderInner::bareControl(DWORD code, DWORD closedLog, DWORD failedLog) {
    if (!imagerOpen()) {
        if (closedLog != 0) logError(closedLog);
        return E_HANDLE;
    }
    SetLastError(0);
    if (DeviceIoControl(imagerHandle_, code, nullptr, 0, nullptr, 0, nullptr, nullptr)) return S_OK;
    const HRESULT hr = systemError();
    logError(failedLog, DWORD(hr));
    return hr;
}

// Can run while another thread waits in a capture, because both hold the lock shared. The driver's
// answer is not passed on: S_OK only says that the device was open.
HRESULT ReaderInner::ImagerControl28() {
    MethodEvents events(83);
    std::shared_lock held(imageLock_);
    return events.exit(tvr::com::guarded([&]() -> HRESULT {
        if (!imagerOpen()) return E_HANDLE;
        DeviceIoControl(imagerHandle_, TVR_HDI_CANCEL_IMAGE_WAIT, nullptr, 0, nullptr, 0, nullptr, nullptr);
        return S_OK;
    }));
}

HRESULT ReaderInner::ImagerControl2C() {
    MethodEvents events(84);
    std::shared_lock held(imageLock_);
    return events.exit(tvr::com::guarded(
        [&] { return bareControl(TVR_HDI_START_IMAGE_CAPTURE, kLogControl2CClosed, kLogControl2CFailed); }));
}

HRESULT ReaderInner::ImagerControl30() {
    MethodEvents events(85);
    std::shared_lock held(imageLock_);
    return events.exit(tvr::com::guarded(
        [&] { return bareControl(TVR_HDI_STOP_IMAGE_CAPTURE, kLogControl30Closed, kLogControl30Failed); }));
}

// Moves Code 128 from engine first to engine second, carrying its settings along; 255 skips that
// side. Opening passes (0, 2) and closing (2, 0). Both hold imageLock_ exclusively, so GetCode128
// and SetCode128 must not take it.
void ReaderInner::code128Switch(DWORD first, DWORD second) {
    DWORD decode = 255, ean128 = 255, cip128 = 255, length = 255;
    BYTE fnc1 = 255;
    bool read = false;
    auto route = [&](DWORD engine, BYTE enable) {
        BYTE request[route::kSize] = {kCode128Group, BYTE(engine), enable};
        DeviceIoControl(imagerHandle_, TVR_HDI_SET_DECODER_ROUTE, request, sizeof request, nullptr, 0, nullptr,
                        nullptr);
    };
    if (first != kNoRoute) {
        // The settings are read before the old route is switched off and written only after the
        // new one is on. If the read fails, the routes still change but the starting values of 255
        // are not written.
        read = GetCode128(&decode, &ean128, &cip128, &fnc1, &length) == S_OK;
        route(first, 0);
    }
    if (second != kNoRoute) {
        route(second, 1);
        if (read) SetCode128(decode, ean128, cip128, fnc1, length);
    }
}

// On failure nothing stays held: neither the mutex handle nor the device. A second call while open
// returns S_OK and keeps the switch flag of the first.
HRESULT ReaderInner::OpenImager(DWORD switchFlag) {
    MethodEvents events(86, switchFlag);
    std::unique_lock held(imageLock_);
    return events.exit(tvr::com::guarded([&]() -> HRESULT {
        if (imagerOpen()) return S_OK;  // this object holds access already
        if (imageMutex_ == nullptr) {
            SetLastError(0);
            HANDLE m = CreateMutexW(nullptr, FALSE, kImageMutexName);
            if (m == nullptr) {
                logError(kLogMutexFailed, GetLastError());
                return E_UNEXPECTED;
            }
            // CreateMutexW also succeeds when the name exists, and only the last error shows it.
            // The handle must be closed again, or it would keep the name alive after the real
            // holder has gone.
            if (GetLastError() == ERROR_ALREADY_EXISTS) {
                CloseHandle(m);
                logError(kLogAccessHeld);
                return E_ACCESSDENIED;
            }
            imageMutex_ = m;
        }
        HANDLE device = CreateFileW(kImagerDevice, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
        if (device == INVALID_HANDLE_VALUE) {
            logError(kLogOpenFailed, GetLastError());
            // Gives the name back, so a missing or busy device does not shut other readers out.
            CloseHandle(imageMutex_);
            imageMutex_ = nullptr;
            return E_UNEXPECTED;
        }
        imagerHandle_ = device;
        // Remembered for CloseImager, which must reverse the routing only if it was changed here.
        switchOnOpen_ = switchFlag;
        if (switchOnOpen_ != 0) code128Switch(0, 2);
        return S_OK;
    }));
}

HRESULT ReaderInner::CloseImager() {
    MethodEvents events(87);
    return events.exit(tvr::com::guarded([&]() -> HRESULT {
        // The cancel (control code 0x28) first, outside the exclusive lock:
        // it ends a capture that another thread waits for, which then lets
        // go of the device.
        {
            std::shared_lock shared(imageLock_);
            if (imagerOpen())
                DeviceIoControl(imagerHandle_, TVR_HDI_CANCEL_IMAGE_WAIT, nullptr, 0, nullptr, 0, nullptr, nullptr);
        }
        std::unique_lock held(imageLock_);
        if (imagerOpen()) {
            // Must come before the handle is closed, since the routing requests go through it.
            if (switchOnOpen_ != 0) code128Switch(2, 0);
            CloseHandle(imagerHandle_);
            imagerHandle_ = INVALID_HANDLE_VALUE;
        }
        // The mutex goes last: another process that then gets the name finds this object's device
        // handle already closed. Closing when nothing is open also returns S_OK.
        if (imageMutex_ != nullptr) {
            CloseHandle(imageMutex_);
            imageMutex_ = nullptr;
        }
        return S_OK;
    }));
}

}  // namespace k7p
