// LabelBroker: the process that owns every scanner device. It runs once,
// creates the buffer server, the "Global" host thread and the device list,
// and serves events in its main thread until SIGTERM brings the device list
// down.
#include "ConnectionAgent.h"
#include "ReaderAgent.h"
#include "DeviceList.h"
#include "HostThread.h"

#include "TVREventLog.h"

#include "tvr/platform/com.h"
#include "tvr/platform/errors.h"
#include "tvr/platform/sync.h"
#include "tvr/platform/thread.h"

#include <csignal>
#include <memory>
#include <new>
#include <pthread.h>
#include <thread>

namespace {

constexpr DWORD kInfo = 0x41600000, kWarning = 0x81600000;

// Set by the signal thread; its Notify posts DEVICE_TERMINATE.
class ShutdownRequest final : public CSubscriber {
public:
    explicit ShutdownRequest(CHsm* list) : list_(list) { handle_ = CreateEventW(nullptr, TRUE, FALSE, nullptr); }
    ~ShutdownRequest() override {
        Unlink();
        CloseHandle(handle_);
    }
    void Notify() override {
        ResetEvent(handle_);
        TVRLogString(kInfo, "LabelBroker: termination requested\n");
        list_->Post(&kListDeviceTerminate, 0);
    }
    HANDLE event() const { return handle_; }

private:
    CHsm* list_;
};

// Turns SIGTERM into the shutdown event; SIGTERM is blocked in every
// thread, so only this one receives it.
class SignalThread {
public:
    SignalThread(HANDLE event, HANDLE stopping) {
        thread_ = std::thread([event, stopping] {
            sigset_t set;
            sigemptyset(&set);
            sigaddset(&set, SIGTERM);
            sigaddset(&set, SIGUSR2);
            for (;;) {
                int signal = 0;
                if (sigwait(&set, &signal) != 0) continue;
                if (signal == SIGUSR2) return;  // the broker is ending
                // Waits of this process for the broker itself give up now,
                // even while the main thread is still starting devices.
                if (stopping != nullptr) SetEvent(stopping);
                SetEvent(event);
            }
        });
    }
    ~SignalThread() {
        pthread_kill(thread_.native_handle(), SIGUSR2);
        thread_.join();
    }

private:
    std::thread thread_;
};

}  // namespace

DWORD LabelBrokerMain() {
    {
        sigset_t set;
        sigemptyset(&set);
        sigaddset(&set, SIGTERM);
        sigaddset(&set, SIGUSR2);
        pthread_sigmask(SIG_BLOCK, &set, nullptr);
    }
    DWORD status = 0;
    HANDLE running = CreateMutexW(nullptr, FALSE, u"LabelBrokerIsRunning");
    if (running != nullptr && GetLastError() == ERROR_ALREADY_EXISTS) {
        TVRLogString(kWarning, "Exit because LabelBroker is already running.");
        CloseHandle(running);
        return kWarning;
    }
    if (running == nullptr) {
        status = GetLastError();
    } else if (const HRESULT hr = CoInitializeEx(nullptr, COINIT_MULTITHREADED); FAILED(hr)) {
        TVRLogString(kInfo, "LabelBroker launching");
        status = static_cast<DWORD>(hr);
    } else {
        TVRLogString(kInfo, "LabelBroker launching");
        // Created before any device starts, and held to the end so that it
        // stays set once the stop was asked for.
        HANDLE stopping =
            CreateEventW(nullptr, TRUE, FALSE, BrokerStoppingEventName(GetCurrentProcessId()).c_str());
        if (stopping != nullptr) ResetEvent(stopping);
        auto buffers = std::unique_ptr<CDSBufferServer>(new (std::nothrow) CDSBufferServer);
        auto global = std::unique_ptr<CHostThread>(new (std::nothrow) CHostThread(u"Global", 0x160));
        CDeviceList* list = nullptr;
        if (buffers != nullptr && global != nullptr) list = new (std::nothrow) CDeviceList(buffers.get(), global.get());
        if (list == nullptr) {
            status = 0xC1600106;
        } else if ((status = buffers->Initialize()) == 0) {
            ShutdownRequest shutdown(list);
            {
                // Listening before the devices start: a stop asked for while
                // they start ends the waits of their start at once.
                SignalThread signals(shutdown.event(), stopping);
                {
                    HsmLockGuard held;
                    global->AddSubscriber(&shutdown);
                    list->Start();
                }
                global->Run();
            }
            HsmLockGuard held;
            CConnectionAgent::DeleteAll();
            list->ledger()->Ending();
            CReaderAgent::DeleteAll();
            shutdown.Unlink();
            delete list;
            list = nullptr;
        }
        if (list != nullptr) {
            HsmLockGuard held;
            delete list;
        }
        {
            HsmLockGuard held;
            global.reset();
        }
        buffers.reset();
        HsmShutdown();
        CoUninitialize();
        if (stopping != nullptr) CloseHandle(stopping);
    }
    if (running != nullptr) CloseHandle(running);
    TVRLogString(kInfo, "LabelBroker exit");
    return status;
}

int main() { return LabelBrokerMain() == 0 ? 0 : 1; }
