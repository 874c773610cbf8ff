// A stand-in for the bar-code reader object, "Travenor.BarCodeReader":
// IADC::Initialize records the device string and flags it was given under
// HKLM\Software\Travenor\FakeBarCodeReader, and fails for names starting
// with "fail".
#include "IADCConnection.h"

#include "CRegistry.h"

#include "tvr/platform/com_server.h"

#include <string>

namespace {

// {5D0C9E1A-3B7F-4C62-9E11-7A4F2B8C6D01}
constexpr CLSID CLSID_FakeBarCodeReader = {0x5D0C9E1A, 0x3B7F, 0x4C62, {0x9E, 0x11, 0x7A, 0x4F, 0x2B, 0x8C, 0x6D, 0x01}};

// Declared ahead of its definition because the pieces form a circle: FakeReader's live_ member
// needs g_server, g_server needs kClasses, kClasses needs createReader, and createReader builds a
// FakeReader.
extern tvr::com::ServerModule g_server;

class FakeReader final : public tvr::com::SingleInterfaceObject<IADC, IID_IADC> {
public:
    HRESULT Initialize(LPCWSTR device, DWORD flags) override {
        CRegistry reg;
        reg.SetThrowMode(false);
        reg.Create(HKEY_LOCAL_MACHINE, u"Software\\Travenor\\FakeBarCodeReader");
        // A null device is stored as the text "(null)", so the record still shows that the call
        // took place.
        reg.SetValue(u"Device", device != nullptr ? device : u"(null)");
        reg.SetValue(u"Flags", flags);
        // Searching backwards from position 0 can match only at the start: "failX" fails, "xfail"
        // succeeds. The record is already written by then, so a failing call leaves its device and
        // flags behind too. The code has its top bit set, which makes it a failure HRESULT.
        if (device != nullptr && std::u16string(device).rfind(u"fail", 0) == 0) return static_cast<HRESULT>(0xC14E0000);
        return S_OK;
    }
    HRESULT Read(BYTE*, DWORD, DWORD*, void*, DWORD) override { return E_NOTIMPL; }
    HRESULT CancelReadRequest(BOOL, WORD*, DWORD*) override { return E_NOTIMPL; }
    HRESULT SetAttribute(DWORD, const BYTE*, DWORD) override { return E_NOTIMPL; }
    HRESULT QueryAttribute(DWORD, BYTE*, DWORD, DWORD*) override { return E_NOTIMPL; }
    HRESULT Clone(void**) override { return E_NOTIMPL; }
    HRESULT QueryData(DWORD*, WORD*, DWORD*) override { return E_NOTIMPL; }

private:
    ~FakeReader() override = default;
    tvr::com::LiveObject live_{g_server.objects()};
};

// The factory that kClasses names. On a refused aggregation it returns before touching *object.
HRESULT createReader(IUnknown* outer, IUnknown** object) {
    if (outer != nullptr) return CLASS_E_NOAGGREGATION;
    *object = new FakeReader;
    return S_OK;
}

constexpr tvr::com::ServerClass kClasses[] = {
    {&CLSID_FakeBarCodeReader, createReader, u"Fake Bar Code Reader", u"Travenor.BarCodeReader.1",
     u"Travenor.BarCodeReader", u"Both", nullptr},
};

tvr::com::ServerModule g_server(kClasses, &kClasses);

}  // namespace

TVR_COM_SERVER_EXPORTS(g_server)
