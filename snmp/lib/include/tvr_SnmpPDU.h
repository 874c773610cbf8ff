// PDUs: the abstract PDU with its owned binding list, the request/response
// PDU and the trap PDU. Move-only; clone() copies the bindings too.
#pragma once

#include "tvr_SnmpPool.h"

#include "tvr_SnmpInt32.h"
#include "tvr_SnmpOID.h"
#include "tvr_SnmpValues.h"
#include "tvr_SnmpVarBind.h"

#include <memory>

// PDU tags.
inline constexpr BYTE SNMP_PDU_GET = 0xA0;
inline constexpr BYTE SNMP_PDU_GETNEXT = 0xA1;
inline constexpr BYTE SNMP_PDU_RESPONSE = 0xA2;
inline constexpr BYTE SNMP_PDU_SET = 0xA3;
// SNMPv1 Trap-PDU as it stands in a packet.
inline constexpr BYTE SNMP_PDU_V1TRAP_PACKET = 0xA4;
// The type of a tvr_SnmpTrapPDU that holds an SNMPv1 trap.
inline constexpr BYTE SNMP_PDU_V1TRAP = 0xA7;

class TVR_SNMPTYPES_API tvr_SnmpPDU {
public:
    TVR_SNMP_POOLED
    tvr_SnmpPDU(const tvr_SnmpPDU&) = delete;
    tvr_SnmpPDU& operator=(const tvr_SnmpPDU&) = delete;
    // Deletes every binding and the list.
    virtual ~tvr_SnmpPDU();

    virtual std::unique_ptr<tvr_SnmpPDU> clone() const = 0;

    // Appends; the PDU owns the binding (a null binding is not added). A PDU
    // whose list was removed gets a new one.
    void addVarBind(std::unique_ptr<tvr_SnmpVarBind> binding);
    // 1-based; still owned by the PDU. Outside 1..count: 0xC1980001.
    tvr_SnmpVarBind* getVarBind(int position) const;
    int getVarBindCount() const { return list_ ? list_->getCount() : 0; }
    // The list itself, for walks; null after removeVarBindList.
    tvr_SnmpVarBindList* getVarBindList() const { return list_.get(); }
    // Detaches the list with its bindings; the PDU then has none.
    tvr_VarBindListPtr removeVarBindList() { return std::move(list_); }

    void setType(BYTE type) { type_ = type; }
    BYTE getType() const { return type_; }
    void setValid() { valid_ = true; }
    bool isValid() const { return valid_; }

protected:
    tvr_SnmpPDU();
    explicit tvr_SnmpPDU(tvr_VarBindListPtr list);
    tvr_SnmpPDU(tvr_SnmpPDU&&) noexcept;
    tvr_SnmpPDU& operator=(tvr_SnmpPDU&&) noexcept;
    // Copies valid flag, type and every binding of `from` into this PDU.
    void copyBaseFrom(const tvr_SnmpPDU& from, const char* failure);

private:
    tvr_VarBindListPtr list_;
    bool valid_ = false;
    BYTE type_ = 0;
};

class TVR_SNMPTYPES_API tvr_SnmpRRPDU : public tvr_SnmpPDU {
public:
    tvr_SnmpRRPDU() = default;
    explicit tvr_SnmpRRPDU(tvr_VarBindListPtr list) : tvr_SnmpPDU(std::move(list)) {}
    tvr_SnmpRRPDU(tvr_SnmpRRPDU&&) noexcept = default;
    tvr_SnmpRRPDU& operator=(tvr_SnmpRRPDU&&) noexcept = default;
    ~tvr_SnmpRRPDU() override;

    std::unique_ptr<tvr_SnmpPDU> clone() const override;

    void setRRID(ULONG id) { requestId_ = id; }
    ULONG getRRID() const { return requestId_; }
    void setErrStat(ULONG status) { errorStatus_ = status; }
    ULONG getErrStat() const { return errorStatus_; }
    void setErrIdx(ULONG index) { errorIndex_ = index; }
    ULONG getErrIdx() const { return errorIndex_; }

private:
    ULONG requestId_ = 0;
    ULONG errorStatus_ = 0;
    ULONG errorIndex_ = 0;
};

// An SNMPv1 trap (enterprise, generic and specific numbers, time stamp,
// agent address) or a notification (the trap OID in the enterprise slot and
// its bindings). The PDU owns the enterprise, the time stamp and the agent
// address.
class TVR_SNMPTYPES_API tvr_SnmpTrapPDU : public tvr_SnmpPDU {
public:
    // snmpTrapOID.0 (1.3.6.1.6.3.1.1.4.1.0), built when the library loads.
    static const tvr_SnmpOID m_SnmpTrapOID;

    tvr_SnmpTrapPDU();
    explicit tvr_SnmpTrapPDU(std::unique_ptr<tvr_SnmpOID> enterprise);
    tvr_SnmpTrapPDU(std::unique_ptr<tvr_SnmpOID> enterprise, tvr_VarBindListPtr list);
    tvr_SnmpTrapPDU(tvr_SnmpTrapPDU&&) noexcept;
    tvr_SnmpTrapPDU& operator=(tvr_SnmpTrapPDU&&) noexcept;
    ~tvr_SnmpTrapPDU() override;

    std::unique_ptr<tvr_SnmpPDU> clone() const override;

    // Replaces (and deletes) the enterprise OID.
    void setEnterprise(std::unique_ptr<tvr_SnmpOID> enterprise);
    tvr_SnmpOID* getEnterprise() const { return enterprise_.get(); }
    void setGenericTrap(int generic) { generic_ = generic; }
    int getGenericTrap() const { return generic_; }
    void setSpecificTrap(int specific) { specific_ = specific; }
    int getSpecificTrap() const { return specific_; }
    void setTimeTicks(std::unique_ptr<tvr_SnmpTimeTicks> stamp);
    void setIpAddress(std::unique_ptr<tvr_SnmpIP> address);
    // New copies that the caller owns; null when none is set.
    std::unique_ptr<tvr_SnmpTimeTicks> getTimeTicks() const;
    std::unique_ptr<tvr_SnmpIP> getIpAddress() const;

    static const tvr_SnmpOID* getTrapOID() { return &m_SnmpTrapOID; }

private:
    std::unique_ptr<tvr_SnmpOID> enterprise_;
    int generic_ = 0;
    int specific_ = 0;
    std::unique_ptr<tvr_SnmpTimeTicks> timeStamp_;
    std::unique_ptr<tvr_SnmpIP> agentAddress_;
};
