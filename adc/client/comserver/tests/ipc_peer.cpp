// A peer process of the IPC channel tests and benchmark. It uses the IPC
// class of TVRComServer found in the registry and prints what it did.
//   tvr_ipc_peer serve NAME N D E       create the set, accept one channel, sleep
//   tvr_ipc_peer hold NAME MS           open a channel, keep it MS ms, close it
//   tvr_ipc_peer stream NAME COUNT      open a channel; send COUNT numbered
//                                       messages while reading COUNT in order
//   tvr_ipc_peer echo NAME              open a channel, send back every message
#include "TVRComServer.h"

#include "tvr/platform/clock.h"
#include "tvr/platform/sync.h"
#include "tvr/platform/thread.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr DWORD kTimeout = 10000;

template <typename Interface>
Interface* createIpc(const IID& iid) {
    Interface* object = nullptr;
    const HRESULT hr = CoCreateInstance(CLSID_IPC, nullptr, CLSCTX_INPROC_SERVER, iid, reinterpret_cast<void**>(&object));
    if (hr != S_OK) {
        std::printf("create=0x%08X\n", static_cast<unsigned>(hr));
        std::exit(1);
    }
    return object;
}

std::u16string wide(const char* text) { return std::u16string(text, text + std::strlen(text)); }

IIPCChannel* openChannel(IIPCClient* client, const char* name) {
    HRESULT hr = client->Connect(wide(name).c_str(), kTimeout);
    IIPCChannel* channel = nullptr;
    if (hr == S_OK) hr = client->OpenChannel(&channel);
    if (hr != S_OK) {
        std::printf("open=0x%08X\n", static_cast<unsigned>(hr));
        std::exit(1);
    }
    DWORD number = 0;
    channel->GetChannelNumber(&number);
    std::printf("open %u\n", static_cast<unsigned>(number));
    return channel;
}

// Messages carry their sequence number in the first four bytes and a
// length that varies with it.
std::vector<BYTE> message(std::uint32_t sequence) {
    std::vector<BYTE> m(4 + sequence % 60, static_cast<BYTE>(sequence));
    std::memcpy(m.data(), &sequence, 4);
    return m;
}

int stream(IIPCChannel* channel, std::uint32_t count) {
    HRESULT sent = S_OK;
    std::thread writer([&] {
        for (std::uint32_t i = 0; i < count && sent == S_OK; ++i) {
            const std::vector<BYTE> m = message(i);
            sent = channel->Write(m.data(), static_cast<DWORD>(m.size()), kTimeout);
        }
    });
    int status = 0;
    for (std::uint32_t i = 0; i < count; ++i) {
        BYTE buffer[128];
        DWORD read = 0;
        const HRESULT hr = channel->Read(buffer, sizeof(buffer), &read, kTimeout);
        if (hr != S_OK || read != message(i).size() || std::memcmp(buffer, message(i).data(), read) != 0) {
            std::printf("fail at %u: 0x%08X %u\n", static_cast<unsigned>(i), static_cast<unsigned>(hr),
                        static_cast<unsigned>(read));
            status = 1;
            break;
        }
    }
    writer.join();
    if (sent != S_OK) {
        std::printf("fail write 0x%08X\n", static_cast<unsigned>(sent));
        status = 1;
    }
    if (status == 0) std::printf("ok %u\n", static_cast<unsigned>(count));
    return status;
}

int echo(IIPCChannel* channel) {
    std::vector<BYTE> buffer(65536);
    for (;;) {
        DWORD read = 0;
        const HRESULT hr = channel->Read(buffer.data(), static_cast<DWORD>(buffer.size()), &read, INFINITE);
        if (hr != S_OK) return hr == IPC_E_CLOSED ? 0 : 1;
        if (channel->Write(buffer.data(), read, kTimeout) != S_OK) return 1;
    }
}

}  // namespace

int main(int argc, char** argv) {
    std::setvbuf(stdout, nullptr, _IONBF, 0);
    const std::string verb = argc > 1 ? argv[1] : "";
    if (verb == "serve" && argc == 6) {
        IIPCServer* server = createIpc<IIPCServer>(IID_IIPCServer);
        HRESULT hr = server->Create(wide(argv[2]).c_str(), std::strtoul(argv[3], nullptr, 0),
                                    std::strtoul(argv[4], nullptr, 0), std::strtoul(argv[5], nullptr, 0));
        std::printf("create=0x%08X\n", static_cast<unsigned>(hr));
        IIPCChannel* channel = nullptr;
        DWORD number = 0;
        if (hr == S_OK) hr = server->Accept(&channel, &number);
        std::printf("accept=0x%08X %u\n", static_cast<unsigned>(hr), static_cast<unsigned>(number));
        Sleep(60000);
        return 0;
    }
    if (verb == "hold" && argc == 4) {
        IIPCClient* client = createIpc<IIPCClient>(IID_IIPCClient);
        IIPCChannel* channel = openChannel(client, argv[2]);
        Sleep(std::strtoul(argv[3], nullptr, 0));
        channel->Release();
        std::printf("closed\n");
        client->Release();
        return 0;
    }
    if ((verb == "stream" && argc == 4) || (verb == "echo" && argc == 3)) {
        IIPCClient* client = createIpc<IIPCClient>(IID_IIPCClient);
        IIPCChannel* channel = openChannel(client, argv[2]);
        const int status = verb == "echo" ? echo(channel)
                                          : stream(channel, static_cast<std::uint32_t>(std::strtoul(argv[3], nullptr, 0)));
        channel->Release();
        client->Release();
        return status;
    }
    std::fputs("usage: tvr_ipc_peer serve|hold|stream|echo ...\n", stderr);
    return 64;
}
