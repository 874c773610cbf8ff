// The datagram server's request handling over any datagram, with the
// reader-command object of the server's origin and the recording settings
// router. The install this runs from holds no program but the platform
// server, so commands that would start programs find none.
#include "CmdDgramProtocol.h"
#include "LabelBrokerProtocol.h"
#include "TVRComServer.h"

#include "tvr/platform/com.h"
#include "tvr/platform/device_root.h"
#include "tvr/platform/module.h"
#include "tvr/platform/registry.h"

#include <cstdint>
#include <cstdlib>
#include <fstream>

namespace {

HRESULT registerModule(const char16_t* name) {
    HMODULE module = LoadLibraryW(name);  // stays loaded
    if (module == nullptr) return E_FAIL;
    auto fn = reinterpret_cast<LPFNREGISTERSERVER>(GetProcAddress(module, "DllRegisterServer"));
    return fn != nullptr ? fn() : E_NOTIMPL;
}

IReaderCommand* interpreter() {
    static IReaderCommand* object = [] {
        if (registerModule(u"TVRComServer.dll") != S_OK || registerModule(u"TvrFakeApplyMan.dll") != S_OK)
            std::abort();
        HKEY key = nullptr;
        DWORD disposition = 0;
        const DWORD timeout = 1;
        RegCreateKeyExW(HKEY_LOCAL_MACHINE, kLabelBrokerKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                        &disposition);
        RegSetValueExW(key, kLabelBrokerTimeoutValue, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&timeout), 4);
        RegCloseKey(key);
        std::ofstream(tvr::plat::deviceRoot() / "applyman-control.txt")
            << "answer\t1.3.6.1.4.1.32473.15.3.1.3.0\t1\n";
        CoInitializeEx(nullptr, COINIT_MULTITHREADED);
        IReaderCommand* created = nullptr;
        if (CoCreateInstance(CLSID_ReaderCommand, nullptr, CLSCTX_INPROC_SERVER, IID_IReaderCommand3,
                             reinterpret_cast<void**>(&created)) != S_OK ||
            created->Initialize(cmddgram::kOrigin, 0, 0) != S_OK)
            std::abort();
        return created;
    }();
    return object;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string answer = cmddgram::reply(interpreter(), data, size);
    // Every request gets a reply: "NZ4" at least, or "Cs" for a bare "CS".
    if (size > 0 && answer.size() < 2) std::abort();
    if (answer.size() > cmddgram::kMaxRequest + 4) std::abort();
    return 0;
}
