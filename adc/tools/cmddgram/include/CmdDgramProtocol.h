// CmdDgramProtocol: one text request per UDP datagram (at most 1024 bytes)
// and one reply to its sender, carried out by the reader-command object.
//   "CG$+" query    ->  "Cg$+" answer (at most 1020 bytes) | "NZ$+" error
//   "CS" commands   ->  the request with "Cs" for "CS"   | "NZ" error
//   anything else   ->  "NZ4"
// Commands ("CS") are carried out only for senders of the AllowedSenders
// setting (loopback alone by default); others get "NZ5". Queries are
// answered to anyone, to an unlisted sender never with more than
// kUnlistedAnswerFactor times its request's bytes.
#pragma once

#include "IReaderCommand.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace cmddgram {

inline constexpr std::size_t kMaxRequest = 1024;
inline constexpr std::size_t kMaxAnswer = 1020;
// The answer buffer the interpreter fills for a query.
inline constexpr std::size_t kAnswerBuffer = 1024;
inline constexpr unsigned short kDefaultPort = 6000;
// Network senders hold the application origin only: the commands kept for
// the device's own inputs (starting programs, file transfers, resets)
// answer "NZ5".
inline constexpr DWORD kOrigin = RC_ORIGIN_APPLICATION;

// Settings: HKLM\Software\Travenor\CmdDgramServer, value "Port" (DWORD).
inline constexpr char16_t kSettingsKey[] = u"Software\\Travenor\\CmdDgramServer";
inline constexpr char16_t kPortValue[] = u"Port";
// REG_MULTI_SZ (or REG_SZ, entries parted by blanks or commas) of IPv4
// addresses and networks ("192.0.2.7", "198.51.100.0/24") whose commands are
// carried out.
inline constexpr char16_t kAllowedSendersValue[] = u"AllowedSenders";
inline constexpr char kDefaultAllowedSenders[] = "127.0.0.0/8";
// An unlisted sender's answer is at most this many times its request, so
// that a forged source address gains an attacker little.
inline constexpr std::size_t kUnlistedAnswerFactor = 3;
// How long a request that goes to the settings router may take before it
// is answered "NZ": the router's own first wait for the agent.
inline constexpr DWORD kRouterAnswerMs = 8000;

// Codes of the server's event-log texts, each naming the sender or entry.
inline constexpr DWORD kEventRefusedSender = 0x81700001;
inline constexpr DWORD kEventBadSenderEntry = 0xC1700002;
inline constexpr DWORD kEventRouterLate = 0x81700003;

// One IPv4 network, addresses in host order.
struct SenderNetwork {
    std::uint32_t address = 0;
    std::uint32_t mask = 0;
    bool contains(std::uint32_t a) const { return (a & mask) == (address & mask); }
};

// "a.b.c.d" or "a.b.c.d/n" (n 0-32); nothing for anything else.
std::optional<SenderNetwork> parseSenderNetwork(std::string_view text);

struct SenderList {
    std::vector<SenderNetwork> networks;
    std::vector<std::string> refused;  // entries that are no address or network
    bool contains(std::uint32_t address) const;
};

// The entries of a setting's text (blanks, commas and NULs part them).
SenderList parseSenderList(std::string_view text);
// The setting, or the loopback network when it is unset or unreadable.
SenderList configuredSenders();

enum class RequestKind {
    Query,     // "CG$+": answered by the reader-command object
    Command,   // "CS": carried out by it
    Other,     // answered "NZ4" at once
};

// What the request asks for (text up to its first NUL, as reply() reads it).
RequestKind classify(const unsigned char* data, std::size_t length);

// The error number of a failed query or command.
int queryError(HRESULT status);
int commandError(HRESULT status);

// The reply to one received datagram; empty when it gets none (an empty
// datagram). The request is text up to its first NUL; longer datagrams
// than kMaxRequest are cut to it. An unlisted sender's commands are
// refused ("NZ5") without reaching the interpreter, and its answers cut to
// kUnlistedAnswerFactor times the datagram's length.
std::string reply(IReaderCommand* interpreter, const unsigned char* data, std::size_t length, bool listed = true);

// The reply to a request the router did not answer within kRouterAnswerMs.
std::string lateReply(RequestKind kind);

// The UDP port of the settings (kDefaultPort when unset or not 1-65535).
unsigned short configuredPort();

}  // namespace cmddgram
