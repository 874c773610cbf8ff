// IADCConnection: the scanner ports of the device (class ADCConnection,
// "Travenor.ADCConnection"), the port table the label broker keeps, and
// the callback a subscriber implements.
#pragma once

#include "IADC.h"
#include "tvr/platform/com.h"

#include <cstddef>
#include <cstdint>

// {08B4EF8C-DAC1-4AFB-8736-84C01CE5820A}
inline constexpr IID IID_IADCConnection = {0x08B4EF8C, 0xDAC1, 0x4AFB, {0x87, 0x36, 0x84, 0xC0, 0x1C, 0xE5, 0x82, 0x0A}};

// These codes have the top bit set, so they are negative as HRESULT and FAILED() is true for them.
// The cast makes the conversion from an unsigned literal explicit.
inline constexpr HRESULT ADCCON_E_NO_PORT = static_cast<HRESULT>(0xC1600002);
inline constexpr HRESULT ADCCON_E_BAD_STATE = static_cast<HRESULT>(0xC160000A);
inline constexpr HRESULT ADCCON_E_NO_PORTS_DESCRIPTOR = static_cast<HRESULT>(0xC1600149);
inline constexpr HRESULT ADCCON_E_CHANGE_EVENT = static_cast<HRESULT>(0xC160010D);
inline constexpr HRESULT ADCCON_E_THREAD = static_cast<HRESULT>(0xC160010E);
// Same value as LBAPI_E_BUFFER_SMALL in IADCLabelBroker.h.
inline constexpr HRESULT ADCCON_E_BUFFER_SMALL = static_cast<HRESULT>(0xC104001B);

// PortState.
inline constexpr DWORD PORT_NONE = 0;
inline constexpr DWORD PORT_DISABLED = 1;
inline constexpr DWORD PORT_ENABLED = 2;
inline constexpr DWORD PORT_NO_ACTIVE_DEVICE = 3;

// PortTable, a shared buffer of 412 bytes: u32 count of configured ports,
// then six PortRecords indexed by port number 0 to 5.
struct PortRecord {
    // The default 0 equals PORT_NONE, so a fresh table shows every port as absent.
    std::uint32_t state = 0;
    char16_t device[32] = {};
};
// 4 bytes of state plus 32 UTF-16 units of 2 bytes give 68.
static_assert(sizeof(PortRecord) == 68);

inline constexpr DWORD kPorts = 6;

struct PortTable {
    // Not a limit for the index: with only port 3 configured, count is 1 while the record is
    // ports[3].
    std::uint32_t count = 0;
    PortRecord ports[kPorts];
};
// 4 + 6 * 68 = 412. The buffer is shared, so its users must agree on this layout.
static_assert(sizeof(PortTable) == 412 && offsetof(PortTable, ports) == 4);

struct IADCPortSink : IUnknown {
    virtual HRESULT Notify(DWORD port, DWORD state, LPCWSTR device) = 0;

protected:
    // Protected, so a sink cannot be deleted through this interface; its lifetime is governed by
    // Release.
    ~IADCPortSink() = default;
};

// Callers reach these methods by slot, from Initialize at 3 to OpenDevice at 16, so reordering or
// inserting one breaks clients already built.
struct IADCConnection : IUnknown {
    virtual HRESULT Initialize() = 0;
    virtual HRESULT GetPortCount(DWORD* count) = 0;
    virtual HRESULT GetFirstPort(DWORD* port) = 0;
    virtual HRESULT GetNextPort(DWORD* port) = 0;
    virtual HRESULT GetPortState(DWORD port, DWORD* state) = 0;
    virtual HRESULT SetPortState(DWORD port, DWORD state) = 0;
    virtual HRESULT GetPortDeviceType(DWORD port, LPWSTR buffer, DWORD size) = 0;
    virtual HRESULT SetPortDeviceType(DWORD port, LPCWSTR device) = 0;
    virtual HRESULT GetPortDescription(DWORD port, LPWSTR buffer, DWORD size) = 0;
    virtual HRESULT GetFirstDeviceType(DWORD port, LPWSTR buffer, DWORD size) = 0;
    virtual HRESULT GetNextDeviceType(DWORD port, LPWSTR buffer, DWORD size) = 0;
    virtual HRESULT Subscribe(IADCPortSink* sink) = 0;
    virtual HRESULT Unsubscribe(IADCPortSink* sink) = 0;
    virtual HRESULT OpenDevice(REFIID iid, DWORD port, LPCWSTR device, DWORD flags, void** object) = 0;

protected:
    ~IADCConnection() = default;
};
