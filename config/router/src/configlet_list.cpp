/*
 * Passes reads and writes of a path to a plug-in library that is loaded on demand. The path is
 * split into plug-in id, field and instance; the id selects an entry in loaded_, or loads, checks
 * and initialises a new one, and field and instance go on to the plug-in's SetField or GetField.
 * Reads and writes hold lock_ from the split to the return, since they share loaded_ and each
 * entry's value buffer. The destructor takes no lock, so no call may be running when the list
 * goes.
 */
#include "configlet_list.h"

#include "router_text.h"

#include "CRegistry.h"
#include "TVREventLog.h"

#include "tvr/platform/debug.h"
#include "tvr/platform/errors.h"
#include "tvr/platform/registry.h"
#include "tvr/platform/strings.h"

namespace tvr::router {

namespace {

constexpr std::size_t kFirstBuffer = 256;
constexpr std::size_t kListGrowth = 8;
// A plug-in that keeps asking for more gets this many tries.
constexpr int kMaxGetTries = 8;

// Turns an empty text into null, which is how a path without an instance reaches the plug-in.
const char16_t* orNull(const std::u16string& text) { return text.empty() ? nullptr : text.c_str(); }
const char16_t* printable(const char16_t* text) { return text != nullptr ? text : u"(null)"; }

void debugLine(const std::u16string& text) { OutputDebugStringW(text.c_str()); }

// The library path the registry names for every plug-in, if any.
std::u16string overridePath() {
    char16_t path[260 + 1] = {};  // 520 bytes and a terminator
    // Bytes, not characters: 520 bytes fill path[0] to path[259], so path[260] stays out of the
    // call's reach and can hold the terminator. A longer value makes the call fail, and the
    // plug-in's own name is used instead.
    DWORD size = 520;
    DWORD type = 0;
    if (RegGetValueW(HKEY_LOCAL_MACHINE, kSettingsBrokerKey, nullptr, RRF_RT_REG_SZ | RRF_RT_REG_EXPAND_SZ, &type,
                     path, &size) != ERROR_SUCCESS)
        return {};
    path[260] = 0;
    return path;
}

template <typename Fn>
bool lookUp(LoadedConfiglet& c, const char16_t* name, Fn& out) {
    // Nothing checks the signature behind the cast, so the PFN_ type has to match what the library
    // exports.
    out = reinterpret_cast<Fn>(GetProcAddressW(c.module, name));
    if (out != nullptr) return true;
    TVRLogString(kConfigletError, "Configlet %ls: function %ls not found", c.id.c_str(), name);
    return false;
}

}  // namespace

ConfigletList::~ConfigletList() {
    for (auto& configlet : loaded_) UnloadConfiglet(*configlet);
}

std::size_t ConfigletList::loadedCount() {
    std::lock_guard hold(lock_);
    return loaded_.size();
}

// Undoes a load at whatever stage it stopped: Uninitialize runs only after a successful
// Initialize, and the library is freed only if it was loaded. Clearing both marks makes a second
// call do nothing.
void ConfigletList::UnloadConfiglet(LoadedConfiglet& c) {
    if (c.initialized && c.uninitialize != nullptr) {
        TVRLogString(kConfigletLog, "Configlet %ls.Uninitialize()", c.id.c_str());
        HRESULT r = S_OK;
        // An exception must not leave here, because destructors call this function and one that
        // throws ends the process. It is logged as E_UNEXPECTED and the library is still freed.
        try {
            r = c.uninitialize();
        } catch (...) {
            r = E_UNEXPECTED;
        }
        TVRLogString(kConfigletLog, "configlet %ls.Uninitialize() returned 0x%08X", c.id.c_str(),
                     static_cast<DWORD>(r));
        c.initialized = false;
    }
    // Comes last, because the uninitialize pointer leads into this library's code.
    if (c.module != nullptr) FreeLibrary(c.module);
    c.module = nullptr;
}

// Builds an entry in steps: library, version, the other four functions, Initialize. The first
// failure gives null and nothing is kept, so a later request for the same id starts afresh.
std::unique_ptr<LoadedConfiglet> ConfigletList::LoadConfiglet(const std::u16string& id) {
    auto c = std::make_unique<LoadedConfiglet>();
    c->id = id;
    c->buffer.assign(kFirstBuffer, u'\0');
    std::u16string path = overridePath();
    if (path.empty()) path = tvr::str::format(u"%ls.DLL", id.c_str());

    TVRLogString(kConfigletLog, "Loading %ls for configlet %ls", path.c_str(), id.c_str());
    c->module = LoadLibraryW(path.c_str());
    if (c->module == nullptr) {
        TVRLogString(kConfigletError, "Failed to load configlet %ls, error=0x%08X", path.c_str(), GetLastError());
        return nullptr;
    }
    // Everything below that fails frees the library again.
    struct Release {
        // The guard is declared after c and so destroyed before it: on an early return the entry
        // still exists when its library is freed. Set keep only after the last step that can fail.
        std::unique_ptr<LoadedConfiglet>& c;
        bool keep = false;
        ~Release() {
            if (!keep && c != nullptr) UnloadConfiglet(*c);
        }
    } release{c};

    if (!lookUp(*c, u"GetInterfaceVersion", c->getInterfaceVersion)) return nullptr;
    TVRLogString(kConfigletLog, "Configlet %ls.GetInterfaceVersion()", id.c_str());
    c->version = c->getInterfaceVersion();
    TVRLogString(kConfigletLog, "Configlet %ls.GetInterfaceVersion() returned %d", id.c_str(), c->version);
    // Both limits are themselves accepted versions.
    if (c->version < CONFIGLET_MIN_VERSION || c->version > CONFIGLET_MAX_VERSION) {
        TVRLogString(kConfigletError, "Configlet %ls bad version %d", id.c_str(), c->version);
        return nullptr;
    }
    if (!lookUp(*c, u"Initialize", c->initialize) || !lookUp(*c, u"Uninitialize", c->uninitialize) ||
        !lookUp(*c, u"SetField", c->setField) || !lookUp(*c, u"GetField", c->getField))
        return nullptr;
    TVRLogString(kConfigletLog, "Configlet %ls.Initialize()", id.c_str());
    const HRESULT init = c->initialize();
    TVRLogString(kConfigletLog, "Configlet %ls.Initialize() returned 0x%08X", id.c_str(), static_cast<DWORD>(init));
    // Only negative codes are failures; S_FALSE (1) counts as initialised.
    if (init < 0) return nullptr;
    c->initialized = true;
    release.keep = true;
    return c;
}

LoadedConfiglet* ConfigletList::SelectConfiglet(const std::u16string& id) {
    // Ids that differ only in case share one entry, so "Net" and "NET" initialise one library
    // once.
    for (auto& c : loaded_)
        if (tvr::str::equalsIgnoreCase(c->id, id)) return c.get();
    // LoadConfiglet puts the id into a file name, so it is checked before loading, even when the
    // registry names the library.
    if (!IsPlainConfigletId(id)) {
        TVRLogString(kConfigletError, "Configlet id %ls is not a plain name; nothing loaded", id.c_str());
        return nullptr;
    }
    auto loaded = LoadConfiglet(id);
    if (loaded == nullptr) return nullptr;
    // Asks for room for 8 more each time the list is full. Growth moves the owning pointers, not
    // the entries, so a LoadedConfiglet pointer obtained earlier stays valid.
    if (loaded_.size() == loaded_.capacity()) loaded_.reserve(loaded_.capacity() + kListGrowth);
    loaded_.push_back(std::move(loaded));
    return loaded_.back().get();
}

HRESULT ConfigletList::ConfigletSet(const char16_t* path, const char16_t* type, const char16_t* value) {
    TVRLogString(kConfigletLog, "CApplyMan::ConfigletSet(%ls,%ls,%ls)", printable(path), printable(type),
                 printable(value));
    // Held during the plug-in's call too, so a plug-in must not call back into this list on the
    // same thread: a std::mutex cannot be locked twice by one thread.
    std::lock_guard hold(lock_);
    const auto cracked = CrackConfiglet(path != nullptr ? path : u"");
    if (!cracked) {
        TVRLogString(kConfigletError, "invalid configlet ID: %ls", printable(path));
        return kBadConfiglet;
    }
    LoadedConfiglet* c = SelectConfiglet(cracked->id);
    if (c == nullptr) return kBadConfiglet;
    if (c->setField == nullptr) return kConfigletLacksEntry;
    TVRLogString(kConfigletLog, "Configlet %ls.SetField(%ls,%ls,%ls)", c->id.c_str(), cracked->field.c_str(),
                 printable(orNull(cracked->instance)), printable(value));
    const HRESULT r = c->setField(cracked->field.c_str(), orNull(cracked->instance), value != nullptr ? value : u"");
    TVRLogString(kConfigletLog, "Configlet %ls.SetField() returned 0x%08X", c->id.c_str(), static_cast<DWORD>(r));
    TVRLogString(kConfigletLog, "CApplyMan::ConfigletSet() returned=0x%08X", static_cast<DWORD>(r));
    return r;
}

// Asks with the buffer at hand and grows it while the plug-in reports that the value does not fit.
// Failures before the final copy leave *value as the caller set it.
HRESULT ConfigletList::ConfigletGet(const char16_t* path, const char16_t* type, BSTR* value) {
    TVRLogString(kConfigletLog, "CApplyMan::ConfigletGet(%ls,%ls,*)", printable(path), printable(type));
    debugLine(tvr::str::format(u"CApplyMan::ConfigletGet %ls,%ls,*\r\n", printable(path), printable(type)));
    std::lock_guard hold(lock_);
    const auto cracked = CrackConfiglet(path != nullptr ? path : u"");
    debugLine(tvr::str::format(u"    CrackConfiglet hr=%d  subsystem=%ls  field=%ls\r\n", cracked ? 0 : 1,
                               cracked ? cracked->id.c_str() : u"", cracked ? cracked->field.c_str() : u""));
    LoadedConfiglet* c = nullptr;
    if (!cracked) {
        TVRLogString(kConfigletError, "invalid configlet ID: %ls", printable(path));
    } else {
        c = SelectConfiglet(cracked->id);
        debugLine(tvr::str::format(u"    SelectConfiglet pConfiglet=%d \r\n", c != nullptr ? 1 : 0));
    }
    if (c == nullptr) {
        TVRLogString(kConfigletError, "CApplyMan::ConfigletGet() returned 0x%08X", static_cast<DWORD>(kBadConfiglet));
        return kBadConfiglet;
    }
    if (c->getField == nullptr) return kConfigletLacksEntry;

    HRESULT r = S_OK;
    for (int tries = 0;; ++tries) {
        // Writing to buffer[0] and back() needs at least one character.
        if (c->buffer.empty()) return E_OUTOFMEMORY;
        // A plug-in that writes nothing then yields empty text, not the value left by the previous
        // call.
        c->buffer[0] = u'\0';
        const DWORD capacity = static_cast<DWORD>(c->buffer.size());
        DWORD needed = 0;
        TVRLogString(kConfigletLog, "Configlet %ls.GetField(%ls,%ls,%d,*,*)", c->id.c_str(), cracked->field.c_str(),
                     printable(orNull(cracked->instance)), capacity);
        r = c->getField(cracked->field.c_str(), orNull(cracked->instance), capacity, c->buffer.data(), &needed);
        c->buffer.back() = u'\0';  // whatever the plug-in wrote, the text ends inside the buffer
        TVRLogString(kConfigletLog, "Configlet %ls.GetField() returned 0x%08X, value=%ls, nChars=%d", c->id.c_str(),
                     static_cast<DWORD>(r), c->buffer.data(), needed);
        debugLine(tvr::str::format(u"    hr=%d GetField sField=%ls, sInstance=%ls, pValue=%ls \r\n", r,
                                   cracked->field.c_str(), printable(orNull(cracked->instance)), c->buffer.data()));
        if (r != CONFIGLET_E_BUFFER_TOO_SMALL) break;
        // A plug-in that asks for no more than it was given would not be helped by growth. The
        // eighth call is the last, so there are at most seven growths.
        if (needed <= capacity || tries + 1 >= kMaxGetTries) break;
        // Room for the value and its terminator, 16 more when bit 4 is set.
        const DWORD grown = needed + ((needed & 0x10) != 0 ? 16 : 0) + 1;
        // The old block is released before the new one is requested, so the two do not exist
        // together. With needed = 272 (0x110, bit 4 set) the new size is 272 + 16 + 1 = 289; with
        // 300 (0x12C, bit clear) it is 301.
        c->buffer.clear();
        c->buffer.shrink_to_fit();
        // Tested before the allocation, so a sum that wrapped in grown is never used.
        if (needed > kMaxConfigletValue) return E_OUTOFMEMORY;
        try {
            c->buffer.assign(grown, u'\0');
        } catch (const std::bad_alloc&) {
            return E_OUTOFMEMORY;
        }
    }
    if (r < 0) {
        TVRLogString(kConfigletError, "CApplyMan::ConfigletGet() returned 0x%08X", static_cast<DWORD>(r));
        return r;
    }
    *value = SysAllocString(c->buffer.data());
    // The BSTR is a copy up to the first zero character, so the next GetField may reuse the
    // buffer.
    if (*value == nullptr) return E_OUTOFMEMORY;
    TVRLogString(kConfigletLog, "CApplyMan::ConfigletGet() exit value=%ls", c->buffer.data());
    return r;
}

}  // namespace tvr::router
