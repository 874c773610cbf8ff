// The in-process COM runtime: status codes, IUnknown and IClassFactory,
// task memory, class lookup in the classes root of the registry and the
// creation of objects from the server modules registered there.
//
// There is no COM process: a class is created in the calling process from
// the module that HKCR\CLSID\{x}\InprocServer32 names, loaded once per
// process through the platform module loader. Everything is free-threaded;
// CoInitializeEx only keeps a per-thread count and no call needs it.
//
// Interfaces are abstract classes with their slots in order and no virtual
// destructor; lifetime is by reference count. No C++ exception crosses an
// interface or a module boundary.
#pragma once

#include "tvr/platform/errors.h"
#include "tvr/platform/guid.h"
#include "tvr/platform/types.h"

#include <cstddef>

using LPOLESTR = char16_t*;
using LPCOLESTR = const char16_t*;

inline constexpr HRESULT E_HANDLE = static_cast<HRESULT>(0x80070006u);
inline constexpr HRESULT CLASS_E_NOAGGREGATION = static_cast<HRESULT>(0x80040110u);
inline constexpr HRESULT CLASS_E_CLASSNOTAVAILABLE = static_cast<HRESULT>(0x80040111u);
inline constexpr HRESULT CO_E_DLLNOTFOUND = static_cast<HRESULT>(0x800401F8u);
// The server module was found but is not one: it failed to load its
// dependencies or to initialise, or it has no DllGetClassObject.
inline constexpr HRESULT CO_E_ERRORINDLL = static_cast<HRESULT>(0x800401F9u);
inline constexpr HRESULT SELFREG_E_CLASS = static_cast<HRESULT>(0x80040201u);

struct IUnknown {
    virtual HRESULT QueryInterface(REFIID iid, void** object) = 0;
    virtual ULONG AddRef() = 0;
    virtual ULONG Release() = 0;

protected:
    ~IUnknown() = default;
};

struct IClassFactory : IUnknown {
    virtual HRESULT CreateInstance(IUnknown* outer, REFIID iid, void** object) = 0;
    virtual HRESULT LockServer(BOOL lock) = 0;

protected:
    ~IClassFactory() = default;
};

inline constexpr IID IID_IUnknown = {0x00000000, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
inline constexpr IID IID_IClassFactory = {0x00000001, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
inline constexpr GUID GUID_NULL = {0, 0, 0, {0, 0, 0, 0, 0, 0, 0, 0}};

// The exports a server module offers.
using LPFNGETCLASSOBJECT = HRESULT (*)(REFCLSID clsid, REFIID iid, void** object);
using LPFNCANUNLOADNOW = HRESULT (*)();
using LPFNREGISTERSERVER = HRESULT (*)();

// Class contexts. Only in-process servers exist: CLSCTX_INPROC_SERVER and
// the combined contexts that include it are served, any other context finds
// no class.
inline constexpr DWORD CLSCTX_INPROC_SERVER = 0x1;
inline constexpr DWORD CLSCTX_INPROC_HANDLER = 0x2;
inline constexpr DWORD CLSCTX_LOCAL_SERVER = 0x4;
inline constexpr DWORD CLSCTX_REMOTE_SERVER = 0x10;
inline constexpr DWORD CLSCTX_INPROC = CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER;
inline constexpr DWORD CLSCTX_SERVER = CLSCTX_INPROC_SERVER | CLSCTX_LOCAL_SERVER | CLSCTX_REMOTE_SERVER;
inline constexpr DWORD CLSCTX_ALL = CLSCTX_SERVER | CLSCTX_INPROC_HANDLER;

inline constexpr DWORD COINIT_MULTITHREADED = 0x0;
inline constexpr DWORD COINIT_APARTMENTTHREADED = 0x2;

// Per-thread count: S_OK for the first call on a thread, S_FALSE after.
HRESULT CoInitializeEx(void* reserved, DWORD flags);
HRESULT CoInitialize(void* reserved);
void CoUninitialize();

// Task memory: what one module allocates and hands out, another frees.
// A null pointer is ignored by CoTaskMemFree.
void* CoTaskMemAlloc(std::size_t size);
void CoTaskMemFree(void* block);

// Braced text of a class id in task memory.
HRESULT StringFromCLSID(REFCLSID clsid, LPOLESTR* text);
// The version-dependent ProgID of a registered class (HKCR\CLSID\{x}\ProgID)
// in task memory; REGDB_E_CLASSNOTREG when the class or its ProgID value is
// not registered as text.
HRESULT ProgIDFromCLSID(REFCLSID clsid, LPOLESTR* progId);

// The class object of a registered class: HKCR\CLSID\{x}\InprocServer32
// names the module (REGDB_E_CLASSNOTREG when missing or not text; a
// context without CLSCTX_INPROC_SERVER also finds nothing), which is
// loaded once (CO_E_DLLNOTFOUND when it is not there, CO_E_ERRORINDLL when
// it will not load or has no DllGetClassObject); its DllGetClassObject
// answers. serverInfo must be null.
HRESULT CoGetClassObject(REFCLSID clsid, DWORD context, void* serverInfo, REFIID iid, void** object);
// The class object's CreateInstance(outer, iid), the factory released.
HRESULT CoCreateInstance(REFCLSID clsid, IUnknown* outer, DWORD context, REFIID iid, void** object);
// Unloads the loaded server modules whose DllCanUnloadNow answers S_OK and
// that no creation is using at the moment; a module without that export
// stays. A class object held without LockServer, or an object whose last
// Release runs on another thread at that moment, does not keep its module:
// call it where no such call can be under way.
void CoFreeUnusedLibraries();
