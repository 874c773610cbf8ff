/*
 * Carries out an SNMP GET or SET with the agent on this machine, from text items to a packet and
 * back to text. Open must come first, since it fills the settings, channel and request that the
 * other steps use; then AddItem runs for each item, then Set or Get. Both go through exchange, and
 * Get then turns the answer into item values by position. The channel, a target with its socket,
 * stays with the session until the destructor, which hands it back for reuse only after an
 * answered request.
 */
#include "local_snmp_session.h"

#include "RegPath.h"
#include "router_text.h"

#include "SnmpTypes.h"
#include "CRegistry.h"
#include "TVREventLog.h"
#include "tvr_SnmpStoredSecrets.h"

#include "tvr/platform/registry.h"
#include "tvr/platform/seh.h"
#include "tvr/platform/strings.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

namespace tvr::router {

namespace {

constexpr int kInitialTimeoutMs = 8000;
constexpr int kRetries = 2;
// The text's bytes in the device's code page, without a terminator.
std::vector<BYTE> codePageBytes(std::u16string_view text) {
    const std::string bytes = tvr::str::toCp1252(text);
    return std::vector<BYTE>(bytes.begin(), bytes.end());
}

// Binds the value text by the type; false when the text does not fit it.
bool bindValue(tvr_SnmpVarBind& binding, ValueType type, std::u16string_view text) {
    switch (type) {
    case ValueType::Integer: {
        const auto v = ParseSigned32(text);
        if (!v) return false;
        binding.bindInt32(*v);
        return true;
    }
    case ValueType::Hex: {
        // An empty text is a valid Hex value: a string of zero bytes.
        if (text.empty()) {
            binding.bindOctStr(nullptr, 0);
            return true;
        }
        // One byte for two characters and one to spare, so an odd length has room too: 5
        // characters give 5 / 2 + 1 = 3 bytes. The length that is bound is n, not this size.
        std::vector<BYTE> bytes(text.size() / 2 + 1);
        const int n = HexTextToBytes(text, bytes.data(), bytes.size());
        if (n < 0) return false;
        binding.bindOctStr(bytes.data(), n);
        return true;
    }
    case ValueType::OctetString: {
        // Characters go out as Windows-1252 bytes, and an empty text as a string of length zero.
        const std::vector<BYTE> bytes = codePageBytes(text);
        binding.bindOctStr(bytes.data(), static_cast<int>(bytes.size()));
        return true;
    }
    case ValueType::IpAddress: {
        const auto address = IpAddressText(text);
        if (!address) return false;
        binding.bindIP(address->c_str());
        return true;
    }
    case ValueType::Counter:
    case ValueType::Gauge:
    case ValueType::TimeTicks: {
        // The three types share the unsigned 32-bit range, 0 to 4294967295; the type only decides
        // how the number is tagged in the packet.
        const auto v = ParseUnsigned32(text);
        if (!v) return false;
        if (type == ValueType::Counter) binding.bindCounter(*v);
        else if (type == ValueType::Gauge) binding.bindGauge(*v);
        else binding.bindTimeTicks(*v);
        return true;
    }
    case ValueType::Unknown: break;
    }
    // An unknown type binds nothing of the text; the request still goes, and
    // the agent judges the empty (NULL) value.
    TVRLogEvent(kEventUnknownType, 0, 0);
    binding.bindNull();
    return true;
}

}  // namespace

// Compares the whole text exactly: a path with a leading dot, or without the final .0, gives null.
const char16_t* HiddenSecretValue(std::u16string_view oid) {
    if (oid == u"1.3.6.1.4.1.32473.10.5.1.3.0") return kWriteCommunityValue;
    if (oid == u"1.3.6.1.4.1.32473.10.5.1.6.0") return tvr::snmp::kPacketKeyName;
    return nullptr;
}

LocalSnmpSession::LocalSnmpSession(AgentSettings& agent) : agent_(agent) { TVRLogEvent(kEventSessionCreated, 0, 0); }

LocalSnmpSession::~LocalSnmpSession() {
    // After a time-out the answer may still be on its way to this socket, so an unanswered channel
    // is dropped here and not passed to another session. Once the channel is handed back, channel_
    // is null and the reset does nothing.
    if (answered_) agent_.ReturnChannel(std::move(channel_));
    channel_.reset();
    TVRLogEvent(kEventSessionDestroyed, 0, 0);
}

HRESULT LocalSnmpSession::Open() {
    started_ = true;  // the host's sockets need no start
    // Taken once per session, so the port and both communities come from the same reading even if
    // the settings change meanwhile.
    values_ = agent_.Current();
    channel_ = agent_.TakeChannel(values_.port);
    if (channel_ == nullptr) {
        auto channel = std::make_unique<AgentChannel>();
        channel->port = values_.port;
        channel->target = std::make_unique<tvr_SnmpTarget>(u"127.0.0.1", 0, values_.port);
        channel->target->setInitialTimeout(kInitialTimeoutMs);
        channel->target->setRetryCount(kRetries);
        channel_ = std::move(channel);
    }
    // The empty community context only fills the place; exchange puts in the real one when it
    // knows whether the request reads or writes.
    request_ = std::make_unique<tvr_SnmpMsg>(std::make_unique<tvr_SnmpRRPDU>(),
                                             std::make_unique<tvr_SnmpCommunityContext>());
    // A channel taken over from an earlier session may bring an open socket, which is then used
    // again.
    if (channel_->socket < 0) channel_->socket = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (channel_->socket < 0) {
        TVRLogEvent(kEventNoSocket, static_cast<DWORD>(errno), 0);
        return kNoUdpSocket;
    }
    return S_OK;
}

// Keeps request_ and items_ in step: both grow only after the value has been bound, so an item
// refused with kBadValue changes neither. A null OID or type is stored as empty text, while a null
// value binds nothing.
HRESULT LocalSnmpSession::AddItem(const char16_t* oid, const char16_t* type, const char16_t* value,
                                  bool enciphered) {
    auto binding = std::make_unique<tvr_SnmpVarBind>(std::make_unique<tvr_SnmpOID>(oid != nullptr ? oid : u""));
    SnmpSessionItem item;
    item.oid = oid != nullptr ? oid : u"";
    item.type = type != nullptr ? type : u"";
    item.enciphered = enciphered;
    if (value != nullptr) {
        item.value = value;
        if (!bindValue(*binding, ApplyManValueType(type), value)) {
            TVRLogEvent(kEventBadValueText, 0, 0);
            return kBadValue;
        }
    }
    request_->addVarBind(std::move(binding));
    // The count just after adding is the new binding's position, counted from 1: the third item
    // gets 3. convert finds the item's answer by this number.
    item.binding = request_->getPDU()->getVarBindCount();
    items_.push_back(std::move(item));
    return S_OK;
}

// Sends the request as the given PDU type and waits for the answer. S_OK means that an answer came
// with error status 0; what it holds is left to the caller.
HRESULT LocalSnmpSession::exchange(BYTE pduType, bool write) {
    request_->getPDU()->setType(pduType);
    const StoredCommunityValue& stored = write ? values_.writeCommunity : values_.readCommunity;
    // An unusable store ends the call before anything is sent. A malformed value is only logged,
    // and the request goes out with the bytes held in stored.
    if (stored.unusable) {
        TVRLogString(kEventStoreUnusable, "%s", stored.problem.c_str());
        return kStoreUnusable;
    }
    if (stored.malformed) TVRLogEvent(kEventBadStoredCommunity, static_cast<DWORD>(stored.error), stored.size);
    const std::vector<BYTE>& community = stored.bytes;
    request_->setContext(
        std::make_unique<tvr_SnmpCommunityContext>(community.data(), static_cast<int>(community.size())));
    tvr_SnmpMsg* answer = nullptr;
    // A structured exception is logged and then handled as no answer, so answered_ stays false and
    // the channel is not reused.
    try {
        answer = channel_->target->sendAndWait(*request_, channel_->socket);
    } catch (const tvr::plat::StructuredException& e) {
        TVRLogException(e);
        answer = nullptr;
    }
    if (answer == nullptr) {
        TVRLogEvent(kEventTransport, static_cast<DWORD>(channel_->target->getErrorStatus()), 0);
        return kSnmpFailed;
    }
    // The request got its answer: a later session may use the target and
    // socket (a stray copy of this answer carries a request id that the
    // target's next exchange no longer accepts).
    answered_ = true;
    const auto* pdu = dynamic_cast<const tvr_SnmpRRPDU*>(answer->getPDU());
    if (pdu == nullptr) {
        TVRLogEvent(kEventNoAnswer, 0, 0);
        return kSnmpFailed;
    }
    // SNMPv1 reports one error for the whole request, so a single bad item fails them all; the
    // logged index tells which.
    if (pdu->getErrStat() != 0) {
        TVRLogEvent(kEventAnswerError, pdu->getErrStat(), pdu->getErrIdx());
        return kSnmpFailed;
    }
    return S_OK;
}

HRESULT LocalSnmpSession::Set() { return exchange(SNMP_PDU_SET, true); }

HRESULT LocalSnmpSession::Get() {
    // A GetRequest carries NULL values, so whatever AddItem bound is replaced. Bindings count from
    // 1, hence the loop's bounds.
    for (int i = 1; i <= request_->getPDU()->getVarBindCount(); ++i) request_->getPDU()->getVarBind(i)->bindNull();
    // Cleared before sending, so that a failed exchange leaves no text from AddItem that could
    // pass for an answer.
    for (SnmpSessionItem& item : items_) item.value.reset();
    const HRESULT sent = exchange(SNMP_PDU_GET, false);
    if (sent != S_OK) return sent;
    try {
        // The answer is read from the target, so channel_ must stay in place until convert has
        // returned.
        return convert(*channel_->target->getSnmpResponse());
    } catch (const std::bad_alloc&) {
        TVRLogEvent(kEventAnswerError, 0, 0);
        return kOutOfMemory;
    } catch (const tvr::plat::StructuredException& e) {
        TVRLogException(e);
        TVRLogEvent(kEventConversion, e.code(), 0);
        return kSnmpFailed;
    }
}

HRESULT LocalSnmpSession::convert(const tvr_SnmpMsg& answer) {
    const tvr_SnmpPDU& pdu = *answer.getPDU();
    // Answers are paired with items by position, which means nothing when the counts differ.
    if (pdu.getVarBindCount() != static_cast<int>(items_.size())) {
        TVRLogEvent(kEventAnswerCount, static_cast<DWORD>(pdu.getVarBindCount()), static_cast<DWORD>(items_.size()));
        return kSnmpFailed;
    }
    HRESULT result = S_OK;
    for (SnmpSessionItem& item : items_) {
        const tvr_SnmpVarBind* binding = pdu.getVarBind(item.binding);
        // Items converted before this one keep their values although the call fails.
        if (binding == nullptr || binding->getErrorStat() != 0 || binding->getVar() == nullptr) {
            TVRLogEvent(kEventAnswerError, static_cast<DWORD>(item.binding), 0);
            return kSnmpFailed;
        }
        const tvr_SnmpVar& var = *binding->getVar();
        switch (var.getType()) {
        case SNMP_TYPE_OCTET_STRING: {
            const auto& octets = static_cast<const tvr_SnmpOctStr&>(var);
            std::vector<BYTE> bytes(octets.data(), octets.data() + octets.getLength());
            // The type is compared exactly, case included. A Hex item shows the bytes as they
            // arrived; the cipher is applied only in the other branch.
            if (item.type == u"Hex") {
                item.value = bytes.empty() ? std::u16string() : *BytesToHexText(bytes.data(), bytes.size());
            } else {
                if (item.enciphered) {
                    // An agent that answers has made its key, perhaps after
                    // this process last read its settings.
                    if (values_.answerKey.state != tvr::snmp::StorageKey::State::Present)
                        values_.answerKey = tvr::snmp::LoadStorageKey();
                    const tvr::snmp::StorageKey& key = values_.answerKey;
                    // Without a key even after the second reading, the call ends here and does not
                    // give out enciphered bytes as text.
                    if (key.state != tvr::snmp::StorageKey::State::Present) {
                        TVRLogString(kEventStoreUnusable, "the device's SNMP storage key %s", key.problem.c_str());
                        return kStoreUnusable;
                    }
                    bytes = tvr::snmp::StorageCipher(bytes, key.bytes);
                }
                // The length is passed along, so a zero byte inside the value does not cut the
                // text short.
                item.value = tvr::str::fromCp1252(std::string_view(reinterpret_cast<const char*>(bytes.data()),
                                                                   bytes.size()));
            }
            result = S_OK;
            break;
        }
        // The value that Get cleared stays unset, which tells this item from one answered with an
        // empty string.
        case SNMP_TYPE_NULL:
            result = kSnmpFailed;
            break;
        default: {
            // A null text is stored as an empty one, so the item still counts as answered.
            const auto text = var.toString();
            item.value = text != nullptr ? std::u16string(text.get()) : std::u16string();
            result = S_OK;
            break;
        }
        }
    }
    return result;
}

}  // namespace tvr::router
