// The Virtual Wedge sub-agent: its table of one row and the integer and text
// handlers over the wedge-wide settings.
#include "VirtualWedgeSubAgent.h"

#include "CRegistry.h"
#include "TVREventLog.h"
#include "VirtualWedge.h"

#include "tvr/platform/seh.h"
#include "tvr/platform/strings.h"
#include "tvr/platform/utf8.h"

#include <cstring>
#include <new>
#include <string>

namespace {

// Old values kept for an UndoSet: the number of an integer column, the text
// (at most 1000 bytes) of a text column.
struct OldValue {
    bool isText = false;
    // Holds what the getter returned before the set; integerHandler alone fills and reads it.
    DWORD number = 0;
    // Counts UTF-16 units, not bytes. A text of 500 units fills the array and leaves no
    // terminator, so the restore must go by this length.
    DWORD length = 0;
    char16_t text[500] = {};
};

// Turns a failed allocation into a structured exception, so callers use the record without a null
// check. The caller owns the record until keepOld accepts it.
OldValue* newOld() {
    auto* record = new (std::nothrow) OldValue;
    if (record == nullptr) RaiseException(VWAGENT_E_NO_MEMORY, 0, 0, nullptr);
    return record;
}

constexpr tvr_SnmpStatus kWrongType = 7;
constexpr tvr_SnmpStatus kWrongLength = 8;
constexpr tvr_SnmpStatus kWrongValue = 10;

using IntGet = DWORD (CVirtualWedge::*)() const;
using IntSet = void (CVirtualWedge::*)(DWORD);
using TextGet = std::u16string (CVirtualWedge::*)() const;
using TextSet = void (CVirtualWedge::*)(const std::u16string&);

// Serves any integer column: the two member pointers choose which wedge setting is read and
// written, so the undo logic exists once for the enable status and the code page.
tvr_SnmpStatus integerHandler(CVirtualWedgeSubAgentAccess& a, int op, tvr_SnmpVarBind& vb,
                              const tvr_SnmpOID& instance, tvr_SnmpCleanupType type, IntGet get, IntSet set) {
    TVRLogEvent(0x414A000A, 0, 0);
    CVirtualWedge& w = *a.wedge();
    switch (op) {
    case SNMP_OP_GET:
        // The DWORD goes out as a signed 32-bit value, so 0xFFFFFFFF is sent as -1; the cast in
        // the set turns -1 back into 0xFFFFFFFF.
        vb.bindInt32(static_cast<LONG>((w.*get)()));
        return 0;
    case SNMP_OP_QUERY:
        return 0;
    case SNMP_OP_SET: {
        const tvr_SnmpVar* var = vb.getVar();
        // The cast yields null for a binding of another type, and a missing variable takes the
        // same path, so both are refused before anything is allocated or changed.
        const auto* number = var != nullptr ? dynamic_cast<const tvr_SnmpInt32*>(var) : nullptr;
        if (number == nullptr) return kWrongType;
        // The old value is read and stored before the setter runs. If the setter raises, the
        // record is already in the pending store for the cleanup to find.
        OldValue* old = newOld();
        old->number = (w.*get)();
        // The first record for an instance wins. If a request sets a value of 0 to 1 and then to
        // 2, the second record holds 1 and is dropped, so an undo returns to 0. A refused record
        // still belongs to this handler and must be freed here.
        if (!a.keepOld(instance, old)) delete old;
        (w.*set)(static_cast<DWORD>(number->getValue()));
        return 0;
    }
    // takeOld removes the record from the store, so a second cleanup of the same instance finds
    // null and changes nothing. Type 1 writes the old value back; other types just discard it.
    case SNMP_OP_CLEANUP: {
        auto* old = static_cast<OldValue*>(a.takeOld(instance));
        if (old != nullptr && type == 1) {
            // The value is copied out so that the record can be freed before the setter runs; a
            // setter that raises then leaks nothing.
            const DWORD value = old->number;
            delete old;
            (w.*set)(value);
        } else {
            delete old;
        }
        return 0;
    }
    default:
        return 5;
    }
}

// The text a set asks for: the wedge's texts are UTF-8 on the wire, and
// bytes that are not would be stored as U+FFFD, so they are refused
// (wrongValue), as is a text longer than the wedge keeps (wrongLength).
tvr_SnmpStatus wantedText(const tvr_SnmpVarBind& vb, std::size_t max, std::u16string& wanted) {
    const tvr_SnmpVar* var = vb.getVar();
    const auto* octets = var != nullptr ? dynamic_cast<const tvr_SnmpOctStr*>(var) : nullptr;
    if (octets == nullptr) return kWrongType;
    const std::string_view bytes(reinterpret_cast<const char*>(octets->data()),
                                 static_cast<std::size_t>(octets->getLength()));
    if (!tvr::str::wellFormedUtf8(bytes)) return kWrongValue;
    wanted = tvr::str::fromUtf8(bytes);
    // The limit counts UTF-16 units after conversion, not bytes on the wire: U+00E9 is two bytes
    // but one unit, and U+1F600 is four bytes but two units.
    return wanted.size() > max ? kWrongLength : 0;
}

// The text counterpart of integerHandler, with the same keep and undo steps; max is the column's
// own limit and applies to incoming text only.
tvr_SnmpStatus textHandler(CVirtualWedgeSubAgentAccess& a, int op, tvr_SnmpVarBind& vb, const tvr_SnmpOID& instance,
                           tvr_SnmpCleanupType type, TextGet get, TextSet set, std::size_t max) {
    TVRLogEvent(0x414A0009, 0, 0);
    CVirtualWedge& w = *a.wedge();
    switch (op) {
    case SNMP_OP_GET: {
        std::u16string text = (w.*get)();
        if (text.size() > VW_FILTER_MAX) text.resize(VW_FILTER_MAX);
        std::string utf8 = tvr::str::toUtf8(text);
        // One UTF-16 unit needs at most three UTF-8 bytes, so 1500 bytes have room for any text of
        // 500 units.
        if (utf8.size() > 1500) utf8.resize(1500);
        vb.bindOctStr(reinterpret_cast<const BYTE*>(utf8.data()), static_cast<int>(utf8.size()));
        return 0;
    }
    // Runs the same check as the set and drops the converted text, so a bad value is reported
    // without touching the wedge or the pending store.
    case SNMP_OP_QUERY: {
        std::u16string wanted;
        return wantedText(vb, max, wanted);
    }
    case SNMP_OP_SET: {
        std::u16string wanted;
        if (const tvr_SnmpStatus refused = wantedText(vb, max, wanted); refused != 0) return refused;
        TVRLogEvent(0x414A000B, 1, 0);
        OldValue* old = newOld();
        old->isText = true;
        const std::u16string current = (w.*get)();
        // The count is capped at the array size, which keeps the copy below in bounds: 500 units
        // times 2 bytes is 1000.
        old->length = static_cast<DWORD>(current.size() < 500 ? current.size() : 500);
        std::memcpy(old->text, current.data(), old->length * 2);
        TVRLogEvent(0x414A000B, 1, 1);
        if (!a.keepOld(instance, old)) delete old;
        (w.*set)(wanted);
        TVRLogEvent(0x414A000B, 1, 2);
        return 0;
    }
    case SNMP_OP_CLEANUP: {
        auto* old = static_cast<OldValue*>(a.takeOld(instance));
        if (old != nullptr && type == 1) {
            // The text is rebuilt from the stored length, so an old value that was empty is
            // restored as an empty string.
            const std::u16string back(old->text, old->length);
            delete old;
            (w.*set)(back);
        } else {
            delete old;
        }
        return 0;
    }
    default:
        return 5;
    }
}

tvr_SnmpStatus indexColumn(CVirtualWedgeSubAgentAccess&, int op, tvr_SnmpMsg& msg, tvr_SnmpVarBind& vb,
                           const tvr_SnmpOID& instance, ULONG id, tvr_SnmpCleanupType type) {
    return CSubAgentAccess::GetIntegerIndex(op, msg, vb, instance, id, type);
}
// Like the column functions after it, this adapts a shared handler to the VwObjectHandler
// signature by fixing the getter and setter, so that handlers_ can hold all columns in one table.
tvr_SnmpStatus enableColumn(CVirtualWedgeSubAgentAccess& a, int op, tvr_SnmpMsg&, tvr_SnmpVarBind& vb,
                            const tvr_SnmpOID& instance, ULONG, tvr_SnmpCleanupType type) {
    TVRLogEvent(0x414A0004, 0, 0);
    return integerHandler(a, op, vb, instance, type, &CVirtualWedge::GetEnableStatus, &CVirtualWedge::SetEnableStatus);
}
tvr_SnmpStatus preambleColumn(CVirtualWedgeSubAgentAccess& a, int op, tvr_SnmpMsg&, tvr_SnmpVarBind& vb,
                              const tvr_SnmpOID& instance, ULONG, tvr_SnmpCleanupType type) {
    TVRLogEvent(0x414A0005, 0, 0);
    return textHandler(a, op, vb, instance, type, &CVirtualWedge::GetPreamble, &CVirtualWedge::SetPreamble,
                       VW_AMBLE_MAX);
}
tvr_SnmpStatus postambleColumn(CVirtualWedgeSubAgentAccess& a, int op, tvr_SnmpMsg&, tvr_SnmpVarBind& vb,
                               const tvr_SnmpOID& instance, ULONG, tvr_SnmpCleanupType type) {
    TVRLogEvent(0x414A0006, 0, 0);
    return textHandler(a, op, vb, instance, type, &CVirtualWedge::GetPostamble, &CVirtualWedge::SetPostamble,
                       VW_AMBLE_MAX);
}
tvr_SnmpStatus filterColumn(CVirtualWedgeSubAgentAccess& a, int op, tvr_SnmpMsg&, tvr_SnmpVarBind& vb,
                            const tvr_SnmpOID& instance, ULONG, tvr_SnmpCleanupType type) {
    TVRLogEvent(0x414A0007, 0, 0);
    return textHandler(a, op, vb, instance, type, &CVirtualWedge::GetFilter, &CVirtualWedge::SetFilter,
                       VW_FILTER_MAX);
}
tvr_SnmpStatus codePageColumn(CVirtualWedgeSubAgentAccess& a, int op, tvr_SnmpMsg&, tvr_SnmpVarBind& vb,
                              const tvr_SnmpOID& instance, ULONG, tvr_SnmpCleanupType type) {
    TVRLogEvent(0x414A0008, 0, 0);
    return integerHandler(a, op, vb, instance, type, &CVirtualWedge::GetCodePage, &CVirtualWedge::SetCodePage);
}

}  // namespace

CVirtualWedgeSubAgentAccess::CVirtualWedgeSubAgentAccess() : CReaderEngineSubAgentAccess(tvr_SnmpOID(VWAGENT_SUBTREE)) {}

// Runs while the base class's m_pendingSets still exists. The walk starts from an empty OID and
// moves on by each entry's OID, not its record, so freeing a record does not disturb the next
// step.
CVirtualWedgeSubAgentAccess::~CVirtualWedgeSubAgentAccess() {
    // Old values whose cleanup never came: the store does not own them.
    tvr_SnmpMibTree::Result entry;
    for (tvr_SnmpOID at; m_pendingSets->getNext(at, entry) == tvr_SnmpMibTree::FOUND; at = entry.oid)
        delete static_cast<OldValue*>(entry.handler);
}

// Must run before InitMibTree, which passes on the row count and row ids set here, and before
// OidHandler, which answers 5 while wedge_ is null.
void CVirtualWedgeSubAgentAccess::Initialize(const char16_t*) {
    TVRLogEvent(0x414A0001, 0, 0);
    m_rowCount = 1;
    m_rowIds.reset(new (std::nothrow) ULONG[1]);
    if (m_rowIds == nullptr) RaiseException(VWAGENT_E_NO_MEMORY, 0, 0, nullptr);
    m_rowIds[0] = 1;
    wedge_ = GetVirtualWedge();
    if (wedge_ == nullptr) RaiseException(VWAGENT_E_NO_WEDGE, 0, 0, nullptr);
}

void CVirtualWedgeSubAgentAccess::InitMibTree(const char16_t*) {
    TVRLogEvent(0x414A0002, 0, 0);
    setOID(tvr_SnmpOID(VWAGENT_SUBTREE));
    const VwObjectHandler table[6] = {indexColumn, enableColumn, preambleColumn, postambleColumn, filterColumn,
                                      codePageColumn};
    // Each cell carries a column number in its handler pointer, not an address. Column 0, the
    // index, is therefore a null pointer, and these values must never be dereferenced.
    void* numbers[6] = {};
    for (int i = 0; i < 6; ++i) {
        handlers_[i] = table[i];
        numbers[i] = reinterpret_cast<void*>(static_cast<std::uintptr_t>(i));
    }
    TVRLogEvent(0x014A0001, 0, 0);
    BuildMibTreeTable(static_cast<int>(m_rowCount), 6, m_rowIds.get(), numbers, u"1.1.1.1", nullptr, 2);
    TVRLogEvent(0x014A0002, 0, 0);
}

tvr_SnmpStatus CVirtualWedgeSubAgentAccess::OidHandler(const tvr_SnmpMibTree::Result& cell, int op, tvr_SnmpMsg& msg,
                                                       tvr_SnmpVarBind& vb, const tvr_SnmpOID& instance, ULONG id,
                                                       tvr_SnmpCleanupType type) {
    TVRLogEvent(0x414A0003, 0, 0);
    // Reverses the encoding made in InitMibTree: a cell holding 4 selects filterColumn. The range
    // check below keeps any other value from indexing past the table.
    const auto n = reinterpret_cast<std::uintptr_t>(cell.handler);
    tvr_SnmpStatus status = 5;
    if (n < 6 && handlers_[n] != nullptr && wedge_ != nullptr) {
        try {
            status = handlers_[n](*this, op, msg, vb, instance, id, type);
        } catch (const tvr::plat::StructuredException& e) {
            // A value the wedge refuses: too long, or one its reader refused.
            TVRLogException(e);
            // Codes other than these two, such as a failed allocation in newOld, are reported as
            // the general error 5.
            status = e.code() == VW_E_TOO_LONG ? kWrongLength : e.code() == VW_E_FILTER_REFUSED ? kWrongValue : 5;
        }
    }
    // The binding is marked here for every column, so handlers need only return their status.
    if (status != 0) vb.setErrorStat(static_cast<int>(status));
    else vb.setValid();
    return status;
}

// On true the store holds the pointer until takeOld or the destructor; on false the caller keeps
// it. The record must be an OldValue, since the destructor deletes it as one.
bool CVirtualWedgeSubAgentAccess::keepOld(const tvr_SnmpOID& instance, void* record) {
    return m_pendingSets->add(instance, record).status == tvr_SnmpMibTree::FOUND;
}

void* CVirtualWedgeSubAgentAccess::takeOld(const tvr_SnmpOID& instance) {
    const tvr_SnmpMibTree::Result removed = m_pendingSets->remove(instance);
    return removed.status == tvr_SnmpMibTree::FOUND ? removed.handler : nullptr;
}

VirtualWedgeSubAgent::VirtualWedgeSubAgent() : CSubAgent(VWAGENT_TIMEOUT_MS) {}

void VirtualWedgeSubAgent::Initialize(const char16_t* mib, const char16_t*, const char16_t*, DWORD) {
    TVRLogEvent(0x414A0000, 0, 0);
    try {
        // Clearing first means a repeated Initialize replaces the access object instead of adding
        // another, so access() can rely on the front element. Pointers from an earlier access()
        // call become invalid.
        m_access.clear();
        m_access.push_back(std::make_unique<CVirtualWedgeSubAgentAccess>());
    } catch (const std::bad_alloc&) {
        RaiseException(VWAGENT_E_NO_MEMORY, 0, 0, nullptr);
    }
    TVRLogEvent(0x014A0000, 0, 0);
    CSubAgent::Initialize(mib, VWAGENT_NAME, u"Virtual Wedge Sub-Agent", 1);
}

CVirtualWedgeSubAgentAccess* VirtualWedgeSubAgent::access() const {
    // The downcast holds because Initialize puts only this type into m_access; before Initialize
    // the result is null.
    return m_access.empty() ? nullptr : static_cast<CVirtualWedgeSubAgentAccess*>(m_access.front().get());
}
