// The supported adapters among the platform's interfaces, and the PRISM
// b/g radio's names.
#include "CAdapterReg.h"

#include "CBaseReg.h"

#include "netreg_internal.h"

#include "tvr/platform/debug.h"
#include "tvr/platform/iphlpapi.h"
#include "tvr/platform/strings.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>

using namespace tvr::netreg;

namespace {

// Interface names are matched to these spellings ignoring case, and the spelling here, not the
// platform's, is what goes into the key list.
constexpr char16_t kEthernetName[] = u"PCI\\RTL81391";
constexpr char16_t kEthernetMiniport[] = u"RTL8139";
constexpr char16_t kQuorvixName[] = u"Quorvix1";
constexpr char16_t kQuorvixMiniport[] = u"QUORVIX";

// The PRISM names, computed once per process.
struct PrismNames {
    // Covers the one attempt per process to fill the two names below. They are set together or
    // both stay empty; an empty key means that no PRISM radio was recognised.
    std::once_flag once;
    std::u16string key;
    std::u16string miniport;
};

PrismNames& prismNames() {
    static PrismNames names;
    return names;
}

// The shared adapter object and its references, under the library's lock.
struct SharedAdapter {
    // Guards both members below, which change together: object is set when the first reference is
    // taken and reset when the count falls back to 0.
    std::mutex lock;
    std::unique_ptr<CAdapterReg> object;
    long references = 0;
};

SharedAdapter& sharedAdapter() {
    static SharedAdapter shared;
    return shared;
}

void debugLine(const char* format, long count) {
    OutputDebugStringA(tvr::str::formatNarrow(format, static_cast<int>(count)).c_str());
}

// RaiseException takes its arguments as pointer-sized words, so the DWORD is widened before its
// address is passed.
[[noreturn]] void raiseCode(DWORD code, DWORD parameter) {
    const std::uintptr_t p = parameter;
    RaiseException(code, 0, 1, &p);
}

}  // namespace

// Asks the platform for the adapter list and compares the name of its first entry,
// case-sensitively, with the two known radios. Must run before the two getters below are of use;
// repeated calls cost nothing, as call_once lets one attempt through.
void CAdapterNameStringsIntersilBGRadios::Initialize() {
    PrismNames& names = prismNames();
    std::call_once(names.once, [&] {
        ULONG size = 0;
        // The call without a buffer is expected to fail with ERROR_BUFFER_OVERFLOW and supply the
        // size. An early return still completes call_once, so the names then stay empty for the
        // life of the process.
        if (GetAdaptersInfo(nullptr, &size) != ERROR_BUFFER_OVERFLOW || size < sizeof(IP_ADAPTER_INFO)) return;
        // The extra record covers the remainder of the division: were a record 640 bytes, a size
        // of 1300 would give 1300 / 640 + 1 = 3 records, 1920 bytes.
        std::vector<IP_ADAPTER_INFO> list(size / sizeof(IP_ADAPTER_INFO) + 1);
        size = static_cast<ULONG>(list.size() * sizeof(IP_ADAPTER_INFO));
        if (GetAdaptersInfo(list.data(), &size) != NO_ERROR) return;
        const std::string first(list[0].AdapterName, strnlen(list[0].AdapterName, sizeof list[0].AdapterName));
        if (first == "PCI\\PRISM1") {
            names.key = u"PCI\\PRISM1";
            names.miniport = u"PRISM";
        } else if (first == "PCI\\PRISMICB1") {
            names.key = u"PCI\\PRISMICB1";
            names.miniport = u"PRISMICB";
        }
    });
}

LPCWSTR CAdapterNameStringsIntersilBGRadios::GetMiniportNameIntBGRad() { return prismNames().miniport.c_str(); }

// Points into the process-wide string, so callers need not copy or free it. The text is empty
// before Initialize has run and when no radio was recognised.
LPCWSTR CAdapterNameStringsIntersilBGRadios::GetRegisterKeyStringIntBGRad() { return prismNames().key.c_str(); }

CAdapterReg::CAdapterReg() { GetNumberSupportAdapters(); }

CAdapterReg::~CAdapterReg() = default;

// Appends to four parallel lists: the same position in each describes the same adapter. count_
// follows their length and is what the getters test, so entries have to be added here and nowhere
// else.
void CAdapterReg::add(DWORD index, AdapterType type, LPCWSTR key) {
    indexes_.push_back(index);
    types_.push_back(type);
    std::array<WCHAR, NETREG_ADAPTER_DESCRIPTION_CHARS> description{};
    copyText(description.data(), description.size(), type == ADAPTER_TYPE_ETHERNET ? u"RTL8139" : u"ActionTech");
    descriptions_.push_back(description);
    std::array<WCHAR, NETREG_ADAPTER_KEY_CHARS> name{};
    copyText(name.data(), name.size(), key);
    keys_.push_back(name);
    count_ = static_cast<DWORD>(indexes_.size());
}

// Sizes and reads the interface table, then adds the entries whose names are supported. A failure
// of the platform raises NETREG_E_ENUM_ADAPTERS with the platform's code as its argument. Entries
// are appended without clearing, so the lists must be empty beforehand, as they are in the
// constructor.
void CAdapterReg::GetNumberSupportAdapters() {
    DWORD interfaces = 0;
    if (const DWORD r = GetNumberOfInterfaces(&interfaces)) raiseCode(NETREG_E_ENUM_ADAPTERS, r);
    if (interfaces != 0) {
        ULONG size = 0;
        DWORD r = GetInterfaceInfo(nullptr, &size);
        if (r != ERROR_INSUFFICIENT_BUFFER) raiseCode(NETREG_E_ENUM_ADAPTERS, r);
        std::vector<BYTE> buffer(size);
        r = GetInterfaceInfo(reinterpret_cast<PIP_INTERFACE_INFO>(buffer.data()), &size);
        if (r != NO_ERROR) raiseCode(NETREG_E_ENUM_ADAPTERS, r);
        const auto* table = reinterpret_cast<const IP_INTERFACE_INFO*>(buffer.data());
        // The loop is held to the smaller of the reported count and what fits in the buffer. A
        // negative count is raised to 0 first, since the cast to size_t would turn it into a huge
        // number.
        const std::size_t entries = std::min<std::size_t>(
            static_cast<std::size_t>(std::max<LONG>(table->NumAdapters, 0)),
            (buffer.size() - offsetof(IP_INTERFACE_INFO, Adapter)) / sizeof(IP_ADAPTER_INDEX_MAP));
        CAdapterNameStringsIntersilBGRadios::Initialize();
        const std::u16string_view prism = CAdapterNameStringsIntersilBGRadios::GetRegisterKeyStringIntBGRad();
        for (std::size_t i = 0; i < entries; ++i) {
            IP_ADAPTER_INDEX_MAP entry;
            // Copied out because a byte buffer gives no promise that the entry is aligned for its
            // type.
            std::memcpy(&entry, buffer.data() + offsetof(IP_INTERFACE_INFO, Adapter) + i * sizeof entry, sizeof entry);
            const std::u16string_view name = boundedText(entry.Name, MAX_ADAPTER_NAME);
            AdapterType type;
            // Without the test for an empty PRISM name, an interface with an empty name would
            // match when no radio was recognised.
            if (tvr::str::equalsIgnoreCase(name, kEthernetName))
                type = ADAPTER_TYPE_ETHERNET;
            else if (!prism.empty() && tvr::str::equalsIgnoreCase(name, prism))
                type = ADAPTER_TYPE_PRISM_BG;
            else
                continue;
            TVRLogEvent(NETREG_T_ADAPTER_TYPE, static_cast<DWORD>(type), 0);
            TVRLogEvent(NETREG_T_ADAPTER_INDEX, entry.Index, static_cast<DWORD>(type));
            // prism.data() can serve as a terminated string because the view was made from a whole
            // c_str() text.
            add(entry.Index, type, type == ADAPTER_TYPE_ETHERNET ? kEthernetName : prism.data());
        }
    }
    TVRLogEvent(NETREG_T_ADAPTER_COUNT, count_, 0);
}

// Replaces the lists with one Ethernet adapter at the fixed index 2, without asking the platform.
void CAdapterReg::TemporaryInitialize() {
    indexes_.clear();
    types_.clear();
    descriptions_.clear();
    keys_.clear();
    add(2, ADAPTER_TYPE_ETHERNET, kEthernetName);
}

namespace {

// The interface (registry key) name and the miniport name of a type; false
// for a type the device does not have.
bool adapterNames(AdapterType type, std::u16string_view& key, std::u16string_view& miniport) {
    switch (type) {
    case ADAPTER_TYPE_ETHERNET: key = kEthernetName, miniport = kEthernetMiniport; return true;
    case ADAPTER_TYPE_QUORVIX: key = kQuorvixName, miniport = kQuorvixMiniport; return true;
    case ADAPTER_TYPE_PRISM_BG:
        // Succeeds even when no radio was recognised; both names are then empty, so a caller has
        // to check the text as well as the result.
        CAdapterNameStringsIntersilBGRadios::Initialize();
        key = CAdapterNameStringsIntersilBGRadios::GetRegisterKeyStringIntBGRad();
        miniport = CAdapterNameStringsIntersilBGRadios::GetMiniportNameIntBGRad();
        return true;
    }
    return false;
}

}  // namespace

// out needs room for NETREG_ADAPTER_KEY_CHARS characters, for the miniport name below too; it is
// left untouched when the answer is false.
bool CAdapterReg::AdapterTypeToName(AdapterType type, LPWSTR out) {
    std::u16string_view key, miniport;
    if (!adapterNames(type, key, miniport)) return false;
    copyText(out, NETREG_ADAPTER_KEY_CHARS, key);
    return true;
}

bool CAdapterReg::AdapterTypeToMiniportName(AdapterType type, LPWSTR out) {
    std::u16string_view key, miniport;
    if (!adapterNames(type, key, miniport)) return false;
    copyText(out, NETREG_ADAPTER_KEY_CHARS, miniport);
    return true;
}

DWORD CAdapterReg::GetAdapterCount() const { return count_; }

DWORD CAdapterReg::GetAdapterCount(AdapterType type) const {
    return static_cast<DWORD>(std::count(types_.begin(), types_.end(), type));
}

// The list getters give null for an empty list. Their pointers lead into the object's own vectors,
// so they end with the object or the next change of its lists.
const DWORD* CAdapterReg::GetAdapterIndexes() const { return count_ ? indexes_.data() : nullptr; }
const AdapterType* CAdapterReg::GetAdapterTypes() const { return count_ ? types_.data() : nullptr; }

// The arrays are handed out as plain character arrays.
static_assert(sizeof(std::array<WCHAR, NETREG_ADAPTER_DESCRIPTION_CHARS>) == sizeof(ADAPTER_DESCRIPTION));
static_assert(sizeof(std::array<WCHAR, NETREG_ADAPTER_KEY_CHARS>) == sizeof(ADAPTER_REG_KEY));

const ADAPTER_DESCRIPTION* CAdapterReg::GetAdapterDescriptions() const {
    return count_ ? reinterpret_cast<const ADAPTER_DESCRIPTION*>(descriptions_.data()) : nullptr;
}

const ADAPTER_REG_KEY* CAdapterReg::GetAdapterRegKeys() const {
    return count_ ? reinterpret_cast<const ADAPTER_REG_KEY*>(keys_.data()) : nullptr;
}

bool CAdapterReg::IsRadioActive() const {
    return IsThisAdapterActive(ADAPTER_TYPE_QUORVIX) || IsThisAdapterActive(ADAPTER_TYPE_PRISM_BG);
}

bool CAdapterReg::IsThisAdapterActive(AdapterType type) const { return GetAdapterCount(type) != 0; }

// Numbers count the adapters of this type from 1 and are not platform indexes. With the types
// Ethernet, PRISM, Ethernet, a query for Ethernet gives n = 2, numbers 1 and 2, and the keys at
// positions 0 and 2. Null outputs are skipped.
void CAdapterReg::QueryThisAdapterInfo(AdapterType type, DWORD* n, std::vector<DWORD>* numbers,
                                       std::vector<std::u16string>* keys) const {
    const DWORD count = GetAdapterCount(type);
    if (n != nullptr) *n = count;
    if (numbers != nullptr) numbers->clear();
    if (keys != nullptr) keys->clear();
    DWORD number = 0;
    for (DWORD i = 0; i < count_; ++i) {
        if (types_[i] != type) continue;
        if (numbers != nullptr) numbers->push_back(++number);
        if (keys != nullptr) keys->emplace_back(boundedText(keys_[i].data(), NETREG_ADAPTER_KEY_CHARS));
    }
}

// Gives -1 when key is not the recognised PRISM name, and 0 when the path is too long or the key
// or value cannot be read. For PCI\PRISM1 the value is looked up under Comm\PCI\PRISM1\Status.
long CAdapterReg::GetWaveLanRadioMaxRate(LPCWSTR key) {
    CAdapterNameStringsIntersilBGRadios::Initialize();
    const std::u16string_view prism = CAdapterNameStringsIntersilBGRadios::GetRegisterKeyStringIntBGRad();
    if (key == nullptr || prism.empty() || !tvr::str::equalsIgnoreCase(key, prism)) return -1;
    WCHAR path[NETREG_PATH_CHARS];
    const std::u16string comm = std::u16string(u"Comm\\") + key;
    if (!CBaseReg::BuildPath(comm.c_str(), u"Status", nullptr, path)) return 0;
    CVqeRegistry registry;
    registry.SetThrowMode(false);
    bool found = false;
    registry.Open(HKEY_LOCAL_MACHINE, path, &found);
    if (!found) return 0;
    DWORD rate = 0;
    if (registry.QueryValue(u"Radio_Max_Rate", &rate) != 0) return 0;
    return static_cast<long>(rate);
}

// Creates the object on first use and counts a reference, to be given back with
// DeleteCAdapterRegPtr. Construction happens under the lock, so simultaneous first callers share
// one object. The lock does not cover later use of the returned pointer.
CAdapterReg* GetCAdapterRegPtr() {
    SharedAdapter& shared = sharedAdapter();
    std::lock_guard<std::mutex> hold(shared.lock);
    if (!shared.object) {
        try {
            shared.object = std::make_unique<CAdapterReg>();
        } catch (const std::bad_alloc&) {
            RaiseException(NETREG_E_ALLOC, 0, 0, nullptr);
        }
    }
    const long count = ++shared.references;
    debugLine("GetCAdapterRegPtr() - Exit: RefCount: %d\n\r", count);
    return shared.object.get();
}

// The last release destroys the object, and with it the arrays its getters handed out.
void DeleteCAdapterRegPtr() {
    SharedAdapter& shared = sharedAdapter();
    std::lock_guard<std::mutex> hold(shared.lock);
    // A release without a reference changes nothing.
    if (shared.references > 0 && --shared.references == 0) shared.object.reset();
    debugLine("DeleteCAdapterRegPtr() - Exit: RefCount: %d\n\r", shared.references);
}
