// WedgeSerialPort: the wedge handler's COM port. Five line settings under
// the port key; open, configure, read and close. A read returns after the
// first byte and a pause of 100 ms, so one burst of bytes is one read.
//
// Close may run while another thread is blocked in Read: the serial layer
// wakes that read, which then returns no bytes rather than failing.
#pragma once

#include "K7PProtocol.h"

#include "tvr/platform/types.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <string>

namespace wedge {

inline constexpr DWORD kStatusSetLine = 0xC1640002;
inline constexpr DWORD kStatusSetTimeouts = 0xC1640004;  // raised
inline constexpr DWORD kStatusGetTimeouts = 0xC1640005;  // raised
inline constexpr DWORD kStatusRead = 0xC1640006;         // raised
inline constexpr DWORD kStatusOpen = 0xC164002B;
inline constexpr DWORD kStatusClearDtr = 0xC1640032;
inline constexpr DWORD kInfoText = 0x41640000;
inline constexpr DWORD kSuccessText = 0x01640000;
inline constexpr DWORD kErrorText = 0xC1640000;
inline constexpr DWORD kWaitForData = 0xFFFFFFFF;

class WedgeSerialPort final : public k7p::CommLine {
public:
    // The strings hold at most 100 characters (longer ones are cut; the
    // handler refuses them before).
    WedgeSerialPort(LPCWSTR comPort, LPCWSTR deviceKey, LPCWSTR portKey);
    ~WedgeSerialPort();
    WedgeSerialPort(const WedgeSerialPort&) = delete;
    WedgeSerialPort& operator=(const WedgeSerialPort&) = delete;

    DWORD Open(bool writeVersion);
    void Close();
    // Raises 0xC1640006 on a read error of an open port; a read that Close
    // ended returns no bytes.
    void Read(BYTE* buffer, DWORD size, DWORD* bytes);
    void SetReadTimeout(DWORD ms);
    DWORD SetWriteTimeout(DWORD ms);

    void GetLine(DWORD* baud, DWORD* dataBits, DWORD* parity, DWORD* stopBits, DWORD* flow) override;
    // Writes the five settings and sets the line when the port is open.
    DWORD UpdateLine(DWORD baud, DWORD dataBits, DWORD parity, DWORD stopBits, DWORD flow) override;

    bool closed() const { return closed_.load(); }

private:
    DWORD OpenHandle();
    DWORD SetPortState();

    std::u16string comPort_, deviceKey_, portKey_;
    std::unique_ptr<k7p::LineSettings> settings_;
    std::mutex lock_;  // open, close and line changes
    std::atomic<bool> closed_{true};
    std::atomic<HANDLE> handle_;
    DWORD readTimeout_ = k7p::kInitialTimeout;
    DWORD writeTimeout_ = k7p::kInitialTimeout;
};

}  // namespace wedge
