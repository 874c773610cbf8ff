// The sweep of stale named objects at a root's first use removes the
// objects whose holders all died, and nothing else: not directories that
// are not objects, not what a link in the namespace points at.
#include "tvr/platform/device_root.h"
#include "tvr/platform/handle.h"
#include "tvr/platform/sync.h"
#include "tvr/platform/testing/scoped_device_root.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>

namespace fs = std::filesystem;
using tvr::plat::testing::ScopedDeviceRoot;

namespace {

std::map<std::string, std::uintmax_t> files(const fs::path& dir) {
    std::map<std::string, std::uintmax_t> out;
    for (fs::recursive_directory_iterator it(dir), end; it != end; ++it)
        out[it->path().lexically_relative(dir).string()] = it->is_regular_file() ? it->file_size() : 0;
    return out;
}

TEST(ObjectSweep, RemovesOnlyStaleObjectsAndNeverFollowsALink) {
    ScopedDeviceRoot root;
    const fs::path objects = tvr::plat::runtimeDir() / "objects";

    // An object whose only holder died without closing it.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::_exit(CreateEventW(nullptr, TRUE, FALSE, u"Orphan") != nullptr ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_EQ(WEXITSTATUS(status), 0);
    ASSERT_TRUE(fs::exists(objects / "Orphan" / "state"));

    // Beside the root: a folder that a link in the namespace points at,
    // holding what looks like a stale object.
    const fs::path target = root.path().parent_path() / (root.path().filename().string() + "-target");
    fs::create_directories(target / "inner");
    fs::copy_file(objects / "Orphan" / "state", target / "inner" / "state");
    std::ofstream(target / "keep.txt") << "precious";
    fs::create_directory_symlink(target, objects / "Linked");
    // A directory that is not an object, and one whose state is a link.
    fs::create_directories(objects / "NotAnObject");
    std::ofstream(objects / "NotAnObject" / "state") << "someone else's file";
    std::ofstream(objects / "NotAnObject" / "notes") << "kept";
    fs::create_directories(objects / "LinkedState");
    fs::create_symlink(target / "inner" / "state", objects / "LinkedState" / "state");
    const auto targetBefore = files(target);

    // This process's first named object sweeps the namespace.
    HANDLE event = CreateEventW(nullptr, TRUE, FALSE, u"Fresh");
    ASSERT_NE(event, nullptr);
    CloseHandle(event);

    EXPECT_FALSE(fs::exists(objects / "Orphan"));
    EXPECT_TRUE(fs::is_symlink(objects / "Linked"));
    EXPECT_EQ(files(target), targetBefore);
    EXPECT_TRUE(fs::exists(objects / "NotAnObject" / "notes"));
    EXPECT_TRUE(fs::is_symlink(objects / "LinkedState" / "state"));
    fs::remove_all(target);
}

}  // namespace
