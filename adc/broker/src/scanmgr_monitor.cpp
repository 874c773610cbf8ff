// CScanMgrMonitor: scanner detections of the scan-manager driver become
// port assignments.
#include "ScanMgrMonitor.h"
#include "DeviceList.h"
#include "ScannerRegistry.h"

#include "ScanMgr.h"
#include "TVREventLog.h"

#include "tvr/platform/device.h"
#include "tvr/platform/errors.h"
#include "tvr/platform/file.h"
#include "tvr/platform/process.h"

#include <array>
#include <cstdio>
#include <new>
#include <vector>

// Turns each detection signalled by the scan-manager driver into a change on one port. Start opens
// the driver and subscribes to its event. The subscriber hands kScanMgrDetected to the state
// machine, whose watching state calls HandleDetection. That method fetches a fixed-size result
// from the driver, decodes it, and then stops the port's device, enables a named device, or passes
// a group name to HandleGroup. A group is settled from the registry when the port's enabled device
// belongs to it; otherwise a wizard process is started with the candidate aliases.
const EventDescriptor kScanMgrDetected{9, u"SCANMGR"};

namespace {

constexpr DWORD kInfo = 0x41600000, kWarning = 0x81600000, kDetection = 0x41660000;
constexpr DWORD kNoCommandLine = 0xC160010C;

// HandleDetection sizes its buffer by the first constant, while the decoder uses offsets from the
// scanmgr namespace, so both must describe the same layout.
static_assert(kDetectResultBytes == scanmgr::detect_result::kSize);

CScanMgrMonitor& monitor(CHsm& m) { return static_cast<CScanMgrMonitor&>(m); }

extern const StateDescriptor kTop, kWatching;

void topInitial(CHsm& m) { m.Transition(&kWatching); }

// Returns 0 for the one event it takes and 1 for anything else.
int watchingHandler(CHsm& m, DWORD e, HsmArg) {
    if (e != kScanMgrDetected.id) return 1;
    monitor(m).HandleDetection();
    return 0;
}

const StateDescriptor kTop{nullptr, nullptr, nullptr, topInitial, nullptr, u"top"};
const StateDescriptor kWatching{&kTop, watchingHandler, nullptr, nullptr, nullptr, u"top"};

// Builds the value byte by byte, lowest first, so the source needs no alignment: 03 00 00 00 gives
// 3.
DWORD u32At(const BYTE* p) {
    return static_cast<DWORD>(p[0]) | static_cast<DWORD>(p[1]) << 8 | static_cast<DWORD>(p[2]) << 16 |
           static_cast<DWORD>(p[3]) << 24;
}

// A name field of 32 UTF-16 characters that need not be terminated.
std::u16string nameField(const BYTE* p) {
    std::array<char16_t, scanmgr::detect_result::kNameChars> chars{};
    for (std::size_t i = 0; i < chars.size(); ++i)
        chars[i] = static_cast<char16_t>(p[2 * i] | p[2 * i + 1] << 8);
    return FixedField(chars.data(), chars.size());
}

}  // namespace

// Reads at fixed offsets without a length check; the caller must pass at least kDetectResultBytes
// bytes.
DetectedScanner DecodeDetectResult(const BYTE* bytes) {
    namespace r = scanmgr::detect_result;
    DetectedScanner d;
    d.port = u32At(bytes + r::kPort);
    d.found = u32At(bytes + r::kFound);
    d.group = nameField(bytes + r::kGroupName);
    d.device = nameField(bytes + r::kDeviceName);
    return d;
}

// Port 3 gives "-port 3 -list". The longest 32-bit port has ten digits, making 22 characters and a
// terminator, which fits the 32.
WizardCommandLine::WizardCommandLine(DWORD port) {
    char text[32];
    std::snprintf(text, sizeof text, "-port %u -list", static_cast<unsigned>(port));
    for (const char* c = text; *c != 0; ++c) text_.push_back(static_cast<char16_t>(*c));
}

// Once one alias is dropped, later ones are dropped too, even if they would fit, so the line holds
// an unbroken start of the list. The extra 1 counts the separating space.
void WizardCommandLine::Append(std::u16string_view alias) {
    if (dropped_ > 0 || text_.size() + 1 + alias.size() > kWizardCommandChars) {
        ++dropped_;
        return;
    }
    text_.push_back(u' ');
    text_.append(alias);
}

CScanMgrMonitor::CScanMgrMonitor(CDeviceList* list) : CHsm(&kTop, false, u"ScanMgrMonitor"), list_(list) {}

CScanMgrMonitor::~CScanMgrMonitor() {
    detected_.reset();
    if (driver_ != INVALID_HANDLE_VALUE) CloseHandle(driver_);
}

HRESULT CScanMgrMonitor::Start() {
    SetName(u"ScanMgrMonitor");
    CHsm::Start();
    // Access 0 asks for neither read nor write; the handle is used here only for DeviceIoControl.
    driver_ = CreateFileW(kScanMgrDevice, 0, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    if (driver_ == INVALID_HANDLE_VALUE) {
        TVRLogString(kInfo, "ScanMgr was not found");
        return E_FAIL;
    }
    detected_.reset(new (std::nothrow) CEventSubscriber(kAutoDetectCompleteEvent, this, &kScanMgrDetected));
    if (detected_ == nullptr || !detected_->valid()) {
        detected_.reset();
        TVRLogString(kWarning, "ScanMgr error=0x%08X", static_cast<unsigned>(GetLastError()));
        return E_FAIL;
    }
    // Subscribing comes last, when the state machine is started and driver_ is open, because
    // HandleDetection needs both.
    list_->global()->AddSubscriber(detected_.get());
    return S_OK;
}

void CScanMgrMonitor::HandleDetection() {
    TVRLogString(kInfo, "ScanMgr calling IoCtl");
    std::array<BYTE, kDetectResultBytes> result{};
    DWORD returned = 0;
    if (!DeviceIoControl(driver_, scanmgr::IOCTL_SCM_GET_DETECTED_DEVICE, nullptr, 0, result.data(),
                         static_cast<DWORD>(result.size()), &returned, nullptr)) {
        TVRLogString(kWarning, "ScanMgr error=0x%08X", static_cast<unsigned>(GetLastError()));
        return;
    }
    if (returned < kDetectResultBytes) {
        // A short answer leaves fields unwritten: nothing in it can be trusted.
        TVRLogString(kWarning, "ScanMgr error=0x%08X", static_cast<unsigned>(ERROR_INSUFFICIENT_BUFFER));
        return;
    }
    const DetectedScanner d = DecodeDetectResult(result.data());
    const int port = static_cast<int>(d.port);
    if (d.found == 0) {
        TVRLogString(kDetection, "ScanMgr detected no device on port %d", port);
        if (CDevice* device = list_->RepresentativeDevice(d.port); device != nullptr) {
            // Both fields are set before the post, so the handler of kDeviceDeactivate already
            // finds Stop.
            device->desired = DeviceWant::Stop;
            device->pending = DeviceWant::Stop;
            device->Post(&kDeviceDeactivate, 0);
        }
        return;
    }
    // A device name wins over a group name; the group is looked at only when the device field is
    // empty.
    if (!d.device.empty()) {
        TVRLogString(kDetection, "ScanMgr detected device %ls on port %d", d.device.c_str(), port);
        list_->SetPortState(d.port, PORT_ENABLED, d.device.c_str());
        return;
    }
    TVRLogString(kDetection, "ScanMgr detected group %ls on port %d", d.group.c_str(), port);
    HandleGroup(d.port, d.group);
}

void CScanMgrMonitor::HandleGroup(DWORD port, const std::u16string& group) {
    std::unique_ptr<WizardCommandLine> line;
    try {
        line = std::make_unique<WizardCommandLine>(port);
    } catch (const std::bad_alloc&) {
        TVRLogString(kNoCommandLine, "LabelBroker error 0x%08X", kNoCommandLine);
        return;
    }
    std::u16string enabled;
    // A failed read leaves the text empty. Then no alias can match and the aliases of all readable
    // members go to the wizard line.
    ReadPortText(port, u"EnabledDevice", kDeviceNameChars, &enabled);
    std::vector<std::u16string> members;
    if (!ReadGroupMembers(group, &members)) {
        TVRLogString(kWarning, "Unknown group %ls", group.c_str());
        return;
    }
    bool resolved = false;
    for (const std::u16string& member : members) {
        std::vector<std::u16string> aliases;
        if (!ReadDeviceAliases(member, &aliases)) continue;
        for (const std::u16string& alias : aliases) {
            // The first alias equal to the enabled device ends both loops, and the partly built
            // wizard line is discarded unused.
            if (!enabled.empty() && SameDeviceName(enabled, alias)) {
                resolved = true;
                break;
            }
            line->Append(alias);
        }
        if (resolved) break;
    }
    if (resolved) {
        list_->SetPortState(port, PORT_ENABLED, enabled.c_str());
        return;
    }
    if (line->dropped() > 0)
        TVRLogString(kWarning, "ScanMgr: %d aliases of group %ls left off the %d-character wizard command line",
                     static_cast<int>(line->dropped()), group.c_str(), static_cast<int>(kWizardCommandChars));
    // The program by its device name, started directly: no shell reads the line.
    std::u16string arguments = line->text();
    // CreateProcessW takes a writable command line, hence the local copy.
    PROCESS_INFORMATION started{};
    if (!CreateProcessW(kScanWizardProgram, arguments.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, nullptr,
                        &started)) {
        TVRLogString(kWarning, "Failed to launch %ls", kScanWizardProgram);
        return;
    }
    // Closing these handles does not end the wizard; it runs on and nobody here waits for it.
    CloseHandle(started.hThread);
    CloseHandle(started.hProcess);
}
