// adcconn: the scanner ports of the device in TVR_DEVICE_ROOT, through
// the ADCConnection class of TVRComServer (registered there).
//   adcconn ports              each port with its state and device
//   adcconn watch [SECONDS]    print every change until the time is up (default 60)
//   adcconn state PORT STATE   set a port's state (1 disabled, 2 enabled, 3 no active device)
//   adcconn device PORT NAME   set a port's device
//   adcconn types [PORT]       the device types (of one port, or all)
#include "IADCConnection.h"
#include "TVRComServer.h"

#include "tvr/platform/clock.h"
#include "tvr/platform/strings.h"
#include "usage.h"

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

// Command-line access to scanner ports through a COM connection object: listing, watching,
// changing state or device, and listing device types. Main creates the object, runs one command
// against it and releases it on a single path at the end. Helpers return the process exit code,
// with 1 for a failed call and 2 for a bad command line. Watching works by callback: a sink prints
// each change while the main thread sleeps.
const char* stateName(DWORD state) {
    switch (state) {
        case 1: return "disabled";
        case 2: return "enabled";
        case 3: return "no active device";
        default: return "no port";
    }
}

std::string utf8(const char16_t* text) { return tvr::str::toUtf8(text); }

// Always returns 1, so a caller can report the failing step and give the exit code in one
// statement.
int failed(const char* what, HRESULT hr) {
    std::fprintf(stderr, "adcconn: %s failed, status=0x%08X\n", what, static_cast<unsigned>(hr));
    return 1;
}

class PrintingSink final : public IADCPortSink {
public:
    HRESULT QueryInterface(REFIID, void** object) override {
        *object = nullptr;
        return E_NOINTERFACE;
    }
    // The sink lives on main's stack, so the count is a constant and Release never frees anything.
    // Its lifetime is bound by Subscribe and Unsubscribe instead.
    ULONG AddRef() override { return 1; }
    ULONG Release() override { return 1; }
    HRESULT Notify(DWORD port, DWORD state, LPCWSTR device) override {
        std::printf("port %u: %s, %s\n", static_cast<unsigned>(port), stateName(state), utf8(device).c_str());
        // Without the flush, output to a pipe or file would stay in the buffer until the watch
        // ends.
        std::fflush(stdout);
        return S_OK;
    }
};

int listPorts(IADCConnection* c) {
    DWORD port = 0;
    HRESULT hr = c->GetFirstPort(&port);
    if (FAILED(hr)) return failed("GetFirstPort", hr);
    // Only S_OK carries a port. Another success code ends the walk normally with exit code 0, and
    // a failure code is reported after the loop.
    for (; hr == S_OK; hr = c->GetNextPort(&port)) {
        DWORD state = 0;
        char16_t device[32] = {};
        char16_t description[128] = {};
        if (HRESULT r = c->GetPortState(port, &state); r != S_OK) return failed("GetPortState", r);
        if (HRESULT r = c->GetPortDeviceType(port, device, 32); r != S_OK) return failed("GetPortDeviceType", r);
        // The answer is not checked because a description is optional: the buffer starts zeroed,
        // and an empty text just drops the dash from the line.
        c->GetPortDescription(port, description, 128);
        std::printf("port %u: %s, %s%s%s\n", static_cast<unsigned>(port), stateName(state), utf8(device).c_str(),
                    description[0] != 0 ? " - " : "", utf8(description).c_str());
    }
    return FAILED(hr) ? failed("GetNextPort", hr) : 0;
}

// Port 0 asks for the types of all ports; main passes it when no port is given.
int listTypes(IADCConnection* c, DWORD port) {
    char16_t name[64];
    HRESULT hr = c->GetFirstDeviceType(port, name, 64);
    for (; hr == S_OK; hr = c->GetNextDeviceType(port, name, 64)) std::printf("%s\n", utf8(name).c_str());
    return FAILED(hr) ? failed("GetFirstDeviceType", hr) : 0;
}

constexpr const char* kUsage =
    "usage: adcconn ports | watch [SECONDS] | state PORT STATE | device PORT NAME | types [PORT]\n";

int usage() {
    std::fputs(kUsage, stderr);
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    // A negative answer means the first argument was not dealt with there and the command still
    // has to run; otherwise the answer is the exit code.
    if (const int answered = tvr::tools::answerFirstArgument(argc, argv, kUsage); answered >= 0) return answered;
    if (argc < 2) return usage();
    const std::string command = argv[1];
    IADCConnection* c = nullptr;
    if (HRESULT hr = CoCreateInstance(CLSID_ADCConnection, nullptr, CLSCTX_INPROC_SERVER, IID_IADCConnection,
                                      reinterpret_cast<void**>(&c));
        hr != S_OK)
        return failed("creating Travenor.ADCConnection", hr);
    int result = 0;
    if (command == "ports" && argc == 2) {
        result = listPorts(c);
    } else if (command == "watch" && argc <= 3) {
        PrintingSink sink;
        // Text that is not a number gives 0, and then the watch ends at once.
        const long seconds = argc == 3 ? std::strtol(argv[2], nullptr, 10) : 60;
        if (HRESULT hr = c->Subscribe(&sink); hr != S_OK) {
            result = failed("Subscribe", hr);
        } else {
            // Sleep takes milliseconds, so 5 becomes 5000; zero and negative times become 0.
            Sleep(static_cast<DWORD>(seconds > 0 ? seconds * 1000 : 0));
            // Must come before the sink goes out of scope at the end of this branch, as the
            // connection was given its address.
            c->Unsubscribe(&sink);
        }
    } else if (command == "state" && argc == 4) {
        const HRESULT hr = c->SetPortState(static_cast<DWORD>(std::strtoul(argv[2], nullptr, 10)),
                                           static_cast<DWORD>(std::strtoul(argv[3], nullptr, 10)));
        if (hr != S_OK) result = failed("SetPortState", hr);
    } else if (command == "device" && argc == 4) {
        // The converted name is a temporary that lives until the call returns, so the pointer is
        // valid only during the call.
        const HRESULT hr = c->SetPortDeviceType(static_cast<DWORD>(std::strtoul(argv[2], nullptr, 10)),
                                                tvr::str::fromUtf8(argv[3]).c_str());
        if (hr != S_OK) result = failed("SetPortDeviceType", hr);
    } else if (command == "types" && argc <= 3) {
        result = listTypes(c, argc == 3 ? static_cast<DWORD>(std::strtoul(argv[2], nullptr, 10)) : 0);
    } else {
        // An unknown command or a wrong number of arguments ends up here with the object already
        // created, so it sets the result and goes on to the Release below instead of returning.
        result = usage();
    }
    c->Release();
    return result;
}
