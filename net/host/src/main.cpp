// TVRNetwork: the network host. One instance per device root (the mutex
// TvrNetworkMutex); a hidden window of class NXLMAIN owns the init
// manager: the members are brought up at start and taken down when the
// window is destroyed (WM_CLOSE from anyone, e.g. `wintool post NXLMAIN
// WM_CLOSE`). Exit code: the start's status when it failed, else the exit
// back-down's; 1 when another instance runs.
#include "CInitMgr.h"

#include "CAdapterReg.h"
#include "CWvLanRegistry.h"
#include "TVREventLog.h"

#include "tvr/platform/errors.h"
#include "tvr/platform/handle.h"
#include "tvr/platform/module.h"
#include "tvr/platform/process.h"
#include "tvr/platform/sync.h"
#include "tvr/platform/gdi.h"
#include "tvr/platform/window.h"

#include <cstdio>
#include <exception>

namespace {

constexpr char16_t kMutexName[] = u"TvrNetworkMutex";
constexpr char16_t kClassName[] = u"NXLMAIN";
constexpr DWORD kRadioWaitMs = 3000;

HINSTANCE g_instance = nullptr;
CInitMgr* g_manager = nullptr;
HWND g_window = nullptr;
NXL_STATUS_EX* g_block = nullptr;
DWORD g_exitStatus = 0;
bool g_closePosted = false;

// The radio-status thread.
HANDLE g_radioStop = nullptr;
HANDLE g_radioThread = nullptr;
HINSTANCE g_radioInstance = nullptr;

void postClose() {
    if (g_closePosted) return;
    g_closePosted = true;
    PostMessageW(g_window, WM_CLOSE, 0, 0);
}

DWORD radioStatus(void*) {
    DWORD active = 0;
    try {
        [[maybe_unused]] CWvLanRegistry radio;
        CAdapterReg* adapters = GetCAdapterRegPtr();
        if (adapters != nullptr && adapters->IsThisAdapterActive(ADAPTER_TYPE_PRISM_BG)) {
            active = 1;
            // Nothing to do in each period yet: the thread only keeps the
            // radio's watch alive until the host goes down.
            while (WaitForSingleObject(g_radioStop, kRadioWaitMs) == WAIT_TIMEOUT) {
            }
        }
        if (adapters != nullptr) DeleteCAdapterRegPtr();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "TVRNetwork: radio-status thread: %s\n", e.what());
    } catch (...) {
        std::fprintf(stderr, "TVRNetwork: radio-status thread: unknown exception\n");
    }
    return active;
}

NXL_STATUS startNetwork() {
    try {
        g_block = g_manager->Registrar(g_window, nullptr, false, false);
        if (g_block->status == NXL_SUCCESS) g_block = g_manager->Sequencer(IM_CMD_BRING_UP, IS_NONE, SS_ID_NONE);
        if (g_block->status != NXL_SUCCESS) {
            postClose();
        } else {
            g_block = g_manager->Registrar(nullptr, nullptr, true, true);
            if (g_block->status == NXL_SUCCESS)
                g_block = g_manager->Sequencer(IM_CMD_BRING_UP, IS_NONE, SS_ID_NONE);
            if (g_block->status != NXL_SUCCESS) postClose();
        }
    } catch (...) {
        postClose();
    }
    return g_block != nullptr ? g_block->status.load() : NXL_SEQ_FAILED;
}

void shutDown() {
    if (g_radioStop != nullptr) SetEvent(g_radioStop);
    if (g_manager == nullptr) {
        PostQuitMessage(static_cast<int>(g_exitStatus));
        return;
    }
    try {
        g_exitStatus = g_manager->Sequencer(IM_CMD_EXIT_BACK_DOWN, IS_NONE, SS_ID_NONE)->status;
    } catch (...) {
        g_exitStatus = NXL_SEQ_EXCEPTION;
    }
    delete g_manager;
    g_manager = nullptr;
    PostQuitMessage(static_cast<int>(g_exitStatus));
}

LRESULT hostWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_DESTROY) {
        shutDown();
        return 0;
    }
    return DefWindowProcW(window, message, wParam, lParam);
}

}  // namespace

// Keeps the instance, creates the stop event and starts the radio-status
// thread. Exported; the program calls it itself.
extern "C" __attribute__((visibility("default"))) int NXL_IconMgr(HINSTANCE instance) {
    g_radioInstance = instance;
    g_radioStop = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (g_radioStop != nullptr) g_radioThread = CreateThread(nullptr, 0, radioStatus, nullptr, 0, nullptr);
    return 1;
}

// The command line is not used: the device's start-up starts the program
// without one.
int main() {
    g_instance = GetModuleHandleW(nullptr);

    HANDLE mutex = CreateMutexW(nullptr, TRUE, kMutexName);
    if (mutex == nullptr) return 0;
    if (GetLastError() == ERROR_ALREADY_EXISTS) {
        CloseHandle(mutex);
        return 1;
    }

    g_manager = new CInitMgr;
    WNDCLASSW windowClass{};
    windowClass.lpfnWndProc = hostWindowProc;
    windowClass.hInstance = g_instance;
    windowClass.hbrBackground = GetSysColorBrush(COLOR_WINDOW);
    windowClass.lpszClassName = kClassName;
    RegisterClassW(&windowClass);
    g_window = CreateWindowExW(0, kClassName, nullptr, 0, CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT,
                               nullptr, nullptr, g_instance, nullptr);
    NXL_STATUS startStatus = NXL_SEQ_FAILED;
    if (g_window != nullptr) {
        ShowWindow(g_window, SW_HIDE);
        startStatus = startNetwork();
        NXL_IconMgr(g_instance);
        MSG message{};
        while (GetMessageW(&message, nullptr, 0, 0) > 0) {
            TranslateMessage(&message);
            DispatchMessageW(&message);
        }
    } else {
        std::fprintf(stderr, "TVRNetwork: cannot create the host window (error %u)\n",
                     static_cast<unsigned>(GetLastError()));
        delete g_manager;
        g_manager = nullptr;
    }
    if (g_radioThread != nullptr) {
        if (g_radioStop != nullptr) SetEvent(g_radioStop);
        WaitForSingleObject(g_radioThread, INFINITE);
        CloseHandle(g_radioThread);
    }
    if (g_radioStop != nullptr) CloseHandle(g_radioStop);
    const DWORD code = startStatus != NXL_SUCCESS ? startStatus : g_exitStatus;
    ReleaseMutex(mutex);
    CloseHandle(mutex);
    return static_cast<int>(code);
}
