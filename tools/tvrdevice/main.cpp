// tvrdevice: brings the scanning road of a device root up and down.
//   tvrdevice start   ROM files into \Windows, the install's KVZ.REG
//                     imported when it changed since the last start, the
//                     platform abstraction library's boot (SCM1:), the COM
//                     servers of SRRegComComponents registered, IMD1:
//                     activated in the device host and LabelBroker started
//                     as a detached process; returns once "TVRDSGenMBR" is
//                     set. Of a road already up it brings back whatever part
//                     is not running (the device host with SCM1: and IMD1:,
//                     or the broker) and says what it started.
//                     Then the SNMP line: SnmpHub on a free port of
//                     127.0.0.1 (written to SNMP\SYSTEM ListenAddress and
//                     ListenPort), StatLampMgr, ExtAgentHost and
//                     TVRADCServices, each detached, its output in
//                     <root>/run/<program>.log.
//   tvrdevice stop    the SNMP line ended (SIGTERM, the hosts before the
//                     master), the broker's orderly shutdown (SIGTERM),
//                     IMD1: deactivated and the device host ended (SCM1:
//                     with it), also after a start that failed half way.
//   tvrdevice status  whether the broker runs.
// The state of a start is kept in <root>/run/tvrdevice.
#include "LoadKVZPAL.h"
#include "regedit4.h"
#include "registry_io.h"

#include "tvr/platform/com.h"
#include "tvr/platform/device.h"
#include "tvr/platform/device_root.h"
#include "tvr/platform/errors.h"
#include "tvr/platform/module.h"
#include "tvr/platform/mutex_owner.h"
#include "tvr/platform/process.h"
#include "tvr/platform/registry.h"
#include "tvr/platform/strings.h"
#include "tvr/platform/sync.h"
#include "tvr/sim/rom.h"
#include "usage.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace tvr::regtool;

constexpr char16_t kStateKey[] = u"Software\\Travenor\\TVRDevice";
constexpr char16_t kScriptSumValue[] = u"ImportedScriptSum";
constexpr char16_t kComListKey[] = u"Software\\Travenor\\SRRegComComponents";
constexpr char16_t kImagerKey[] = u"Drivers\\Travenor\\IMD";
constexpr char16_t kRunningEvent[] = u"LabelBrokerIsRunning";
constexpr char16_t kReadyEvent[] = u"TVRDSGenMBR";
constexpr DWORD kReadyWaitMs = 30000;
constexpr int kStopWaitMs = 15000;

// The SNMP line's programs, in the order they start (they stop in the
// reverse order).
constexpr const char* kLinePrograms[] = {"SnmpHub", "StatLampMgr", "ExtAgentHost", "TVRADCServices"};
constexpr std::size_t kLineCount = std::size(kLinePrograms);
constexpr char16_t kSnmpSystemKey[] = u"SOFTWARE\\Travenor\\SNMP\\SYSTEM";
constexpr char16_t kMasterRunning[] = u"SnmpHubIsRunning";

struct State {
    int brokerPid = 0;
    unsigned long long imager = 0;  // the activation handle of IMD1:
    int line[kLineCount] = {};      // the SNMP line's pids
};

fs::path stateFile() { return tvr::plat::deviceRoot() / "run" / "tvrdevice"; }

bool readState(State& s) {
    std::ifstream in(stateFile());
    if (!in) return false;
    std::string word;
    while (in >> word) {
        if (word == "broker") in >> s.brokerPid;
        else if (word == "imager") in >> s.imager;
        for (std::size_t i = 0; i < kLineCount; ++i)
            if (word == kLinePrograms[i]) in >> s.line[i];
    }
    return true;
}

void writeState(const State& s) {
    const fs::path tmp = stateFile().string() + ".new";
    std::string text = "broker " + std::to_string(s.brokerPid) + "\nimager " + std::to_string(s.imager) + "\n";
    for (std::size_t i = 0; i < kLineCount; ++i)
        text += std::string(kLinePrograms[i]) + " " + std::to_string(s.line[i]) + "\n";
    // Beneath the root through no link; the rename replaces a link in the
    // state file's place instead of writing through it.
    const int fd = tvr::plat::openBeneathRoot(tmp, O_WRONLY | O_CREAT | O_TRUNC);
    bool written = fd >= 0 && ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    if (fd >= 0 && ::close(fd) != 0) written = false;
    std::error_code ec;
    if (written) fs::rename(tmp, stateFile(), ec);
    if (!written || ec) std::fprintf(stderr, "tvrdevice: cannot write %s\n", stateFile().c_str());
}

bool eventSet(const char16_t* name) {
    HANDLE e = OpenEventW(SYNCHRONIZE, FALSE, name);
    if (e == nullptr) return false;
    const bool set = WaitForSingleObject(e, 0) == WAIT_OBJECT_0;
    CloseHandle(e);
    return set;
}

bool eventExists(const char16_t* name) {
    HANDLE e = OpenEventW(SYNCHRONIZE, FALSE, name);
    if (e == nullptr) return false;
    CloseHandle(e);
    return true;
}

// The process still runs and is the program named (a pid of an old state
// file may have been reused by another program; a zombie has ended).
bool isProgram(int pid, const std::string& name) {
    if (pid <= 0) return false;
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(stat, line);
    // "pid (comm) state ...": the name may hold blanks and parentheses.
    const auto open = line.find('('), close = line.rfind(')');
    if (open == std::string::npos || close == std::string::npos || close + 2 >= line.size()) return false;
    const char state = line[close + 2];
    if (state == 'Z' || state == 'X' || state == 'x') return false;
    return line.substr(open + 1, close - open - 1) == name.substr(0, 15);
}

bool isBroker(int pid) { return isProgram(pid, "LabelBroker");
}

DWORD fnv1a(const std::string& text) {
    DWORD h = 2166136261u;
    for (unsigned char c : text) h = (h ^ c) * 16777619u;
    return h;
}

DWORD readDword(const char16_t* key, const char16_t* name, DWORD fallback) {
    DWORD v = 0, size = 4, type = 0;
    return RegGetValueW(HKEY_LOCAL_MACHINE, key, name, RRF_RT_REG_DWORD, &type, &v, &size) == ERROR_SUCCESS ? v
                                                                                                           : fallback;
}

bool writeDword(const char16_t* key, const char16_t* name, DWORD value) {
    HKEY k = nullptr;
    if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, key, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, nullptr) !=
        ERROR_SUCCESS)
        return false;
    const bool ok = RegSetValueExW(k, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), 4) == ERROR_SUCCESS;
    RegCloseKey(k);
    return ok;
}

// The install's default configuration, applied when it differs from the
// one the last start applied (so settings changed since survive a start).
bool importScript() {
    const fs::path script = tvr::plat::installDir() / "rom" / "KVZ.REG";
    std::ifstream in(script, std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "tvrdevice: cannot read %s\n", script.c_str());
        return false;
    }
    const std::string text{std::istreambuf_iterator<char>(in), {}};
    const DWORD sum = fnv1a(text);
    if (readDword(kStateKey, kScriptSumValue, 0) == sum) return true;
    std::vector<RegOp> ops;
    ParseError error;
    if (!parseRegedit4(text, ops, error)) {
        std::fprintf(stderr, "tvrdevice: %s:%d: %s\n", script.c_str(), error.line, error.message.c_str());
        return false;
    }
    const RegOp* failed = nullptr;
    if (const LONG r = applyOps(ops, &failed); r != ERROR_SUCCESS) {
        std::fprintf(stderr, "tvrdevice: %s:%d: registry error %ld\n", script.c_str(), failed ? failed->line : 0,
                     static_cast<long>(r));
        return false;
    }
    writeDword(kStateKey, kScriptSumValue, sum);
    std::printf("default registry imported from %s\n", script.c_str());
    return true;
}

// Each library listed with data 0 is registered through its
// DllRegisterServer; the data becomes 1 on success, else stays 0.
int registerComServers() {
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kComListKey, 0, KEY_ALL_ACCESS, &key) != ERROR_SUCCESS) return 0;
    std::vector<std::pair<std::u16string, DWORD>> items;
    for (DWORD i = 0;; ++i) {
        char16_t name[260] = {};
        DWORD nameLength = 259, type = 0, data = 0, size = 4;
        const LONG r = RegEnumValueW(key, i, name, &nameLength, nullptr, &type, reinterpret_cast<BYTE*>(&data), &size);
        if (r == ERROR_NO_MORE_ITEMS) break;
        if (r != ERROR_SUCCESS || type != REG_DWORD || size != 4) continue;
        items.emplace_back(name, data);
    }
    int failures = 0;
    for (const auto& [name, data] : items) {
        if (data != 0) continue;
        HMODULE module = LoadLibraryW(name.c_str());
        HRESULT hr = E_FAIL;
        if (module != nullptr) {
            auto entry = reinterpret_cast<LPFNREGISTERSERVER>(GetProcAddress(module, "DllRegisterServer"));
            hr = entry != nullptr ? entry() : E_FAIL;
            FreeLibrary(module);
        }
        const DWORD registered = SUCCEEDED(hr) ? 1 : 0;
        RegSetValueExW(key, name.c_str(), 0, REG_DWORD, reinterpret_cast<const BYTE*>(&registered), 4);
        std::printf("registered %s: 0x%08X\n", tvr::str::toUtf8(name).c_str(), static_cast<unsigned>(hr));
        if (!registered) ++failures;
    }
    RegCloseKey(key);
    return failures;
}

// Starts \Windows\<program>.exe detached, with its standard streams on
// <root>/run/<log> (not this program's, which a caller may be reading to
// its end); its process handle, or null.
HANDLE startDetached(const std::string& program, const std::string& logName, int& pid) {
    const fs::path log = tvr::plat::deviceRoot() / "run" / logName;
    const int out = tvr::plat::openBeneathRoot(log, O_WRONLY | O_CREAT | O_APPEND);
    const int nul = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (out < 0 || nul < 0) {
        if (out >= 0) ::close(out);
        if (nul >= 0) ::close(nul);
        return nullptr;
    }
    std::fflush(stdout);
    std::fflush(stderr);
    const int saved[3] = {::fcntl(0, F_DUPFD_CLOEXEC, 3), ::fcntl(1, F_DUPFD_CLOEXEC, 3), ::fcntl(2, F_DUPFD_CLOEXEC, 3)};
    ::dup2(nul, 0);
    ::dup2(out, 1);
    ::dup2(out, 2);
    std::u16string arguments;
    PROCESS_INFORMATION info{};
    const std::u16string image = u"\\Windows\\" + tvr::str::fromCp1252(program) + u".exe";
    const BOOL started = CreateProcessW(image.c_str(), arguments.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                                        nullptr, &info);
    const DWORD error = GetLastError();
    for (int fd = 0; fd < 3; ++fd) {
        ::dup2(saved[fd], fd);
        ::close(saved[fd]);
    }
    ::close(out);
    ::close(nul);
    if (!started) {
        std::fprintf(stderr, "tvrdevice: cannot start %s (error %u)\n", program.c_str(), static_cast<unsigned>(error));
        return nullptr;
    }
    pid = static_cast<int>(info.dwProcessId);
    if (info.hThread != nullptr) CloseHandle(info.hThread);
    return info.hProcess;
}

bool startBroker(int& pid) {
    const fs::path log = tvr::plat::deviceRoot() / "run" / "labelbroker.log";
    PROCESS_INFORMATION info{};
    info.hProcess = startDetached("LabelBroker", "labelbroker.log", pid);
    if (info.hProcess == nullptr) return false;
    // Ready once the general mailbox is announced, or failed when the
    // process ends first.
    for (DWORD waited = 0; waited < kReadyWaitMs; waited += 20) {
        if (eventSet(kReadyEvent)) break;
        if (WaitForSingleObject(info.hProcess, 20) == WAIT_OBJECT_0) {
            DWORD code = 0;
            GetExitCodeProcess(info.hProcess, &code);
            std::fprintf(stderr, "tvrdevice: LabelBroker ended at start (exit %u); see %s\n",
                         static_cast<unsigned>(code), log.c_str());
            CloseHandle(info.hProcess);
            return false;
        }
    }
    CloseHandle(info.hProcess);
    if (!eventSet(kReadyEvent)) {
        std::fprintf(stderr, "tvrdevice: LabelBroker not ready within %u ms\n", static_cast<unsigned>(kReadyWaitMs));
        return false;
    }
    return true;
}

// A UDP port of 127.0.0.1 that is free now, below the kernel's ephemeral
// range (a port from bind(0) could be handed to any outgoing socket before
// the agent binds it), as the tests choose theirs.
int freeLoopbackPort() {
    int low = 32768, high = 60999;
    std::ifstream("/proc/sys/net/ipv4/ip_local_port_range") >> low >> high;
    const int first = std::max(1024, low - 12000);
    for (int tries = 0; tries < 200; ++tries) {
        const int port = first + static_cast<int>((::getpid() * 7919u + tries * 104729u) % static_cast<unsigned>(low - first));
        const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in at{};
        at.sin_family = AF_INET;
        at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        at.sin_port = htons(static_cast<std::uint16_t>(port));
        const bool free = fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&at), sizeof at) == 0;
        if (fd >= 0) ::close(fd);
        if (free) return port;
    }
    return 0;
}

bool setSnmpListen(int port) {
    HKEY key = nullptr;
    DWORD disposition = 0;
    if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, kSnmpSystemKey, 0, nullptr, 0, 0, nullptr, &key, &disposition) != 0)
        return false;
    const std::u16string address = u"127.0.0.1";
    const DWORD value = static_cast<DWORD>(port);
    const bool ok = RegSetValueExW(key, u"ListenAddress", 0, REG_SZ, reinterpret_cast<const BYTE*>(address.c_str()),
                                   static_cast<DWORD>((address.size() + 1) * sizeof(char16_t))) == 0 &&
                    RegSetValueExW(key, u"ListenPort", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), 4) == 0;
    RegCloseKey(key);
    return ok;
}

// The master holds its running-lock once it has set up (its port bound).
bool masterUp(int pid) {
    HANDLE lock = OpenMutexW(SYNCHRONIZE, FALSE, kMasterRunning);
    if (lock == nullptr) return false;
    const bool up = tvr::plat::mutexOwnerProcessId(lock) == static_cast<DWORD>(pid);
    CloseHandle(lock);
    return up;
}

// Brings up whatever part of the SNMP line is not running; false when a
// program cannot be started. Prints what it started.
bool startLine(State& s) {
    for (std::size_t i = 0; i < kLineCount; ++i) {
        const std::string name = kLinePrograms[i];
        if (isProgram(s.line[i], name)) continue;
        if (i == 0) {
            const int port = freeLoopbackPort();
            if (port == 0 || !setSnmpListen(port)) {
                std::fprintf(stderr, "tvrdevice: no port for SnmpHub\n");
                return false;
            }
        }
        std::string log = name;
        std::transform(log.begin(), log.end(), log.begin(), [](unsigned char c) { return std::tolower(c); });
        HANDLE process = startDetached(name, log + ".log", s.line[i]);
        if (process == nullptr) return false;
        bool ready = true;
        if (i == 0) {
            ready = false;
            for (DWORD waited = 0; waited < kReadyWaitMs && !ready; waited += 20) {
                ready = masterUp(s.line[i]);
                if (!ready && WaitForSingleObject(process, 20) == WAIT_OBJECT_0) break;
            }
        }
        CloseHandle(process);
        if (!ready) {
            std::fprintf(stderr, "tvrdevice: SnmpHub did not start; see %s\n",
                         (tvr::plat::deviceRoot() / "run" / "snmphub.log").c_str());
            return false;
        }
        std::printf("tvrdevice: %s started (pid %d)\n", name.c_str(), s.line[i]);
    }
    return true;
}

// Ends the process of `program` by SIGTERM and waits (bounded) until it is gone.
bool terminate(int pid, const std::string& program) {
    const int fd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    if (fd < 0) return true;  // already gone
    ::syscall(SYS_pidfd_send_signal, fd, SIGTERM, nullptr, 0);
    bool gone = false;
    for (int waited = 0; waited < kStopWaitMs && !gone; waited += 20) {
        gone = ::kill(pid, 0) != 0 || !isProgram(pid, program);
        if (!gone) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ::close(fd);
    return gone;
}

// Ends the SNMP line: the hosts before the master, so that they close
// their sessions with it.
void stopLine(State& s) {
    for (std::size_t i = kLineCount; i-- > 0;) {
        const std::string name = kLinePrograms[i];
        if (!isProgram(s.line[i], name)) continue;
        if (!terminate(s.line[i], name)) std::fprintf(stderr, "tvrdevice: %s (pid %d) did not end\n", name.c_str(), s.line[i]);
        else std::printf("tvrdevice: %s ended\n", name.c_str());
        s.line[i] = 0;
    }
}

int start() {
    State s;
    readState(s);
    const bool brokerRuns = isBroker(s.brokerPid);
    if (!brokerRuns && eventExists(kRunningEvent)) {
        std::printf("tvrdevice: a label broker is already running on this device root\n");
        return 0;
    }
    const bool hostRuns = tvr::plat::deviceHostPid() > 0;
    if (!brokerRuns) {
        const int copied = tvr::sim::installRomFiles();
        if (copied > 0) std::printf("ROM files installed: %d\n", copied);
        if (!importScript()) return 1;
    }
    if (!brokerRuns || !hostRuns) {
        HRESULT (*boot)() = nullptr;
        if (LoadKVZPAL(u"PALMFGOpt_LoadVQERegistry", &boot) != 0 || boot == nullptr) {
            std::fprintf(stderr, "tvrdevice: the platform abstraction library is not available\n");
            return 1;
        }
        boot();  // without the registry loader its load fails; SCM1: starts all the same
    }
    if (!brokerRuns && registerComServers() != 0) std::fprintf(stderr, "tvrdevice: a COM server did not register\n");
    HANDLE imager = ActivateDevice(kImagerKey, 0);
    if (imager == nullptr && GetLastError() != ERROR_ALREADY_EXISTS) {
        std::fprintf(stderr, "tvrdevice: cannot activate IMD1: (error %u)\n", static_cast<unsigned>(GetLastError()));
        return 1;
    }
    if (imager != nullptr) s.imager = static_cast<unsigned long long>(reinterpret_cast<std::uintptr_t>(imager));
    if (brokerRuns) {
        writeState(s);
        if (hostRuns && imager == nullptr) {
            std::printf("tvrdevice: the label broker is already running (pid %d), IMD1: active\n", s.brokerPid);
        } else {
            // The broker's handler opens IMD1: again once it is back.
            std::printf("tvrdevice: device host started (pid %d), SCM1: and IMD1: active; the label broker (pid %d) "
                        "was running\n",
                        tvr::plat::deviceHostPid(), s.brokerPid);
        }
        const bool line = startLine(s);
        writeState(s);
        return line ? 0 : 1;
    }
    s.brokerPid = 0;
    writeState(s);
    if (!startBroker(s.brokerPid)) {
        if (imager != nullptr) DeactivateDevice(imager);
        s.imager = 0;
        writeState(s);
        return 1;
    }
    writeState(s);
    if (hostRuns && imager == nullptr)
        std::printf("tvrdevice: label broker started (pid %d); the device host and IMD1: were running\n", s.brokerPid);
    else
        std::printf("tvrdevice: label broker running (pid %d), IMD1: active\n", s.brokerPid);
    const bool line = startLine(s);
    writeState(s);
    return line ? 0 : 1;
}

int stop() {
    State s;
    const bool known = readState(s);
    const bool broker = known && isBroker(s.brokerPid);
    bool line = false;
    for (std::size_t i = 0; i < kLineCount; ++i) line = line || isProgram(s.line[i], kLinePrograms[i]);
    // A start that failed half way leaves the device host (and through it
    // the platform server) running: it is ended all the same.
    if (!broker && !line && (!known || s.imager == 0) && tvr::plat::deviceHostPid() <= 0) {
        std::printf("tvrdevice: nothing to stop\n");
        return 0;
    }
    int status = 0;
    stopLine(s);
    if (broker) {
        if (terminate(s.brokerPid, "LabelBroker")) {
            std::printf("tvrdevice: label broker ended\n");
        } else {
            std::fprintf(stderr, "tvrdevice: the label broker (pid %d) did not end\n", s.brokerPid);
            status = 1;
        }
    }
    if (s.imager != 0) {
        if (DeactivateDevice(reinterpret_cast<HANDLE>(static_cast<std::uintptr_t>(s.imager))))
            std::printf("tvrdevice: IMD1: deactivated\n");
    }
    // The device host holds SCM1: and whatever else this root activated.
    if (const int host = tvr::plat::deviceHostPid(); host > 0) {
        ::kill(host, SIGTERM);
        for (int waited = 0; waited < kStopWaitMs && ::kill(host, 0) == 0; waited += 20)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        std::printf("tvrdevice: device host ended\n");
    }
    std::error_code ec;
    fs::remove(stateFile(), ec);
    return status;
}

int status() {
    State s;
    if (readState(s) && isBroker(s.brokerPid)) {
        std::printf("label broker running (pid %d)\n", s.brokerPid);
        return 0;
    }
    std::printf("label broker not running\n");
    return 3;
}

}  // namespace

constexpr const char* kUsage = "usage: tvrdevice start|stop|status\n";

int main(int argc, char** argv) {
    if (const int answered = tvr::tools::answerFirstArgument(argc, argv, kUsage); answered >= 0) return answered;
    const std::string command = argc == 2 ? argv[1] : "";
    if ((command == "start" || command == "stop" || command == "status") && tvr::plat::reportRefusedRoot("tvrdevice"))
        return 1;
    if (command == "start") return start();
    if (command == "stop") return stop();
    if (command == "status") return status();
    std::fputs(kUsage, stderr);
    return 64;
}
