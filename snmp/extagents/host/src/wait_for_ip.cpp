/*
 * Polls the adapter list about once a second, for a limited number of tries, until some adapter
 * has an IPv4 address, and answers 1 or 0. Every try reads a fresh list, so an address assigned
 * during the wait is noticed. A stop event, when given, takes the place of the plain sleep and
 * ends the wait early.
 */
#include "ExtAgentHost.h"

#include "tvr/platform/clock.h"
#include "tvr/platform/debug.h"
#include "tvr/platform/iphlpapi.h"
#include "tvr/platform/strings.h"
#include "tvr/platform/sync.h"

#include <cstring>
#include <vector>

namespace {

void debugLine(const std::string& text) { OutputDebugStringA(text.c_str()); }

// The adapter list in a buffer grown once when the helper asks for more
// room; empty when it cannot be read.
std::vector<std::byte> readAdapters()
{
    ULONG size = sizeof(IP_ADAPTER_INFO);
    std::vector<std::byte> buffer(size);
    DWORD result = GetAdaptersInfo(reinterpret_cast<PIP_ADAPTER_INFO>(buffer.data()), &size);
    if (result == ERROR_BUFFER_OVERFLOW) {
        buffer.assign(size, std::byte{0});
        // size now holds the room asked for. If the list has grown again since, this call fails
        // too and the result is empty.
        result = GetAdaptersInfo(reinterpret_cast<PIP_ADAPTER_INFO>(buffer.data()), &size);
    }
    if (result != NO_ERROR)
        buffer.clear();
    return buffer;
}

}  // namespace

int WaitForIPAddress(int tries, HANDLE stop)
{
    for (int attempt = 1; attempt <= tries; ++attempt) {
        std::vector<std::byte> buffer = readAdapters();
        // A list that cannot be read ends the wait at once; the remaining tries are not used.
        if (buffer.empty())
            return 0;
        // An empty list comes back as ERROR_NO_DATA (handled above), so
        // the list holds at least one adapter here.
        const auto* adapter = reinterpret_cast<const IP_ADAPTER_INFO*>(buffer.data());
        bool found = false;
        for (; adapter != nullptr; adapter = adapter->Next) {
            for (const IP_ADDR_STRING* a = &adapter->IpAddressList; a != nullptr; a = a->Next) {
                // One byte longer than the field and zero filled, so the copy is terminated even
                // when the field is full.
                char address[sizeof a->IpAddress.String + 1] = {};
                char mask[sizeof a->IpMask.String + 1] = {};
                std::memcpy(address, a->IpAddress.String, sizeof a->IpAddress.String);
                std::memcpy(mask, a->IpMask.String, sizeof a->IpMask.String);
                if (std::strcmp(address, "0.0.0.0") != 0 && address[0] != 0) {
                    found = true;
                    debugLine("DEZeveAdapter: WaitForIPAddress() found IP address\r\n");
                    debugLine(tvr::str::formatNarrow("\t IP Address (%d)..... : %s\r\n", attempt, address));
                    debugLine(tvr::str::formatNarrow("\t Subnet Mask ....... : %s\r\n", mask));
                } else {
                    debugLine(tvr::str::formatNarrow("DEZeveAdapter: WaitForIPAddress() loop %d\r\n", attempt));
                }
            }
        }
        // Checked after the whole list, so the debug output names the addresses of all adapters.
        if (found)
            return 1;
        // The pause follows the last try as well: with tries 3 and no address, 0 comes back after
        // about three seconds.
        if (stop == nullptr)
            Sleep(1000);
        else if (WaitForSingleObject(stop, 1000) == WAIT_OBJECT_0)
            return 0;
    }
    debugLine("DEZeveAdapter: WaitForIPAddress() No IP addr for unit");
    return 0;
}
