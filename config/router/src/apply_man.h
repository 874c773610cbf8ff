// CApplyMan, the object behind IApplyMan: routes each path to the local
// agent over SNMP, to a configuration plug-in or to a registry value.
// CMibNxLMan, the interface-description class. Both are created through the
// SettingsBroker module's class factories.
#pragma once

#include "IApplyMan.h"
#include "IMibNxLMan.h"

#include "agent_settings.h"
#include "configlet_list.h"

#include "tvr/platform/com_server.h"

namespace tvr::router {

class CApplyMan final : public tvr::com::SingleInterfaceObject<IApplyMan, IID_IApplyMan> {
public:
    explicit CApplyMan(tvr::com::ObjectCount& objects) : live_(objects) {}

    HRESULT SnmpSet(BSTR sOID, BSTR sType, BSTR sValue) override;
    HRESULT SnmpGet(BSTR sOID, BSTR sType, BSTR* psValue) override;
    HRESULT SnmpSetEncrypted(BSTR sOID, BSTR sType, BSTR sValue) override;
    HRESULT SnmpGetEncrypted(BSTR sOID, BSTR sType, BSTR* psValue) override;
    HRESULT SnmpGetList(BSTR* oids, BSTR* types, BSTR** values, LONG** status, LONG count) override;
    HRESULT SnmpSetList(BSTR* oids, BSTR* types, BSTR* values, LONG reserved, LONG count) override;

private:
    ~CApplyMan() override;

    ConfigletList configlets_;
    std::shared_ptr<AgentSettings> agent_ = AgentSettings::Shared();
    tvr::com::LiveObject live_;
};

class CMibNxLMan final : public tvr::com::SingleInterfaceObject<IMibNxLMan, IID_IMibNxLMan> {
public:
    explicit CMibNxLMan(tvr::com::ObjectCount& objects) : live_(objects) {}
    HRESULT GetDescrTable(BSTR* pbstrDescTable, LONG* pCnt) override;

private:
    std::shared_ptr<AgentSettings> agent_ = AgentSettings::Shared();
    tvr::com::LiveObject live_;
};

// One GET or SET of one item over a new local session (shared by both
// classes): the value of a GET in *value.
HRESULT LocalGet(AgentSettings& agent, const char16_t* oid, const char16_t* type, bool enciphered, BSTR* value);
HRESULT LocalSet(AgentSettings& agent, const char16_t* oid, const char16_t* type, const char16_t* value,
                 bool enciphered);

}  // namespace tvr::router
