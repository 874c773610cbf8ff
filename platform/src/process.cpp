// Process handles: a pidfd each. Programs are started with posix_spawn.
#include "tvr/platform/process.h"

#include "objects_internal.h"
#include "tvr/platform/device_root.h"
#include "tvr/platform/errors.h"
#include "tvr/platform/strings.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

// Starts programs, opens running ones and reports how they ended, with a pidfd standing for each
// process. startProgram builds the arguments and environment, spawns, and wraps the pidfd in a
// ProcessObject that the API calls at the end put into the handle table. Handles to one child
// share one object through the children map, because an exit status can be collected from the
// kernel only once. A child whose last handle goes while it runs moves to the orphan list, which
// the next start looks through. The two pseudo handles bypass the table and are compared by value.
extern char** environ;

namespace fs = std::filesystem;

namespace tvr::plat {
namespace {

// The raw system call, with no flags. A pidfd keeps naming the same process even after its pid is
// reused, and it turns readable when the process ends, which is what waits and ended() build on.
int openPidFd(pid_t pid) { return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)); }

// The object owns the pidfd it is given: its destructor either closes it or hands it to the orphan
// list. mutex_ guards the two optional codes, since handles in several threads may share one
// object.
class ProcessObject final : public FdWaitable {
public:
    ProcessObject(pid_t pid, int pidfd, bool child) : FdWaitable(pidfd), pid_(pid), child_(child) {}
    ~ProcessObject() override;

    ObjectKind kind() const override { return ObjectKind::Process; }
    pid_t pid() const { return pid_; }
    // Polls with a zero timeout, so it never blocks. It only looks and does not reap, so a later
    // waitid can still fetch the status.
    bool ended() {
        pollfd p{waitFd(), POLLIN, 0};
        return ::poll(&p, 1, 0) == 1;
    }

    // The first call after the end reaps the child and stores the result in code_; later calls
    // answer from there, as a second waitid would find nothing left to collect. While the process
    // runs nothing is stored, so STILL_ACTIVE is not remembered.
    DWORD exitCode() {
        std::lock_guard lock(mutex_);
        if (code_) return *code_;
        if (!ended()) return STILL_ACTIVE;
        // Only a parent can collect an exit status, so a process that is not our child reports 0
        // once it has ended.
        if (!child_) return *(code_ = 0);
        siginfo_t info{};
        // A failed waitid, for instance when the child was already reaped elsewhere, also settles
        // on 0, so that callers do not ask forever.
        if (::waitid(P_PIDFD, static_cast<id_t>(waitFd()), &info, WEXITED | WNOHANG) != 0 || info.si_pid == 0)
            return *(code_ = 0);
        // A normal exit gives its own status. Death by signal gives the code passed to
        // terminate(), or 128 plus the signal number when nobody called it: SIGKILL from outside,
        // signal 9, reads as 137.
        if (info.si_code == CLD_EXITED) code_ = static_cast<DWORD>(info.si_status);
        else code_ = terminateCode_.value_or(128u + static_cast<DWORD>(info.si_status));
        return *code_;
    }

    // SIGKILL carries no exit code, so the wanted code is noted before the signal goes out;
    // otherwise another thread could see the end and store 137 first. The first caller's code
    // wins. A process that has already ended counts as success.
    bool terminate(UINT code) {
        {
            std::lock_guard lock(mutex_);
            if (!terminateCode_) terminateCode_ = code;
        }
        return ::syscall(SYS_pidfd_send_signal, waitFd(), SIGKILL, nullptr, 0) == 0 || ended();
    }

private:
    pid_t pid_;
    bool child_;
    std::mutex mutex_;
    std::optional<DWORD> code_;
    std::optional<DWORD> terminateCode_;
};

// Children whose handles were all closed while they ran: reaped later so
// that they do not linger as zombies.
struct Orphans {
    // Guards pidfds; the list owns the descriptors in it.
    std::mutex mutex;
    std::vector<int> pidfds;
};
Orphans& orphans() {
    // Allocated and not freed, so that a ProcessObject destroyed during static destruction still
    // finds the list.
    static auto* o = new Orphans;
    return *o;
}

// Runs at each program start. waitid returning 0 with si_pid 0 means the child still runs, so it
// stays listed. In any other case it has just been reaped or cannot be waited for, and the
// descriptor is closed and dropped.
void reapOrphans() {
    Orphans& o = orphans();
    std::lock_guard lock(o.mutex);
    for (auto it = o.pidfds.begin(); it != o.pidfds.end();) {
        siginfo_t info{};
        if (::waitid(P_PIDFD, static_cast<id_t>(*it), &info, WEXITED | WNOHANG) == 0 && info.si_pid == 0) {
            ++it;
            continue;
        }
        ::close(*it);
        it = o.pidfds.erase(it);
    }
}

ProcessObject::~ProcessObject() {
    bool keep = false;
    // With code_ set the child has already been reaped, and a process that is not our child is not
    // ours to reap. Otherwise this waitid reaps a child that has ended, and only one still running
    // is kept.
    if (child_ && !code_) {
        siginfo_t info{};
        keep = ::waitid(P_PIDFD, static_cast<id_t>(waitFd()), &info, WEXITED | WNOHANG) == 0 && info.si_pid == 0;
    }
    if (keep) {
        Orphans& o = orphans();
        std::lock_guard lock(o.mutex);
        // Ownership of the descriptor moves to the list here, so it must not be closed as well.
        o.pidfds.push_back(waitFd());
    } else {
        ::close(waitFd());
    }
}

// Processes this process started, so that every handle to one shares its
// exit code.
std::map<pid_t, std::weak_ptr<ProcessObject>>& children() {
    // Holds weak pointers so that the map does not keep objects alive: an entry whose handles are
    // all closed fails to lock, and OpenProcess then builds a new object.
    static auto* m = new std::map<pid_t, std::weak_ptr<ProcessObject>>;
    return *m;
}
std::mutex& childrenMutex() {
    static auto* m = new std::mutex;
    return *m;
}

// The pseudo handles' objects: this process (never ends while anyone can
// wait on it) and the calling thread (likewise).
class NeverSignaled final : public FdWaitable {
public:
    // Nothing writes to this eventfd, so it does not become readable and a wait on it ends only by
    // its timeout or by another object.
    explicit NeverSignaled(ObjectKind kind) : FdWaitable(::eventfd(0, EFD_CLOEXEC)), kind_(kind) {}
    ObjectKind kind() const override { return kind_; }

private:
    ObjectKind kind_;
};

const HANDLE kCurrentProcess = reinterpret_cast<HANDLE>(static_cast<std::intptr_t>(-1));
const HANDLE kCurrentThread = reinterpret_cast<HANDLE>(static_cast<std::intptr_t>(-2));

// Sets the last error itself, so callers can return right away. A handle to another kind of object
// fails the cast and is treated like an unknown handle.
std::shared_ptr<ProcessObject> processFor(HANDLE handle) {
    auto p = std::dynamic_pointer_cast<ProcessObject>(lookupHandle(handle));
    if (!p) SetLastError(ERROR_INVALID_HANDLE);
    return p;
}

DWORD spawnError(int err) {
    switch (err) {
    case ENOENT: return ERROR_FILE_NOT_FOUND;
    case EACCES:
    case EPERM: return ERROR_ACCESS_DENIED;
    case ENOEXEC: return ERROR_BAD_EXE_FORMAT;
    case ENOMEM:
    case EAGAIN: return ERROR_NOT_ENOUGH_MEMORY;
    default: return ERROR_GEN_FAILURE;
    }
}

// process is null on failure, and only then does error count.
struct Started {
    std::shared_ptr<ProcessObject> process;
    DWORD error = 0;
};

Started startProgram(std::u16string_view program, const std::vector<std::u16string>& args,
                     LPCWSTR currentDirectory) {
    reapOrphans();
    const fs::path path = resolveProgram(program);
    if (path.empty()) return {nullptr, ERROR_FILE_NOT_FOUND};

    std::vector<std::string> argStore;
    // The resolved path takes the place of argv[0]; args holds only what follows the program name.
    argStore.push_back(path.string());
    for (const auto& a : args) argStore.push_back(str::toUtf8(a));
    std::vector<char*> argv;
    // Pointers are taken only after argStore is complete: a growing vector moves its strings, and
    // the pointers of short ones would dangle. The environment below follows the same order.
    for (auto& a : argStore) argv.push_back(a.data());
    argv.push_back(nullptr);

    // The child finds this device through its environment.
    std::vector<std::string> envStore;
    for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
        const std::string_view kv(*e);
        // Inherited settings are dropped before the current ones are added, so the child does not
        // see two entries of one name.
        if (kv.starts_with("TVR_DEVICE_ROOT=") || kv.starts_with("TVR_INSTALL_DIR=")) continue;
        envStore.emplace_back(kv);
    }
    envStore.push_back("TVR_DEVICE_ROOT=" + deviceRoot().string());
    envStore.push_back("TVR_INSTALL_DIR=" + installDir().string());
    std::vector<char*> envp;
    for (auto& e : envStore) envp.push_back(e.data());
    envp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    std::string dir;
    if (currentDirectory != nullptr && *currentDirectory != 0) {
        dir = toHostPath(currentDirectory).string();
        posix_spawn_file_actions_addchdir_np(&actions, dir.c_str());
    }
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t none;
    sigset_t all;
    sigemptyset(&none);
    sigfillset(&all);
    // A blocked mask and ignored signals survive exec, so both are reset; the child starts with
    // nothing blocked and default handling, whatever the calling thread had set.
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &all);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    pid_t pid = 0;
    const int rc = ::posix_spawn(&pid, path.c_str(), &actions, &attr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    // posix_spawn returns its error number and does not report through errno, so rc is what gets
    // translated.
    if (rc != 0) return {nullptr, spawnError(rc)};

    // The child has not been waited for yet, so even if it has already exited, its pid still names
    // it. Without a pidfd it could not be tracked, so it is killed and reaped at once.
    const int pidfd = openPidFd(pid);
    if (pidfd < 0) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
        return {nullptr, ERROR_TOO_MANY_OPEN_FILES};
    }
    auto process = std::make_shared<ProcessObject>(pid, pidfd, true);
    std::lock_guard lock(childrenMutex());
    // Assignment rather than insertion: a stale entry left by an earlier process with the same pid
    // is replaced.
    children()[pid] = process;
    return {process, 0};
}

}  // namespace

std::shared_ptr<Waitable> lookupWaitable(HANDLE handle) {
    if (handle == kCurrentProcess) {
        // Built once on first use and not freed, so each wait on the pseudo handle shares one
        // eventfd.
        static auto* self = new std::shared_ptr<Waitable>(std::make_shared<NeverSignaled>(ObjectKind::Process));
        return *self;
    }
    if (handle == kCurrentThread) {
        static auto* self = new std::shared_ptr<Waitable>(std::make_shared<NeverSignaled>(ObjectKind::Thread));
        return *self;
    }
    std::shared_ptr<KernelObject> object = lookupHandle(handle);
    Waitable* waitable = object ? object->asWaitable() : nullptr;
    if (waitable == nullptr) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    // Shares ownership with the kernel object but points at its Waitable part, so the object stays
    // alive during a wait even if another thread closes the handle.
    return std::shared_ptr<Waitable>(std::move(object), waitable);
}

// Unlike processFor, leaves the last error alone, as a handle of another kind is an ordinary
// answer here.
bool processExitCode(HANDLE handle, DWORD* code) {
    auto p = std::dynamic_pointer_cast<ProcessObject>(lookupHandle(handle));
    if (!p) return false;
    *code = p->exitCode();
    return true;
}

}  // namespace tvr::plat

using namespace tvr::plat;

BOOL CreateProcessW(LPCWSTR applicationName, LPWSTR commandLine, LPSECURITY_ATTRIBUTES, LPSECURITY_ATTRIBUTES,
                    BOOL, DWORD, void*, LPCWSTR currentDirectory, STARTUPINFOW*,
                    PROCESS_INFORMATION* information) {
    std::u16string program;
    std::vector<std::u16string> args;
    // With an application name the whole command line counts as arguments: name app.exe with line
    // "a b" passes a and b. Without one, the first word is the program and is taken off the list.
    if (commandLine != nullptr) args = splitCommandLine(commandLine);
    if (applicationName != nullptr && *applicationName != 0) {
        program = applicationName;
    } else if (!args.empty()) {
        program = args.front();
        args.erase(args.begin());
    } else {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    Started s = startProgram(program, args, currentDirectory);
    if (!s.process) {
        SetLastError(s.error);
        return FALSE;
    }
    if (information != nullptr) {
        information->dwProcessId = static_cast<DWORD>(s.process->pid());
        information->dwThreadId = static_cast<DWORD>(s.process->pid());
        // Both handles lead to the same object, since a process handle also stands for the main
        // thread; each must be closed on its own. If information is null, no handle is made and
        // the running child goes to the orphan list on return.
        information->hProcess = insertHandle(s.process);
        information->hThread = insertHandle(s.process);
    }
    SetLastError(ERROR_SUCCESS);
    return TRUE;
}

BOOL ShellExecuteEx(SHELLEXECUTEINFOW* info) {
    if (info == nullptr || info->cbSize != sizeof(SHELLEXECUTEINFOW) || info->lpFile == nullptr ||
        *info->lpFile == 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (info->lpVerb != nullptr && *info->lpVerb != 0 && !tvr::str::equalsIgnoreCase(info->lpVerb, u"open")) {
        info->hInstApp = reinterpret_cast<HINSTANCE>(static_cast<std::intptr_t>(ERROR_NO_ASSOCIATION));
        SetLastError(ERROR_NO_ASSOCIATION);
        return FALSE;
    }
    std::u16string program = info->lpFile;
    std::vector<std::u16string> args;
    if (info->lpParameters != nullptr) args = splitCommandLine(info->lpParameters);
    // Only a name that does not resolve to a program is looked at as a document. If no such file
    // exists either, startProgram below reports the missing file.
    if (resolveProgram(program).empty()) {
        // A document: CAB packages go to the device's CAB installer.
        const std::u16string_view file = program;
        std::error_code ec;
        const bool isCab = file.size() > 4 && tvr::str::equalsIgnoreCase(file.substr(file.size() - 4), u".cab");
        if (isCab && fs::exists(toHostPath(file), ec)) {
            // The package path becomes the first argument, ahead of the caller's parameters,
            // before program is replaced by the installer.
            args.insert(args.begin(), program);
            program = u"wceload.exe";
        } else if (fs::exists(toHostPath(file), ec)) {
            info->hInstApp = reinterpret_cast<HINSTANCE>(static_cast<std::intptr_t>(ERROR_NO_ASSOCIATION));
            SetLastError(ERROR_NO_ASSOCIATION);
            return FALSE;
        }
    }
    Started s = startProgram(program, args, info->lpDirectory);
    if (!s.process) {
        info->hInstApp = reinterpret_cast<HINSTANCE>(static_cast<std::intptr_t>(s.error));
        SetLastError(s.error);
        return FALSE;
    }
    info->hInstApp = reinterpret_cast<HINSTANCE>(static_cast<std::intptr_t>(33));
    // Without the flag the caller gets no handle, so the object dies on return and a child still
    // running is left to the orphan list.
    info->hProcess = (info->fMask & SEE_MASK_NOCLOSEPROCESS) != 0 ? insertHandle(s.process) : nullptr;
    SetLastError(ERROR_SUCCESS);
    return TRUE;
}

HANDLE OpenProcess(DWORD, BOOL, DWORD processId) {
    if (processId == 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    const auto pid = static_cast<pid_t>(processId);
    {
        std::lock_guard lock(childrenMutex());
        if (auto it = children().find(pid); it != children().end()) {
            // Handing out the existing object keeps a stored exit or termination code visible
            // through the new handle. The lock fails when every earlier handle has been closed.
            if (auto p = it->second.lock()) return insertHandle(std::move(p));
        }
    }
    const int pidfd = openPidFd(pid);
    if (pidfd < 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    // A child of ours whose earlier handles are gone is still ours to reap.
    siginfo_t info{};
    // WNOWAIT only peeks: success means the process is our child, running or ended, and its status
    // stays available for exitCode() to collect. For any other process the call fails.
    const bool child = ::waitid(P_PIDFD, static_cast<id_t>(pidfd), &info, WEXITED | WNOHANG | WNOWAIT) == 0;
    auto process = std::make_shared<ProcessObject>(pid, pidfd, child);
    if (child) {
        std::lock_guard lock(childrenMutex());
        children()[pid] = process;
    }
    return insertHandle(std::move(process));
}

BOOL GetExitCodeProcess(HANDLE process, DWORD* exitCode) {
    if (exitCode == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (process == kCurrentProcess) {
        *exitCode = STILL_ACTIVE;
        return TRUE;
    }
    auto p = processFor(process);
    if (!p) return FALSE;
    *exitCode = p->exitCode();
    return TRUE;
}

BOOL TerminateProcess(HANDLE process, UINT exitCode) {
    // _exit ends the process at once, without running exit handlers or static destructors.
    if (process == kCurrentProcess) ::_exit(static_cast<int>(exitCode));
    auto p = processFor(process);
    if (!p) return FALSE;
    if (!p->terminate(exitCode)) {
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    return TRUE;
}

DWORD GetProcessIdOfHandle(HANDLE process) {
    if (process == kCurrentProcess) return static_cast<DWORD>(::getpid());
    auto p = processFor(process);
    return p ? static_cast<DWORD>(p->pid()) : 0;
}

HANDLE GetCurrentProcess() { return kCurrentProcess; }
HANDLE GetCurrentThread() { return kCurrentThread; }
