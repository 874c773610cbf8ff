// Shared by the router's tests: a fresh device root with SettingsBroker
// registered, a scripted agent on a free loopback port named by the
// agent's ListenPort setting, the stored communities, and readers of the
// event log.
#pragma once

#include "IApplyMan.h"
#include "IMibNxLMan.h"
#include "target_support.h"

#include "TVREventLog.h"
#include "tvr_CompressEncrypt.h"
#include "tvr_SnmpSettings.h"
#include "tvr_SnmpStoredSecrets.h"

#include "tvr/platform/com.h"
#include "tvr/platform/com_server.h"
#include "tvr/platform/registry.h"
#include "tvr/platform/strings.h"
#include "tvr/platform/testing/platform_server.h"
#include "tvr/platform/testing/scoped_device_root.h"

#include <gtest/gtest.h>

#include <net/if.h>

#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tvr::router::test {

using namespace tvr::snmp::test;

// A BSTR freed at the end of the scope.
struct Bstr {
    BSTR p = nullptr;
    Bstr() = default;
    explicit Bstr(const char16_t* text) : p(SysAllocString(text)) {}
    ~Bstr() { SysFreeString(p); }
    Bstr(const Bstr&) = delete;
    Bstr& operator=(const Bstr&) = delete;
    std::string text() const { return p == nullptr ? "<null>" : tvr::str::toUtf8(p); }
};

// Enciphered under the build's storage key, as a device stored its secrets
// before it had a key of its own.
inline std::vector<BYTE> legacyEnciphered(const std::string& text) {
    std::vector<BYTE> bytes(text.begin(), text.end());
    return tvr::snmp::StorageCipher(bytes, tvr::snmp::LegacyStorageKey());
}

// The device's storage key, made when the device has none yet, with the
// stored secrets marked as under it (as the master agent leaves them at
// its first start).
inline std::vector<std::uint8_t> deviceStorageKey() {
    const auto key = tvr::snmp::MakeStorageKey();
    EXPECT_EQ(key.state, tvr::snmp::StorageKey::State::Present) << key.problem;
    HKEY opened = nullptr;
    if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, tvr::snmp::kSecurityKeyPath, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                        &opened, nullptr) == ERROR_SUCCESS) {
        const DWORD form = tvr::snmp::kStorageFormDeviceKey;
        EXPECT_EQ(RegSetValueExW(opened, tvr::snmp::kStorageFormName, 0, REG_DWORD,
                                 reinterpret_cast<const BYTE*>(&form), sizeof form),
                  ERROR_SUCCESS);
        RegCloseKey(opened);
    }
    return key.bytes;
}

// Enciphered as the master agent stores and answers secrets: under the
// device's key.
inline std::vector<BYTE> enciphered(const std::string& text) {
    std::vector<BYTE> bytes(text.begin(), text.end());
    return tvr::snmp::StorageCipher(bytes, deviceStorageKey());
}

// Counts the records of any kind logged under `code`.
inline int loggedCount(DWORD code) {
    int n = 0;
    LONG cursor = -1;
    for (int guard = 0; guard < 100000; ++guard) {
        EvtLogReadRecord r{};
        const DWORD status = TVRGetEvent(&r, &cursor);
        if (status == EVTLOG_I_NO_RECORD) break;
        std::uint32_t recordCode;
        std::memcpy(&recordCode, r.payload + 8, 4);
        if (status == EVTLOG_S_OK && recordCode == code) ++n;
    }
    return n;
}

// What a scripted agent makes of one request: the answer's bindings (each
// an OID and a value; no value answers NULL), error status and index.
struct Reply {
    std::vector<std::pair<std::u16string, std::unique_ptr<tvr_SnmpVar>>> bindings;
    ULONG errorStatus = 0;
    ULONG errorIndex = 0;
    bool silent = false;  // no answer at all
};

class RouterFixture : public ::testing::Test {
protected:
    using Script = std::function<Reply(const tvr_SnmpMsg& request)>;

    void SetUp() override {
        tvr::plat::testing::useShortServerGrace();
        const EvtLogFilterPair pairs[2] = {{0x154, 0xF}, {0x15A, 0xF}};
        ASSERT_EQ(TVRSetEventFilter(EVTLOG_FILTER_VERSION, pairs, 2, 12, nullptr, 0), EVTLOG_S_FILTER);
        broker_ = LoadLibraryW(u"SettingsBroker.dll");
        ASSERT_NE(broker_, nullptr);
        auto reg = reinterpret_cast<HRESULT (*)()>(GetProcAddress(broker_, "DllRegisterServer"));
        ASSERT_NE(reg, nullptr);
        ASSERT_EQ(reg(), S_OK);
    }
    void TearDown() override {
        agent_.reset();
        CoFreeUnusedLibraries();
        if (broker_ != nullptr) {
            EXPECT_EQ(tvr::com::debugLiveObjects(broker_), 0);
            FreeLibrary(broker_);
        }
        EXPECT_TRUE(tvr::plat::testing::stopPlatformServer());
    }

    // Starts the scripted agent and points the ListenPort setting at it.
    void startAgent(Script script) {
        script_ = std::move(script);
        agent_ = std::make_unique<ScriptedPeer>([this](ScriptedPeer& peer, const tvr_DgramPkt& datagram, int) {
            std::unique_ptr<tvr_SnmpMsg> request;
            try {
                request = tvr_SnmpTarget::decode(datagram.getData(), datagram.getLength());
            } catch (...) {
                return;
            }
            {
                std::lock_guard hold(seenLock_);
                seen_.push_back(request->clone());
            }
            Reply reply = script_(*request);
            if (reply.silent) return;
            auto pdu = std::make_unique<tvr_SnmpRRPDU>();
            pdu->setType(SNMP_PDU_RESPONSE);
            pdu->setRRID(static_cast<const tvr_SnmpRRPDU*>(request->getPDU())->getRRID());
            pdu->setErrStat(reply.errorStatus);
            pdu->setErrIdx(reply.errorIndex);
            tvr_SnmpMsg answer(std::move(pdu), request->getContext()->clone());
            for (auto& [oid, value] : reply.bindings) {
                auto b = std::make_unique<tvr_SnmpVarBind>(std::make_unique<tvr_SnmpOID>(oid.c_str()));
                if (value != nullptr) b->setVar(std::move(value));
                else b->bindNull();
                answer.addVarBind(std::move(b));
            }
            int n = 0;
            auto bytes = tvr_SnmpBER::encode(answer, &n);
            peer.reply(datagram, std::vector<std::uint8_t>(bytes.get(), bytes.get() + n));
        });
        DWORD port = static_cast<DWORD>(agent_->port());
        ASSERT_EQ(setValue(u"Software\\Travenor\\SNMP\\SYSTEM", u"ListenPort", REG_DWORD, &port, 4), ERROR_SUCCESS);
    }
    // An agent that answers every GET binding with the value `answer`
    // makes (null: NULL) and every SET with its own bindings.
    void startEchoAgent(std::function<std::unique_ptr<tvr_SnmpVar>(const std::u16string& oid)> answer = nullptr) {
        startAgent([answer](const tvr_SnmpMsg& request) {
            Reply reply;
            const tvr_SnmpPDU& pdu = *request.getPDU();
            for (int i = 1; i <= pdu.getVarBindCount(); ++i) {
                const tvr_SnmpVarBind& b = *pdu.getVarBind(i);
                const std::u16string oid = b.getOID()->toString().get();
                std::unique_ptr<tvr_SnmpVar> value;
                if (pdu.getType() == SNMP_PDU_SET) value = b.getVar() != nullptr ? b.getVar()->clone() : nullptr;
                else if (answer) value = answer(oid);
                reply.bindings.emplace_back(oid, std::move(value));
            }
            return reply;
        });
    }

    // The requests the agent saw.
    std::vector<std::unique_ptr<tvr_SnmpMsg>> seen() {
        std::lock_guard hold(seenLock_);
        std::vector<std::unique_ptr<tvr_SnmpMsg>> copy;
        for (auto& m : seen_) copy.push_back(m->clone());
        return copy;
    }
    static std::string community(const tvr_SnmpMsg& m) {
        int n = 0;
        auto bytes = m.getContext()->getValue(&n);
        return std::string(reinterpret_cast<const char*>(bytes.get()), static_cast<std::size_t>(n));
    }

    static LONG setValue(const char16_t* key, const char16_t* name, DWORD type, const void* data, DWORD size) {
        HKEY opened = nullptr;
        LONG r = RegCreateKeyExW(HKEY_LOCAL_MACHINE, key, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &opened, nullptr);
        if (r != ERROR_SUCCESS) return r;
        r = RegSetValueExW(opened, name, 0, type, static_cast<const BYTE*>(data), size);
        RegCloseKey(opened);
        return r;
    }
    // A community stored as the master agent stores it (`legacy`: as it
    // stored it before the device had a key of its own).
    static void storeCommunity(const char16_t* name, const std::string& community, bool legacy = false) {
        std::vector<BYTE> stored{static_cast<BYTE>(community.size())};
        const auto bytes = legacy ? legacyEnciphered(community) : enciphered(community);
        stored.insert(stored.end(), bytes.begin(), bytes.end());
        ASSERT_EQ(setValue(u"Software\\Travenor\\SNMP\\SECURITY", name, REG_BINARY, stored.data(),
                           static_cast<DWORD>(stored.size())),
                  ERROR_SUCCESS);
    }

    static IApplyMan* create() {
        IApplyMan* router = nullptr;
        EXPECT_EQ(CoCreateInstance(CLSID_ApplyMan, nullptr, CLSCTX_INPROC_SERVER, IID_IApplyMan,
                                   reinterpret_cast<void**>(&router)),
                  S_OK);
        return router;
    }

    tvr::plat::testing::ScopedDeviceRoot root_;
    HMODULE broker_ = nullptr;
    Script script_;
    std::mutex seenLock_;
    std::vector<std::unique_ptr<tvr_SnmpMsg>> seen_;
    std::unique_ptr<ScriptedPeer> agent_;
};

// The router's description table against the host's own interfaces: their
// names joined by "|", "lo" first, and their count.
inline void ExpectHostInterfaceTable() {
    std::string expected;
    int count = 0;
    if (struct if_nameindex* names = ::if_nameindex()) {
        for (struct if_nameindex* n = names; n->if_index != 0; ++n) {
            expected += (count++ == 0 ? "" : "|") + std::string(n->if_name);
        }
        if_freenameindex(names);
    }
    IMibNxLMan* mib = nullptr;
    ASSERT_EQ(CoCreateInstance(CLSID_MibNxLMan, nullptr, CLSCTX_INPROC_SERVER, IID_IMibNxLMan,
                               reinterpret_cast<void**>(&mib)),
              S_OK);
    Bstr table;
    LONG n = -1;
    EXPECT_EQ(mib->GetDescrTable(&table.p, &n), S_OK);
    mib->Release();
    EXPECT_EQ(table.text(), expected);
    EXPECT_EQ(n, count);
    EXPECT_EQ(table.text().rfind("lo", 0), 0u);
}

}  // namespace tvr::router::test
