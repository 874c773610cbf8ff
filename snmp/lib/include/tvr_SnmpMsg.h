// An SNMP message: a context (always present; an empty community context
// unless another is given), a PDU and the version number of the packet
// (0 = SNMPv1). The unit that the codec encodes and decodes, that the
// sub-agent framework hands to MIB handlers and that the settings router
// fills. Move-only; clone() makes a deep copy.
#pragma once

#include "tvr_SnmpPool.h"

#include "tvr_SnmpContext.h"
#include "tvr_SnmpPDU.h"
#include "tvr_SnmpVarBind.h"

#include <memory>

class TVR_SNMPTYPES_API tvr_SnmpMsg {
public:
    TVR_SNMP_POOLED
    tvr_SnmpMsg();
    explicit tvr_SnmpMsg(std::unique_ptr<tvr_SnmpPDU> pdu);
    // A null context is replaced by an empty community context.
    tvr_SnmpMsg(std::unique_ptr<tvr_SnmpPDU> pdu, std::unique_ptr<tvr_SnmpContext> context, int version = 0);
    tvr_SnmpMsg(tvr_SnmpMsg&&) noexcept;
    tvr_SnmpMsg& operator=(tvr_SnmpMsg&&) noexcept;
    tvr_SnmpMsg(const tvr_SnmpMsg&) = delete;
    tvr_SnmpMsg& operator=(const tvr_SnmpMsg&) = delete;
    ~tvr_SnmpMsg();

    void setVersion(int version) { version_ = version; }
    int getVersion() const { return version_; }

    // Takes the new PDU and hands back the one held before (null if none).
    std::unique_ptr<tvr_SnmpPDU> setPDU(std::unique_ptr<tvr_SnmpPDU> pdu);
    tvr_SnmpPDU* getPDU() const { return pdu_.get(); }

    tvr_SnmpContext* getContext() const { return context_.get(); }
    bool hasContext() const { return context_ != nullptr; }
    // Deletes the current context; a null one becomes an empty community.
    void setContext(std::unique_ptr<tvr_SnmpContext> context);
    // An empty community context when the message has none.
    void addEmptyContext();
    bool isEncryptionRequired() const { return encryptionRequired_; }

    // Appends a binding, first creating a GetNext request/response PDU when
    // the message has none.
    void addVarBind(std::unique_ptr<tvr_SnmpVarBind> binding);
    // type 2 INTEGER, 65 Counter, 66 Gauge, 67 TimeTicks.
    void addVarBind(const char16_t* oid, int type, ULONG value);
    void addVarBind(const char16_t* oid, int type, LONG value) { addVarBind(oid, type, static_cast<ULONG>(value)); }
    // type 6 OBJECT IDENTIFIER, 64 IpAddress, from their dotted texts.
    void addVarBind(const char16_t* oid, int type, const char16_t* value);
    // type 4 OCTET STRING.
    void addVarBind(const char16_t* oid, int type, const BYTE* bytes, int length);
    // Any other type: SNMPTYPES_E_BAD_VAR_TYPE and nothing is appended; a
    // malformed text: SNMPTYPES_E_BAD_TEXT and nothing is appended.

    // A copy of the context and of the PDU with its bindings; version 0.
    std::unique_ptr<tvr_SnmpMsg> clone() const;

private:
    std::unique_ptr<tvr_SnmpContext> context_;
    std::unique_ptr<tvr_SnmpPDU> pdu_;
    int version_ = 0;
    bool encryptionRequired_ = false;
};
