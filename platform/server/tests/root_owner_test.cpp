// A device root only its owner can use: regtool run as a second user made
// for the test refuses roots that another user made or can write, roots
// whose run, registry or run/objects is a symbolic link, and a server on
// its socket that runs as another user. Nothing is written or deleted
// outside the root, and no value reaches the other user.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

namespace {

constexpr const char* kTestUser = "tvrtestvictim";

struct VictimRun {
    int exit;
    std::string err;
};

// Every entry beneath dir (links not followed) with its size, or the
// link's target.
std::map<std::string, std::string> snapshot(const fs::path& dir) {
    std::map<std::string, std::string> out;
    std::error_code ec;
    for (fs::recursive_directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        const auto rel = it->path().lexically_relative(dir).string();
        if (it->is_symlink(ec)) out[rel] = "-> " + fs::read_symlink(it->path(), ec).string();
        else if (it->is_regular_file(ec)) out[rel] = std::to_string(fs::file_size(it->path(), ec));
        else out[rel] = "dir";
    }
    return out;
}

class RootOwnerTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (::geteuid() != 0) {
            if (std::getenv("CI") != nullptr) FAIL() << "the second-user tests need root under CI";
            GTEST_SKIP() << "not root: no second user can be made";
        }
        // The cases run as parallel processes: on a fresh machine several
        // make the user at once, and all but one find it made or the
        // password files locked, so a failed useradd is tried again.
        for (int attempt = 0; ::getpwnam(kTestUser) == nullptr; ++attempt) {
            const std::string cmd = std::string("useradd --system --no-create-home --shell /usr/sbin/nologin ") +
                                    kTestUser + " >/dev/null 2>&1";
            if (std::system(cmd.c_str()) == 0) break;
            ASSERT_LT(attempt, 50) << "useradd failed";
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        const passwd* pw = ::getpwnam(kTestUser);
        ASSERT_NE(pw, nullptr);
        uid_ = pw->pw_uid;
        gid_ = pw->pw_gid;
        std::string tmpl = (fs::temp_directory_path() / "tvrowner-XXXXXX").string();
        ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
        base_ = tmpl;
        ::chmod(base_.c_str(), 0755);  // the second user may look inside
    }
    void TearDown() override {
        if (base_.empty()) return;
        std::error_code ec;
        fs::remove_all(base_, ec);
    }

    // A directory owned by the second user.
    fs::path victimDir(const fs::path& p, mode_t mode = 0700) {
        fs::create_directories(p);
        EXPECT_EQ(::chown(p.c_str(), uid_, gid_), 0);
        ::chmod(p.c_str(), mode);
        return p;
    }

    // regtool run as the second user with the given environment only.
    VictimRun regtoolAsVictim(const std::vector<std::string>& args, const std::vector<std::string>& env) {
        int pipeFds[2];
        EXPECT_EQ(::pipe(pipeFds), 0);
        const pid_t child = ::fork();
        if (child == 0) {
            ::dup2(pipeFds[1], 2);
            const int null = ::open("/dev/null", O_RDWR);
            ::dup2(null, 0);
            ::dup2(null, 1);
            ::close_range(3, ~0u, 0);
            if (::setgroups(0, nullptr) != 0 || ::setgid(gid_) != 0 || ::setuid(uid_) != 0) ::_exit(126);
            std::vector<std::string> argStore{REGTOOL_PROGRAM};
            argStore.insert(argStore.end(), args.begin(), args.end());
            std::vector<char*> argv, envp;
            for (auto& a : argStore) argv.push_back(a.data());
            argv.push_back(nullptr);
            std::vector<std::string> envStore = env;
            envStore.push_back("TVR_INSTALL_DIR=" + fs::path(REGTOOL_PROGRAM).parent_path().parent_path().string());
            envStore.push_back("TVR_PLATD_GRACE_MS=100");
            for (auto& e : envStore) envp.push_back(e.data());
            envp.push_back(nullptr);
            ::execve(argv[0], argv.data(), envp.data());
            ::_exit(127);
        }
        ::close(pipeFds[1]);
        std::string err;
        char buf[4096];
        for (ssize_t n; (n = ::read(pipeFds[0], buf, sizeof buf)) > 0;) err.append(buf, static_cast<std::size_t>(n));
        ::close(pipeFds[0]);
        int status = 0;
        ::waitpid(child, &status, 0);
        return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, err};
    }

    VictimRun setSecret(const fs::path& root) {
        return regtoolAsVictim({"set", "HKLM\\Software\\Travenor\\Login", "Password", "sz", "hunter2"},
                               {"TVR_DEVICE_ROOT=" + root.string()});
    }

    uid_t uid_ = 0;
    gid_t gid_ = 0;
    fs::path base_;
};

TEST_F(RootOwnerTest, RootsOfAnotherUserOrOpenToOthersAreRefused) {
    struct Case {
        const char* what;
        mode_t mode;
        bool victimOwns;
    };
    const Case cases[] = {
        {"made world-writable by another user", 0777, false},
        {"owned by another user", 0755, false},
        {"the user's own but world-writable", 0777, true},
        {"the user's own but group-writable", 0770, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path root = base_ / ("root-" + std::to_string(&c - cases));
        fs::create_directories(root);
        ::chmod(root.c_str(), c.mode);
        if (c.victimOwns) {
            ASSERT_EQ(::chown(root.c_str(), uid_, gid_), 0);
        }
        const auto before = snapshot(base_);
        const VictimRun r = setSecret(root);
        EXPECT_EQ(r.exit, 1);
        EXPECT_NE(r.err.find("device root refused"), std::string::npos) << r.err;
        EXPECT_NE(r.err.find(root.string()), std::string::npos) << r.err;
        EXPECT_EQ(snapshot(base_), before);
    }
}

TEST_F(RootOwnerTest, FallbackRootIsTheRuntimeDirectoryOrNone) {
    // No HOME and no XDG_STATE_HOME: a name in the shared temporary folder
    // is never used.
    VictimRun r = regtoolAsVictim({"get", "HKLM\\Software", "X"}, {});
    EXPECT_EQ(r.exit, 1);
    EXPECT_NE(r.err.find("no device root"), std::string::npos) << r.err;

    // A runtime directory that another user made for the victim.
    const fs::path foreign = base_ / "foreign-run";
    fs::create_directories(foreign / "tvrdevice");
    ::chmod((foreign / "tvrdevice").c_str(), 0777);
    r = regtoolAsVictim({"get", "HKLM\\Software", "X"}, {"XDG_RUNTIME_DIR=" + foreign.string()});
    EXPECT_EQ(r.exit, 1);
    EXPECT_NE(r.err.find((foreign / "tvrdevice").string()), std::string::npos) << r.err;
    EXPECT_TRUE(fs::is_empty(foreign / "tvrdevice"));

    // The victim's own runtime directory works.
    const fs::path own = victimDir(base_ / "own-run");
    r = regtoolAsVictim({"set", "HKLM\\Software\\T", "X", "dword", "1"}, {"XDG_RUNTIME_DIR=" + own.string()});
    EXPECT_EQ(r.exit, 0) << r.err;
    EXPECT_TRUE(fs::is_directory(own / "tvrdevice" / "registry"));
    // Its server ends after the short grace, before the folder goes.
    for (int i = 0; i < 500 && fs::exists(own / "tvrdevice" / "run" / "tvrplatd.pid"); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_FALSE(fs::exists(own / "tvrdevice" / "run" / "tvrplatd.pid"));
}

TEST_F(RootOwnerTest, LinkedDirectoriesOfTheRootAreRefusedAndTheirTargetsKept) {
    for (const char* linked : {"run", "registry", "run/objects"}) {
        SCOPED_TRACE(linked);
        std::string name = linked;
        std::replace(name.begin(), name.end(), '/', '-');
        const fs::path root = victimDir(base_ / ("root-" + name));
        const fs::path target = victimDir(base_ / (root.filename().string() + "-target"));
        victimDir(target / "sub");
        std::ofstream(target / "keep.txt") << "precious";
        std::ofstream(target / "sub" / "state") << "not an object";
        if (std::strcmp(linked, "run/objects") == 0) victimDir(root / "run");
        fs::create_symlink(target, root / linked);
        ::lchown((root / linked).c_str(), uid_, gid_);
        const auto before = snapshot(target);
        const VictimRun r = setSecret(root);
        EXPECT_EQ(r.exit, 1);
        EXPECT_NE(r.err.find((root / linked).string()), std::string::npos) << r.err;
        EXPECT_NE(r.err.find("symbolic link"), std::string::npos) << r.err;
        EXPECT_EQ(snapshot(target), before);
    }
}

TEST_F(RootOwnerTest, AServerOfAnotherUserHearsNothing) {
    const fs::path root = victimDir(base_ / "root");
    victimDir(root / "run");
    const fs::path sock = root / "run" / "platform.sock";
    const int listener = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, sock.c_str(), sizeof addr.sun_path - 1);
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(::listen(listener, 8), 0);
    ::chmod(sock.c_str(), 0777);  // the fake server lets anyone connect

    std::atomic<std::size_t> heard{0};
    std::thread fake([&] {
        const int c = ::accept(listener, nullptr, nullptr);
        if (c < 0) return;
        timeval tv{1, 0};
        ::setsockopt(c, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        char buf[65536];
        for (ssize_t n; (n = ::recv(c, buf, sizeof buf, 0)) > 0;) heard += static_cast<std::size_t>(n);
        ::close(c);
    });
    const VictimRun r = setSecret(root);
    ::shutdown(listener, SHUT_RDWR);
    fake.join();
    ::close(listener);
    EXPECT_EQ(r.exit, 1);
    EXPECT_NE(r.err.find("error 5)"), std::string::npos) << r.err;  // access denied
    EXPECT_NE(r.err.find(sock.string()), std::string::npos) << r.err;
    EXPECT_EQ(heard.load(), 0u);
    // It did not start a server of its own beside the foreign one.
    EXPECT_FALSE(fs::exists(root / "run" / "tvrplatd.pid"));
}

}  // namespace
