// poolctl on the pools of a fresh device root, and its dumps decoded by
// tools/poolctl/decode-pool-dump, written from the layout alone in
// Python's struct: the layout of N = 64, B = 256 with buffers allocated,
// guards intact, free plus allocated blocks = N; a damaged guard and a
// damaged queue found; poolctl list with its counts and refusals.
#include "pool_fixture.h"
#include "tool_run.h"

#include <cstdlib>
#include <filesystem>

namespace tvr::comserver::test {
namespace {

namespace fs = std::filesystem;

// The system's Python when there is one (a version manager's shim in front
// of it costs seconds a call).
std::string python() { return fs::exists("/usr/bin/python3") ? "/usr/bin/python3" : "python3"; }

class Poolctl : public PoolFixture {
protected:
    void SetUp() override {
        PoolFixture::SetUp();
        dump_ = fs::temp_directory_path() / ("poolctl_" + std::to_string(::getpid()) + ".bin");
    }
    void TearDown() override {
        fs::remove(dump_);
        PoolFixture::TearDown();
    }
    static ToolRun poolctl(const std::string& args) {
        return RunCommand(std::string(POOLCTL_PROGRAM) + " " + args + " 2>&1");
    }
    ToolRun decoded(DWORD poolId, const std::string& options = "") {
        const ToolRun d = poolctl("dump " + std::to_string(poolId) + " " + dump_.string());
        EXPECT_EQ(d.exitCode, 0) << d.out;
        return RunCommand(python() + " " + std::string(POOL_DECODER) + " " + options + " " + dump_.string() + " 2>&1");
    }
    fs::path dump_;
};

TEST_F(Poolctl, DumpsDecodeIndependently) {
    REQUIRE_PEER(std::system((python() + " -c 1 >/dev/null 2>&1").c_str()) == 0, "python3");
    IBufferPool* pool = createPool(64, 256);
    DWORD one = 0, chain = 0, two = 0;
    ASSERT_EQ(allocate(pool, 100, &one), S_OK);
    ASSERT_EQ(allocate(pool, 600, &chain), S_OK);  // three blocks
    const std::vector<BYTE> data = pattern(600, 3);
    ASSERT_EQ(pool->WriteBuffer(chain, data.data(), 600), S_OK);
    ASSERT_EQ(allocate(pool, 256, &two), S_OK);
    ASSERT_EQ(pool->ReleaseBuffer(two), S_OK);  // freed again: back in the queue

    ToolRun r = decoded(0, "--blocks");
    EXPECT_EQ(r.exitCode, 0) << r.out;
    EXPECT_EQ(r.out.substr(0, r.out.find('\n')), "ok pool=0x00000000 blocks=64 size=256 free=60 allocated=4 buffers=2 "
                                                 "waiters=0");
    EXPECT_NE(r.out.find("block 1: refs=1 used=256 total=600 next=2\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("block 3: refs=1 used=88 total=- next=-\n"), std::string::npos) << r.out;
    EXPECT_EQ(fs::file_size(dump_), 20132u);

    // Damage seen by the decoder: a tail guard, then a free count.
    RawPool raw(0);
    const std::uint32_t record5 = raw.record(5);
    raw.set16(record5 + raw.u32(record5 + 24), 0x1234);
    r = decoded(0);
    EXPECT_EQ(r.exitCode, 1) << r.out;
    EXPECT_NE(r.out.find("fault: block 5: tail guard 0x1234\n"), std::string::npos) << r.out;
    raw.set16(record5 + raw.u32(record5 + 24), 0xAAAA);
    raw.set16(raw.queue() + 12, 61);
    r = decoded(0);
    EXPECT_EQ(r.exitCode, 1) << r.out;
    EXPECT_NE(r.out.find("blocks both free and allocated"), std::string::npos) << r.out;
    raw.set16(raw.queue() + 12, 60);
    EXPECT_EQ(decoded(0).exitCode, 0);

    pool->ReleaseBuffer(one);
    pool->ReleaseBuffer(chain);
    pool->Release();
}

TEST_F(Poolctl, ListsThePoolsWithTheirCounts) {
    EXPECT_EQ(poolctl("list").exitCode, 2);
    HANDLE event = CreateEventW(nullptr, TRUE, TRUE, u"PoolctlSpace");
    IBufferPool* first = createPool(8, 512);
    IBufferPool* second = createPool(4, 64, u"PoolctlSpace", 3, 1);
    DWORD h = 0;
    ASSERT_EQ(allocate(first, 1500, &h), S_OK);
    ToolRun r = poolctl("list");
    EXPECT_EQ(r.exitCode, 0) << r.out;
    EXPECT_EQ(r.out, "pool 0x00000000: blocks=8 size=512 free=5 waiters=0 mapping=" +
                         std::to_string(8 * (512 + 44) + 932) +
                         "\npool 0x00000001: blocks=4 size=64 free=4 waiters=0 mapping=" +
                         std::to_string(4 * (64 + 44) + 932) + " space-event=PoolctlSpace high=3 low=1\n");
    EXPECT_EQ(poolctl("list 1").exitCode, 2);

    // A damaged header is named, not read past.
    {
        RawPool raw(1);
        raw.set16(0, 0);
    }
    r = poolctl("list");
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.out.find("pool 0x00000001: no blocks\n"), std::string::npos) << r.out;
    {
        RawPool raw(1);
        raw.set16(0, 4);
    }
    const struct {
        const char* args;
        int exitCode;
    } refusals[] = {{"", 64}, {"show", 64}, {"list x", 64}, {"dump 20 f", 64}, {"dump 5 f", 2}, {"dump 0", 64}};
    for (const auto& c : refusals) EXPECT_EQ(poolctl(c.args).exitCode, c.exitCode) << c.args;
    EXPECT_EQ(poolctl("dump 0 /nonexistent-dir/f").exitCode, 1);
    first->ReleaseBuffer(h);
    first->Release();
    second->Release();
    CloseHandle(event);
}

}  // namespace
}  // namespace tvr::comserver::test
