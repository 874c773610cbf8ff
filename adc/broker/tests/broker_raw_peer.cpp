// A client process that speaks the broker's mailbox protocol by hand, for
// what the client classes never send: two read requests at once, commands
// naming buffers that are not there or are shorter than claimed, texts
// without terminator.
//   broker_raw_peer DEVICE FLAGS STEP...
// Steps:
//   request:W          READ_REQUEST with wait W on the data mailbox; prints "SENT"
//   receive:MS         the next packet list; prints "list status=0x%08X count=%d"
//                      and per entry "entry pool=%u handle=%u length=%u refs=%d"
//   refs:N             the first entry's reference count once it is N (or
//                      after 5 s); prints "refs=%d"
//   release[:N]        releases the buffers of the last list (the first N
//                      still held)
//   read               reads and releases each buffer of the last list;
//                      prints "label TEXT" each (the text after the header)
//   command:CODE:ATTR:LENGTH:POOL:HANDLE
//                      a command with those fields and 64 data bytes of 'A';
//                      prints "answer code=%u status=0x%08X length=%u"
//   buffered:CODE:ATTR:BYTES:LENGTH
//                      the same naming a new buffer of BYTES bytes of 'B'
//                      and claiming LENGTH bytes
//   text:ATTR:CHARS    SET_ATTRIBUTE of CHARS characters 'Z' and no terminator
//                      (inline up to 64 bytes, else in a buffer)
//   gate:NAME          prints "READY" and waits (up to 30 s) for the event NAME
//   close              releases what the last list still holds, then CLOSE_READER
// It prints "open=0x%08X" first and "DONE" at the end.
#include "LabelBrokerProtocol.h"

#include "tvr/platform/clock.h"
#include "tvr/platform/com.h"
#include "tvr/platform/process.h"
#include "tvr/platform/strings.h"
#include "tvr/platform/sync.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

std::vector<std::string> split(const std::string& text) {
    std::vector<std::string> out;
    std::size_t at = 0;
    for (;;) {
        const std::size_t colon = text.find(':', at);
        out.push_back(text.substr(at, colon - at));
        if (colon == std::string::npos) return out;
        at = colon + 1;
    }
}

DWORD num(const std::string& s) { return static_cast<DWORD>(std::strtoul(s.c_str(), nullptr, 0)); }

void printAnswer(DWORD status, const LabelBrokerAnswer& a) {
    std::printf("answer code=%u status=0x%08X length=%u\n", static_cast<unsigned>(a.code), static_cast<unsigned>(status),
                static_cast<unsigned>(a.length));
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fputs("usage: broker_raw_peer DEVICE FLAGS STEP...\n", stderr);
        return 64;
    }
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    CDSBufferServer server;
    CDSMailboxClient command, data;
    OpenReaderRequest open;
    CopyFixedText(open.device, 32, tvr::str::fromUtf8(argv[1]).c_str());
    open.flags = num(argv[2]);
    open.processId = GetCurrentProcessId();
    OpenReaderReply reply;
    DWORD status = server.Initialize();
    if (status == 0)
        status = ExchangeOnGeneralMailbox(command, server, &open, sizeof(open), &reply, sizeof(reply), 10000, true);
    if (status == 0) status = static_cast<DWORD>(reply.status);
    if (status == 0) status = command.Initialize(reply.command, server);
    if (status == 0) status = data.Initialize(reply.data, server);
    std::printf("open=0x%08X\n", static_cast<unsigned>(status));
    std::fflush(stdout);
    PacketList last;
    for (int i = 3; i < argc && status == 0; ++i) {
        const std::vector<std::string> step = split(argv[i]);
        const std::string& what = step[0];
        if (what == "request" && step.size() == 2) {
            ReadRequest r;
            r.wait = num(step[1]);
            const DWORD s = data.Send(&r, sizeof(r));
            std::printf(s == 0 ? "SENT\n" : "send=0x%08X\n", static_cast<unsigned>(s));
        } else if (what == "receive" && step.size() == 2) {
            last = PacketList{};
            DWORD bytes = 0;
            const DWORD s = data.Receive(&last, sizeof(last), &bytes, num(step[1]));
            if (s != 0) {
                std::printf("receive=0x%08X\n", static_cast<unsigned>(s));
                last.count = 0;
            } else {
                std::printf("list status=0x%08X count=%u\n", static_cast<unsigned>(last.status),
                            static_cast<unsigned>(last.count));
                for (DWORD e = 0; e < last.count && e < kPacketListEntries; ++e) {
                    const PacketListEntry& entry = last.entries[e];
                    IBufferPool* pool = nullptr;
                    DWORD length = 0;
                    WORD refs = 0;
                    if (server.GetBufferPool(entry.poolId, &pool) != 0 ||
                        FAILED(pool->QueryBuffer(entry.handle, &length, &refs)))
                        refs = 0;
                    std::printf("entry pool=%u handle=%u length=%u refs=%d\n", static_cast<unsigned>(entry.poolId),
                                static_cast<unsigned>(entry.handle), static_cast<unsigned>(entry.length), refs);
                }
            }
        } else if (what == "refs" && step.size() == 2) {
            // The broker's references settle just after it has offered the
            // label to every client (its hold stays until they ask again):
            // wait for the count to settle.
            int refs = -1;
            for (int waited = 0; waited <= 5000; waited += 10) {
                IBufferPool* pool = nullptr;
                DWORD length = 0;
                WORD count = 0;
                refs = last.count > 0 && server.GetBufferPool(last.entries[0].poolId, &pool) == 0 &&
                               SUCCEEDED(pool->QueryBuffer(last.entries[0].handle, &length, &count))
                           ? count
                           : -1;
                if (refs == static_cast<int>(num(step[1]))) break;
                Sleep(10);
            }
            std::printf("refs=%d\n", refs);
        } else if (what == "release") {
            // Every entry, or the first N as the client library releases them, in order.
            const DWORD n = std::min<DWORD>(step.size() == 2 ? num(step[1]) : last.count,
                                            std::min<DWORD>(last.count, kPacketListEntries));
            for (DWORD e = 0; e < n; ++e) server.ReleaseBuffer(last.entries[e].poolId, last.entries[e].handle);
            std::memmove(last.entries, last.entries + n, (kPacketListEntries - n) * sizeof(PacketListEntry));
            last.count -= n;
        } else if (what == "read") {
            // Each entry read and released; the packet is a 96-byte header, then the label text.
            for (DWORD e = 0; e < last.count && e < kPacketListEntries; ++e) {
                BYTE buffer[512] = {};
                DWORD bytes = 0;
                const DWORD s = server.ReadBuffer(last.entries[e].poolId, last.entries[e].handle, buffer,
                                                  sizeof(buffer), &bytes, 0);
                std::string text;
                for (DWORD b = 96; b < bytes; ++b)
                    if (buffer[b] >= 0x20 && buffer[b] < 0x7F) text += static_cast<char>(buffer[b]);
                if (s == 0) std::printf("label %s\n", text.c_str());
                else std::printf("read=0x%08X\n", static_cast<unsigned>(s));
            }
            last.count = 0;
        } else if (what == "command" && step.size() == 6) {
            LabelBrokerCommand c;
            c.code = num(step[1]);
            c.attribute = num(step[2]);
            c.length = num(step[3]);
            c.poolId = num(step[4]);
            c.handle = num(step[5]);
            c.answerSize = 4;
            std::memset(c.data, 'A', sizeof(c.data));
            LabelBrokerAnswer a;
            printAnswer(command.Exchange(&c, sizeof(c), &a, sizeof(a), 10000), a);
        } else if (what == "buffered" && step.size() == 5) {
            LabelBrokerCommand c;
            c.code = num(step[1]);
            c.attribute = num(step[2]);
            const std::vector<BYTE> bytes(num(step[3]), 'B');
            c.length = num(step[4]);
            c.answerSize = 4;
            if (server.CreateBuffer(static_cast<DWORD>(bytes.size()), &c.poolId, &c.handle, bytes.data()) != 0) {
                std::printf("buffer failed\n");
                continue;
            }
            LabelBrokerAnswer a;
            bool sent = false;
            const DWORD s = command.Exchange(&c, sizeof(c), &a, sizeof(a), 10000, &sent);
            if (!sent) server.ReleaseBuffer(c.poolId, c.handle);
            printAnswer(s, a);
        } else if (what == "text" && step.size() == 3) {
            LabelBrokerCommand c;
            c.code = LBOP_SET_ATTRIBUTE;
            c.attribute = num(step[1]);
            const std::u16string text(num(step[2]), u'Z');
            c.length = static_cast<DWORD>(text.size() * 2);
            if (c.length <= kInlineData) {
                std::memcpy(c.data, text.data(), c.length);
            } else if (server.CreateBuffer(c.length, &c.poolId, &c.handle,
                                           reinterpret_cast<const BYTE*>(text.data())) != 0) {
                std::printf("buffer failed\n");
                continue;
            }
            LabelBrokerAnswer a;
            bool sent = false;
            const DWORD s = command.Exchange(&c, sizeof(c), &a, sizeof(a), 10000, &sent);
            if (!sent && c.length > kInlineData) server.ReleaseBuffer(c.poolId, c.handle);
            printAnswer(s, a);
        } else if (what == "gate" && step.size() == 2) {
            HANDLE gate = CreateEventW(nullptr, TRUE, FALSE, tvr::str::fromUtf8(step[1]).c_str());
            std::printf("READY\n");
            std::fflush(stdout);
            if (gate != nullptr) {
                WaitForSingleObject(gate, 30000);
                CloseHandle(gate);
            }
        } else if (what == "close") {
            // As the client classes do: what is unreleased first.
            for (DWORD e = 0; e < last.count && e < kPacketListEntries; ++e)
                server.ReleaseBuffer(last.entries[e].poolId, last.entries[e].handle);
            last.count = 0;
            CodeOnlyMessage m;
            m.code = LBOP_CLOSE_READER;
            command.Send(&m, sizeof(m));
        } else {
            std::printf("bad step %s\n", argv[i]);
        }
        std::fflush(stdout);
    }
    std::printf("DONE\n");
    std::fflush(stdout);
    CoUninitialize();
    return status == 0 ? 0 : 1;
}
