// The reader-command object's entry points over any input, for the four
// caller origins, and the gateway's SetConfig against the recording agent.
// Byte 0 picks the origin and entry point (bit 4: SetConfig), byte 1 the
// reply size; the rest is the input, in a buffer of exactly its size. The
// install this runs from holds no program but the platform server, so the
// commands that start programs fail to find them.
#include "IReaderCommand.h"
#include "IReaderCommandAgent.h"
#include "LabelBrokerProtocol.h"
#include "TVRComServer.h"

#include "tvr/platform/com.h"
#include "tvr/platform/device_root.h"
#include "tvr/platform/module.h"
#include "tvr/platform/registry.h"

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <vector>

namespace {

// Drives reader-command objects with fuzzer-made bytes and aborts when a reported length exceeds
// its buffer. The first run builds one static Objects, which registers the servers, writes the
// control files, creates an object for each origin and attaches the agent to a fifth one. Later
// runs reuse these, so any state they keep carries over from input to input. The order of the
// setup matters: registration precedes creation, and agent-control.txt is written before the agent
// exists because the agent reads it only then.
HRESULT registerModule(const char16_t* name) {
    HMODULE module = LoadLibraryW(name);  // stays loaded
    if (module == nullptr) return E_FAIL;
    auto fn = reinterpret_cast<LPFNREGISTERSERVER>(GetProcAddress(module, "DllRegisterServer"));
    return fn != nullptr ? fn() : E_NOTIMPL;
}

// Lives until the process ends and never releases its interface pointers. Any failed step aborts,
// since a half-built set would leave the runs with nothing to exercise.
struct Objects {
    IReaderCommand* byOrigin[4] = {};
    IReaderCommandGateway* gateway = nullptr;
    Objects() {
        if (registerModule(u"TVRComServer.dll") != S_OK || registerModule(u"TvrFakeApplyMan.dll") != S_OK ||
            registerModule(u"TvrFakeReaderAgent.dll") != S_OK)
            std::abort();
        HKEY key = nullptr;
        DWORD disposition = 0;
        const DWORD timeout = 1;
        RegCreateKeyExW(HKEY_LOCAL_MACHINE, kLabelBrokerKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, &disposition);
        RegSetValueExW(key, kLabelBrokerTimeoutValue, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&timeout), 4);
        RegCloseKey(key);
        // The temporary stream closes at the end of the statement, so the file is complete before
        // the objects below are created.
        std::ofstream(tvr::plat::deviceRoot() / "applyman-control.txt")
            << "answer\t1.3.6.1.4.1.32473.15.3.1.3.0\t1\nanswer\t1.3.6.1.4.1.32473.15.3.3.3.1.1.17.3\t0\n";
        // The last origin, 17, combines 16 and 1, so it shares a bit with the masks of both
        // application and local commands.
        const DWORD origins[4] = {1, 8, 16, 17};
        for (int i = 0; i < 4; ++i) {
            if (CoCreateInstance(CLSID_ReaderCommand, nullptr, CLSCTX_INPROC_SERVER, IID_IReaderCommand3,
                                 reinterpret_cast<void**>(&byOrigin[i])) != S_OK ||
                byOrigin[i]->InitializeForPort(origins[i], 0, 0, 3) != S_OK)
                std::abort();
        }
        // The agent answers some values inside and some outside their sets.
        std::ofstream(tvr::plat::deviceRoot() / "agent-control.txt")
            << "answer\tBB\t60000\nanswer\tBG\t20000\nanswer\tCA\t2 16\nanswer\tCB\t3 0 0\n"
               "answer\tCC\t1 1 5\nanswer\tCH\t8 0 1 0 65 1 12 1\nanswer\tSA\t1 61\nanswer\tCE\t2 1 1 1 2 0 0\n";
        CLSID agentClass{};
        IUnknown* agent = nullptr;
        IReaderCommand* object = nullptr;
        if (CLSIDFromProgID(u"Travenor.FakeReaderAgent", &agentClass) != S_OK ||
            CoCreateInstance(agentClass, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown,
                             reinterpret_cast<void**>(&agent)) != S_OK ||
            CoCreateInstance(CLSID_ReaderCommand, nullptr, CLSCTX_INPROC_SERVER, IID_IReaderCommand3,
                             reinterpret_cast<void**>(&object)) != S_OK ||
            object->QueryInterface(IID_IReaderCommandGateway, reinterpret_cast<void**>(&gateway)) != S_OK ||
            gateway->AttachAgent(agent, 0, 0) != S_OK)
            std::abort();
        agent->Release();
        // The gateway pointer came from QueryInterface and holds its own reference, which keeps
        // this object alive.
        object->Release();
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static Objects objects;
    static unsigned runs = 0;
    if (++runs % 4096 == 0) {
        std::ofstream(tvr::plat::deviceRoot() / "applyman-journal.txt", std::ios::trunc);
        std::ofstream(tvr::plat::deviceRoot() / "agent-journal.txt", std::ios::trunc);
    }
    if (size < 2) return 0;
    // Bits 0 and 1 select the object, bits 2 and 3 the entry point. For 0x06 that is index 2,
    // origin 16, and entry 1, ProcessReaderCommand.
    IReaderCommand* object = objects.byOrigin[data[0] & 3];
    const int entry = (data[0] >> 2) & 3;
    // Gives 0 to 39 bytes; at 0 the calls receive a null reply pointer.
    const DWORD replySize = data[1] % 40;
    // A private copy is needed because the calls may edit their input in place, while the fuzzer's
    // data is const.
    std::vector<BYTE> input(data + 2, data + size);
    std::vector<BYTE> reply(replySize);
    BYTE* in = input.empty() ? nullptr : input.data();
    const DWORD length = static_cast<DWORD>(input.size());
    DWORD consumed = 0;
    DWORD replyLength = 0;
    // SetConfig always runs on the gateway's object, so the origin and entry bits have no effect
    // here.
    if (data[0] & 0x10) {
        objects.gateway->SetConfig(in, length, &consumed, reply.empty() ? nullptr : reply.data(), replySize,
                                   &replyLength);
        // The status is ignored because refusing an input is a valid outcome; only the lengths are
        // checked.
        if (replyLength > replySize || consumed > length) std::abort();
        return 0;
    }
    switch (entry) {
    case 0: object->ProcessReaderCommandEx(in, length, &consumed); break;
    case 1: object->ProcessReaderCommand(in, length, &consumed); break;
    case 2: object->SetReaderConfig(in, length, &consumed); break;
    default:
        object->QueryReaderConfig(in, length, &consumed, reply.empty() ? nullptr : reply.data(), replySize,
                                  &replyLength);
        if (replyLength > replySize) std::abort();
        break;
    }
    if (consumed > length) std::abort();
    return 0;
}
