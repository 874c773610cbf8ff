// The display service on its own: requests cut short, too long or at odds
// with what the service holds are refused with their error while the other
// clients go on being served; input beyond a process's bound is refused
// with ERROR_BUSY, never lost unreported; a client that leaves takes its
// windows along, activation moves on, and its handles are not handed out
// again.
#include "display/display_service.h"

#include "tvr/platform/errors.h"
#include "tvr/platform/server_protocol.h"
#include "tvr/platform/testing/scoped_device_root.h"
#include "tvr/platform/unique_fd.h"
#include "tvr/sim/device_state.h"
#include "tvr/win/display_wire.h"

#include <gtest/gtest.h>

#include <sys/mman.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

using namespace tvr::plat;
using namespace tvr::plat::server;
namespace ww = tvr::win::wire;

constexpr std::uint32_t kVisible = 0x10000000;
// The windowing's errors (tvr/platform/window.h is the client's).
constexpr DWORD ERROR_BUSY = 170;
constexpr DWORD ERROR_INVALID_WINDOW_HANDLE = 1400;

// Drives the service through handle() directly, with no server process in between, so each call
// has finished when it returns. A Peer plays one client process. Peers are locals of the tests and
// therefore go before service_ does.
class DisplayServiceTest : public ::testing::Test {
protected:
    // A client process as the service sees it. base is the first handle of the block it got at
    // registration and stays 0 for a peer that did not register; the tests name windows by base
    // and small offsets from it.
    struct Peer {
        std::unique_ptr<Client> client;
        UniqueFd input;  // the process's end of its input socket pair
        std::uint32_t base = 0;
    };

    // Ordinary requests use this form; the one below takes a bare number so that tests can also
    // send operations that do not exist.
    Reply call(Peer& peer, ww::Op op, std::vector<std::uint8_t> payload, std::vector<UniqueFd> fds = {}) {
        return call(peer, static_cast<std::uint16_t>(op), std::move(payload), std::move(fds));
    }
    Reply call(Peer& peer, std::uint16_t op, std::vector<std::uint8_t> payload, std::vector<UniqueFd> fds = {}) {
        // The request only refers to payload and fds, which live until this function returns, so
        // the service must copy or move out what it wants to keep. Descriptors it leaves in fds
        // are closed on return. The request number stays 0 for every call.
        Request request{op, payload, fds};
        Reply reply;
        service_.handle(*peer.client, request, reply);
        // Checked here so that each reply in these tests, refusals included, is held to the size
        // one message can carry.
        EXPECT_LE(reply.payload.size(), wire::kMaxPayload);
        return reply;
    }

    // The descriptors a process hands over at registration: the service's
    // end of its input socket pair and its idle page (pageBytes long).
    static std::vector<UniqueFd> registrationFds(UniqueFd* processEnd, std::size_t pageBytes = ww::kIdlePageBytes) {
        std::vector<UniqueFd> fds;
        // The order matters: the socket goes in first and the page second. If a step fails the
        // vector comes back short, and the registration is then refused instead of the test
        // running on with a bad descriptor.
        int pair[2];
        if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair) != 0) return fds;
        fds.emplace_back(pair[1]);
        *processEnd = UniqueFd(pair[0]);
        // The bound is set on the end the service sends into. It makes a process that does not
        // read fill up after a limited number of records, which the ERROR_BUSY test relies on.
        const int bytes = static_cast<int>(ww::kInputQueueBytes);
        ::setsockopt(fds[0].get(), SOL_SOCKET, SO_SNDBUF, &bytes, sizeof bytes);
        UniqueFd page(::memfd_create("display-test-idle", MFD_CLOEXEC));
        // A new memfd has length 0, so it needs its size before it is handed over. A test passes a
        // smaller pageBytes to offer a page that must be refused.
        if (page && ::ftruncate(page.get(), static_cast<off_t>(pageBytes)) == 0) fds.push_back(std::move(page));
        return fds;
    }

    // The payload is the version, the path of the process's socket and the number of handle blocks
    // it claims to hold already. With a count above 0 the bases of those blocks follow, as in the
    // claim written out in the last test.
    static std::vector<std::uint8_t> registration(std::uint32_t version = ww::kVersion, std::uint32_t claimed = 0) {
        ww::WireWriter w;
        w.u32(version).str16(u"/run/test.sock").u32(claimed);
        return w.take();
    }

    // A client that has connected but not registered. Ids come from a counter and are not used
    // twice within a test, as the server promises for real clients.
    Peer peer() {
        Peer p;
        p.client = std::make_unique<Client>(nextId_++, ::getpid(), ::geteuid());
        return p;
    }

    Peer registered() {
        Peer p = peer();
        // The service's end of the pair moves into the request, while the process's end stays in
        // p.input, where records() reads it.
        Reply r = call(p, ww::Op::Register, registration(), registrationFds(&p.input));
        EXPECT_EQ(r.status, 0u);
        ww::WireReader in(r.payload);
        // The reply to a registration starts with the base of the handle block given to the
        // process.
        p.base = in.u32();
        return p;
    }

    // Describes a window whose other fields are acceptable, so a test can spoil a single one, such
    // as the handle, the owner or the class name, and know what the refusal is for.
    static std::vector<std::uint8_t> windowInfo(std::uint32_t hwnd, std::u16string cls, std::uint32_t style = kVisible,
                                                std::uint32_t owner = 0) {
        ww::WindowInfo info;
        info.hwnd = hwnd;
        info.tid = 1;
        info.owner = owner;
        info.style = style;
        info.right = 100;
        info.bottom = 100;
        info.className = std::move(cls);
        info.title = u"Title";
        ww::WireWriter w;
        info.write(w);
        return w.take();
    }

    // Returns the handle of a window with this class, or 0 when the search fails, so a test can
    // compare with 0 for "gone". Class names match whatever their case: a window put as NXLMAIN is
    // found as nxlmain.
    std::uint32_t find(Peer& asker, const std::u16string& cls) {
        ww::WireWriter w;
        w.u8(1).str16(cls).u8(0).str16(u"").u32(0);
        const Reply r = call(asker, ww::Op::Find, w.take());
        ww::WireReader in(r.payload);
        return r.status == 0 ? in.u32() : 0;
    }

    // The answer to List starts with the foreground window's handle, followed by the number of
    // windows. This reads the first number; windowCount() below has to step over it to reach the
    // second.
    std::uint32_t foreground(Peer& asker) {
        const Reply r = call(asker, ww::Op::List, {});
        ww::WireReader in(r.payload);
        return in.u32();
    }

    std::uint32_t windowCount(Peer& asker) {
        const Reply r = call(asker, ww::Op::List, {});
        ww::WireReader in(r.payload);
        (void)in.u32();
        return in.u32();
    }

    // Keeps the server's order: the service is told while the client's state still exists, and the
    // state is destroyed afterwards. The other way round, the service would find nothing to clean
    // up by.
    void leave(Peer& p) {
        service_.clientDisconnected(*p.client);
        p.client->dropStates();
    }

    // The records waiting on a process's input socket.
    static std::vector<ww::InputRecord> records(Peer& p) {
        std::vector<ww::InputRecord> out;
        // Room for one record followed by the longest run of characters at 4 bytes each. The
        // socket keeps packet boundaries and cuts off what does not fit, so each recv() has to
        // take a whole packet.
        std::uint8_t packet[ww::kMaxRun * 4 + sizeof(ww::InputRecord)];
        for (;;) {
            const ssize_t n = ::recv(p.input.get(), packet, sizeof packet, MSG_DONTWAIT);
            // With MSG_DONTWAIT an empty socket gives -1, which ends the loop like a packet too
            // short to hold a record. The socket is drained by then, so a later call returns only
            // what was sent since.
            if (n < static_cast<ssize_t>(sizeof(ww::InputRecord))) break;
            ww::InputRecord r;
            // Copied rather than cast, because the byte array need not be aligned for the record.
            // Characters that follow the record in the packet are left out.
            std::memcpy(&r, packet, sizeof r);
            out.push_back(r);
        }
        return out;
    }

    static std::vector<std::uint8_t> u32s(std::initializer_list<std::uint32_t> values) {
        ww::WireWriter w;
        for (std::uint32_t v : values) w.u32(v);
        return w.take();
    }

    // Has to be declared before service_: the service's path is built from it, and members are
    // destroyed in reverse order, so the directory outlasts the service.
    tvr::plat::testing::ScopedDeviceRoot root_;
    // The first argument stands in for the registry lookup that addServices() passes, so no
    // registry is needed here; it answers 0 each time.
    display::DisplayService service_{[] { return std::optional<DWORD>(0); }, root_.path() / "display-next-block"};
    std::uint64_t nextId_ = 1;
};

// One window of one owner is put in front, and then each bad request is followed by a check that
// this window is still found, still in front and still the only one. The stranger is registered
// but has no window, which separates "not yours" from "not registered".
TEST_F(DisplayServiceTest, BadRequestsAreRefusedAndTheOtherClientsStayServed) {
    Peer owner = registered();
    Peer stranger = registered();
    Peer unregistered = peer();
    const std::uint32_t w = owner.base;
    ASSERT_EQ(call(owner, ww::Op::WindowPut, windowInfo(w, u"NXLMAIN")).status, 0u);
    {
        ww::WireWriter fg;
        fg.u32(w).u32(1).u32(1);
        ASSERT_EQ(call(owner, ww::Op::SetForeground, fg.take()).status, 0u);
    }
    ww::WireWriter longText;
    longText.str16(std::u16string(5000, u'x'));
    struct Case {
        const char* name;
        Peer* from;
        std::uint16_t op;
        std::vector<std::uint8_t> payload;
        DWORD status;
    };
    const auto op = [](ww::Op o) { return static_cast<std::uint16_t>(o); };
    // Unregistered clients get ERROR_INVALID_FUNCTION for what only a registered process may do,
    // even when the payload is well formed. Searches, keys, characters, taps and foreground
    // changes are open to them, so those cases are judged by their payload. For example, key 0x141
    // is 321, above the limit of 255, and a run that announces 5 characters but carries 1 is
    // refused as a whole.
    const Case cases[] = {
        {"an unknown request", &unregistered, 0, {}, ERROR_INVALID_FUNCTION},
        {"an unknown request beyond the last", &unregistered, 200, {1, 2, 3}, ERROR_INVALID_FUNCTION},
        {"a block before registering", &unregistered, op(ww::Op::AllocBlock), {}, ERROR_INVALID_FUNCTION},
        {"a window before registering", &unregistered, op(ww::Op::WindowPut), windowInfo(0x10000, u"X"),
         ERROR_INVALID_FUNCTION},
        {"a registration cut short", &unregistered, op(ww::Op::Register), {1, 0}, ERROR_INVALID_PARAMETER},
        {"a registration without its descriptors", &unregistered, op(ww::Op::Register), registration(),
         ERROR_INVALID_PARAMETER},
        {"a window cut short", &stranger, op(ww::Op::WindowPut), u32s({stranger.base}), ERROR_INVALID_PARAMETER},
        {"another process's handle", &stranger, op(ww::Op::WindowPut), windowInfo(w, u"NXLMAIN"),
         ERROR_INVALID_PARAMETER},
        {"a handle that is no multiple of 4", &stranger, op(ww::Op::WindowPut), windowInfo(stranger.base + 2, u"X"),
         ERROR_INVALID_PARAMETER},
        {"an owner that does not exist", &stranger, op(ww::Op::WindowPut),
         windowInfo(stranger.base, u"X", kVisible, 0x7FFF0000), ERROR_INVALID_PARAMETER},
        {"a class name beyond the bound", &stranger, op(ww::Op::WindowPut),
         windowInfo(stranger.base, std::u16string(ww::kMaxClassName + 1, u'c')), ERROR_INVALID_PARAMETER},
        {"another process's window gone", &stranger, op(ww::Op::WindowGone), u32s({w}), ERROR_INVALID_WINDOW_HANDLE},
        {"another process's window moved in the z-order", &stranger, op(ww::Op::ZOrder), u32s({w, 1}),
         ERROR_INVALID_WINDOW_HANDLE},
        {"the owner of handle 0", &unregistered, op(ww::Op::Owner), u32s({0}), ERROR_INVALID_WINDOW_HANDLE},
        {"the owner of a handle no process holds", &unregistered, op(ww::Op::Owner), u32s({0xFFF00000}),
         ERROR_INVALID_WINDOW_HANDLE},
        {"a search cut short", &unregistered, op(ww::Op::Find), {1}, ERROR_INVALID_PARAMETER},
        {"an activation that does not exist", &unregistered, op(ww::Op::SetForeground), u32s({w, 7, 1}),
         ERROR_INVALID_PARAMETER},
        {"the foreground for no window", &unregistered, op(ww::Op::SetForeground), u32s({0x7FFF0000, 1, 1}),
         ERROR_INVALID_WINDOW_HANDLE},
        {"a message name that is empty", &unregistered, op(ww::Op::RegisterMessage), u32s({0}),
         ERROR_INVALID_PARAMETER},
        {"a key 0", &unregistered, op(ww::Op::Key), u32s({0, 0}), ERROR_INVALID_PARAMETER},
        {"a key beyond 255", &unregistered, op(ww::Op::Key), u32s({0x141, 0}), ERROR_INVALID_PARAMETER},
        {"more characters counted than sent", &unregistered, op(ww::Op::Chars), u32s({5, 'a'}),
         ERROR_INVALID_PARAMETER},
        {"fewer characters counted than sent", &unregistered, op(ww::Op::Chars), u32s({1, 'a', 'b'}),
         ERROR_INVALID_PARAMETER},
        {"a run beyond the bound", &unregistered, op(ww::Op::Chars), u32s({ww::kMaxRun + 1}),
         ERROR_INVALID_PARAMETER},
        {"a text beyond the bound", &unregistered, op(ww::Op::Text), longText.data(), ERROR_INVALID_PARAMETER},
        {"a tap of a kind that does not exist", &unregistered, op(ww::Op::Tap), u32s({3, 10, 10}),
         ERROR_INVALID_PARAMETER},
        {"a tap far off the screen", &unregistered, op(ww::Op::Tap), u32s({0, 1u << 21, 10}), ERROR_INVALID_PARAMETER},
        {"a tap far off to the left", &unregistered, op(ww::Op::Tap),
         u32s({0, static_cast<std::uint32_t>(-(1 << 21)), 10}), ERROR_INVALID_PARAMETER},
        {"the owner of thread 0", &unregistered, op(ww::Op::ThreadOwner), u32s({0}), ERROR_INVALID_PARAMETER},
        {"an icon for no window", &stranger, op(ww::Op::IconPut), [] {
             ww::WireWriter icon;
             icon.u32(0x7FFF0000).u32(1).u8(1).bytes(std::vector<std::uint8_t>(8));
             return icon.take();
         }(),
         ERROR_INVALID_WINDOW_HANDLE},
        {"an icon that was never added", &stranger, op(ww::Op::IconDelete), u32s({w, 9}), ERROR_FILE_NOT_FOUND},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(call(*c.from, c.op, c.payload).status, c.status);
        // The other clients are served as before.
        EXPECT_EQ(find(unregistered, u"nxlmain"), w);
        EXPECT_EQ(foreground(unregistered), w);
        EXPECT_EQ(windowCount(unregistered), 1u);
    }
    // A registration with a page too small, or of another version.
    UniqueFd end;
    // Each of these two registrations is wrong in one point: the first offers a page of 16 bytes
    // with the right version, the second a full page with another version.
    EXPECT_EQ(call(unregistered, ww::Op::Register, registration(), registrationFds(&end, 16)).status,
              ERROR_INVALID_PARAMETER);
    EXPECT_EQ(call(unregistered, ww::Op::Register, registration(2), registrationFds(&end)).status,
              ERROR_INVALID_PARAMETER);
    // Every request cut short, empty, or filled with 0xFF far beyond its
    // fields, from a registered client and from one that is not.
    const std::vector<std::vector<std::uint8_t>> payloads = {
        {}, {0xFF}, {0xFF, 0xFF, 0xFF}, std::vector<std::uint8_t>(100000, 0xFF)};
    // The range runs past the last operation on purpose. The statuses are ignored, since an empty
    // payload is a proper request for some operations, List for one; what counts is that the
    // owner's window survives all 248 requests.
    for (std::uint16_t o = 0; o <= 30; ++o) {
        for (const auto& payload : payloads) {
            for (Peer* from : {&stranger, &unregistered}) {
                SCOPED_TRACE("request " + std::to_string(o) + " of " + std::to_string(payload.size()) + " bytes");
                (void)call(*from, o, payload);
                ASSERT_EQ(find(unregistered, u"NXLMAIN"), w);
                ASSERT_EQ(windowCount(unregistered), 1u);
            }
        }
    }
    // The owner was not harmed by the flood either: it can still remove its window, and then the
    // list is empty.
    EXPECT_EQ(call(owner, ww::Op::WindowGone, u32s({w})).status, 0u);
    EXPECT_EQ(windowCount(unregistered), 0u);
}

// Keys from an unregistered typist go to the process of the foreground window. That process reads
// nothing, so its socket fills, and the test compares what was accepted with what then lies in the
// socket.
TEST_F(DisplayServiceTest, InputBeyondAProcesssBoundIsRefusedWithBusyAndNothingIsLost) {
    Peer owner = registered();
    Peer typist = peer();
    ASSERT_EQ(call(owner, ww::Op::WindowPut, windowInfo(owner.base, u"Front")).status, 0u);
    ASSERT_EQ(call(owner, ww::Op::SetForeground, u32s({owner.base, 1, 1})).status, 0u);
    // The owner takes no input: keys are refused once its socket is full.
    int accepted = 0;
    DWORD status = 0;
    // Even rounds press the key and odd rounds release it (flag 2), so no press is a repeat. The
    // limit of 100000 only ends the loop if no refusal comes.
    for (int i = 0; i < 100000 && status == 0; ++i) {
        status = call(typist, ww::Op::Key, u32s({'A', (i & 1) != 0 ? 2u : 0u})).status;
        if (status == 0) ++accepted;
    }
    EXPECT_EQ(status, ERROR_BUSY);
    // Also guards taken.back() below, which needs at least one record.
    ASSERT_GT(accepted, 0);
    // Every accepted key arrived, in order, with nothing between.
    const auto taken = records(owner);
    ASSERT_EQ(taken.size(), static_cast<std::size_t>(accepted));
    // Consecutive numbers show that no accepted key was dropped or doubled, and that the refused
    // one left no record behind.
    for (std::size_t i = 1; i < taken.size(); ++i) EXPECT_EQ(taken[i].seq, taken[i - 1].seq + 1);
    // The refused key left the keyboard as it was (a press after a release
    // is no repeat): sent again, it goes.
    const bool release = (accepted & 1) != 0;
    // The parity tells which key was refused. After 7 accepted keys (rounds 0 to 6) the last was a
    // press, so the refused one is a release; after 8 it is a press. Draining the socket above
    // made the room that lets it through now.
    EXPECT_EQ(call(typist, ww::Op::Key, u32s({'A', release ? 2u : 0u})).status, 0u);
    const auto next = records(owner);
    ASSERT_EQ(next.size(), 1u);
    // Checked with seqReached() rather than for equality, so this does not demand that the number
    // be exactly the next one.
    EXPECT_TRUE(ww::seqReached(next[0].seq, taken.back().seq + 1));
    EXPECT_EQ(next[0].message, release ? 0x101u : 0x100u);
    if (!release) {
        // Bit 30 of a key message's lParam says that the key was already down. If it were set, the
        // refused press would have been recorded as held although nobody received it.
        EXPECT_EQ(next[0].lParam & (1u << 30), 0u);
    }
}

TEST_F(DisplayServiceTest, AClientThatLeavesTakesItsWindowsAndItsHandlesAreNotHandedOutAgain) {
    Peer first = registered();
    Peer second = registered();
    ASSERT_EQ(call(first, ww::Op::WindowPut, windowInfo(first.base, u"Back")).status, 0u);
    ASSERT_EQ(call(second, ww::Op::WindowPut, windowInfo(second.base, u"Front")).status, 0u);
    // The second process is put in front so that its leaving forces the service to choose another
    // window.
    ASSERT_EQ(call(second, ww::Op::SetForeground, u32s({second.base, 1, 1})).status, 0u);
    (void)records(first);
    // The first process's socket was emptied just before, so the single record found below can
    // only come from this departure.
    leave(second);
    EXPECT_EQ(windowCount(first), 1u);
    EXPECT_EQ(find(first, u"Front"), 0u);
    // Activation moves on to the window left, whose process hears of it.
    EXPECT_EQ(foreground(first), first.base);
    const auto told = records(first);
    ASSERT_EQ(told.size(), 1u);
    EXPECT_EQ(told[0].kind, static_cast<std::uint32_t>(ww::InputKind::Activate));
    EXPECT_EQ(told[0].hwnd, first.base);
    EXPECT_EQ(told[0].other, 0u);  // no handle names the window that went
    const auto journal = tvr::sim::readJournal("ui");
    ASSERT_FALSE(journal.empty());
    // The change of foreground is written to the "ui" journal as well, and its newest entry has to
    // name the class of the window that took over.
    EXPECT_NE(journal.back().find("class \"Back\""), std::string::npos) << journal.back();
    // A new process gets a block of its own, never the one that was left.
    Peer third = registered();
    // If a block were given out again, a handle that somebody still remembers from the departed
    // process would suddenly name a stranger's window.
    EXPECT_NE(third.base, second.base);
    EXPECT_NE(third.base, first.base);
    ww::WireWriter claim;
    // A registration that claims one block, namely the one the first process holds at this moment.
    claim.u32(ww::kVersion).str16(u"/run/again.sock").u32(1).u32(first.base);
    Peer thief = peer();
    const Reply r = call(thief, ww::Op::Register, claim.take(), registrationFds(&thief.input));
    // The false claim does not fail the registration; the process simply gets a different block.
    ASSERT_EQ(r.status, 0u);
    ww::WireReader in(r.payload);
    EXPECT_NE(in.u32(), first.base);  // a block held by another process is not given away
    // The handle is free and a multiple of 4, so only its place in the first process's block can
    // be the reason for the refusal.
    EXPECT_EQ(call(thief, ww::Op::WindowPut, windowInfo(first.base + 4, u"Stolen")).status, ERROR_INVALID_PARAMETER);
}

}  // namespace
