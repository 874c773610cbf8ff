// The configuration plug-ins one ApplyMan object has loaded: each loaded on
// first use of its id, kept while the object lives and unloaded in list
// order when it goes. Calls into one list are serialised by its lock, so
// an object shared between threads stays sound.
#pragma once

#include "ConfigletInterface.h"

#include "tvr/platform/module.h"
#include "tvr/platform/oleauto.h"

#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace tvr::router {

inline constexpr HRESULT kBadConfiglet = static_cast<HRESULT>(0x80004005);
inline constexpr HRESULT kConfigletLacksEntry = static_cast<HRESULT>(0x80004003);
inline constexpr DWORD kConfigletLog = 0x415A0000;
inline constexpr DWORD kConfigletError = 0xC15A0000;
// The key whose unnamed value, when set, names the one library loaded for
// every plug-in id.
inline constexpr char16_t kSettingsBrokerKey[] = u"Software\\Travenor\\SettingsBroker";
// The most characters a plug-in value may claim; a larger count is answered
// as memory that cannot be had.
inline constexpr DWORD kMaxConfigletValue = 1u << 20;

struct LoadedConfiglet {
    HMODULE module = nullptr;
    DWORD version = 0;
    std::u16string id;
    std::vector<char16_t> buffer;  // the value buffer; its size is the capacity
    bool initialized = false;
    PFN_ConfigletGetInterfaceVersion getInterfaceVersion = nullptr;
    PFN_ConfigletInitialize initialize = nullptr;
    PFN_ConfigletUninitialize uninitialize = nullptr;
    PFN_ConfigletSetField setField = nullptr;
    PFN_ConfigletGetField getField = nullptr;
};

class ConfigletList {
public:
    ConfigletList() = default;
    ~ConfigletList();
    ConfigletList(const ConfigletList&) = delete;
    ConfigletList& operator=(const ConfigletList&) = delete;

    HRESULT ConfigletSet(const char16_t* path, const char16_t* type, const char16_t* value);
    // On success *value receives a new BSTR.
    HRESULT ConfigletGet(const char16_t* path, const char16_t* type, BSTR* value);

    std::size_t loadedCount();

private:
    // The loaded plug-in of the id (compared without regard to case), loaded
    // now when it is not yet; null when it cannot be loaded.
    LoadedConfiglet* SelectConfiglet(const std::u16string& id);
    std::unique_ptr<LoadedConfiglet> LoadConfiglet(const std::u16string& id);
    static void UnloadConfiglet(LoadedConfiglet& configlet);

    std::mutex lock_;
    std::vector<std::unique_ptr<LoadedConfiglet>> loaded_;
};

}  // namespace tvr::router
