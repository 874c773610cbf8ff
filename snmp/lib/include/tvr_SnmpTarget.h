// The manager side of the SNMP libraries (SnmpClient): one SNMPv1 agent
// (host, UDP port, communities, whether requests go enciphered) and one
// request/response exchange at a time over a UDP socket the caller owns.
//
// sendAndWait encodes a copy of the message under a new request id,
// enciphers it when the target or the message asks for it, sends it and
// waits for the answer with that request id from the target's own address
// and port, resending with doubled waits (initial time-out 1000 ms, 3
// retries). Waits run on the platform's monotonic tick. Request ids start
// at a random value. The pending flag refuses a second exchange on the same
// target while one runs; it is cleared on every way out of sendAndWait.
#pragma once

#include "SnmpClientApi.h"
#include "UDPProvider.h"
#include "tvr_HostAddress.h"
#include "tvr_SnmpBER.h"
#include "tvr_SnmpMsg.h"
#include "tvr_String.h"

#include "tvr/platform/types.h"

#include <memory>

inline constexpr int SNMP_DEFAULT_PORT = 161;
inline constexpr int ERR_OK = 0;
inline constexpr int ERR_REQUEST_TIMEOUT = 100;
inline constexpr int ERR_SEND_ERROR = 101;

// sendAndWait while an exchange of the same target is pending.
inline constexpr DWORD SNMPCLIENT_E_RESPONSE_PENDING = 0xC1940005;
// A target of another version than 0.
inline constexpr DWORD SNMPCLIENT_E_VERSION = 0xC194000A;

class TVR_SNMPCLIENT_API tvr_SnmpTarget {
public:
    // The host's address (SNMPCLIENT_E_ADDRESS when it does not resolve) on
    // `port`; a version other than 0 raises SNMPCLIENT_E_VERSION.
    explicit tvr_SnmpTarget(const char16_t* hostName, int version = 0, int port = SNMP_DEFAULT_PORT);
    tvr_SnmpTarget(const tvr_SnmpTarget& other);
    tvr_SnmpTarget& operator=(const tvr_SnmpTarget& other);
    ~tvr_SnmpTarget();

    // A new target for the same host, port and version (resolved again)
    // with copies of the contexts, the encryption flags, retries and
    // initial time-out.
    std::unique_ptr<tvr_SnmpTarget> clone() const;

    tvr_String getHostName() const { return hostName_; }
    // Resolves the new name; the port stays.
    void setHostName(const char16_t* hostName);
    int getPort() const { return address_->getPort(); }
    void setPort(int port) { address_->setPort(port); }
    const tvr_InetAddress& getAddress() const { return *address_; }
    int getVersion() const { return version_; }
    void setVersion(int version) { version_ = version; }

    // Held for the caller (compared by equals); not put into requests.
    tvr_SnmpContext* getGetContext() const { return getContext_.get(); }
    void setGetContext(std::unique_ptr<tvr_SnmpContext> context) { getContext_ = std::move(context); }
    tvr_SnmpContext* getSetContext() const { return setContext_.get(); }
    void setSetContext(std::unique_ptr<tvr_SnmpContext> context) { setContext_ = std::move(context); }

    bool isGetEncrypted() const { return getEncryption_; }
    void setGetEncryption(bool on) { getEncryption_ = on; }
    bool isSetEncrypted() const { return setEncryption_; }
    void setSetEncryption(bool on) { setEncryption_ = on; }

    // The process-wide key of the payload cipher (empty: its default key).
    // A length of 0 or less empties it.
    static void setEncryptionKey(const BYTE* bytes, int length);
    static const BYTE* getEncryptionKey();
    static int getEncryptionKeyLength();

    int getRetryCount() const { return retryCount_; }
    void setRetryCount(int count) { retryCount_ = count < 0 ? 0 : count; }
    int getInitialTimeout() const { return initialTimeout_; }
    void setInitialTimeout(int ms) { initialTimeout_ = ms < 1 ? 1 : ms; }

    // The last answer's error status when one is stored, else the field.
    int getErrorStatus() const;
    void resetErrorStatus() { errorStatus_ = ERR_OK; }
    void timedOut() { errorStatus_ = ERR_REQUEST_TIMEOUT; }
    void sendErrorOccurred() { errorStatus_ = ERR_SEND_ERROR; }

    tvr_SnmpMsg* getSnmpResponse() const { return lastResponse_.get(); }
    void setSnmpResponse(std::unique_ptr<tvr_SnmpMsg> response) { lastResponse_ = std::move(response); }
    bool isResponsePending() const { return pending_; }
    void setResponsePending(bool pending) { pending_ = pending; }
    // The request id of the last request.
    LONG getPktNumber() const { return requestId_; }
    void setDebug(bool debug) { debug_ = debug; }

    // The same object, or the same address bytes and the very same two
    // context objects.
    bool equals(const tvr_SnmpTarget& other) const;
    // "Target:: Host = <host name>".
    tvr_String toString() const;

    void encode(const tvr_SnmpMsg& message, LONG requestId) { encode(message, requestId, nullptr, false); }
    // Encodes a copy of the message under `requestId` (its own context, or
    // an empty community) and enciphers it when forced, when the message
    // requires it, for 0xA0/0xA1 with get encryption and for 0xA3 with set
    // encryption. `context` is not put into the request.
    void encode(const tvr_SnmpMsg& message, LONG requestId, const tvr_SnmpContext* context, bool force);
    const BYTE* getEncodedRequest() const { return encoded_.get(); }
    int getEncodedLength() const { return encodedLength_; }

    // A received packet: deciphered first unless it starts with 0x30.
    static std::unique_ptr<tvr_SnmpMsg> decode(const BYTE* bytes, int length);
    // Sends the encoded request once; the error status.
    int send(UDPProvider& socket);
    // The whole exchange over the caller's socket, which stays open. The
    // answer (owned by the target) or null with status 100.
    tvr_SnmpMsg* sendAndWait(const tvr_SnmpMsg& message, int socket);

private:
    bool fromTarget(const tvr_DgramPkt& datagram) const;

    LONG requestId_;
    std::unique_ptr<tvr_InetAddress> address_;
    int version_ = 0;
    std::unique_ptr<tvr_SnmpContext> getContext_;
    std::unique_ptr<tvr_SnmpContext> setContext_;
    bool getEncryption_ = false;
    bool setEncryption_ = false;
    int initialTimeout_ = 1000;
    int retryCount_ = 3;
    int errorStatus_ = ERR_OK;
    std::unique_ptr<tvr_SnmpMsg> lastResponse_;
    std::unique_ptr<BYTE[]> encoded_;
    int encodedLength_ = 0;
    tvr_String hostName_;
    bool debug_ = false;
    bool pending_ = false;
};
