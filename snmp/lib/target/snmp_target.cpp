/*
 * Sends SNMP requests to one host over UDP and waits for the matching answer. sendAndWait gives
 * each request a fresh id, lets encode turn a copy of the message into bytes, enciphered where
 * asked for, and then sends those bytes up to retryCount_ + 1 times with a doubling wait.
 * Datagrams are accepted by sender address and port, then by request id after decode. The target
 * keeps the encoded bytes for the retries and owns the last answer, while the cipher key is shared
 * by all targets of the process under one lock.
 */
#include "tvr_SnmpTarget.h"

#include "CRegistry.h"
#include "TVREventLog.h"
#include "tvr_CompressEncrypt.h"

#include "tvr/platform/clock.h"
#include "tvr/platform/debug.h"
#include "tvr/platform/seh.h"
#include "tvr/platform/waitable.h"

#include <fcntl.h>

#include <algorithm>
#include <limits>
#include <mutex>
#include <new>
#include <random>

namespace {

// The process-wide cipher key; guarded, so that setting it while another
// thread enciphers never tears it.
std::mutex g_keyLock;
tvr_buffer& sharedKey() {
    static tvr_buffer* key = new tvr_buffer(0);  // kept to process end
    return *key;
}
// Hands out a copy so that the lock is not held while a message is transformed.
tvr_buffer keyCopy() {
    std::lock_guard<std::mutex> hold(g_keyLock);
    return sharedKey();
}

// Where request ids start: a random value, so that a stray or replayed
// answer of another run does not match.
LONG firstRequestId() {
    std::random_device device;
    // The mask keeps the start between 0 and 0x3FFFFFFF, so it is never negative.
    return static_cast<LONG>(device() & 0x3FFFFFFF);
}

constexpr LONG kMaxLong = std::numeric_limits<LONG>::max();

// The caller's socket as an object of a device wait.
class SocketReadable final : public tvr::plat::FdWaitable {
public:
    explicit SocketReadable(int socket) : FdWaitable(socket) {}
    tvr::plat::ObjectKind kind() const override { return tvr::plat::ObjectKind::Other; }
};

// Waits until the socket has a datagram, at most timeoutMs on the device's
// clock, the one GetTickCount reads and the deadlines are counted on: on
// the host's clock as a plain poll, and on a device root running on virtual
// time (tests) until that clock passes the deadline. False on a time-out;
// true otherwise (a failed wait is left to the read, which reports it).
bool waitForDatagram(const std::shared_ptr<tvr::plat::Waitable>& socket, LONG timeoutMs) {
    const std::shared_ptr<tvr::plat::Waitable> objects[1] = {socket};
    return tvr::plat::waitOn(objects, false, static_cast<DWORD>(timeoutMs)).kind !=
           tvr::plat::WaitOutcome::Kind::Timeout;
}

// Wraps to 0 at the top, as adding one there would overflow a signed LONG. Ids thus stay
// non-negative and cannot meet the -1 that requestIdOf gives for other PDUs.
LONG nextId(LONG id) { return id == kMaxLong ? 0 : id + 1; }

std::unique_ptr<tvr_InetAddress> resolve(const char16_t* host, int port) {
    auto address = tvr_InetAddress::getByName(host);
    if (address == nullptr) RaiseException(SNMPCLIENT_E_NO_MEMORY, EXCEPTION_NONCONTINUABLE, 0, nullptr);
    address->setPort(port);
    return address;
}

std::unique_ptr<tvr_SnmpContext> copyOf(const std::unique_ptr<tvr_SnmpContext>& c) {
    return c == nullptr ? nullptr : c->clone();
}

LONG requestIdOf(const tvr_SnmpMsg& msg) {
    const auto* rr = dynamic_cast<const tvr_SnmpRRPDU*>(msg.getPDU());
    // A message without a request or response PDU gets -1, which sendAndWait then treats as an
    // answer to something else.
    return rr == nullptr ? -1 : static_cast<LONG>(rr->getRRID());
}

// Clears the pending flag on every way out of an exchange.
struct Pending {
    bool& flag;
    explicit Pending(bool& f) : flag(f) { flag = true; }
    ~Pending() { flag = false; }
};

}  // namespace

// The host is resolved in the initialiser list, before the version is checked; a version other
// than 0 raises and no object comes to be.
tvr_SnmpTarget::tvr_SnmpTarget(const char16_t* hostName, int version, int port)
    : requestId_(firstRequestId()), address_(resolve(hostName, port)), hostName_(hostName) {
    if (version != 0) RaiseException(SNMPCLIENT_E_VERSION, EXCEPTION_NONCONTINUABLE, 0, nullptr);
    version_ = version;
}

// Copies the state of the last exchange along with the settings, with deep copies of address,
// contexts, answer and encoded bytes, so the two targets share no owned object. Compare clone(),
// which takes fewer members.
tvr_SnmpTarget::tvr_SnmpTarget(const tvr_SnmpTarget& other)
    : requestId_(other.requestId_),
      address_(std::make_unique<tvr_InetAddress>(*other.address_)),
      version_(other.version_),
      getContext_(copyOf(other.getContext_)),
      setContext_(copyOf(other.setContext_)),
      getEncryption_(other.getEncryption_),
      setEncryption_(other.setEncryption_),
      initialTimeout_(other.initialTimeout_),
      retryCount_(other.retryCount_),
      errorStatus_(other.errorStatus_),
      lastResponse_(other.lastResponse_ == nullptr ? nullptr : other.lastResponse_->clone()),
      encodedLength_(other.encodedLength_),
      hostName_(other.hostName_),
      debug_(other.debug_),
      pending_(other.pending_) {
    if (other.encoded_ != nullptr) {
        encoded_ = std::make_unique_for_overwrite<BYTE[]>(static_cast<std::size_t>(encodedLength_));
        std::copy_n(other.encoded_.get(), encodedLength_, encoded_.get());
    }
}

tvr_SnmpTarget& tvr_SnmpTarget::operator=(const tvr_SnmpTarget& other) {
    if (this != &other) {
        // The copy is made before anything changes, so if it throws, this target keeps its state.
        // After the swaps the old values go away with copy. A new member must be added both here
        // and in the copy constructor.
        tvr_SnmpTarget copy(other);
        std::swap(requestId_, copy.requestId_);
        std::swap(address_, copy.address_);
        std::swap(version_, copy.version_);
        std::swap(getContext_, copy.getContext_);
        std::swap(setContext_, copy.setContext_);
        std::swap(getEncryption_, copy.getEncryption_);
        std::swap(setEncryption_, copy.setEncryption_);
        std::swap(initialTimeout_, copy.initialTimeout_);
        std::swap(retryCount_, copy.retryCount_);
        std::swap(errorStatus_, copy.errorStatus_);
        std::swap(lastResponse_, copy.lastResponse_);
        std::swap(encoded_, copy.encoded_);
        std::swap(encodedLength_, copy.encodedLength_);
        std::swap(hostName_, copy.hostName_);
        std::swap(debug_, copy.debug_);
        std::swap(pending_, copy.pending_);
    }
    return *this;
}

tvr_SnmpTarget::~tvr_SnmpTarget() = default;

// Builds a new target from host, version and port, so the host is resolved again and the request
// ids start at a new random value. Contexts, encryption flags, retries and timeout are carried
// over; the last answer and the encoded bytes are not.
std::unique_ptr<tvr_SnmpTarget> tvr_SnmpTarget::clone() const {
    try {
        auto copy = std::make_unique<tvr_SnmpTarget>(hostName_.toString(), version_, address_->getPort());
        copy->getContext_ = copyOf(getContext_);
        copy->setContext_ = copyOf(setContext_);
        copy->getEncryption_ = getEncryption_;
        copy->setEncryption_ = setEncryption_;
        copy->retryCount_ = retryCount_;
        copy->initialTimeout_ = initialTimeout_;
        return copy;
    } catch (const std::bad_alloc&) {
        TVRLogString(SNMPCLIENT_LOG_CODE, "%s", "Exception: tvr_SnmpTarget::clone() - Unable to allocate memory\n");
        RaiseException(SNMPCLIENT_E_NO_MEMORY, EXCEPTION_NONCONTINUABLE, 0, nullptr);
    }
}

void tvr_SnmpTarget::setHostName(const char16_t* hostName) {
    // Resolved into a local first, so a host that raises leaves the old address and name in place.
    auto address = resolve(hostName, address_->getPort());
    address_ = std::move(address);
    hostName_ = tvr_String(hostName);
}

void tvr_SnmpTarget::setEncryptionKey(const BYTE* bytes, int length) {
    std::lock_guard<std::mutex> hold(g_keyLock);
    // The old key is dropped first in every case, so null bytes or a length of 0 or less just
    // clear it.
    sharedKey().reset();
    if (bytes != nullptr && length > 0) sharedKey().write(bytes, 0, length);
}

const BYTE* tvr_SnmpTarget::getEncryptionKey() {
    std::lock_guard<std::mutex> hold(g_keyLock);
    return sharedKey().toByteArray();
}

int tvr_SnmpTarget::getEncryptionKeyLength() {
    std::lock_guard<std::mutex> hold(g_keyLock);
    return sharedKey().getLength();
}

// The status inside the last answer wins; the local send or time-out status counts when there is
// no answer or it holds no request or response PDU.
int tvr_SnmpTarget::getErrorStatus() const {
    if (lastResponse_ != nullptr)
        if (const auto* rr = dynamic_cast<const tvr_SnmpRRPDU*>(lastResponse_->getPDU()))
            return static_cast<int>(rr->getErrStat());
    return errorStatus_;
}

bool tvr_SnmpTarget::equals(const tvr_SnmpTarget& other) const {
    if (this == &other) return true;
    return address_->equals(*other.address_) && getContext_.get() == other.getContext_.get() &&
           setContext_.get() == other.setContext_.get();
}

tvr_String tvr_SnmpTarget::toString() const {
    tvr_String text(u"Target:: Host = ");
    text += hostName_.toString();
    return text;
}

void tvr_SnmpTarget::encode(const tvr_SnmpMsg& message, LONG requestId, const tvr_SnmpContext*, bool force) {
    requestId_ = requestId;
    // Cleared before encoding starts, so if that raises, a later send finds no bytes and reports
    // ERR_SEND_ERROR instead of sending the previous request.
    encoded_.reset();
    encodedLength_ = 0;
    // The id and the empty context are put into a clone, so the caller's message stays as it was.
    auto copy = message.clone();
    if (!copy->hasContext()) copy->addEmptyContext();
    if (auto* rr = dynamic_cast<tvr_SnmpRRPDU*>(copy->getPDU())) rr->setRRID(static_cast<ULONG>(requestId));
    int n = 0;
    auto bytes = tvr_SnmpBER::encode(*copy, &n);
    const BYTE tag = copy->getPDU() != nullptr ? copy->getPDU()->getType() : 0;
    // Any one reason is enough: the force argument, the message's own demand, or the target's flag
    // for this kind of PDU. Get and get-next share one flag and set has its own, so other PDU
    // types are enciphered by the first two reasons alone.
    const bool encipher = force || message.isEncryptionRequired() ||
                          ((tag == SNMP_PDU_GET || tag == SNMP_PDU_GETNEXT) && getEncryption_) ||
                          (tag == SNMP_PDU_SET && setEncryption_);
    if (encipher) tvr_CompressEncrypt::transformInPlace(bytes.get(), n, keyCopy(), tvr_CompressEncrypt::LFSR_TRANSFORM);
    encoded_ = std::move(bytes);
    encodedLength_ = n;
}

std::unique_ptr<tvr_SnmpMsg> tvr_SnmpTarget::decode(const BYTE* bytes, int length) {
    // 0x30 is the BER tag of a sequence, with which a plain message begins, so such bytes are
    // decoded as they are and others are deciphered first. Null or empty input also goes straight
    // to the BER decoder, as there is no first byte to look at.
    if (bytes == nullptr || length <= 0 || bytes[0] == 0x30) return tvr_SnmpBER::decode(bytes, length);
    const auto plain = tvr_CompressEncrypt::decrypt(bytes, length, keyCopy(), tvr_CompressEncrypt::LFSR_TRANSFORM);
    return tvr_SnmpBER::decode(plain->toByteArray(), plain->getLength());
}

int tvr_SnmpTarget::send(UDPProvider& socket) {
    errorStatus_ = ERR_OK;
    if (encoded_ == nullptr) {
        errorStatus_ = ERR_SEND_ERROR;
        return errorStatus_;
    }
    try {
        // The datagram takes ownership of its buffer, so it gets a copy and encoded_ remains for
        // the next attempt.
        auto bytes = std::make_unique_for_overwrite<BYTE[]>(static_cast<std::size_t>(encodedLength_));
        std::copy_n(encoded_.get(), encodedLength_, bytes.get());
        const tvr_DgramPkt datagram(std::move(bytes), encodedLength_, address_->clone());
        socket.write(datagram);
    } catch (const tvr::plat::StructuredException& e) {
        // A socket exception becomes a status here, so the caller sees a return value and not a
        // raise.
        TVRLogException(e);
        OutputDebugStringW(u"Error sending packet, socket exception\n");
        errorStatus_ = ERR_SEND_ERROR;
    }
    return errorStatus_;
}

bool tvr_SnmpTarget::fromTarget(const tvr_DgramPkt& datagram) const {
    // An address of another type gives null and counts as a stranger.
    const auto* from = dynamic_cast<const tvr_InetAddress*>(datagram.getAddress());
    return from != nullptr && from->bytes() == address_->bytes() && from->getPort() == address_->getPort();
}

// The returned pointer belongs to the target and is good until the next exchange replaces it; null
// means that no answer came.
tvr_SnmpMsg* tvr_SnmpTarget::sendAndWait(const tvr_SnmpMsg& message, int socket) {
    UDPProvider wrapper = UDPProvider::wrap(socket);
    if (pending_) {
        OutputDebugStringW(u"SnmpResponsePendingException\n");
        TVRLogString(SNMPCLIENT_LOG_CODE, "%s", "Exception: tvr_SnmpTarget::sendAndWait - Response Pending Exception\n");
        RaiseException(SNMPCLIENT_E_RESPONSE_PENDING, EXCEPTION_NONCONTINUABLE, 0, nullptr);
    }
    // Set after the test above and before anything that can raise, so the flag is released on each
    // way out.
    const Pending pending(pending_);
    encode(message, nextId(requestId_));

    std::unique_ptr<tvr_SnmpMsg> answer;
    // A socket that is no open descriptor goes straight to the read, which
    // reports it.
    const auto readable =
        socket >= 0 && ::fcntl(socket, F_GETFD) != -1 ? std::make_shared<SocketReadable>(socket) : nullptr;
    LONG wait = initialTimeout_;
    // retryCount_ 2 allows three sends; with a first wait of 1000 ms they wait 1000, 2000 and
    // 4000. The bytes and the id stay the same, so a late answer to an earlier attempt still
    // matches.
    for (int attempt = 0; attempt <= retryCount_ && answer == nullptr; ++attempt) {
        if (send(wrapper) != ERR_OK) break;
        // Unsigned arithmetic carries this over the wrap of the tick count: at 0xFFFFFFF0 a wait
        // of 500 gives 0x1E4, and at tick 0x0A the difference is still 474.
        const DWORD deadline = GetTickCount() + static_cast<DWORD>(wait);
        LONG remaining = wait;
        while (remaining > 0) {
            auto datagram =
                readable == nullptr || waitForDatagram(readable, remaining) ? wrapper.read(static_cast<int>(remaining))
                                                                            : nullptr;
            if (datagram == nullptr) {
                if (debug_) OutputDebugStringW(u"Timed out receiving from target\n");
                // Leaves the inner loop alone; the outer one then sends again if attempts remain.
                break;
            }
            // Taken before the datagram is examined, so decoding time is not charged to this
            // round's remaining wait.
            const DWORD noted = GetTickCount();
            // Only the target itself answers; anything else is passed over.
            if (fromTarget(*datagram)) {
                try {
                    auto decoded = decode(datagram->getData(), datagram->getLength());
                    if (requestIdOf(*decoded) == requestId_) {
                        answer = std::move(decoded);
                        break;
                    }
                } catch (const tvr::plat::StructuredException& e) {
                    TVRLogException(e);
                    OutputDebugStringW(u"Decode error\n\r");
                }
            }
            // Strangers and wrong ids use up the same wait and do not restart it; at zero or below
            // the loop ends.
            remaining = static_cast<LONG>(deadline - noted);
        }
        // Stops at the largest LONG, since doubling anything above half of it would overflow.
        wait = wait > kMaxLong / 2 ? kMaxLong : wait * 2;
    }
    if (answer == nullptr) errorStatus_ = ERR_REQUEST_TIMEOUT;
    // Replaces the old answer even when there is none, so an earlier one is never mistaken for
    // this exchange's.
    lastResponse_ = std::move(answer);
    return lastResponse_.get();
}
