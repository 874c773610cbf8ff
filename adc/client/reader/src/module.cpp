// K7PKWALPH as an in-process COM server: the class factory of KWALPH and
// the registration of its class key and both ProgIDs.
#include "reader_object.h"
#include "jpeg_export.h"

#include "tvr/platform/com_server.h"
#include "tvr/platform/registry.h"

#include <string>

namespace k7p {
namespace {

// Exposes the bar code reader class to COM and writes or removes its entries under
// HKEY_CLASSES_ROOT. The module hook records the module handle at process attach, and registration
// later turns that handle into the server path, so the hook has to run first. Object creation goes
// through the class table, which leads to createReader. The exported functions at the end forward
// to this code and to the JPEG export.
constexpr char16_t kName[] = u"ADC Class";
constexpr char16_t kProgId[] = u"Travenor.K7PKWALPH.1";
constexpr char16_t kVersionIndependentProgId[] = u"Travenor.BarCodeReader";
constexpr char16_t kCurrentProgId[] = u"Travenor.BarCodeReader.2";
constexpr char16_t kTypeLib[] = u"{45AF9691-7A56-492B-8CEC-3B5F6BE6F637}";

// Declared ahead of its definition to break a circle: createReader needs g_server, the class table
// needs createReader, and g_server is built from the table.
extern tvr::com::ServerModule g_server;
HMODULE g_self = nullptr;

// A non-null outer is refused, so a reader cannot be made part of another object's identity. The
// cast settles which interface's IUnknown is handed out.
HRESULT createReader(IUnknown* outer, IUnknown** object) {
    if (outer != nullptr) return CLASS_E_NOAGGREGATION;
    *object = static_cast<IADC*>(new ReaderOuter(&g_server.objects(), createLabelBrokerClient));
    return S_OK;
}

constexpr tvr::com::ServerClass kClasses[] = {
    {&CLSID_KWALPH, createReader, kName, kCurrentProgId, kVersionIndependentProgId, u"Free", kTypeLib},
};

tvr::com::ServerModule g_server(kClasses, &kClasses);

// Creates or opens the key, then writes one string. A null name addresses the key's default value,
// and a null text creates the key without writing a value, as Programmable needs.
bool setText(const std::u16string& key, const char16_t* name, const char16_t* text) {
    HKEY opened = nullptr;
    DWORD disposition = 0;
    if (RegCreateKeyExW(HKEY_CLASSES_ROOT, key.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, nullptr,
                        &opened, &disposition) != ERROR_SUCCESS)
        return false;
    LONG r = ERROR_SUCCESS;
    if (text != nullptr) {
        const std::u16string value = text;
        // REG_SZ data is counted in bytes and includes the terminator: "Free" is (4 + 1) x 2 = 10
        // bytes.
        r = RegSetValueExW(opened, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                           static_cast<DWORD>((value.size() + 1) * sizeof(char16_t)));
    }
    RegCloseKey(opened);
    return r == ERROR_SUCCESS;
}

std::u16string classKey() {
    // A GUID in braces takes 38 characters and a terminator, so 40 is enough.
    char16_t clsid[40] = {};
    StringFromGUID2(CLSID_KWALPH, clsid, 40);
    return std::u16string(u"CLSID\\") + clsid;
}

HRESULT registerReader() {
    char16_t path[260] = {};
    const DWORD length = GetModuleFileNameW(g_self, path, 260);
    // A null handle would name the host program's file instead of this module. A length of 260
    // means the path was cut short, and a shortened path must not be registered.
    if (g_self == nullptr || length == 0 || length >= 260) return SELFREG_E_CLASS;
    char16_t clsid[40] = {};
    StringFromGUID2(CLSID_KWALPH, clsid, 40);
    const std::u16string key = classKey();
    const std::u16string current = kCurrentProgId;
    const std::u16string independent = kVersionIndependentProgId;
    // The chain stops at the first entry that fails. Entries already written stay in the registry,
    // and unregisterReader can remove them.
    const bool ok = setText(current, nullptr, kName) && setText(current + u"\\CLSID", nullptr, clsid) &&
                    setText(independent, nullptr, kName) && setText(independent + u"\\CLSID", nullptr, clsid) &&
                    setText(independent + u"\\CurVer", nullptr, kCurrentProgId) && setText(key, nullptr, kName) &&
                    setText(key + u"\\ProgID", nullptr, kProgId) &&
                    setText(key + u"\\VersionIndependentProgID", nullptr, kVersionIndependentProgId) &&
                    setText(key + u"\\Programmable", nullptr, nullptr) &&
                    setText(key + u"\\InprocServer32", nullptr, path) &&
                    setText(key + u"\\InprocServer32", u"ThreadingModel", u"Free") &&
                    setText(key + u"\\TypeLib", nullptr, kTypeLib);
    return ok ? S_OK : SELFREG_E_CLASS;
}

HRESULT unregisterReader() {
    bool ok = true;
    // Each tree is tried even after another has failed, so one locked key does not keep the rest
    // in place. A key that is already absent counts as removed, which lets the call be repeated.
    for (const std::u16string& key : {classKey(), std::u16string(kCurrentProgId), std::u16string(kVersionIndependentProgId)}) {
        const LONG r = RegDeleteTreeW(HKEY_CLASSES_ROOT, key.c_str());
        if (r != ERROR_SUCCESS && r != ERROR_FILE_NOT_FOUND) ok = false;
    }
    return ok ? S_OK : SELFREG_E_CLASS;
}

void moduleHook(HMODULE self, tvr::plat::ModuleEvent event) {
    if (event == tvr::plat::ModuleEvent::ProcessAttach) g_self = self;
}

}  // namespace
}  // namespace k7p

TVR_MODULE_HOOK(k7p::moduleHook)

TVR_EXPORT HRESULT DllGetClassObject(REFCLSID clsid, REFIID iid, void** object) {
    return k7p::g_server.getClassObject(clsid, iid, object);
}
TVR_EXPORT HRESULT DllCanUnloadNow() { return k7p::g_server.canUnloadNow(); }
TVR_EXPORT HRESULT DllRegisterServer() {
    return tvr::com::guarded([] { return k7p::registerReader(); });
}
TVR_EXPORT HRESULT DllUnregisterServer() {
    return tvr::com::guarded([] { return k7p::unregisterReader(); });
}

TVR_EXPORT int TVR_ImageSpecToJpeg(const void* source, DWORD sourceSize, void* target, DWORD* targetSize, DWORD flags,
                                   int quality) {
    return k7p::imageSpecToJpeg(source, sourceSize, target, targetSize, flags, quality);
}
