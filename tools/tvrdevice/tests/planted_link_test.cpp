// Device roots that another user can plant links in, tried as a second
// user that the test creates: simctl, paltool and tvrdevice refuse a root
// that is another user's or that others may write, and write through no
// link inside a root of their own. A file of the second user that a link
// points at is never changed. Needs root (to create the user); skipped
// only outside CI.
#include "tvr/platform/testing/outside_peers.h"

#include <gtest/gtest.h>

#include <grp.h>
#include <pwd.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace tvrdevice::test {
namespace {

namespace fs = std::filesystem;

std::string bin(const char* name) { return std::string(std::getenv("TVR_INSTALL_DIR")) + "/bin/" + name; }

std::string readText(const fs::path& p) {
    std::ifstream in(p);
    std::string text;
    std::getline(in, text);
    return text;
}

class PlantedLinks : public ::testing::Test {
protected:
    void SetUp() override {
        if (::geteuid() != 0) {
            if (tvr::plat::testing::RunningInCi()) FAIL() << "root is needed to create the second user";
            GTEST_SKIP() << "root is needed to create the second user";
        }
        user_ = "tvrlnk" + std::to_string(::getpid() % 100000);
        ASSERT_EQ(std::system(("useradd --system --no-create-home --shell /usr/sbin/nologin " + user_ +
                               " >/dev/null 2>&1")
                                  .c_str()),
                  0);
        created_ = true;
        const passwd* pw = ::getpwnam(user_.c_str());
        ASSERT_NE(pw, nullptr);
        uid_ = pw->pw_uid;
        gid_ = pw->pw_gid;
        char pattern[] = "/tmp/tvr-links-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        base_ = pattern;
        ::chmod(base_.c_str(), 0755);
        // The second user's own file, which links will point at.
        home_ = base_ / "home";
        fs::create_directories(home_);
        ASSERT_EQ(::chown(home_.c_str(), uid_, gid_), 0);
        victim_ = home_ / "notes.txt";
        std::ofstream(victim_) << "precious";
        ASSERT_EQ(::chown(victim_.c_str(), uid_, gid_), 0);
    }
    void TearDown() override {
        if (!base_.empty()) {
            std::error_code ec;
            fs::remove_all(base_, ec);
        }
        if (created_) std::system(("userdel " + user_ + " >/dev/null 2>&1").c_str());
    }

    // A device root at `name`, owned by `owner` with `mode`, in which links
    // to the second user's file wait where the programs write.
    fs::path plantedRoot(const std::string& name, uid_t owner, gid_t group, mode_t mode) {
        const fs::path root = base_ / name;
        for (const fs::path& dir : {root, root / "sim", root / "fs", root / "fs" / "Windows"}) {
            fs::create_directories(dir);
            EXPECT_EQ(::chown(dir.c_str(), owner, group), 0);
        }
        fs::create_symlink(victim_, root / "sim" / "device.ini");
        fs::create_symlink(victim_, root / "fs" / "Windows" / "KVZ.REG");
        ::chmod(root.c_str(), mode);
        return root;
    }

    // The program run as the second user on the root; its exit code.
    int runAsUser(const fs::path& root, const std::string& program, const std::vector<std::string>& args) {
        const pid_t child = ::fork();
        if (child == 0) {
            if (::setgroups(0, nullptr) != 0 || ::setgid(gid_) != 0 || ::setuid(uid_) != 0) ::_exit(125);
            ::setenv("TVR_DEVICE_ROOT", root.c_str(), 1);
            ::setenv("HOME", home_.c_str(), 1);
            ::setenv("TVR_PLATD_GRACE_MS", "150", 1);
            std::vector<char*> argv{const_cast<char*>(program.c_str())};
            for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
            argv.push_back(nullptr);
            const int null = ::open("/dev/null", O_WRONLY);
            ::dup2(null, 1);
            ::dup2(null, 2);
            ::execv(program.c_str(), argv.data());
            ::_exit(126);
        }
        int status = 0;
        ::waitpid(child, &status, 0);
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    std::string user_;
    bool created_ = false;
    uid_t uid_ = 0;
    gid_t gid_ = 0;
    fs::path base_, home_, victim_;
};

struct Command {
    const char* program;
    std::vector<std::string> args;
};

const std::vector<Command>& Commands() {
    static const std::vector<Command> commands = {
        {"simctl", {"init", "imager"}},
        {"paltool", {"boot"}},
        {"tvrdevice", {"start"}},
    };
    return commands;
}

TEST_F(PlantedLinks, ARootOfAnotherUserIsRefusedAndNothingIsWritten) {
    const fs::path root = plantedRoot("others", 0, 0, 0755);
    for (const Command& c : Commands()) {
        EXPECT_NE(runAsUser(root, bin(c.program), c.args), 0) << c.program;
        EXPECT_EQ(readText(victim_), "precious") << c.program << " wrote through a planted link";
    }
    EXPECT_FALSE(fs::exists(root / "run"));
}

TEST_F(PlantedLinks, ARootOthersMayWriteIsRefusedAndNothingIsWritten) {
    const fs::path root = plantedRoot("open", uid_, gid_, 0777);
    for (const Command& c : Commands()) {
        EXPECT_NE(runAsUser(root, bin(c.program), c.args), 0) << c.program;
        EXPECT_EQ(readText(victim_), "precious") << c.program << " wrote through a planted link";
    }
}

// In the user's own root a link where the device description goes is not
// written through: the set-up fails instead.
TEST_F(PlantedLinks, ALinkInsideTheUsersOwnRootIsNotFollowed) {
    const fs::path root = plantedRoot("own", uid_, gid_, 0700);
    EXPECT_NE(runAsUser(root, bin("simctl"), {"init", "imager"}), 0);
    EXPECT_EQ(readText(victim_), "precious");
}

}  // namespace
}  // namespace tvrdevice::test
