/*
 * Gives each test a clean starting point and lets it run the library in a child process. SetUp
 * opens the log filter, skips old records and restarts the stateful families; TearDown stops the
 * device host and then the platform server. The log readers share one cursor, so every read
 * consumes what it returns. StagedInstall builds a tree of links whose entries can be swapped, and
 * runProbe starts the probe inside it and collects its output.
 */
#include "pal_fixture.h"

#include "tvr/platform/device.h"
#include "tvr/platform/device_root.h"
#include "tvr/platform/testing/platform_server.h"

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstring>
#include <thread>

extern char** environ;

namespace tvr::pal::test {
namespace fs = std::filesystem;

void PalTest::SetUp() {
    tvr::plat::testing::useShortServerGrace();
    // Every severity of every facility is kept, so the information texts can be checked.
    EvtLogFilterPair pairs[1] = {{0x3EB, 0xF}};
    DWORD codes[1] = {0};
    ASSERT_EQ(TVRSetEventFilter(EVTLOG_FILTER_VERSION, pairs, 0, 0xF, codes, 0), EVTLOG_S_FILTER);
    cursor_ = -1;
    // The bound keeps a log that never reports its end from hanging the suite.
    for (int guard = 0; guard < 100000; ++guard) {  // skip what earlier tests left
        EvtLogReadRecord r{};
        if (TVRGetEvent(&r, &cursor_) == EVTLOG_I_NO_RECORD) break;
    }
    // The library stays loaded between tests and its families keep their state. The device root is
    // a member, built before SetUp, so Init runs against the new device.
    restartFamilies();
}

void PalTest::TearDown() {
    stopDeviceHost();
    EXPECT_TRUE(tvr::plat::testing::stopPlatformServer());
}

void PalTest::restartFamilies() {
    for (const char16_t* name : {u"PALBEEPTerm", u"PALDISPTerm", u"PALLEDTerm", u"PALKEYTerm", u"PALPWRTerm"}) {
        // Results are ignored, as a family may not have been initialised yet.
        if (auto* fn = pal<Call0>(name)) fn();
    }
    for (const char16_t* name : {u"PALBEEPInit", u"PALDISPInit", u"PALLEDInit", u"PALKEYInit"}) {
        auto* fn = pal<Call0>(name);
        ASSERT_NE(fn, nullptr);
        EXPECT_EQ(fn(), 0);
    }
    // PALPWR initialises only once its time-outs exist; tests that need it call PALPWRInit.
}

std::vector<LogRecord> PalTest::logSince() {
    std::vector<LogRecord> out;
    for (int guard = 0; guard < 100000; ++guard) {
        EvtLogReadRecord r{};
        const DWORD status = TVRGetEvent(&r, &cursor_);
        if (status == EVTLOG_I_NO_RECORD) break;
        // Binary records and failed reads are passed over, and the guard ends the loop if a
        // failure keeps repeating.
        if (status != EVTLOG_S_OK || r.type != EVTLOG_RECORD_TEXT) continue;
        DWORD code = 0;
        // The code lies at offset 8 of the payload and the text follows at 12, read up to its
        // terminating zero.
        std::memcpy(&code, r.payload + 8, 4);
        out.push_back({code, std::string(reinterpret_cast<const char*>(r.payload + 12))});
    }
    return out;
}

bool PalTest::logged(const std::string& text, DWORD code) {
    // Takes every pending record before comparing, so a second call cannot find one that came
    // before the first match.
    for (const auto& r : logSince())
        if (r.code == code && r.text == text) return true;
    return false;
}

void PalTest::writeDword(HKEY root, const char16_t* path, const char16_t* name, DWORD value) {
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(root, path, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr), ERROR_SUCCESS);
    ASSERT_EQ(RegSetValueExW(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), 4), ERROR_SUCCESS);
    RegCloseKey(key);
}

bool PalTest::readDword(HKEY root, const char16_t* path, const char16_t* name, DWORD& value) {
    HKEY key = nullptr;
    if (RegOpenKeyExW(root, path, 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
    DWORD type = 0, size = 4;
    const bool ok = RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(&value), &size) ==
                        ERROR_SUCCESS &&
                    type == REG_DWORD;
    // On a type mismatch the answer is false although value may already have been overwritten.
    RegCloseKey(key);
    return ok;
}

void PalTest::stopDeviceHost() {
    const int pid = tvr::plat::deviceHostPid();
    // Passing zero or a negative pid to kill would signal a whole process group.
    if (pid <= 0) return;
    ::kill(pid, SIGKILL);  // the scan-manager driver stays active for the device's life
    tvr::plat::testing::waitProcessGone(pid, std::chrono::seconds(5));
}

StagedInstall::StagedInstall() {
    dir_ = tvr::plat::deviceRoot() / "staged-install";
    const fs::path real = tvr::plat::installDir();
    for (const char* sub : {"bin", "lib"}) {
        fs::create_directories(dir_ / sub);
        // Links file by file, so that one entry can be swapped while the real install stays as it
        // is; rom is never altered and needs just one directory link.
        for (const auto& e : fs::directory_iterator(real / sub)) fs::create_symlink(e.path(), dir_ / sub / e.path().filename());
    }
    fs::create_directory_symlink(real / "rom", dir_ / "rom");
}

StagedInstall::~StagedInstall() {
    std::error_code ec;
    // Removes the links, not the files they point to, and the error code keeps the destructor from
    // throwing.
    fs::remove_all(dir_, ec);
}

void StagedInstall::replaceProgram(const std::string& name, const std::string& realProgram) {
    std::error_code ec;
    // create_symlink fails if the name exists, so the old link goes first; a missing one is no
    // error.
    fs::remove(dir_ / "bin" / name, ec);
    fs::create_symlink(tvr::plat::installDir() / "bin" / realProgram, dir_ / "bin" / name);
}

void StagedInstall::replaceLibrary(const std::string& name, const std::string& realLibrary) {
    removeLibrary(name);
    fs::create_symlink(tvr::plat::installDir() / "lib" / realLibrary, dir_ / "lib" / name);
}

void StagedInstall::removeLibrary(const std::string& name) {
    std::error_code ec;
    fs::remove(dir_ / "lib" / name, ec);
}

std::string StagedInstall::runProbe(const std::vector<std::string>& args) const {
    int fds[2];
    if (::pipe(fds) != 0) return {};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    const std::string program = (dir_ / "bin" / "pal_probe").string();
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e)
        if (std::strncmp(*e, "TVR_INSTALL_DIR=", 16) != 0) env.emplace_back(*e);
    // The inherited setting was filtered out above, so the child sees only this one and loads its
    // libraries from the staged tree.
    env.push_back("TVR_INSTALL_DIR=" + dir_.string());
    std::vector<char*> envp, argv{const_cast<char*>(program.c_str())};
    // Pointers are taken only once env is complete, since a later push_back could move the
    // strings.
    for (auto& s : env) envp.push_back(s.data());
    envp.push_back(nullptr);
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = -1;
    const int rc = ::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    std::string out;
    if (rc == 0) {
        std::array<char, 256> buf;
        // One deadline covers the whole output, not each read, so a probe that trickles output is
        // also stopped after 30 seconds.
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        for (;;) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
            pollfd p{fds[0], POLLIN, 0};
            if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) {
                ::kill(pid, SIGKILL);  // a probe that hangs fails its test instead of the suite
                break;
            }
            const ssize_t n = ::read(fds[0], buf.data(), buf.size());
            // Zero means the child has closed its output. That can arrive only because the parent
            // closed its own write end above.
            if (n <= 0) break;
            out.append(buf.data(), static_cast<std::size_t>(n));
        }
        int status = 0;
        ::waitpid(pid, &status, 0);
    }
    ::close(fds[0]);
    // Empty if the pipe or the spawn failed; after a timeout it holds whatever arrived before.
    return out;
}

}  // namespace tvr::pal::test
