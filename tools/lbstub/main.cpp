// lbstub: a stand-in label broker for the client classes' tests and for a
// person trying them. It publishes the general mailbox and the port table
// on the device root of TVR_DEVICE_ROOT, serves every mailbox from one
// thread, and prints one line per thing it did. Its directives, one per
// argument:
//   noready              never set "TVRDSGenMBR" (the descriptor is written)
//   label=N              queue an N-byte label for every reader at its open
//   delay=CODE:MS        wait MS before answering requests of CODE
//   code=CODE:VALUE      answer requests of CODE with message code VALUE
//   status=CODE:VALUE    answer requests of CODE with that status
//   count=N              every packet list claims N entries
//   entrypool=V          every packet list entry names pool V
//   answerdata=N         WRITE and QUERY_ATTRIBUTE answers carry N bytes
//   answerlength=N       ... but claim length N
//   answerpool=V         ... naming pool V for data above 64 bytes
//   flood=N              queue 8 N-byte labels whenever a reader asks for data and none wait
//   quiet                print no REQ and DEVICE lines (long runs)
//   noterm               the CONNECT_REPLY event name has no terminator
//   ports=P:S:NAME,...   the port table (port, state, device name)
// Output: "READY", then "REQ <name> <hex>" per request, "DEVICE <text>"
// per OPEN_READER, "DATA <length> <hex>" per request data buffer read,
// "LEFT <n>" for the queued buffers released at the end. It ends when the
// event "lbstub.stop" is set.
#include "codec.h"

#include "CDSBufferServer.h"
#include "CRegistry.h"

#include "tvr/platform/clock.h"
#include "tvr/platform/errors.h"
#include "tvr/platform/strings.h"
#include "tvr/platform/sync.h"
#include "tvr/platform/thread.h"
#include "usage.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

using lbstub::get32;
using lbstub::put32;

// The status for a port number above 5 or a port whose record has state 0.
constexpr std::uint32_t kNoPort = 0xC1600002;
// The status for an OPEN_READER whose device name is unterminated or starts with "nosuch".
constexpr std::uint32_t kNoDevice = 0xC14E0000;
// The status for requests the stub does not take.
constexpr std::uint32_t kFail = 0x80004005;

// Filled from the arguments before the stub starts. In the long fields a negative value means "not
// given", so that 0 can still be forced as an answer.
struct Options {
    bool ready = true;
    std::vector<std::uint32_t> labels;
    // Keyed by the request's code, not by the code of its answer.
    std::map<std::uint32_t, std::uint32_t> delays, codes, statuses;
    long count = -1;
    long entryPool = -1;
    std::uint32_t answerData = 0;
    long answerLength = -1;
    long answerPool = -1;
    bool noTerminator = false;
    bool quiet = false;
    std::uint32_t flood = 0;
    // The port table as clients read it: a 4-byte count, then six records of 68 bytes, each a
    // 4-byte state and a 32-unit UTF-16 device name. That makes 4 + 6 * 68 = 412.
    std::vector<std::uint8_t> ports = std::vector<std::uint8_t>(412, 0);
};

enum class Kind { General, Command, Data, Connection };

// A buffer that carries both the request and its answer, with one event for each direction. A null
// request event means the mailbox is no longer waited on; a null answer event means there is
// nothing left to free.
struct Mailbox {
    Kind kind;
    std::uint32_t id, pool, handle;
    HANDLE request, answer;
    int owner;  // reader or connection index
};

// A label buffer that the stub still owns while it is queued. Once a packet list has named it, the
// stub no longer tracks or releases it.
struct Packet {
    std::uint32_t pool, handle, length;
};

// One entry per successful OPEN_READER. Entries are never erased, since mailboxes refer to their
// reader by index.
struct Reader {
    std::deque<Packet> queue;
    bool held = false;  // a READ_REQUEST with wait 1 waits
    // An index into mailboxes_, as is data. It is -1 before creation and after the mailbox has
    // been freed; data also stays -1 for readers opened with flags 3.
    int command = -1;
    int data = -1;      // its data mailbox
    std::uint32_t pid = 0;
    bool closed = false;
};

// All state belongs to the thread in run(), so there are no locks. Mailboxes and readers are
// passed around by index, because adding one can move the vectors and invalidate references into
// them.
class Stub {
public:
    explicit Stub(Options o) : opt_(std::move(o)) {}

    // The order is what clients rely on: buffers and mailbox first, then the registry values that
    // lead to them, then the ready event. A client woken by that event finds everything in place.
    int run() {
        if (buffers_.Initialize() != 0) return fail("buffer server");
        stop_ = CreateEventW(nullptr, TRUE, FALSE, u"lbstub.stop");
        // Created first, so it has index 0 and id 1 and comes before the other mailboxes in the
        // wait list.
        const int general = createMailbox(Kind::General, 224, 0);
        if (general < 0) return fail("general mailbox");
        std::uint32_t portPool = 0, portHandle = 0;
        if (buffers_.CreateBuffer(412, &portPool, &portHandle, opt_.ports.data()) != 0) return fail("port table");
        portPool_ = portPool;
        portHandle_ = portHandle;
        CRegistry reg;
        reg.SetThrowMode(false);
        // Pool, handle and id of the general mailbox, in that order, little-endian. The port
        // table's descriptor below has no id, as it has no events.
        std::uint8_t descriptor[12];
        put32(descriptor, mailboxes_[general].pool);
        put32(descriptor + 4, mailboxes_[general].handle);
        put32(descriptor + 8, mailboxes_[general].id);
        std::uint8_t ports[8];
        put32(ports, portPool);
        put32(ports + 4, portHandle);
        if (reg.Create(HKEY_LOCAL_MACHINE, u"Software\\Travenor\\LabelBroker") != 0 ||
            reg.SetValue(u"GenMailboxDescriptor", descriptor, 12) != 0 || reg.SetValue(u"PortsDescriptor", ports, 8) != 0)
            return fail("registry");
        // The event is created even with "noready", so a client can open it and wait, but it stays
        // unsignalled.
        HANDLE ready = CreateEventW(nullptr, TRUE, FALSE, u"TVRDSGenMBR");
        if (opt_.ready) SetEvent(ready);
        say("READY");
        serve();
        // Counts the labels that were queued but never handed out or flushed. Readers closed
        // earlier add nothing, as their queues were emptied at the close.
        unsigned left = 0;
        for (Reader& r : readers_) left += releaseQueue(r);
        say("LEFT " + std::to_string(left));
        // Goes over all mailboxes ever made; those already freed are skipped by freeMailbox.
        for (std::size_t i = 0; i < mailboxes_.size(); ++i) freeMailbox(static_cast<int>(i));
        buffers_.ReleaseBuffer(portPool_, portHandle_);
        for (HANDLE e : changeEvents_) CloseHandle(e);
        CloseHandle(ready);
        CloseHandle(stop_);
        return 0;
    }

private:
    static int fail(const char* what) {
        std::printf("FAILED %s\n", what);
        std::fflush(stdout);
        return 1;
    }
    // Flushes after each line, so that a process reading the output through a pipe sees it at
    // once.
    static void say(const std::string& line) {
        std::printf("%s\n", line.c_str());
        std::fflush(stdout);
    }
    static std::string hex(const std::uint8_t* p, std::size_t n) {
        std::string s;
        // Two hex digits and the terminator.
        char b[3];
        for (std::size_t i = 0; i < n; ++i) {
            std::snprintf(b, sizeof(b), "%02x", p[i]);
            s += b;
        }
        return s;
    }

    // Returns how many buffers it released, which run() adds up for the LEFT line.
    unsigned releaseQueue(Reader& r) {
        unsigned n = 0;
        for (const Packet& p : r.queue) {
            buffers_.ReleaseBuffer(p.pool, p.handle);
            ++n;
        }
        r.queue.clear();
        return n;
    }

    void freeMailbox(int i) {
        // -1 stands for a mailbox the reader does not have, so callers need not check.
        if (i < 0) return;
        Mailbox& m = mailboxes_[i];
        // The answer event is the mark of a live mailbox, since the request event may already have
        // been closed by closeReader. Clearing both makes a second call harmless.
        if (m.answer == nullptr) return;
        buffers_.ReleaseBuffer(m.pool, m.handle);
        if (m.request != nullptr) CloseHandle(m.request);
        CloseHandle(m.answer);
        m.request = m.answer = nullptr;
    }

    // A closed reader's mailboxes stay until its process opens again (or
    // the stub ends): the client may still be reading the last answer.
    // Signalled mailboxes are taken in their order, the general one first,
    // so a process's next open can be taken before its close: then the
    // mailboxes go at the close, as they would have gone at that open.
    void closeReader(std::size_t reader) {
        Reader& r = readers_[reader];
        r.closed = true;
        releaseQueue(r);
        // Without its request event a mailbox drops out of the wait list that serve() builds next,
        // while its buffer and answer event stay open for the client.
        for (int i : {r.command, r.data})
            if (i >= 0 && mailboxes_[i].request != nullptr) {
                CloseHandle(mailboxes_[i].request);
                mailboxes_[i].request = nullptr;
            }
        // A later reader with the same pid means that the process has opened again before this
        // close was handled. With readers 0 and 1 both of pid 40, the open of 1 found 0 not yet
        // closed and left its mailboxes alone, so they are freed here.
        for (std::size_t later = reader + 1; later < readers_.size(); ++later)
            if (readers_[later].pid == r.pid) {
                freeMailbox(r.command);
                freeMailbox(r.data);
                r.command = r.data = -1;
                break;
            }
    }

    // Returns the index of the new mailbox, or -1 when no buffer could be made. The id is used up
    // either way, so ids are never given twice.
    int createMailbox(Kind kind, std::uint32_t size, int owner) {
        Mailbox m{kind, nextId_++, 0, 0, nullptr, nullptr, owner};
        if (const DWORD s = buffers_.CreateBuffer(size, &m.pool, &m.handle); s != 0) {
            say("NOMAILBOX " + std::to_string(s));
            return -1;
        }
        // The id in hex tells the mailboxes apart, and the sixth letter tells the directions
        // apart: id 26 gives "TVRMBC1a" for the request event and "TVRMBS1a" for the answer event.
        char name[24];
        std::snprintf(name, sizeof(name), "TVRMBC%x", m.id);
        // The request event is manual-reset, so it stays set until serve() resets it. The answer
        // event below is auto-reset: one wait by the client consumes it.
        m.request = CreateEventW(nullptr, TRUE, FALSE, tvr::str::fromUtf8(name).c_str());
        name[5] = 'S';
        m.answer = CreateEventW(nullptr, FALSE, FALSE, tvr::str::fromUtf8(name).c_str());
        if (m.request == nullptr || m.answer == nullptr) say("NOEVENT " + std::to_string(GetLastError()));
        // This can move the vector, so a Mailbox reference taken before the call must not be used
        // after it.
        mailboxes_.push_back(m);
        return static_cast<int>(mailboxes_.size() - 1);
    }

    void serve() {
        for (;;) {
            // Built anew on every pass, because handling a request can add mailboxes or close
            // their request events. The stop event comes first and so wins when several are
            // signalled; which[r - 1] leads from the wait position back to the mailbox.
            std::vector<HANDLE> waits{stop_};
            std::vector<int> which;
            for (std::size_t i = 0; i < mailboxes_.size(); ++i)
                if (mailboxes_[i].request != nullptr) {
                    waits.push_back(mailboxes_[i].request);
                    which.push_back(static_cast<int>(i));
                }
            const DWORD r = WaitForMultipleObjects(static_cast<DWORD>(waits.size()), waits.data(), FALSE, INFINITE);
            // A failed wait returns a value beyond the range and ends the loop as the stop event
            // does.
            if (r == WAIT_OBJECT_0 || r >= WAIT_OBJECT_0 + waits.size()) return;
            Mailbox& m = mailboxes_[which[r - 1]];
            // Reset before the message is read: a request signalled from here on sets the event
            // again and is taken on a later pass.
            ResetEvent(m.request);
            // Larger than any mailbox the stub creates, the general one with 224 bytes included.
            // If the read fails, the request gets no answer.
            std::uint8_t message[256] = {};
            DWORD bytes = 0;
            IBufferPool* pool = nullptr;
            if (buffers_.GetBufferPool(m.pool, &pool) != 0 || pool->ReadBuffer(message, sizeof(message), m.handle, &bytes) != 0)
                continue;
            const std::uint32_t code = get32(message);
            const lbstub::Layout* layout = lbstub::layoutOf(code);
            if (!opt_.quiet) say("REQ " + std::string(layout != nullptr ? layout->name : "UNKNOWN") + " " + hex(message, bytes));
            handle(which[r - 1], code, message, bytes);
        }
    }

    // Applies the directives for code to an answer and writes it.
    void answer(int mailbox, std::uint32_t requestCode, std::vector<std::uint8_t> message) {
        // The wait holds up every other mailbox too, since one thread serves them all.
        if (auto it = opt_.delays.find(requestCode); it != opt_.delays.end()) Sleep(it->second);
        // Code and status are patched into the finished bytes, at offsets 0 and 4. That works for
        // every answer, as all reply layouts start with these two fields.
        if (auto it = opt_.codes.find(requestCode); it != opt_.codes.end()) put32(message.data(), it->second);
        if (auto it = opt_.statuses.find(requestCode); it != opt_.statuses.end()) put32(message.data() + 4, it->second);
        Mailbox& m = mailboxes_[mailbox];
        IBufferPool* pool = nullptr;
        if (buffers_.GetBufferPool(m.pool, &pool) != 0) return;
        if (pool->WriteBuffer(m.handle, message.data(), static_cast<DWORD>(message.size())) != 0) return;
        // Signalled only after the write succeeded, so the client does not wake up to its own
        // request still in the buffer. After a failed write no signal is given at all.
        SetEvent(m.answer);
    }

    // The name must be one in the layout table, as the result of the lookup is used unchecked.
    static std::vector<std::uint8_t> encode(const char* layout, const lbstub::Values& v) {
        return lbstub::encode(*lbstub::layoutNamed(layout), v);
    }

    void handle(int mailbox, std::uint32_t code, const std::uint8_t* message, DWORD bytes) {
        const lbstub::Layout* layout = lbstub::layoutOf(code);
        const Kind kind = mailboxes_[mailbox].kind;
        // Commands count only on a reader's command mailbox. Sent to another mailbox, the same
        // codes fall through to the default case below and get the failure answer.
        if (kind == Kind::Command && (code == 4 || code == 6 || code == 8)) return command(mailbox, code, message, bytes);
        // Besides the commands, a command mailbox takes only CLOSE_READER and CANCEL_READ.
        // Everything else there, and any code without a layout, is answered with message code 1
        // and a failure status.
        if (layout == nullptr || (kind == Kind::Command && code != 10 && code != 13)) {
            lbstub::Values v;
            v.numbers = {{"code", 1}, {"status", kFail}};
            return answer(mailbox, code, encode("COMMAND_ANSWER", v));
        }
        bool terminated = true;
        const lbstub::Values in = lbstub::decode(*layout, message, bytes, &terminated);
        lbstub::Values out;
        switch (code) {
            case 2: {  // OPEN_READER
                if (!opt_.quiet) say("DEVICE " + tvr::str::toUtf8(in.texts.at("device")));
                out.numbers["code"] = 3;
                // Both cases end before a reader is made, so a refused open leaves nothing to
                // clean up.
                if (!terminated || tvr::str::toUtf8(in.texts.at("device")).rfind("nosuch", 0) == 0) {
                    out.numbers["status"] = kNoDevice;
                    return answer(mailbox, code, encode("OPEN_READER_REPLY", out));
                }
                // Only readers already closed are cleared; one of the same process that is still
                // open keeps its mailboxes.
                for (Reader& old : readers_)
                    if (old.closed && old.pid == in.numbers.at("pid")) {
                        freeMailbox(old.command);
                        freeMailbox(old.data);
                        old.command = old.data = -1;
                    }
                // Kept as an index, since adding a reader can move the earlier ones.
                const int reader = static_cast<int>(readers_.size());
                readers_.emplace_back();
                readers_[reader].pid = in.numbers.at("pid");
                const int cmd = createMailbox(Kind::Command, 112, reader);
                readers_[reader].command = cmd;
                out.numbers["cmdPool"] = mailboxes_[cmd].pool;
                out.numbers["cmdHandle"] = mailboxes_[cmd].handle;
                out.numbers["cmdId"] = mailboxes_[cmd].id;
                // With flags 3 the reader gets no data mailbox and no labels. The reply then
                // carries 0xFFFFFFFF as data pool and handle, and dataId stays 0.
                if (in.numbers.at("flags") != 3) {
                    const int data = createMailbox(Kind::Data, 112, reader);
                    readers_[reader].data = data;
                    out.numbers["dataPool"] = mailboxes_[data].pool;
                    out.numbers["dataHandle"] = mailboxes_[data].handle;
                    out.numbers["dataId"] = mailboxes_[data].id;
                    // Queued before the open is answered, so the client's first READ_REQUEST
                    // already finds them.
                    for (std::uint32_t n : opt_.labels) queueLabel(reader, n);
                } else {
                    out.numbers["dataPool"] = out.numbers["dataHandle"] = 0xFFFFFFFF;
                }
                return answer(mailbox, code, encode("OPEN_READER_REPLY", out));
            }
            case 10: {  // CLOSE_READER: a held read gets its empty list
                const int owner = mailboxes_[mailbox].owner;
                Reader& r = readers_[owner];
                // This has to come before closeReader, which can free the data mailbox that the
                // list is written to. The list has count 0, and code 11 makes the READ_REQUEST
                // directives apply to it. The close itself gets no answer.
                if (r.held) {
                    r.held = false;
                    out.numbers = {{"code", 12}};
                    answer(r.data, 11, encode("PACKET_LIST", out));
                }
                closeReader(static_cast<std::size_t>(owner));
                return;
            }
            case 11: return readRequest(mailbox, in.numbers.at("wait") != 0);
            case 13: {
                Reader& r = readers_[mailboxes_[mailbox].owner];
                std::uint32_t n = 0, total = 0;
                // Any other value leaves the queue as it is and reports zeros. With labels of 100
                // and 200 bytes queued, a flush reports 300 bytes and 2 messages.
                if (in.numbers.at("flush") == 1) {
                    for (const Packet& p : r.queue) {
                        buffers_.ReleaseBuffer(p.pool, p.handle);
                        ++n;
                        total += p.length;
                    }
                    r.queue.clear();
                }
                out.numbers = {{"code", 14}, {"bytes", total}, {"messages", n}};
                answer(mailbox, code, encode("CANCEL_READ_REPLY", out));
                // As the broker does, a held read is answered at the cancel,
                // with the (empty) list of what is queued.
                if (r.held) {
                    r.held = false;
                    lbstub::Values list;
                    list.numbers = {{"code", 12}};
                    answer(r.data, 11, encode("PACKET_LIST", list));
                }
                return;
            }
            case 15: {  // CONNECT
                int n = 1;
                HANDLE event = nullptr;
                std::string name;
                // Tries IADCCon1, IADCCon2 and so on until a name is new. Creating an event that
                // exists only opens it, so that handle is closed again. If IADCCon1 is taken, the
                // client gets IADCCon2.
                for (;; ++n) {
                    char text[24];
                    std::snprintf(text, sizeof(text), "IADCCon%x", n);
                    // Auto-reset and signalled from the start, so the first wait on it returns at
                    // once, before any port has changed.
                    event = CreateEventW(nullptr, FALSE, TRUE, tvr::str::fromUtf8(text).c_str());
                    if (GetLastError() != ERROR_ALREADY_EXISTS) {
                        name = text;
                        break;
                    }
                    CloseHandle(event);
                }
                changeEvents_.push_back(event);
                // Four bytes are enough here, as DISCONNECT consists of its code alone.
                const int conn = createMailbox(Kind::Connection, 4, static_cast<int>(changeEvents_.size() - 1));
                out.numbers = {{"code", 16}, {"pool", mailboxes_[conn].pool}, {"handle", mailboxes_[conn].handle},
                               {"id", mailboxes_[conn].id}};
                out.texts["event"] = tvr::str::fromUtf8(name);
                std::vector<std::uint8_t> reply = encode("CONNECT_REPLY", out);
                // The event name takes bytes 8 to 55 of the reply. Putting an 'x' into the low
                // byte of each zero unit fills the rest of the field, so that none of its 24 units
                // is a terminator.
                if (opt_.noTerminator)
                    for (int i = 8; i < 56; i += 2) reply[i] = reply[i] == 0 ? 'x' : reply[i];
                return answer(mailbox, code, reply);
            }
            case 17: return setPort(mailbox, in);
            // Gets no answer; the connection's mailbox and change event stay until run() ends.
            case 19: return;
            // Codes that have a layout but are not taken on this mailbox, such as those of
            // replies.
            default: {
                out.numbers = {{"code", 1}, {"status", kFail}};
                return answer(mailbox, code, encode("COMMAND_ANSWER", out));
            }
        }
    }

    // The bytes count up from the label's own length, modulo 256, so labels of different lengths
    // also start differently: 3 bytes give 03 04 05. If no buffer can be made, the label is left
    // out silently.
    void queueLabel(int reader, std::uint32_t n) {
        std::vector<std::uint8_t> data(n);
        for (std::uint32_t i = 0; i < n; ++i) data[i] = static_cast<std::uint8_t>(i + n);
        Packet p{0, 0, n};
        if (buffers_.CreateBuffer(n, &p.pool, &p.handle, data.data()) == 0) readers_[reader].queue.push_back(p);
    }

    void readRequest(int mailbox, bool wait) {
        Reader& r = readers_[mailboxes_[mailbox].owner];
        // Refilled before the check for an empty queue, so that with "flood" a waiting read is
        // answered at once instead of being held.
        if (opt_.flood > 0 && r.queue.empty())
            for (int i = 0; i < 8; ++i) queueLabel(mailboxes_[mailbox].owner, opt_.flood);
        // No answer is sent now; the client stays waiting until a CANCEL_READ or CLOSE_READER
        // answers for it. Without wait, an empty queue gives a list with count 0.
        if (r.queue.empty() && wait) {
            r.held = true;
            return;
        }
        lbstub::Values out;
        out.numbers["code"] = 12;
        std::uint32_t n = 0;
        // A list has room for eight entries, and the rest stays queued: ten labels go out as eight
        // and then two.
        while (!r.queue.empty() && n < 8) {
            const Packet p = r.queue.front();
            r.queue.pop_front();
            const std::string i = std::to_string(n);
            out.numbers["h" + i] = p.handle;
            // Changes only what the list says; the buffer itself stays in its own pool.
            out.numbers["p" + i] = opt_.entryPool >= 0 ? static_cast<std::uint32_t>(opt_.entryPool) : p.pool;
            out.numbers["l" + i] = p.length;
            ++n;
        }
        // The forced count does not change the entries: count=20 with two labels queued claims 20,
        // and the entries after the second are zero.
        out.numbers["count"] = opt_.count >= 0 ? static_cast<std::uint32_t>(opt_.count) : n;
        answer(mailbox, 11, encode("PACKET_LIST", out));
    }

    void command(int mailbox, std::uint32_t code, const std::uint8_t* message, DWORD bytes) {
        const lbstub::Values in = lbstub::decode(*lbstub::layoutOf(code), message, bytes);
        const std::uint32_t length = in.numbers.at("length");
        // Up to 64 bytes travel inside the message and so show up in the REQ line. Longer data
        // lies in a buffer of its own, named by pool and handle, and gets a DATA line.
        if (length > 64) {
            std::vector<std::uint8_t> data(length);
            DWORD read = 0;
            const DWORD s = buffers_.ReadBuffer(in.numbers.at("pool"), in.numbers.at("handle"), data.data(), length, &read, 0);
            say("DATA " + std::to_string(read) + " " + (s == 0 ? hex(data.data(), read) : "unreadable"));
        }
        lbstub::Values out;
        // Each command's answer code is the next number: 4 gives 5, 6 gives 7 and 8 gives 9.
        out.numbers = {{"code", code + 1}};
        // Code 6 is always answered without data, whatever "answerdata" says.
        if (code != 6 && opt_.answerData > 0) {
            std::vector<std::uint8_t> data(opt_.answerData);
            // A pattern that starts at a0 and wraps to 00 at byte 96.
            for (std::uint32_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(0xA0 + i);
            // The same limit as for requests: 64 bytes fit into the answer, and more go into a
            // separate buffer.
            if (data.size() <= 64) {
                out.bytes["data"] = data;
            } else {
                std::uint32_t pool = 0, handle = 0;
                buffers_.CreateBuffer(static_cast<DWORD>(data.size()), &pool, &handle, data.data());
                out.numbers["pool"] = opt_.answerPool >= 0 ? static_cast<std::uint32_t>(opt_.answerPool) : pool;
                // With a forced pool the real buffer is not needed, yet its handle is still sent
                // along with that pool.
                if (opt_.answerPool >= 0) buffers_.ReleaseBuffer(pool, handle);
                out.numbers["handle"] = handle;
            }
            // Applies only to answers that carry data. The forced length changes the claim, not
            // the bytes sent.
            out.numbers["length"] = opt_.answerLength >= 0 ? static_cast<std::uint32_t>(opt_.answerLength) : opt_.answerData;
        }
        answer(mailbox, code, encode("COMMAND_ANSWER", out));
    }

    void setPort(int mailbox, const lbstub::Values& in) {
        const std::uint32_t port = in.numbers.at("port");
        const std::uint32_t state = in.numbers.at("state");
        lbstub::Values out;
        out.numbers = {{"code", 18}};
        // Port 2 has its record at 4 + 68 * 2 = 140. A port out of range borrows record 0 only to
        // keep the pointer inside the table; the check on the next line stops before reading it.
        std::uint8_t* record = opt_.ports.data() + 4 + 68 * (port < 6 ? port : 0);
        if (port > 5 || get32(record) == 0) {
            out.numbers["status"] = kNoPort;
        } else {
            // State 0 and an empty device name both mean "leave as it is", so a client can change
            // one without the other.
            if (state != 0) put32(record, state);
            const std::u16string& device = in.texts.at("device");
            if (!device.empty()) {
                // Cleared first, so that a shorter name leaves no tail of the old one. At most 31
                // characters are copied, and the last unit stays zero as terminator.
                std::memset(record + 4, 0, 64);
                for (std::size_t i = 0; i < device.size() && i < 31; ++i) {
                    record[4 + 2 * i] = static_cast<std::uint8_t>(device[i]);
                    record[5 + 2 * i] = static_cast<std::uint8_t>(device[i] >> 8);
                }
            }
            // The whole table goes into the shared buffer before the change events are set, so
            // that a client woken by one reads the new state.
            IBufferPool* pool = nullptr;
            if (buffers_.GetBufferPool(portPool_, &pool) == 0) pool->WriteBuffer(portHandle_, opt_.ports.data(), 412);
            for (HANDLE e : changeEvents_) SetEvent(e);
        }
        answer(mailbox, 17, encode("SET_PORT_REPLY", out));
    }

    // Its port table is the stub's working copy: setPort changes it and then copies it to the
    // shared buffer.
    Options opt_;
    CDSBufferServer buffers_;
    HANDLE stop_ = nullptr;
    std::uint32_t nextId_ = 1;
    std::uint32_t portPool_ = 0, portHandle_ = 0;
    // Entries here and in readers_ stay until the end, even when freed or closed, so that stored
    // indexes keep their meaning.
    std::vector<Mailbox> mailboxes_;
    std::vector<Reader> readers_;
    std::vector<HANDLE> changeEvents_;
};

// Splits at the first colon: "4:500" gives 4 and 500. Base 0 also takes hex with 0x and reads a
// leading 0 as octal. Without a colon both outputs are left untouched.
bool pair(const std::string& value, std::uint32_t* a, std::uint32_t* b) {
    const auto colon = value.find(':');
    if (colon == std::string::npos) return false;
    *a = static_cast<std::uint32_t>(std::strtoul(value.substr(0, colon).c_str(), nullptr, 0));
    *b = static_cast<std::uint32_t>(std::strtoul(value.substr(colon + 1).c_str(), nullptr, 0));
    return true;
}

// Each item fills the record of its port, so the order of the items does not matter: "0:1:A,2:1:B"
// writes the records at 4 and 140 and a count of 2. An empty value gives a count of 0, and a comma
// at the end is accepted.
bool parsePorts(const std::string& value, std::vector<std::uint8_t>& table) {
    std::uint32_t count = 0;
    std::size_t at = 0;
    while (at < value.size()) {
        std::size_t end = value.find(',', at);
        if (end == std::string::npos) end = value.size();
        const std::string item = value.substr(at, end - at);
        at = end + 1;
        const auto c1 = item.find(':');
        const auto c2 = item.find(':', c1 + 1);
        // Only the first two colons separate, so a device name may itself contain colons.
        if (c1 == std::string::npos || c2 == std::string::npos) return false;
        const unsigned long port = std::strtoul(item.substr(0, c1).c_str(), nullptr, 10);
        if (port > 5) return false;
        std::uint8_t* record = table.data() + 4 + 68 * port;
        put32(record, static_cast<std::uint32_t>(std::strtoul(item.substr(c1 + 1, c2 - c1 - 1).c_str(), nullptr, 10)));
        const std::string name = item.substr(c2 + 1);
        // Only the low byte of each unit is written; the high bytes are still zero from the
        // table's start value. The limit of 31 keeps the terminator.
        for (std::size_t i = 0; i < name.size() && i < 31; ++i) record[4 + 2 * i] = static_cast<std::uint8_t>(name[i]);
        ++count;
    }
    put32(table.data(), count);
    return true;
}

}  // namespace

constexpr const char* kUsage =
    "usage: lbstub [DIRECTIVE]...\n"
    "  noready              never set \"TVRDSGenMBR\" (the descriptor is written)\n"
    "  label=N              queue an N-byte label for every reader at its open\n"
    "  delay=CODE:MS        wait MS before answering requests of CODE\n"
    "  code=CODE:VALUE      answer requests of CODE with message code VALUE\n"
    "  status=CODE:VALUE    answer requests of CODE with that status\n"
    "  count=N              every packet list claims N entries\n"
    "  entrypool=V          every packet list entry names pool V\n"
    "  answerdata=N         WRITE and QUERY_ATTRIBUTE answers carry N bytes\n"
    "  answerlength=N       ... but claim length N\n"
    "  answerpool=V         ... naming pool V for data above 64 bytes\n"
    "  flood=N              queue 8 N-byte labels whenever a reader asks for data and none wait\n"
    "  quiet                print no REQ and DEVICE lines\n"
    "  noterm               the CONNECT_REPLY event name has no terminator\n"
    "  ports=P:S:NAME,...   the port table (port, state, device name)\n"
    "It ends when the event \"lbstub.stop\" is set. The device root is TVR_DEVICE_ROOT.\n";

// Returns 2 for a bad directive, 1 when the stub cannot set itself up and 0 after the stop event.
int main(int argc, char** argv) {
    Options o;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (tvr::tools::isHelpOption(arg)) return tvr::tools::printHelp(kUsage);
        if (arg.rfind("-", 0) == 0) return tvr::tools::unknownOption(kUsage, arg);
        const auto eq = arg.find('=');
        // Without '=' the key is the whole argument and the value is empty, which is how
        // "noready", "quiet" and "noterm" arrive.
        const std::string key = arg.substr(0, eq);
        const std::string value = eq == std::string::npos ? "" : arg.substr(eq + 1);
        // Each "label" adds one more label to the list. For the other directives with a value a
        // later one replaces an earlier, with delay, code and status replaced per request code.
        std::uint32_t a = 0, b = 0;
        bool ok = true;
        if (key == "noready") o.ready = false;
        else if (key == "noterm") o.noTerminator = true;
        else if (key == "quiet") o.quiet = true;
        else if (key == "flood") o.flood = static_cast<std::uint32_t>(std::strtoul(value.c_str(), nullptr, 0));
        else if (key == "label") o.labels.push_back(static_cast<std::uint32_t>(std::strtoul(value.c_str(), nullptr, 0)));
        else if (key == "count") o.count = std::strtol(value.c_str(), nullptr, 0);
        else if (key == "entrypool") o.entryPool = std::strtol(value.c_str(), nullptr, 0);
        else if (key == "answerdata") o.answerData = static_cast<std::uint32_t>(std::strtoul(value.c_str(), nullptr, 0));
        else if (key == "answerpool") o.answerPool = std::strtol(value.c_str(), nullptr, 0);
        else if (key == "answerlength") o.answerLength = std::strtol(value.c_str(), nullptr, 0);
        else if (key == "ports") ok = parsePorts(value, o.ports);
        else if ((key == "delay" || key == "code" || key == "status") && pair(value, &a, &b))
            (key == "delay" ? o.delays : key == "code" ? o.codes : o.statuses)[a] = b;
        else ok = false;
        // Stops at the first bad directive, before the stub exists, so nothing has been published
        // yet.
        if (!ok) {
            std::fprintf(stderr, "lbstub: bad directive \"%s\"\n", arg.c_str());
            return 2;
        }
    }
    return Stub(std::move(o)).run();
}
