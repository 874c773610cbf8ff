// CmdDgramProtocol: one text request per UDP datagram (at most 1024 bytes)
// and one reply to its sender, carried out by the reader-command object.
//   "CG$+" query    ->  "Cg$+" answer (at most 1020 bytes) | "NZ$+" error
//   "CS" commands   ->  the request with "Cs" for "CS"   | "NZ" error
//   anything else   ->  "NZ4"
#pragma once

#include "IReaderCommand.h"

#include <cstddef>
#include <string>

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

// The error number of a failed query or command.
int queryError(HRESULT status);
int commandError(HRESULT status);

// The reply to one received datagram; empty when it gets none (an empty
// datagram). The request is text up to its first NUL; longer datagrams
// than kMaxRequest are cut to it.
std::string reply(IReaderCommand* interpreter, const unsigned char* data, std::size_t length);

// The UDP port of the settings (kDefaultPort when unset or not 1-65535).
unsigned short configuredPort();

}  // namespace cmddgram
