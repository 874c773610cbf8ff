// The outer object (IADC, the label-broker client, the two locks) and the
// reading methods of the inner object.
#include "reader_object.h"

#include "TVREventLog.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace k7p {
namespace {

// Together these methods form one COM object in two halves: the outer half owns the reference
// count, the client pointer and the locks, and the inner half does the reading and sends its
// IUnknown calls and Initialize back to the outer. Initialize must succeed first, since it stores
// the client that the other calls borrow through client() and ClientRef. Initialize, the attribute
// calls and QueryData run one at a time under controlLock. Read and CancelReadRequest do not take
// it, so a cancel can get through while a read waits. A read turns the client's packet into bare
// label bytes and keeps 16 bytes of it for ReadAnalysis.
constexpr DWORD kEventBase = 0x41560000;
constexpr DWORD kLabelText = 0x01560100;
// Goes to the event log only; the caller receives the factory's own HRESULT or E_UNEXPECTED.
constexpr HRESULT kClientCreateFailed = static_cast<HRESULT>(0xC1560000);

// AdcDataPacket fields read here.
constexpr std::size_t kHeader = 96;
// From here to kIdentifierCount the values are byte offsets from the start of the packet, all
// inside the 96 header bytes.
constexpr std::size_t kBodyLength = 4;
constexpr std::size_t kDecodeInfo = 8;
constexpr std::size_t kDecodeInfoFlag = 24;
constexpr std::size_t kTimeStamp = 28;
constexpr std::size_t kSymbology = 48;
constexpr std::size_t kDataType = 52;
constexpr std::size_t kIdentifier = 72;
constexpr std::size_t kIdentifierCount = 80;
// A capacity, not an offset: the field at 72 ends at 80, where the count begins.
constexpr std::size_t kIdentifierField = 8;

}  // namespace

// Index 8, for example, logs 0x41560010 on entry and 0x41560011 on exit.
MethodEvents::MethodEvents(DWORD index, DWORD p1, DWORD p2) : index_(index) {
    TVRLogEvent(kEventBase + 2 * index_, p1, p2);
}

// Hands hr back unchanged so that a method can end in one return statement. There is no destructor
// to log the exit, so each return path has to pass through here.
HRESULT MethodEvents::exit(HRESULT hr) {
    TVRLogEvent(kEventBase + 2 * index_ + 1, static_cast<DWORD>(hr), 0);
    if (FAILED(hr)) TVRLogEvent(static_cast<DWORD>(hr), index_, 0);
    return hr;
}

// The calling thread must have initialised COM. On success the caller owns the one reference
// returned in client.
HRESULT createLabelBrokerClient(IADCLabelBroker** client) {
    CLSID clsid{};
    HRESULT hr = CLSIDFromProgID(u"Travenor.LabelBrokerAPI", &clsid);
    if (FAILED(hr)) return hr;
    return CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IADCLabelBroker,
                            reinterpret_cast<void**>(client));
}

// ---- Outer object.

ReaderOuter::ReaderOuter(tvr::com::ObjectCount* objects, ClientFactory factory)
    : objects_(objects), factory_(factory != nullptr ? factory : createLabelBrokerClient) {
    // Counted for the whole life of the object; the destructor takes it back.
    if (objects_ != nullptr) objects_->increment();
    // Without the inner object the reader offers IADC alone.
    inner_.reset(new (std::nothrow) ReaderInner(*this));
}

ReaderOuter::~ReaderOuter() {
    // Image access first, while the client can still write the Code 128
    // settings back.
    if (inner_ != nullptr) inner_->CloseImager();
    // Gives up the reference that Initialize stored. CloseImager has to come earlier because the
    // inner object reaches the client through this pointer.
    if (labelBroker_ != nullptr) labelBroker_->Release();
    inner_.reset();
    // Last, so that the count stays up until the client and the inner object are gone.
    if (objects_ != nullptr) objects_->decrement();
}

HRESULT ReaderOuter::QueryInterface(REFIID iid, void** object) {
    if (object == nullptr) return E_POINTER;
    *object = nullptr;
    // IUnknown gives the same pointer whichever half is asked, as COM's identity rule demands. The
    // six reader interfaces form one inheritance chain, so a single IK7PImager pointer serves them
    // all.
    if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IADC)) {
        *object = static_cast<IADC*>(this);
    } else if (inner_ != nullptr &&
               (IsEqualIID(iid, IID_IBarCodeReaderControl) || IsEqualIID(iid, IID_IBarCodeReaderConfig) ||
                IsEqualIID(iid, IID_IK7PConfig) || IsEqualIID(iid, IID_IK7PConfig2) ||
                IsEqualIID(iid, IID_IK7PConfig3) || IsEqualIID(iid, IID_IK7PImager))) {
        *object = static_cast<IK7PImager*>(inner_.get());
    } else {
        return E_NOINTERFACE;
    }
    // The count is the outer object's even when the pointer handed out is the inner one.
    AddRef();
    return S_OK;
}

ULONG ReaderOuter::AddRef() { return static_cast<ULONG>(refs_.fetch_add(1, std::memory_order_relaxed) + 1); }

ULONG ReaderOuter::Release() {
    // fetch_sub returns the old value, hence the minus one. The acquire-release order makes other
    // threads' earlier writes visible to the thread that deletes.
    const LONG left = refs_.fetch_sub(1, std::memory_order_acq_rel) - 1;
    if (left == 0) delete this;
    return static_cast<ULONG>(left);
}

// Copying the pointer and adding the reference happen under one lock; otherwise a failing
// Initialize could release the client between the two steps. The caller must release a non-null
// result, which ClientRef does.
IADCLabelBroker* ReaderOuter::client() {
    std::lock_guard held(clientLock_);
    if (labelBroker_ != nullptr) labelBroker_->AddRef();
    return labelBroker_;
}

HRESULT ReaderOuter::Initialize(LPCWSTR device, DWORD flags) {
    MethodEvents events(0, flags);
    return events.exit(tvr::com::guarded([&]() -> HRESULT {
        // Held through the client's own Initialize, which keeps a second Initialize out.
        // clientLock_ is taken inside controlLock, here and in the other control calls; keep that
        // order.
        std::lock_guard control(controlLock);
        // A repeated Initialize reuses the stored client. This extra reference keeps it alive
        // until the lambda returns, even if the failure branch below drops the stored one.
        ClientRef current(client());
        IADCLabelBroker* broker = current.get();
        IADCLabelBroker* created = nullptr;
        if (broker == nullptr) {
            const HRESULT hr = factory_(&created);
            // A factory that reports success but gives no client counts as a failure too.
            if (FAILED(hr) || created == nullptr) {
                TVRLogEvent(static_cast<DWORD>(kClientCreateFailed), static_cast<DWORD>(hr), 0);
                return FAILED(hr) ? hr : E_UNEXPECTED;
            }
            broker = created;
        }
        const HRESULT hr = broker->Initialize(device, flags);
        std::lock_guard held(clientLock_);
        if (FAILED(hr)) {
            // Not initialised again: the client goes; a Read still holding
            // it keeps its own reference until it returns.
            if (created != nullptr) created->Release();
            // A null created means the stored client was the one that failed. Clearing the pointer
            // makes later calls report "not initialised" and lets the next Initialize create a new
            // client.
            if (labelBroker_ != nullptr && created == nullptr) {
                labelBroker_->Release();
                labelBroker_ = nullptr;
            }
        } else if (created != nullptr) {
            // The factory's reference passes to the member, so no AddRef is needed.
            labelBroker_ = created;
        }
        return hr;
    }));
}

HRESULT ReaderOuter::Read(BYTE* buffer, DWORD size, DWORD* bytesReturned, void* time, DWORD timeoutMs) {
    MethodEvents events(1, size, timeoutMs);
    // The inner object is null when its allocation failed in the constructor.
    if (inner_ == nullptr) return events.exit(E_OUTOFMEMORY);
    tagTVRBarCodeDetails details{};
    // 30 selects the short structure, which carries the time stamp but no symbology identifier.
    details.wStructSize = 30;
    const HRESULT hr = inner_->Read(buffer, size, bytesReturned, &details, timeoutMs);
    // The caller's time must have room for 16 bytes; it is left alone on failure.
    if (SUCCEEDED(hr) && time != nullptr) std::memcpy(time, details.stTimeStamp, 16);
    return events.exit(hr);
}

// Logs no events itself, since the inner method logs them under index 2.
HRESULT ReaderOuter::CancelReadRequest(BOOL flush, WORD* messages, DWORD* bytes) {
    if (inner_ == nullptr) return E_OUTOFMEMORY;
    return inner_->CancelReadRequest(flush, messages, bytes);
}

HRESULT ReaderOuter::SetAttribute(DWORD id, const BYTE* data, DWORD size) {
    MethodEvents events(3, id, size);
    return events.exit(tvr::com::guarded([&]() -> HRESULT {
        std::lock_guard control(controlLock);
        ClientRef broker(client());
        if (!broker) return K7P_E_NOT_INITIALIZED;
        return broker->SetAttribute(id, data, size);
    }));
}

HRESULT ReaderOuter::QueryAttribute(DWORD id, BYTE* buffer, DWORD size, DWORD* bytesReturned) {
    MethodEvents events(4, id, size);
    return events.exit(tvr::com::guarded([&]() -> HRESULT {
        std::lock_guard control(controlLock);
        ClientRef broker(client());
        if (!broker) return K7P_E_NOT_INITIALIZED;
        return broker->QueryAttribute(id, buffer, size, bytesReturned);
    }));
}

HRESULT ReaderOuter::Clone(void** object) {
    if (object != nullptr) *object = nullptr;
    return E_NOTIMPL;
}

// Before Initialize the three outputs are left untouched, unlike those of CancelReadRequest, which
// are zeroed.
HRESULT ReaderOuter::QueryData(DWORD* totalBytes, WORD* messages, DWORD* nextSize) {
    MethodEvents events(6);
    return events.exit(tvr::com::guarded([&]() -> HRESULT {
        std::lock_guard control(controlLock);
        ClientRef broker(client());
        if (!broker) return K7P_E_NOT_INITIALIZED;
        return broker->QueryData(4, totalBytes, messages, nextSize);
    }));
}

// ---- Inner object: IUnknown and reading.

HRESULT ReaderInner::QueryInterface(REFIID iid, void** object) { return outer_.QueryInterface(iid, object); }
ULONG ReaderInner::AddRef() { return outer_.AddRef(); }
ULONG ReaderInner::Release() { return outer_.Release(); }

HRESULT ReaderInner::Initialize(LPCWSTR device, DWORD flags) { return outer_.Initialize(device, flags); }

// The client writes the whole packet into the caller's buffer, and the label is then moved to its
// front. The buffer must therefore hold 96 bytes more than the label: 116 for a label of 20 bytes.
HRESULT ReaderInner::Read(BYTE* buffer, DWORD size, DWORD* bytesReturned, tagTVRBarCodeDetails* details,
                          DWORD timeoutMs) {
    MethodEvents events(8, size, timeoutMs);
    return events.exit(tvr::com::guarded([&]() -> HRESULT {
        if (details != nullptr && details->wStructSize != 30 && details->wStructSize != 50)
            return K7P_E_DETAILS_SIZE;
        if (bytesReturned == nullptr) return E_POINTER;
        *bytesReturned = 0;
        // Our own reference: a failing Initialize on another thread may drop
        // the object's while this call waits.
        ClientRef broker(outer_.client());
        if (!broker) return K7P_E_READ_NOT_INITIALIZED;
        DWORD ignored = 0xFFFFFFFF;
        DWORD got = 0;
        // May wait up to the timeout, so neither controlLock nor clientLock_ is held here.
        const HRESULT hr = broker->Read(&ignored, buffer, size, &got, timeoutMs);
        if (FAILED(hr)) return hr;
        // The packet must lie within what came back and within the buffer.
        if (buffer == nullptr || got > size || got < kHeader) return K7P_E_BUFFER_SMALL;
        const DWORD length = le32(buffer + kBodyLength);
        // The subtraction cannot wrap because got is at least 96 by now. Adding 96 to length
        // instead could overflow for a huge value. With got at 116, a length of 20 passes and 21
        // fails.
        if (length > got - kHeader) return K7P_E_BUFFER_SMALL;
        const DWORD dataType = le32(buffer + kDataType);
        if (details != nullptr) {
            details->eSymbology = le32(buffer + kSymbology);
            details->eDataType = dataType;
            details->dwDataSourceTypeMask = 0xFFFFFFFF;
            std::memcpy(details->stTimeStamp, buffer + kTimeStamp, 16);
            // A caller with the 30-byte structure has no room for the identifier fields.
            if (details->wStructSize == 50) {
                std::memset(details->rgbSymbologyId, 0, sizeof(details->rgbSymbologyId));
                details->dwSymbologyIdBytes = 0;
                const DWORD count = le32(buffer + kIdentifierCount);
                if (count != 0) {
                    // The packet's field holds 8 bytes: copy no more.
                    const std::uint64_t bytes = std::uint64_t(count) * (dataType == BARCODE_DATATYPE_UNICODE ? 2 : 1);
                    // The count is in characters: 3 Unicode characters give 6 bytes, while 5 give
                    // 10 and are cut to 8. The 64-bit product cannot overflow.
                    const DWORD copied = static_cast<DWORD>(std::min<std::uint64_t>(bytes, kIdentifierField));
                    std::memcpy(details->rgbSymbologyId, buffer + kIdentifier, copied);
                    details->dwSymbologyIdBytes = copied;
                }
            }
        }
        {
            // ReadAnalysis takes the same lock, so it sees a flag and 16 bytes from the same read.
            // With a zero flag the old bytes stay but are not given out.
            std::lock_guard held(analysisLock_);
            decodeInfoFlag_ = le32(buffer + kDecodeInfoFlag);
            if (decodeInfoFlag_ != 0) std::memcpy(decodeInfo_, buffer + kDecodeInfo, 16);
        }
        // Overwrites the header, so every field must have been read before. Source and target
        // overlap once the label is longer than 96 bytes, hence memmove.
        std::memmove(buffer, buffer + kHeader, length);
        *bytesReturned = length;
        char text[101] = {};
        // At most 100 bytes, which leaves the zero at the end of text in place.
        std::memcpy(text, buffer, std::min<DWORD>(length, 100));
        TVRLogString(kLabelText, "Label Returned: %s", text);
        return S_OK;
    }));
}

HRESULT ReaderInner::CancelReadRequest(BOOL flush, WORD* messages, DWORD* bytes) {
    MethodEvents events(2, static_cast<DWORD>(flush));
    return events.exit(tvr::com::guarded([&]() -> HRESULT {
        if (messages != nullptr) *messages = 0;
        if (bytes != nullptr) *bytes = 0;
        ClientRef broker(outer_.client());
        if (!broker) return K7P_E_NOT_INITIALIZED;
        WORD m = 0;
        DWORD b = 0;
        const HRESULT hr = broker->CancelReadRequest(flush, &m, &b);
        // Passed on even when the client reports failure; the locals let the caller leave out
        // either pointer.
        if (messages != nullptr) *messages = m;
        if (bytes != nullptr) *bytes = b;
        return hr;
    }));
}

// The bytes are not used up: repeated calls return the same ones until another read succeeds, and
// a failed read leaves them as they were.
HRESULT ReaderInner::ReadAnalysis(BYTE* buffer, DWORD size) {
    std::lock_guard held(analysisLock_);
    if (size != 16 || decodeInfoFlag_ == 0) return E_NOTIMPL;
    if (buffer == nullptr) return E_POINTER;
    std::memcpy(buffer, decodeInfo_, 16);
    return S_OK;
}

}  // namespace k7p
