// A client process of the label broker: opens one reader through the
// label-broker client classes and follows a script of its arguments.
//   broker_reader_peer DEVICE FLAGS STEP...
// Steps:
//   read:N:MS      read N labels, each waiting up to MS ms; prints
//                  "label TEXT" or "read=0x%08X" and stops at a failure
//   query          prints "data=0x%08X count=%d bytes=%d"
//   cancel:F       CancelReadRequest(F); prints "cancel=0x%08X count=%d bytes=%d"
//   attr:ID        QueryAttribute(ID); prints "attr=0x%08X size=%d value=%u"
//   grid:TEXT      sets the read filter (attribute 71); prints "grid=0x%08X"
//   set:ID:VALUE   SetAttribute(ID) with a u32 value; prints "set=0x%08X"
//   wait           prints "READY" and sleeps until killed
//   gate:NAME      prints "READY" and waits (up to 30 s) until the event NAME is set
//   reopen         Initialize again on the same object; prints "open=0x%08X"
// It prints "open=0x%08X" first and "DONE" at the end (before the close).
#include "IADCLabelBroker.h"
#include "TVRComServer.h"

#include "tvr/platform/com.h"
#include "tvr/platform/clock.h"
#include "tvr/platform/strings.h"
#include "tvr/platform/sync.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fputs("usage: broker_reader_peer DEVICE FLAGS STEP...\n", stderr);
        return 64;
    }
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    IADCLabelBroker* reader = nullptr;
    HRESULT hr = CoCreateInstance(CLSID_LabelBrokerAPI, nullptr, CLSCTX_ALL, IID_IADCLabelBroker,
                                  reinterpret_cast<void**>(&reader));
    if (SUCCEEDED(hr)) {
        const std::u16string device = tvr::str::fromUtf8(argv[1]);
        hr = reader->Initialize(device.c_str(), static_cast<DWORD>(std::strtoul(argv[2], nullptr, 0)));
    }
    std::printf("open=0x%08X\n", static_cast<unsigned>(hr));
    std::fflush(stdout);
    for (int i = 3; i < argc && SUCCEEDED(hr); ++i) {
        const std::string step = argv[i];
        if (step.rfind("read:", 0) == 0) {
            const std::size_t colon = step.find(':', 5);
            const int count = std::atoi(step.substr(5, colon - 5).c_str());
            const DWORD ms = static_cast<DWORD>(std::strtoul(step.substr(colon + 1).c_str(), nullptr, 0));
            for (int n = 0; n < count; ++n) {
                BYTE buffer[512] = {};
                DWORD bytes = 0;
                const HRESULT r = reader->Read(nullptr, buffer, sizeof(buffer) - 1, &bytes, ms);
                if (FAILED(r)) {
                    std::printf("read=0x%08X\n", static_cast<unsigned>(r));
                    break;
                }
                // The packet: a 96-byte header, then the label text.
                std::string text;
                for (DWORD b = 96; b < bytes; ++b)
                    if (buffer[b] >= 0x20 && buffer[b] < 0x7F) text += static_cast<char>(buffer[b]);
                std::printf("label %s\n", text.c_str());
                std::fflush(stdout);
            }
        } else if (step == "query") {
            DWORD total = 0, next = 0;
            WORD messages = 0;
            const HRESULT r = reader->QueryData(0, &total, &messages, &next);
            std::printf("data=0x%08X count=%d bytes=%d\n", static_cast<unsigned>(r), messages, static_cast<int>(total));
        } else if (step.rfind("cancel:", 0) == 0) {
            WORD messages = 0;
            DWORD bytes = 0;
            const HRESULT r = reader->CancelReadRequest(std::atoi(step.c_str() + 7), &messages, &bytes);
            std::printf("cancel=0x%08X count=%d bytes=%d\n", static_cast<unsigned>(r), messages, static_cast<int>(bytes));
        } else if (step.rfind("attr:", 0) == 0) {
            BYTE buffer[128] = {};
            DWORD bytes = 0;
            const HRESULT r = reader->QueryAttribute(static_cast<DWORD>(std::atoi(step.c_str() + 5)), buffer,
                                                     sizeof(buffer), &bytes);
            DWORD value = 0;
            std::memcpy(&value, buffer, 4);
            std::printf("attr=0x%08X size=%d value=%u\n", static_cast<unsigned>(r), static_cast<int>(bytes),
                        static_cast<unsigned>(value));
        } else if (step.rfind("grid:", 0) == 0) {
            const std::u16string text = tvr::str::fromUtf8(step.substr(5));
            const HRESULT r = reader->SetAttribute(LBATTR_READ_FILTER_EX, reinterpret_cast<const BYTE*>(text.c_str()),
                                                   static_cast<DWORD>((text.size() + 1) * 2));
            std::printf("grid=0x%08X\n", static_cast<unsigned>(r));
        } else if (step.rfind("set:", 0) == 0) {
            const std::size_t colon = step.find(':', 4);
            const DWORD id = static_cast<DWORD>(std::strtoul(step.substr(4, colon - 4).c_str(), nullptr, 0));
            const DWORD value = static_cast<DWORD>(std::strtoul(step.substr(colon + 1).c_str(), nullptr, 0));
            const HRESULT r = reader->SetAttribute(id, reinterpret_cast<const BYTE*>(&value), 4);
            std::printf("set=0x%08X\n", static_cast<unsigned>(r));
        } else if (step == "reopen") {
            const std::u16string device = tvr::str::fromUtf8(argv[1]);
            const HRESULT r = reader->Initialize(device.c_str(), static_cast<DWORD>(std::strtoul(argv[2], nullptr, 0)));
            std::printf("open=0x%08X\n", static_cast<unsigned>(r));
        } else if (step == "wait") {
            std::printf("READY\n");
            std::fflush(stdout);
            for (;;) Sleep(1000);
        } else if (step.rfind("gate:", 0) == 0) {
            HANDLE gate = CreateEventW(nullptr, TRUE, FALSE, tvr::str::fromUtf8(step.substr(5)).c_str());
            std::printf("READY\n");
            std::fflush(stdout);
            if (gate != nullptr) {
                WaitForSingleObject(gate, 30000);
                CloseHandle(gate);
            }
        }
        std::fflush(stdout);
    }
    std::printf("DONE\n");
    std::fflush(stdout);
    if (reader != nullptr) reader->Release();
    CoUninitialize();
    return SUCCEEDED(hr) ? 0 : 1;
}
