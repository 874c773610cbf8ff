// CVirtualWedge: the ports of the ADC connection and the wedge-wide settings.
#include "VirtualWedge.h"

#include "connection.h"

#include "IADCConnection.h"
#include "TVREventLog.h"

#include "tvr/platform/codepage.h"
#include "tvr/platform/com.h"
#include "tvr/platform/debug.h"
#include "tvr/platform/seh.h"

#include <atomic>

namespace {
// Keeps the list of ports and spreads each setting over them. StartVirtualWedge walks the
// connection's ports, and AddDevice creates, links, configures and enables one port for each. The
// setters reach the live ports first and the registry second, so a raise from a port leaves the
// stored value as it was. lock_ guards the list alone; work on ports is done outside it.
BOOL anyPage(LPWSTR) { return FALSE; }
std::atomic<CVirtualWedge*> hostWedge{nullptr};
}  // namespace

CVirtualWedge* GetVirtualWedge() { return hostWedge.load(); }
void SetVirtualWedge(CVirtualWedge* wedge) { hostWedge.store(wedge); }

// The list is detached under the lock and taken apart after it, since Close may wait for a read
// thread. next is fetched before the delete, which ends the port holding it.
CVirtualWedge::~CVirtualWedge() {
    CVirtualWedgePort* port = nullptr;
    {
        std::lock_guard<std::mutex> hold(lock_);
        port = head_;
        head_ = nullptr;
        count_ = 0;
    }
    while (port != nullptr) {
        CVirtualWedgePort* next = port->next;
        port->Close();
        delete port;
        port = next;
    }
}

// Returns a copy of the list, so callers can work on ports without holding lock_. The pointers
// stay valid until the wedge is destroyed.
std::vector<CVirtualWedgePort*> CVirtualWedge::ports() const {
    std::lock_guard<std::mutex> hold(lock_);
    std::vector<CVirtualWedgePort*> out;
    for (CVirtualWedgePort* p = head_; p != nullptr; p = p->next) out.push_back(p);
    return out;
}

void CVirtualWedge::StartVirtualWedge() {
    IADCConnection* connection = nullptr;
    HRESULT hr = OpenAdcConnection(&connection);
    DWORD port = 0;
    if (SUCCEEDED(hr)) {
        // Goes on while the answer is S_OK. A success code other than that ends the walk quietly,
        // a failure is logged below.
        for (hr = connection->GetFirstPort(&port); hr == 0; hr = connection->GetNextPort(&port)) {
            // Caught for each port, so that one whose reader cannot be opened does not keep the
            // others from starting.
            try {
                AddDevice(port);
            } catch (const tvr::plat::StructuredException&) {
                OutputDebugStringA("VW EXCEPTION in AddDevice");
            }
        }
    }
    if (connection != nullptr) connection->Release();
    if (FAILED(hr)) TVRLogString(VW_LOG, "VW Initialize error 0x%08X", static_cast<unsigned>(hr));
}

void CVirtualWedge::AddDevice(DWORD portNumber) {
    auto* port = new CVirtualWedgePort;
    port->Init(this, portNumber);
    {
        // Linked before it is configured, so the wedge owns the port and will delete it even when
        // a step below raises.
        std::lock_guard<std::mutex> hold(lock_);
        port->next = head_;
        head_ = port;
        ++count_;
    }
    port->SetCodePage(VirtualWedgeSettings::GetCodePage());
    const std::u16string pre = VirtualWedgeSettings::GetPreamble();
    port->SetPreamble(pre.data(), pre.size());
    const std::u16string post = VirtualWedgeSettings::GetPostamble();
    port->SetPostamble(post.data(), post.size());
    const std::u16string filter = VirtualWedgeSettings::GetFilter();
    port->SetFilter(filter.data(), filter.size());
    // Enabled last, so that the reader opens with the filter in place and the first label is typed
    // with the stored code page, preamble and postamble.
    port->SetEnable(VirtualWedgeSettings::GetEnableStatus() != 0);
    TVRLogEvent(VW_LOG_EVENT_PORT, portNumber, 0);
}

void CVirtualWedge::SetCodePage(DWORD value) {
    // anyPage stops the enumeration at the first page, so this asks whether the system can list
    // code pages at all, not whether value is among them.
    if (!EnumSystemCodePagesW(anyPage, CP_INSTALLED) && !EnumSystemCodePagesW(anyPage, CP_SUPPORTED))
        RaiseException(VW_E_NO_CODE_PAGES, 0, 0, nullptr);
    for (CVirtualWedgePort* p : ports()) p->SetCodePage(value);
    VirtualWedgeSettings::SetCodePage(value & 0xFFFF);
}

void CVirtualWedge::SetPreamble(const std::u16string& text) {
    for (CVirtualWedgePort* p : ports()) p->SetPreamble(text.data(), text.size());
    // A port raises for a text this long by itself. This check covers a wedge with no ports, which
    // would otherwise store it.
    if (text.size() > VW_AMBLE_MAX) {
        const std::uintptr_t params[2] = {text.size(), VW_AMBLE_MAX};
        RaiseException(VW_E_TOO_LONG, 0, 2, params);
    }
    VirtualWedgeSettings::SetPreamble(text);
}

void CVirtualWedge::SetPostamble(const std::u16string& text) {
    for (CVirtualWedgePort* p : ports()) p->SetPostamble(text.data(), text.size());
    if (text.size() > VW_AMBLE_MAX) {
        const std::uintptr_t params[2] = {text.size(), VW_AMBLE_MAX};
        RaiseException(VW_E_TOO_LONG, 0, 2, params);
    }
    VirtualWedgeSettings::SetPostamble(text);
}

void CVirtualWedge::SetFilter(const std::u16string& text) {
    for (CVirtualWedgePort* p : ports()) p->SetFilter(text.data(), text.size());
    if (text.size() > VW_FILTER_MAX) {
        const std::uintptr_t params[2] = {text.size(), VW_FILTER_MAX};
        RaiseException(VW_E_TOO_LONG, 0, 2, params);
    }
    VirtualWedgeSettings::SetFilter(text);
}

void CVirtualWedge::SetEnableStatus(DWORD value) {
    for (CVirtualWedgePort* p : ports()) p->SetEnable(value != 0);
    VirtualWedgeSettings::SetEnableStatus(value);
}
