// The reader-command object: the data decision on a 20-byte label (what
// every label of every device pays) and "$+BV1" through the recording
// stand-in router, with the event log's filter letting nothing through.
#include "bench_main.h"
#include "IReaderCommand.h"
#include "TVRComServer.h"
#include "TVREventLog.h"
#include "LabelBrokerProtocol.h"
#include "comserver_bench.h"

#include "tvr/platform/registry.h"
#include "tvr/platform/testing/platform_server.h"
#include "tvr/platform/testing/scoped_device_root.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <vector>

namespace {

IReaderCommand* initialized() {
    IReaderCommand* object = nullptr;
    if (FAILED(CoCreateInstance(CLSID_ReaderCommand, nullptr, CLSCTX_INPROC_SERVER, IID_IReaderCommand3,
                                reinterpret_cast<void**>(&object))))
        return nullptr;
    // An object that could not be set up is released here, so a caller owns something only when
    // the result is not null.
    if (object->InitializeForPort(1, 0, 0, 3) != S_OK) {
        object->Release();
        return nullptr;
    }
    return object;
}

void dataLabel(benchmark::State& state) {
    IReaderCommand* object = initialized();
    if (object == nullptr) {
        state.SkipWithError("no reader-command object");
        return;
    }
    BYTE label[20];
    // Copies the 20 digits without the literal's terminating null, which would not fit in label.
    std::memcpy(label, "01234567890123456789", 20);
    for (auto _ : state) {
        DWORD consumed = 0;
        // S_FALSE is the answer for data. It is a success code like S_OK, so FAILED() could not
        // tell a label from an executed command; the exact value is compared.
        if (object->ProcessReaderCommandEx(label, 20, &consumed) != S_FALSE) {
            state.SkipWithError("the label was not data");
            break;
        }
    }
    object->Release();
}
BENCHMARK(dataLabel)->Repetitions(5)->ReportAggregatesOnly(true)->Unit(benchmark::kNanosecond);

void setThroughRouter(benchmark::State& state) {
    IReaderCommand* object = initialized();
    if (object == nullptr) {
        state.SkipWithError("no reader-command object");
        return;
    }
    for (auto _ : state) {
        // The input is built anew in each pass, so every call gets the same five bytes whatever
        // the one before did to its buffer.
        BYTE input[5] = {'$', '+', 'B', 'V', '1'};
        if (object->ProcessReaderCommandEx(input, 5, nullptr) != S_OK) {
            state.SkipWithError("the set failed");
            break;
        }
    }
    object->Release();
}
BENCHMARK(setThroughRouter)->Repetitions(5)->ReportAggregatesOnly(true)->Unit(benchmark::kMicrosecond);

// Loads a module and runs its DllRegisterServer. A module that does not load gives E_FAIL, one
// without that export E_NOTIMPL. The handle is handed out even when registration fails, so the
// caller has to free it in that case too.
HRESULT registerModule(const char16_t* name, HMODULE& module) {
    module = LoadLibraryW(name);
    if (module == nullptr) return E_FAIL;
    auto fn = reinterpret_cast<LPFNREGISTERSERVER>(GetProcAddress(module, "DllRegisterServer"));
    return fn != nullptr ? fn() : E_NOTIMPL;
}

}  // namespace

int main(int argc, char** argv) {
    if (const int answered = tvr::bench::Initialize(&argc, argv); answered >= 0) return answered;
    tvr::plat::testing::useShortServerGrace();
    int status = 0;
    {
        tvr::plat::testing::ScopedDeviceRoot root;
        RegisteredComServer comServer;
        HMODULE router = nullptr;
        HKEY key = nullptr;
        DWORD disposition = 0;
        const DWORD timeout = 1;  // no label broker runs
        RegCreateKeyExW(HKEY_LOCAL_MACHINE, kLabelBrokerKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, &disposition);
        RegSetValueExW(key, kLabelBrokerTimeoutValue, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&timeout), 4);
        RegCloseKey(key);
        // Nothing passes the filter: logging costs only its check.
        TVRSetEventFilter(EVTLOG_FILTER_VERSION, nullptr, 0, 0, nullptr, 0);
        // When the COM server is not registered the router is never loaded and its handle stays
        // null, hence the check before FreeLibrary.
        if (!comServer.registered() || registerModule(u"TvrFakeApplyMan.dll", router) != S_OK) {
            std::fputs("readercommand_bench: TVRComServer or the stand-in router not registered\n", stderr);
            status = 1;
        } else {
            benchmark::RunSpecifiedBenchmarks();
        }
        if (router != nullptr) FreeLibrary(router);
    }
    benchmark::Shutdown();
    return status;
}
