// StatLampMgr: owns the status light. The main thread creates the named
// objects and answers pings; the "System Light State Manager" thread serves
// requests and evaluates the rules. "StatLampMgr -s" stops a running one.
#include "light_manager.h"
#include "request_server.h"
#include "debug_log.h"

#include "tvr/platform/com.h"
#include "tvr/platform/errors.h"
#include "tvr/platform/mapping.h"
#include "tvr/platform/process.h"
#include "tvr/platform/strings.h"
#include "tvr/platform/sync.h"
#include "tvr/platform/thread.h"
#include "tvr/platform/clock.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstring>

using namespace tvr::statuslight;

namespace {

// Set by Shutdown on the main thread and read by the request loop on the state manager thread.
std::atomic<bool> g_stop{false};

// Lives on the stack of main, which is sound because main does not return before the thread has
// ended.
struct ThreadContext {
    std::uint8_t* shm;
    HANDLE mutex;
    HANDLE trap;
};

DWORD stateManagerThread(void* param) {
    auto* ctx = static_cast<ThreadContext*>(param);
    // COM is initialized on the thread that uses the parser. The inner block ends the server,
    // which keeps a plain pointer to dom, before dom is released, and the release comes before
    // CoUninitialize.
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    IXMLDOMDocument* dom = nullptr;
    if (CoCreateInstance(CLSID_XMLDOMDocument, nullptr, CLSCTX_INPROC_SERVER, IID_IXMLDOMDocument,
                         reinterpret_cast<void**>(&dom)) != S_OK)
        dom = nullptr;  // every parse then answers 1
    {
        LightManager manager(ctx->shm, ctx->mutex, ctx->trap);
        RequestServer server(manager, dom);
        // The port is opened before the table is loaded, so the LED is not touched when the port
        // cannot be had. Clients that connect meanwhile wait in the listen queue until the first
        // evaluation is done.
        if (server.open(statLampPort())) {
            manager.loadTable();
            manager.EvaluateOrderedRules(nullptr);
            server.serve(g_stop);
            statLampLog("System Light State Manager Thread exits\r\n");
        }
    }
    if (dom != nullptr) dom->Release();
    CoUninitialize();
    return 0;
}

// Wakes the server with a connection that sends a frame of length 0.
void Shutdown() {
    // Must be set before the connection is made: the server sleeps in poll without a timeout and
    // looks at the flag only when something wakes it.
    g_stop.store(true);
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(statLampPort());
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
        const std::uint8_t zero[4] = {};
        (void)::send(fd, zero, sizeof zero, MSG_NOSIGNAL);
    }
    ::close(fd);
}

// The message needs exactly one %d, which receives GetLastError. Handles opened so far are left
// for the process exit to release.
int fail(const char* message) {
    statLampLog(message, static_cast<int>(GetLastError()));
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    // Created before the arguments are looked at, because both uses need it: a manager waits on
    // it, and "-s" sets it.
    HANDLE shutdownEvent = CreateEventW(nullptr, FALSE, FALSE, u"StatLampMgrShutdownEvent");
    if (shutdownEvent == nullptr) {
        statLampLog("StatLampMain: Failed to create the shutdown event, rc = %d\r\n", static_cast<int>(GetLastError()));
        return 1;
    }
    // For a name already in use CreateEventW still returns a handle and tells of it only through
    // GetLastError, so this must be read before another call replaces it.
    const bool another = GetLastError() == ERROR_ALREADY_EXISTS;
    if (argc == 2 && tvr::str::equalsIgnoreCase(tvr::str::fromUtf8(argv[1]), u"-s")) {
        SetEvent(shutdownEvent);
        CloseHandle(shutdownEvent);
        return 0;
    }
    // One manager per device: a second one would zero the first one's
    // shared memory and fight over the LED.
    if (another) {
        statLampLog("StatLampMain: Another manager is running, exit.\r\n");
        CloseHandle(shutdownEvent);
        return 1;
    }
    // Held until exit so that the provisioning client finds it.
    HANDLE provisioned = CreateSemaphoreW(nullptr, 0, 1, u"EPXCLIENT_COMPLETE");

    // INVALID_HANDLE_VALUE asks for named memory without a file behind it, which other processes
    // can open by this name.
    HANDLE mapping = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, kShMemSize, u"StatLampShMem");
    if (mapping == nullptr) return fail("StatLampMain: CreateFileMapping() failed, rc = %d\r\n");
    auto* shm = static_cast<std::uint8_t*>(MapViewOfFile(mapping, FILE_MAP_WRITE, 0, 0, kShMemSize));
    if (shm == nullptr) return fail("StatLampMain: MapViewOfFile() failed, rc = %d\r\n");
    HANDLE mutex = CreateMutexW(nullptr, FALSE, u"StatLampShMemAccessMutex");
    if (mutex == nullptr) return fail("StatLampMain: Failed to create the shared memory access mutex, rc = %d\r\n");
    // Auto-reset: each wait that returns for it also clears it, so pings set before the main loop
    // gets to them count as one.
    HANDLE ping = CreateEventW(nullptr, FALSE, FALSE, u"StatLampShMemPingEvent");
    if (ping == nullptr) return fail("StatLampMain: Failed to create the ping event, rc = %d\r\n");
    HANDLE pingResponse = CreateEventW(nullptr, FALSE, FALSE, u"StatLampShMemPingRespEvent");
    if (pingResponse == nullptr) return fail("StatLampMain: Failed to create the ping reponse event, rc = %d\r\n");
    // Manual-reset, unlike the events above: it stays set until it is reset explicitly, which lets
    // EvaluateOrderedRules see whether the last change is still pending.
    HANDLE trap = CreateEventW(nullptr, TRUE, FALSE, u"StatLampTrapEvent");
    if (trap == nullptr) return fail("StatLampMain: Failed to create the trap event, rc = %d\r\n");

    // The block is cleared under the mutex and before the thread starts; clearing it later could
    // erase the first published mode. Zeroes mean LightMode::BeforeFirst with an empty reason.
    if (WaitForSingleObject(mutex, INFINITE) != WAIT_OBJECT_0) {
        statLampLog("StatLampMain: WaitForSingleObject() on mutex failed while init shared memory, rc = %lu\r\n",
                   static_cast<unsigned long>(GetLastError()));
        return 1;
    }
    std::memset(shm, 0, kShMemSize);
    ReleaseMutex(mutex);

    ThreadContext ctx{shm, mutex, trap};
    HANDLE thread = CreateThread(nullptr, 0, stateManagerThread, &ctx, 0, nullptr);
    if (thread == nullptr) {
        statLampLog("StatLampMain: Failed to create the System Light State Manager thread\r\n");
        statLampLog("StatLampMain: Fatal error, prepare to exit.\r\n");
        return 1;
    }

    // The order matters: when both events are set the wait reports the lowest index, so a shutdown
    // goes ahead of a ping.
    const HANDLE waits[2] = {shutdownEvent, ping};
    while (true) {
        const DWORD r = WaitForMultipleObjects(2, waits, FALSE, INFINITE);
        if (r == WAIT_OBJECT_0 + 1) {
            SetEvent(pingResponse);
            continue;
        }
        if (r == WAIT_OBJECT_0) {
            statLampLog("StatLampMain: Shutdown event is set, prepare to exit.\r\n");
        } else {
            // A failed wait takes the same way out as a shutdown, so the thread is still stopped
            // before its objects are closed.
            statLampLog("StatLampMain: WaitForMultipleObjects() failed, rc = %lu\r\n",
                       static_cast<unsigned long>(GetLastError()));
            statLampLog("StatLampMain: Fatal error, prepare to exit.\r\n");
        }
        break;
    }

    Shutdown();
    // Polls every 500 ms until the thread has ended. The thread uses the mapping, the mutex and
    // the trap event, so none of them may be closed earlier.
    DWORD code = STILL_ACTIVE;
    while (GetExitCodeThread(thread, &code) && code == STILL_ACTIVE) Sleep(500);
    CloseHandle(thread);
    CloseHandle(trap);
    CloseHandle(pingResponse);
    CloseHandle(ping);
    CloseHandle(mutex);
    UnmapViewOfFile(shm);
    CloseHandle(mapping);
    // A failure to create this semaphore did not stop the start, hence the check.
    if (provisioned != nullptr) CloseHandle(provisioned);
    CloseHandle(shutdownEvent);
    return 0;
}
