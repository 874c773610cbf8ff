// The device host: one process per device root holding every active
// stream driver. Each client connection is served on a thread of its own,
// so a driver call that blocks holds up only its caller.
#pragma once

#include "driver_registry.h"
#include "stream_driver_module.h"

#include "tvr/platform/types.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace tvr::devhost {

struct Driver {
    std::uint64_t id = 0;
    std::u16string name;  // "TST1:"
    std::u16string driverKey;
    std::u16string activeKey;
    unsigned activeNumber = 0;
    DriverModule module;
    DRIVER_CONTEXT device = 0;

    std::mutex m;
    std::condition_variable idle;
    int inflight = 0;
    bool ready = false;    // Init has returned
    bool removed = false;  // deactivating: no new opens or calls
    bool deinited = false;
};

struct OpenContext {
    std::uint64_t id = 0;
    std::shared_ptr<Driver> driver;
    DRIVER_CONTEXT context = 0;
    int pid = 0;
    std::atomic<bool> closed{false};
};

class DeviceHost {
public:
    // Listens on the root's socket; readyFd (or -1) gets one byte once it does.
    int run(int readyFd);

private:
    void serve(int fd);
    bool handle(int fd, int pid, std::uint32_t op, const std::vector<std::uint8_t>& payload,
                std::shared_ptr<OpenContext>& held);

    struct Result {
        DWORD ok = 0;
        DWORD error = 0;
    };
    Result activate(const std::u16string& key, const std::vector<ActiveValue>& values,
                    std::uint64_t param, std::uint64_t* id);
    Result deactivate(std::uint64_t id);
    Result open(const std::u16string& name, DWORD access, DWORD share, int pid,
                std::shared_ptr<OpenContext>* opened);
    void closeOpen(const std::shared_ptr<OpenContext>& open);
    std::shared_ptr<OpenContext> findOpen(std::uint64_t id, int pid);
    void power(bool up);

    // Takes a call slot on the driver; false when it is going away.
    static bool enter(Driver& d, bool evenIfRemoved = false);
    static void leave(Driver& d);

    void changed();

    std::mutex m_;
    std::vector<std::shared_ptr<Driver>> drivers_;  // in activation order
    std::map<std::uint64_t, std::shared_ptr<OpenContext>> opens_;
    std::uint64_t nextId_ = 1;
    unsigned nextActive_ = 1;
    int connections_ = 0;
    int wakeFd_ = -1;
};

}  // namespace tvr::devhost
