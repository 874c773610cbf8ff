// A platform library with a vibrator, for the unitcfglet tests: installed
// as TVRKVZPALdebug in a test install, which the platform loader prefers.
// The vibrator starts disabled; its state lives for the process.
#include "tvr/platform/errors.h"
#include "tvr/platform/module.h"

namespace {
bool g_enabled = false;
}  // namespace

TVR_EXPORT HRESULT PALVIBIsInstalled() { return S_OK; }
TVR_EXPORT HRESULT PALVIBIsEnabled() { return g_enabled ? S_OK : static_cast<HRESULT>(0x80004001); }
TVR_EXPORT HRESULT PALVIBEnable() {
    g_enabled = true;
    return S_OK;
}
TVR_EXPORT HRESULT PALVIBDisable() {
    g_enabled = false;
    return S_OK;
}
