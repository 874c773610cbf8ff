// rcmd: runs one text through the reader-command object of TVRComServer
// (registered in TVR_DEVICE_ROOT) and prints what happened: how a person
// tries a command.
//   rcmd [options] ex|process|set|query TEXT
//   rcmd [options] --gateway TEXT
//     ex       ProcessReaderCommandEx (what a device handler does with a label)
//     process  ProcessReaderCommand
//     set      SetReaderConfig
//     query    QueryReaderConfig
//   --gateway        attach the recording stand-in agent (AttachAgent instead
//                    of Initialize), run SetConfig and print the agent's calls
//   --origin N       the caller's origin (default 1: local labels and scripts)
//   --port P         InitializeForPort with P (default: Initialize)
//   --reply N        reply buffer size of a query or SetConfig (default 500)
//   --fake-router    register the recording stand-in router and print its calls
//   --register       register TVRComServer in the device root first
// TEXT may hold \xHH for any byte and \\ for a backslash.
#include "IReaderCommand.h"
#include "IReaderCommandAgent.h"
#include "TVRComServer.h"

#include "tvr/platform/com.h"
#include "tvr/platform/device_root.h"
#include "tvr/platform/module.h"
#include "usage.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace {

constexpr const char* kUsage =
    "usage: rcmd [--origin N] [--port P] [--reply N] [--fake-router] [--register] ex|process|set|query TEXT\n"
    "       rcmd [--reply N] [--register] --gateway TEXT\n";

int usage() {
    std::fputs(kUsage, stderr);
    return 2;
}

bool unescape(const std::string& text, std::vector<BYTE>& out) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\\') {
            out.push_back(static_cast<BYTE>(text[i]));
        } else if (i + 1 < text.size() && text[i + 1] == '\\') {
            out.push_back('\\');
            ++i;
        } else if (i + 3 < text.size() && text[i + 1] == 'x') {
            // The end pointer must land just past both characters: \x4G stops after the 4 and is
            // refused, instead of being taken as 04.
            char* end = nullptr;
            const std::string hex = text.substr(i + 2, 2);
            const unsigned long value = std::strtoul(hex.c_str(), &end, 16);
            if (end != hex.c_str() + 2) return false;
            out.push_back(static_cast<BYTE>(value));
            // Three here and one from the loop step over the four characters of \xHH.
            i += 3;
        } else {
            // A backslash that starts neither form stays as typed. So does one before an x with
            // fewer than two characters after it, as in \x4 at the end of the text.
            out.push_back('\\');
        }
    }
    return true;
}

// Bytes as text, with \xHH for bytes that do not print.
std::string shown(const BYTE* data, std::size_t n) {
    std::string out;
    for (std::size_t i = 0; i < n; ++i) {
        const BYTE b = data[i];
        // The backslash is written as \x5C too, so one in the output always starts an escape and
        // unescape can read the text back to the same bytes.
        if (b >= 0x20 && b < 0x7F && b != '\\') {
            out += static_cast<char>(b);
        } else {
            char hex[8];
            std::snprintf(hex, sizeof(hex), "\\x%02X", b);
            out += hex;
        }
    }
    return out;
}

// Loads the module just long enough to run its own registration entry. E_FAIL means it did not
// load and E_NOTIMPL that it has no such entry; otherwise the result is the module's own. Callers
// accept nothing but S_OK.
HRESULT registerModule(const char16_t* name) {
    HMODULE module = LoadLibraryW(name);
    if (module == nullptr) return E_FAIL;
    auto fn = reinterpret_cast<LPFNREGISTERSERVER>(GetProcAddress(module, "DllRegisterServer"));
    const HRESULT status = fn != nullptr ? fn() : E_NOTIMPL;
    // Unloading has to wait until the call is over, as fn points into the module.
    FreeLibrary(module);
    return status;
}

}  // namespace

// Works in a fixed order: options, registrations, object, attach or initialize, one call, then the
// journals. Exit status 2 is a usage error and 1 a failed setup step. A failing HRESULT from the
// call itself is printed and still ends with 0.
int main(int argc, char** argv) {
    DWORD origin = RC_ORIGIN_LOCAL;
    // Negative stands for no --port and selects Initialize further down.
    long port = -1;
    DWORD replySize = 500;
    bool fakeRouter = false;
    bool registerFirst = false;
    bool gateway = false;
    int i = 1;
    if (argc >= 2 && tvr::tools::isHelpOption(argv[1])) return tvr::tools::printHelp(kUsage);
    // Options end at the first argument without a leading --, so they must come before the entry
    // name and TEXT.
    for (; i < argc && std::strncmp(argv[i], "--", 2) == 0; ++i) {
        const std::string option = argv[i];
        if (tvr::tools::isHelpOption(option)) return tvr::tools::printHelp(kUsage);
        // The flags without a value are matched before the test for a following argument; the
        // options below that test take the next argument through ++i.
        if (option == "--fake-router") fakeRouter = true;
        else if (option == "--register") registerFirst = true;
        else if (option == "--gateway") gateway = true;
        else if (i + 1 >= argc) return usage();
        else if (option == "--origin") origin = static_cast<DWORD>(std::strtoul(argv[++i], nullptr, 0));
        else if (option == "--port") port = std::strtol(argv[++i], nullptr, 0);
        else if (option == "--reply") replySize = static_cast<DWORD>(std::strtoul(argv[++i], nullptr, 0));
        else return tvr::tools::unknownOption(kUsage, option);
    }
    // With --gateway just TEXT may remain, otherwise the entry name and TEXT.
    if (argc - i != (gateway ? 1 : 2)) return usage();
    const std::string entry = gateway ? "gateway" : argv[i];
    std::vector<BYTE> input;
    if (!unescape(argv[gateway ? i : i + 1], input)) return usage();

    // Must come before CoCreateInstance below, which finds the class through its registration.
    if (registerFirst && registerModule(u"TVRComServer.dll") != S_OK) {
        std::fprintf(stderr, "rcmd: TVRComServer could not be registered\n");
        return 1;
    }
    const std::filesystem::path journal = tvr::plat::deviceRoot() / "applyman-journal.txt";
    if (fakeRouter) {
        if (registerModule(u"TvrFakeApplyMan.dll") != S_OK) {
            std::fprintf(stderr, "rcmd: the stand-in router could not be registered\n");
            return 1;
        }
        // Emptied before the object exists, so that the lines printed at the end belong to this
        // run.
        std::ofstream(journal, std::ios::trunc);
    }

    IReaderCommand* object = nullptr;
    HRESULT status = CoCreateInstance(CLSID_ReaderCommand, nullptr, CLSCTX_INPROC_SERVER, IID_IReaderCommand3,
                                      reinterpret_cast<void**>(&object));
    if (status != S_OK) {
        std::fprintf(stderr, "rcmd: no reader-command object, status=0x%08X (run with --register?)\n",
                     static_cast<unsigned>(status));
        return 1;
    }
    IReaderCommandGateway* gatewayInterface = nullptr;
    const std::filesystem::path agentJournal = tvr::plat::deviceRoot() / "agent-journal.txt";
    // The agent is registered, looked up by its ProgID and created before the gateway interface is
    // requested. From here on, each early return has to release object.
    if (gateway) {
        IUnknown* agent = nullptr;
        CLSID agentClass{};
        if (registerModule(u"TvrFakeReaderAgent.dll") != S_OK ||
            CLSIDFromProgID(u"Travenor.FakeReaderAgent", &agentClass) != S_OK ||
            CoCreateInstance(agentClass, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown,
                             reinterpret_cast<void**>(&agent)) != S_OK) {
            std::fprintf(stderr, "rcmd: the stand-in agent could not be created\n");
            object->Release();
            return 1;
        }
        std::ofstream(agentJournal, std::ios::trunc);
        status = object->QueryInterface(IID_IReaderCommandGateway, reinterpret_cast<void**>(&gatewayInterface));
        if (status == S_OK) status = gatewayInterface->AttachAgent(agent, 0, 0);
        // Drops this function's own reference whether or not the attach worked; by COM rules a
        // holder of the agent keeps a reference of its own.
        agent->Release();
        std::printf("attach 0x%08X\n", static_cast<unsigned>(status));
        // Null means the object has no gateway interface. When AttachAgent alone failed, its
        // status has been printed and SetConfig is still tried.
        if (gatewayInterface == nullptr) {
            object->Release();
            return 1;
        }
    } else {
        status = port < 0 ? object->Initialize(origin, 0, 0)
                          : object->InitializeForPort(origin, 0, 0, static_cast<DWORD>(port));
        std::printf("initialize 0x%08X\n", static_cast<unsigned>(status));
    }

    // The entry points get a writable pointer to the text. The copy lets the end of the run show
    // the input again if a call changed it in place.
    const std::vector<BYTE> before = input;
    // Empty text is passed as a null pointer with length 0; the reply buffer is treated the same
    // way for --reply 0.
    BYTE* data = input.empty() ? nullptr : input.data();
    const DWORD length = static_cast<DWORD>(input.size());
    DWORD consumed = 0;
    DWORD replyLength = 0;
    std::vector<BYTE> reply(replySize);
    if (entry == "ex") status = object->ProcessReaderCommandEx(data, length, &consumed);
    else if (entry == "process") status = object->ProcessReaderCommand(data, length, &consumed);
    else if (entry == "set") status = object->SetReaderConfig(data, length, &consumed);
    else if (entry == "query")
        status = object->QueryReaderConfig(data, length, &consumed, reply.empty() ? nullptr : reply.data(), replySize,
                                           &replyLength);
    else if (entry == "gateway")
        status = gatewayInterface->SetConfig(data, length, &consumed, reply.empty() ? nullptr : reply.data(),
                                             replySize, &replyLength);
    else {
        // A wrong entry name is noticed only here, after the object was created and initialized,
        // so it must be released first.
        object->Release();
        return usage();
    }
    std::printf("status 0x%08X\nconsumed %u\n", static_cast<unsigned>(status), static_cast<unsigned>(consumed));
    if (entry == "query" || entry == "gateway")
        std::printf("reply \"%s\"\n", shown(reply.data(), replyLength).c_str());
    if (input != before) std::printf("input \"%s\"\n", shown(input.data(), input.size()).c_str());
    // Both references go before the journals are read, so lines written during the release can
    // still be printed.
    if (gatewayInterface != nullptr) gatewayInterface->Release();
    object->Release();

    if (gateway) {
        std::ifstream in(agentJournal);
        for (std::string line; std::getline(in, line);) std::printf("agent %s\n", line.c_str());
    }

    if (fakeRouter) {
        std::ifstream in(journal);
        for (std::string line; std::getline(in, line);) std::printf("router %s\n", line.c_str());
    }
    return 0;
}
