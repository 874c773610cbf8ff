/*
 * Carries out settings reads and writes by sending each path down one of three roads: an SNMP
 * session with the local agent, a configlet library or the registry. RouteOf picks the road for
 * single calls; the enciphered calls accept the SNMP road alone, and the list calls skip the
 * choice and put their entries into one session. A session has to be opened, then given its items,
 * then run with Get or Set, and a step that does not return S_OK ends the call. The interface
 * table is built on top of the same single reads, one per description. Statuses are compared with
 * S_OK throughout, because the common "not done" answer is a positive number.
 */
#include "apply_man.h"

#include "local_snmp_session.h"
#include "router_text.h"

#include "RegPath.h"

#include "CRegistry.h"
#include "TVREventLog.h"

#include "tvr/platform/debug.h"
#include "tvr/platform/seh.h"
#include "tvr/platform/strings.h"

#include <new>

namespace tvr::router {

namespace {

// Positive, so a test for negative results takes it for success; compare with S_OK instead.
constexpr HRESULT kNotDone = 1;

// Runs a method's body; anything that escapes it writes the method's line
// to the debugger output and answers 1.
template <typename Body>
HRESULT guardedMethod(const char16_t* line, Body&& body) noexcept {
    // The method is noexcept, so an exception leaving it would end the process. Both handlers
    // therefore fall through to the line and the answer below; only a structured exception is
    // logged with its details first.
    try {
        return body();
    } catch (const tvr::plat::StructuredException& e) {
        TVRLogException(e);
    } catch (...) {
    }
    OutputDebugStringW(line);
    return kNotDone;
}

constexpr char16_t kSetLine[] = u"ApplyMan::SnmpSet EXCEPTION_EXECUTE_HANDLER\r\n";
constexpr char16_t kGetLine[] = u"ApplyMan::SnmpGet EXCEPTION_EXECUTE_HANDLER\r\n";
constexpr char16_t kSetEncryptedLine[] = u"ApplyMan::SnmpSetEncrypted EXCEPTION_EXECUTE_HANDLER\r\n";
constexpr char16_t kGetEncryptedLine[] = u"CApplyMan::SnmpGetEncrypted EXCEPTION_EXECUTE_HANDLER\r\n";

HRESULT registrySet(const char16_t* path, const char16_t* type, const char16_t* value) {
    // A null value is written as empty text and a null path becomes an empty path, so this helper
    // takes null in each of its arguments.
    const std::u16string_view text = value != nullptr ? value : u"";
    RegPathRequest request;
    request.mode = RegPathRequest::Mode::Write;
    request.path = path != nullptr ? path : u"";
    // Letter case does not matter here, so "integer" also stores a number. Any other type name, or
    // none, stores the text as it is.
    if (type != nullptr && tvr::str::equalsIgnoreCase(type, u"Integer"))
        request.value = ConfigValue(static_cast<DWORD>(RegistryNumber(text)));
    else
        request.value = ConfigValue(std::u16string(text));
    std::u16string ignored;
    // A value that was not written is reported: callers follow the result.
    return ApplyRegPath(request, ignored) ? S_OK : kNotDone;
}

HRESULT registryGet(const char16_t* path, BSTR* value) {
    RegPathRequest request;
    request.mode = RegPathRequest::Mode::Read;
    request.path = path;
    std::u16string text;
    if (!ApplyRegPath(request, text)) return kNotDone;
    *value = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
    // Empty text still gives an allocated, empty BSTR, so null can only mean that memory ran out.
    return *value != nullptr ? S_OK : E_OUTOFMEMORY;
}

// The write community and the packet key, which the agent gives out to
// nobody, read from where the agent keeps them, as the GET of any other
// octet string would give them.
HRESULT storedSecretGet(const char16_t* valueName, const char16_t* type, BSTR* value) {
    std::string text;
    const HRESULT r = ReadStoredSecretText(valueName, text);
    // The failure has been logged by ReadStoredSecretText, so the status is only passed on.
    if (r != S_OK) {
        *value = nullptr;
        return r;
    }
    std::u16string out;
    // An exact comparison, unlike the one for "Integer" in registrySet: "hex" gets the text form.
    // The type must not be null, which SnmpGetEncrypted checks beforehand.
    if (std::u16string_view(type) == u"Hex") {
        // Two digits per byte, so a 5-byte secret gives 10 characters. Empty text is not converted
        // and stays empty.
        if (!text.empty()) out = *BytesToHexText(reinterpret_cast<const BYTE*>(text.data()), text.size());
    } else {
        // Windows-1252 maps single bytes to single characters, so a byte above 127 is not taken as
        // part of a UTF-8 sequence.
        out = tvr::str::fromCp1252(text);
    }
    *value = SysAllocStringLen(out.data(), static_cast<UINT>(out.size()));
    return *value != nullptr ? S_OK : E_OUTOFMEMORY;
}

}  // namespace

HRESULT LocalGet(AgentSettings& agent, const char16_t* oid, const char16_t* type, bool enciphered, BSTR* value) {
    auto session = std::make_unique<LocalSnmpSession>(agent);
    HRESULT r = session->Open();
    // Each step runs only while the status is S_OK, so the first other status is the one the
    // caller gets.
    if (r == S_OK) r = session->AddItem(oid, type, nullptr, enciphered);
    if (r == S_OK) r = session->Get();
    if (r != S_OK) {
        *value = nullptr;
        return r;
    }
    // Exactly one item was added, so the first one is the answer.
    const auto& item = session->items().front();
    // The exchange can succeed while the item has no value. That is logged and answered with 1,
    // which keeps it apart from an empty value.
    if (!item.value) {
        TVRLogEvent(kEventItemWithoutValue, 0, 0);
        return kNotDone;
    }
    *value = SysAllocStringLen(item.value->data(), static_cast<UINT>(item.value->size()));
    return *value != nullptr ? S_OK : E_OUTOFMEMORY;
}

HRESULT LocalSet(AgentSettings& agent, const char16_t* oid, const char16_t* type, const char16_t* value,
                 bool enciphered) {
    auto session = std::make_unique<LocalSnmpSession>(agent);
    HRESULT r = session->Open();
    if (r == S_OK) r = session->AddItem(oid, type, value, enciphered);
    // Nothing is sent to the agent when the item was refused.
    if (r == S_OK) r = session->Set();
    return r;
}

CApplyMan::~CApplyMan() { TVRLogString(kConfigletLog, "%s", "CApplyMan::~CApplyMan"); }

HRESULT CApplyMan::SnmpSet(BSTR sOID, BSTR sType, BSTR sValue) {
    return guardedMethod(kSetLine, [&] {
        switch (RouteOf(sOID)) {
        case Road::Snmp: return LocalSet(*agent_, sOID, sType, sValue, false);
        case Road::Configlet: return configlets_.ConfigletSet(sOID, sType, sValue);
        case Road::Registry: break;
        }
        return registrySet(sOID, sType, sValue);
    });
}

HRESULT CApplyMan::SnmpGet(BSTR sOID, BSTR sType, BSTR* psValue) {
    // Checked before any road is taken, because the helpers write through psValue and read the
    // type without testing them.
    if (sOID == nullptr || sType == nullptr || psValue == nullptr) return kNotDone;
    return guardedMethod(kGetLine, [&] {
        switch (RouteOf(sOID)) {
        case Road::Snmp: return LocalGet(*agent_, sOID, sType, false, psValue);
        case Road::Configlet: return configlets_.ConfigletGet(sOID, sType, psValue);
        case Road::Registry: break;
        }
        // The type is not passed on: a registry value is returned as text whatever type was asked
        // for.
        return registryGet(sOID, psValue);
    });
}

HRESULT CApplyMan::SnmpSetEncrypted(BSTR sOID, BSTR sType, BSTR sValue) {
    return guardedMethod(kSetEncryptedLine, [&] {
        // The other roads have no enciphered form, so their paths are refused before anything is
        // read or written.
        if (RouteOf(sOID) != Road::Snmp) return kNotDone;
        return LocalSet(*agent_, sOID, sType, sValue, true);
    });
}

HRESULT CApplyMan::SnmpGetEncrypted(BSTR sOID, BSTR sType, BSTR* psValue) {
    if (sOID == nullptr || sType == nullptr || psValue == nullptr) return kNotDone;
    return guardedMethod(kGetEncryptedLine, [&] {
        if (RouteOf(sOID) != Road::Snmp) return kNotDone;
        // Must come before LocalGet, since the agent does not give these values out. The result is
        // clear text from the store.
        if (const char16_t* name = HiddenSecretValue(sOID)) return storedSecretGet(name, sType, psValue);
        return LocalGet(*agent_, sOID, sType, true, psValue);
    });
}

HRESULT CApplyMan::SnmpGetList(BSTR* oids, BSTR* types, BSTR** values, LONG** status, LONG count) {
    if (oids == nullptr || types == nullptr || values == nullptr || status == nullptr || count <= 0) return kNotDone;
    return guardedMethod(kGetLine, [&]() -> HRESULT {
        std::unique_ptr<LocalSnmpSession> session;
        try {
            session = std::make_unique<LocalSnmpSession>(*agent_);
        } catch (const std::bad_alloc&) {
            // Caught here instead of in guardedMethod so that an event records the shortage; the
            // answer is 1 either way.
            TVRLogEvent(kEventListSession, 0, 0);
            return kNotDone;
        }
        HRESULT r = session->Open();
        if (r != S_OK) return r;
        // Which caller entry each added item answers.
        std::vector<LONG> entryOf;
        for (LONG i = 0; i < count; ++i) {
            try {
                // A refused entry, or one that raises a structured exception, is skipped and the
                // rest go on. With 3 entries and entry 1 refused, entryOf holds 0 and 2, so
                // session item 1 answers caller entry 2. This relies on a refused AddItem leaving
                // no item behind.
                if (session->AddItem(oids[i], types[i], nullptr, false) == S_OK) entryOf.push_back(i);
            } catch (const tvr::plat::StructuredException& e) {
                TVRLogException(e);
            }
        }
        if (entryOf.empty()) return kNotDone;
        r = session->Get();
        // No value or status slot has been written up to here, so after an early return they hold
        // what the caller put there.
        if (r != S_OK) return r;
        std::vector<bool> answered(static_cast<std::size_t>(count), false);
        for (std::size_t k = 0; k < entryOf.size(); ++k) {
            const auto& item = session->items()[k];
            if (!item.value) continue;
            const LONG i = entryOf[k];
            answered[static_cast<std::size_t>(i)] = true;
            // A null value slot drops the value, but the entry still counts as answered and its
            // status is S_OK.
            if (values[i] != nullptr) {
                *values[i] = SysAllocStringLen(item.value->data(), static_cast<UINT>(item.value->size()));
                if (*values[i] == nullptr) return E_OUTOFMEMORY;
            }
            if (status[i] != nullptr) *status[i] = S_OK;
        }
        for (LONG i = 0; i < count; ++i) {
            // Catches both the entries that were never added and those that came back empty. Their
            // value slots stay unwritten and the method still returns S_OK, so callers must look
            // at each status.
            if (answered[static_cast<std::size_t>(i)]) continue;
            TVRLogEvent(i == 0 ? kEventFirstItemWithoutValue : kEventItemWithoutValue, static_cast<DWORD>(i), 0);
            if (status[i] != nullptr) *status[i] = kNotDone;
        }
        return S_OK;
    });
}

HRESULT CApplyMan::SnmpSetList(BSTR* oids, BSTR* types, BSTR* values, LONG, LONG count) {
    if (oids == nullptr || types == nullptr || values == nullptr || count <= 0) return kNotDone;
    return guardedMethod(kSetLine, [&]() -> HRESULT {
        auto session = std::make_unique<LocalSnmpSession>(*agent_);
        HRESULT r = session->Open();
        if (r != S_OK) return r;
        int added = 0;
        for (LONG i = 0; i < count; ++i) {
            try {
                if (session->AddItem(oids[i], types[i], values[i], false) == S_OK) ++added;
            } catch (const tvr::plat::StructuredException& e) {
                TVRLogException(e);
            }
        }
        // One accepted entry is enough to go on. The accepted ones travel in a single Set, whose
        // status does not tell which entries were left out.
        if (added == 0) return kNotDone;
        return session->Set();
    });
}

HRESULT CMibNxLMan::GetDescrTable(BSTR* pbstrDescTable, LONG* pCnt) {
    if (pbstrDescTable == nullptr || pCnt == nullptr) {
        OutputDebugStringW(u"ERROR CMibNxLMan::GetDescrTable !pbstrDescTable || !pCnt \r\n");
        return kNotDone;
    }
    *pbstrDescTable = nullptr;
    *pCnt = 0;
    try {
        BSTR number = nullptr;
        const HRESULT r = LocalGet(*agent_, u"1.3.6.1.2.1.2.1.0", u"Integer", false, &number);
        // No value for the interface count is reported as success with a null table and a count of
        // 0; other statuses reach the caller.
        if (r != S_OK) return r == kNotDone ? S_OK : r;
        const auto count = ParseSigned32(number);
        SysFreeString(number);
        if (!count) return S_OK;
        *pCnt = *count;
        // The table holds 1024 characters with its terminator: whole
        // descriptions only, and no more interfaces than could show in it.
        constexpr std::size_t kTableChars = 1023;
        std::u16string table;
        // Each description after the first adds at least its separator, so 1024 empty ones already
        // fill the table with 1023 characters. The count returned is not cut. A count of 0 or less
        // skips the loop and gives an empty table.
        const int last = *count < 1024 ? *count : 1024;
        for (int n = 1; n <= last; ++n) {
            BSTR description = nullptr;
            const std::u16string oid = tvr::str::format(u"1.3.6.1.2.1.2.2.1.2.%d", n);
            // An interface whose description cannot be read is left out, so a position in the
            // table need not equal the interface number.
            if (LocalGet(*agent_, oid.c_str(), u"Octet String", false, &description) != S_OK || description == nullptr)
                continue;
            std::u16string piece = n > 1 ? u"|" : u"";
            piece += description;
            SysFreeString(description);
            // The first piece that does not fit ends the table, even if a later one would: at 1020
            // characters, "|eth0" would make 1025. The description is already freed by then.
            if (table.size() + piece.size() > kTableChars) break;
            table += piece;
        }
        *pbstrDescTable = SysAllocStringLen(table.data(), static_cast<UINT>(table.size()));
        return *pbstrDescTable != nullptr ? r : E_OUTOFMEMORY;
    } catch (...) {
        OutputDebugStringW(u"EXCEPTION_EXECUTE_HANDLER CMibNxLMan::GetDescrTable \r\n");
        return kNotDone;
    }
}

}  // namespace tvr::router
