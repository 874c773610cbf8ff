// KWAL routing over three recording fake engines: which engine receives
// which bytes, reads answered by the owner, the route controls, the stored
// run and the laser's table.
#include "driver_fixture.h"

#include "KwalRouting.h"

#include "CRegistry.h"

namespace tvr::drv::test {
namespace {

using Calls = std::vector<std::pair<int, Bytes>>;

// Every test routes through ctx_, which holds raw pointers to the fakes that engines_ owns. The
// three fakes write to one log_, so the order of calls across engines can be compared as well as
// their bytes.
class Routing : public DriverTest {
protected:
    void SetUp() override {
        DriverTest::SetUp();
        // The table is not part of ctx_: RouteGet reads it without a context, and RouteSet and
        // LaserSelectDecoder change it. It is reset before and after each test so that one test's
        // routes don't leak into the next.
        ResetAcceptanceTable();
        for (int i = 0; i < 3; ++i) {
            engines_[i] = std::make_unique<FakeEngine>(i, log_, loaded_[i]);
            ctx_.engines[i] = engines_[i].get();
        }
    }
    void TearDown() override {
        ResetAcceptanceTable();
        DriverTest::TearDown();
    }
    // Hands over the SetConfig calls recorded since the last Sets() and empties the record, so
    // each check sees only the calls of its own step.
    Calls Sets() {
        Calls c = log_.setConfig;
        log_.setConfig.clear();
        return c;
    }

    bool loaded_[3] = {true, true, true};
    FakeEngine::Log log_;
    std::unique_ptr<FakeEngine> engines_[3];
    RoutingContext ctx_;
};

TEST(ClassifyKwalCommand, ClassesAndRecordLengths) {
    // The top two bits of the second byte give the form of the record: 0x00 is 2 bytes long, 0x40
    // is 3 and 0x80 is 4. 0xC0 puts a high-byte-first length word after the two bytes, so 00 03
    // gives 4 + 3 = 7. With wantLength false the result is 2, whatever the length word says.
    struct Case {
        Bytes bytes;
        bool wantLength;
        std::size_t length;
        std::uint32_t cls;
    } const cases[] = {
        {{0x42, 0x40, 0x01}, true, 3, kRouteSymbology},
        {{0x42, 0x00}, true, 2, kRouteSymbology},
        {{0x57, 0x80, 0x01, 0x02}, true, 4, kRouteSymbology},
        {{0x60, 0xC0, 0x00, 0x03, 'a', 'b', 'c'}, true, 7, kRouteAllEngines},
        {{0x60, 0xC0, 0x00}, true, 0, kRouteAllEngines},  // the length word is cut off
        {{0x72, 0x40, 0x01}, true, 3, kRouteGroup72},
        {{0x7B, 0x40, 0x01}, true, 3, kRouteImager},
        {{0x71, 0x40, 0x01}, true, 3, kRouteSecurity},
        {{0xFF, 0x57, 0x01}, true, 3, kRouteSelected},
        {{0x42, 0xC0, 0x01, 0x00}, false, 2, kRouteSymbology},
        {{0x58, 0x40, 0x01}, true, 0, kRouteNotCommand},
        {{0x3F, 0x40, 0x01}, true, 0, kRouteNotCommand},
        {{}, true, 0, kRouteNotCommand},
    };
    for (const Case& c : cases) {
        // The class must be written even when the length comes back as 0, as for empty input;
        // otherwise the 99 would still be there.
        std::uint32_t cls = 99;
        EXPECT_EQ(ClassifyKwalCommand(c.bytes.data(), c.bytes.size(), c.wantLength, &cls), c.length)
            << int(c.bytes.empty() ? 0 : c.bytes[0]);
        EXPECT_EQ(cls, c.cls);
    }
}

TEST_F(Routing, EachCommandReachesTheEnginesThatOwnIt) {
    ctx_.selectedEngine = 1;
    // The result is 1 when an engine takes the command and 0 when none does. Imager parameters
    // pass on all 6 input bytes, while a symbology command is cut to its first record of 3. The
    // refused record claims 4 + 9 = 13 bytes but only 5 are present, so not even a shortened form
    // is sent.
    struct Case {
        const char* name;
        Bytes input;
        int result;
        Calls calls;
    } const cases[] = {
        {"Code 39 to the main decoder only", {0x42, 0x40, 0x01}, 1, {{0, {0x42, 0x40, 0x01}}}},
        {"group 0x56 to the outside kit only", {0x56, 0x40, 0x01}, 1, {{2, {0x56, 0x40, 0x01}}}},
        {"group 0x53 to nobody", {0x53, 0x40, 0x01}, 0, {}},
        {"group 0x72 to nobody", {0x72, 0x40, 0x01}, 0, {}},
        {"message format to every loaded engine",
         {0x60, 0x40, 0x01},
         1,
         {{0, {0x60, 0x40, 0x01}}, {1, {0x60, 0x40, 0x01}}, {2, {0x60, 0x40, 0x01}}}},
        {"0xFF to the selected engine whatever the table", {0xFF, 0x57, 0x01}, 1, {{1, {0xFF, 0x57, 0x01}}}},
        {"imager parameters: the main decoder gets the whole input",
         {0x7B, 0x40, 0x01, 0x42, 0x40, 0x00},
         1,
         {{0, {0x7B, 0x40, 0x01, 0x42, 0x40, 0x00}}}},
        {"only the first record goes on", {0x42, 0x40, 0x01, 0x56, 0x40, 0x01}, 1, {{0, {0x42, 0x40, 0x01}}}},
        {"a record running past the input is refused", {0x42, 0xC0, 0x00, 0x09, 'x'}, 0, {}},
        {"not a command", {0x30, 0x40}, 0, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(RouteSetConfig(ctx_, c.input.data(), static_cast<std::uint32_t>(c.input.size())), c.result);
        EXPECT_EQ(Sets(), c.calls);
    }
}

TEST_F(Routing, UnloadedEnginesAreSkippedAndFailuresLogged) {
    engines_[2] = std::make_unique<FakeEngine>(2, log_, false);
    // The assignment above destroys the old fake, so ctx_ has to point at the new one before
    // anything is routed.
    ctx_.engines[2] = engines_[2].get();
    const Bytes hhp = {0x56, 0x40, 0x01};
    // Engine 2 is the only owner of group 0x56; with it unloaded the command goes nowhere and no
    // other engine stands in.
    EXPECT_EQ(RouteSetConfig(ctx_, hhp.data(), 3), 0);
    EXPECT_TRUE(Sets().empty());
    engines_[0]->failSet_ = true;
    const Bytes fmt = {0x60, 0x40, 0x01};
    EXPECT_EQ(RouteSetConfig(ctx_, fmt.data(), 3), 1);  // the compact decoder took it
    // Engine 0 was called and failed, engine 1 succeeded and engine 2 was skipped. The failed call
    // is recorded too, which makes two, and it does not stop the walk to the next engine.
    EXPECT_EQ(Sets().size(), 2u);
    EXPECT_TRUE(Logged("IMD: SetConfig[0] error code: 0xffffffff"));
}

TEST_F(Routing, ReadsAreAnsweredByTheOwnerOneRequestAtATime) {
    ctx_.selectedEngine = 1;
    const Bytes requests = {0x42, 0x40, 0x56, 0x40, 0xFF, 0x57, 0x60, 0x40, 0x60, 0x41, 0x71, 0x40};
    Bytes reply(64);
    std::uint32_t written = 0;
    EXPECT_EQ(RouteGetConfig(ctx_, requests.data(), static_cast<std::uint32_t>(requests.size()), reply.data(), 64,
                             &written),
              1);
    // Each answered request adds 3 bytes, so five answers out of six requests make 15, with no gap
    // left for the unanswered one.
    reply.resize(written);
    // {group, function, engine}: 0x60 0x41 is not answered.
    EXPECT_EQ(reply, (Bytes{0x42, 0x40, 0, 0x56, 0x40, 2, 0xFF, 0x57, 1, 0x60, 0x40, 0, 0x71, 0x40, 1}));
    // An engine is given only its own two-byte request, not the rest of the list.
    for (const auto& [engine, bytes] : log_.getConfig) EXPECT_EQ(bytes.size(), 2u);
    // The walk ends when fewer than 3 reply bytes remain.
    written = 0;
    Bytes small(5);
    EXPECT_EQ(RouteGetConfig(ctx_, requests.data(), 12, small.data(), 5, &written), 1);
    // The first answer leaves 5 - 3 = 2 bytes, too few for the 0x56 request that follows.
    EXPECT_EQ(written, 3u);
    // A first request that does not classify answers nothing.
    const Bytes bad = {0x20, 0x40};
    // written still holds 3 from the call before, so the 0 expected below shows that a refused
    // request clears it.
    EXPECT_EQ(RouteGetConfig(ctx_, bad.data(), 2, reply.data(), 64, &written), 0);
    EXPECT_EQ(written, 0u);
}

TEST_F(Routing, RouteSetAndGet) {
    Bytes out(3);
    const Bytes group53 = {0x53};
    EXPECT_EQ(RouteGet(group53.data(), 1, out.data(), 3), 1);
    EXPECT_EQ(out, (Bytes{0x53, 0, 0}));
    // The bytes are group, engine index and on/off. Turning the route on also sends the engine the
    // group's own enable command, {0x53, 0x40, 1}, at once.
    const Bytes give = {0x53, 1, 1};
    EXPECT_EQ(RouteSet(ctx_, give.data(), 3), 1);
    EXPECT_EQ(Sets(), (Calls{{1, {0x53, 0x40, 1}}}));
    EXPECT_EQ(RouteGet(group53.data(), 1, out.data(), 3), 1);
    EXPECT_EQ(out, (Bytes{0x53, 1, 1}));
    // By default this command reaches nobody; after the RouteSet above engine 1 receives it.
    const Bytes cmd = {0x53, 0x40, 0x01};
    EXPECT_EQ(RouteSetConfig(ctx_, cmd.data(), 3), 1);
    EXPECT_EQ(Sets(), (Calls{{1, {0x53, 0x40, 0x01}}}));
    // Engine index 3 is refused and changes nothing; so is a group without a row.
    const Bytes index3 = {0x53, 3, 1};
    EXPECT_EQ(RouteSet(ctx_, index3.data(), 3), 0);
    // Group 0x60 goes to every loaded engine by its class, not by a table row, so there is nothing
    // to set or to read back.
    const Bytes noRow = {0x60, 0, 1};
    EXPECT_EQ(RouteSet(ctx_, noRow.data(), 3), 0);
    EXPECT_TRUE(Sets().empty());
    EXPECT_EQ(RouteGet(noRow.data(), 1, out.data(), 3), 0);
}

TEST_F(Routing, TheStoredRunIsReplayedRecordByRecord) {
    // A record is sent only if it is complete. The two trailing bytes start a 3-byte record, and
    // 60 C0 01 00 claims 4 + 256 = 260 bytes where 5 remain; both stop the replay but keep what
    // was already sent.
    struct Case {
        const char* name;
        Bytes run;
        Calls calls;
    } const cases[] = {
        {"5 bytes: one command, two trailing bytes", {0x42, 0x40, 0x01, 0x43, 0x40}, {{0, {0x42, 0x40, 0x01}}}},
        {"two commands", {0x42, 0x40, 0x01, 0x56, 0x40, 0x00}, {{0, {0x42, 0x40, 0x01}}, {2, {0x56, 0x40, 0x00}}}},
        {"a record that claims more than remains ends it", {0x42, 0x40, 0x01, 0x60, 0xC0, 0x01, 0x00, 'x'},
         {{0, {0x42, 0x40, 0x01}}}},
        {"garbage", {0x01, 0x02, 0x03, 0x04}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CRegistry key;
        key.SetThrowMode(false);
        ASSERT_EQ(key.Create(HKEY_LOCAL_MACHINE, u"Software\\Travenor\\Imager\\OemConfig"), 0u);
        ASSERT_EQ(key.SetValue(u"ImgConfig", c.run.data(), static_cast<DWORD>(c.run.size())), 0u);
        key.Close();
        // The caller names the parent key; the run is read from ImgConfig in its OemConfig subkey.
        ReplayStoredConfiguration(ctx_, u"Software\\Travenor\\Imager");
        EXPECT_EQ(Sets(), c.calls);
    }
    // Only the garbage case stores 4 bytes, so this shows that its run was read even though
    // nothing was sent.
    EXPECT_TRUE(Logged("Retrieved 4 config bytes from reg"));
    EXPECT_TRUE(Logged("Sent Config to Decodes"));
}

TEST_F(Routing, TheLaserSelectionRebuildsTheTable) {
    CRegistry key;
    key.SetThrowMode(false);
    ASSERT_EQ(key.Create(HKEY_LOCAL_MACHINE, u"Software\\Travenor\\Decodes"), 0u);
    key.SetValue(u"Selection", static_cast<DWORD>(3));
    key.Close();
    // With this flag at 2, imager parameters no longer go straight to the main decoder as they do
    // in the default context.
    ctx_.mainDecoderFirst = 2;
    // Selection 3 returns 1 and moves Code 39 to engine 1, while group 0x4C is left without a
    // taker.
    EXPECT_EQ(LaserSelectDecoder(ctx_), 1u);
    const Bytes pdf = {0x4C, 0x40, 0x01};
    EXPECT_EQ(RouteSetConfig(ctx_, pdf.data(), 3), 0);
    const Bytes c39 = {0x42, 0x40, 0x01};
    EXPECT_EQ(RouteSetConfig(ctx_, c39.data(), 3), 1);
    const Bytes imager = {0x7B, 0x40, 0x01};  // flag 2: the table decides, and refuses it
    EXPECT_EQ(RouteSetConfig(ctx_, imager.data(), 3), 0);
    // Sets() was not called since the start, so this one entry also shows that the two refused
    // commands and the table rebuild sent nothing.
    EXPECT_EQ(Sets(), (Calls{{1, {0x42, 0x40, 0x01}}}));
    key.Open(HKEY_LOCAL_MACHINE, u"Software\\Travenor\\Decodes");
    key.SetValue(u"Selection", static_cast<DWORD>(1));
    key.Close();
    // The selection is read again on each call: 1 now returns 0, and engine 0 takes group 0x4C,
    // which was refused before.
    EXPECT_EQ(LaserSelectDecoder(ctx_), 0u);
    EXPECT_EQ(RouteSetConfig(ctx_, pdf.data(), 3), 1);
    EXPECT_EQ(Sets(), (Calls{{0, {0x4C, 0x40, 0x01}}}));
}

}  // namespace
}  // namespace tvr::drv::test
