// The scanner-detection monitor: waits for the scan-manager driver's
// TvrAutoDetectComplete, reads what it detected and turns it into a port
// assignment (a device enabled, a port emptied, or a device group resolved
// through the port's EnabledDevice or handed to the scanner wizard).
#pragma once

#include "Hsm.h"
#include "HostThread.h"

#include "tvr/platform/types.h"

#include <cstddef>
#include <memory>
#include <string>

class CDeviceList;

extern const EventDescriptor kScanMgrDetected;  // SCANMGR, 9

inline constexpr char16_t kScanMgrDevice[] = u"SCM1:";
inline constexpr char16_t kAutoDetectCompleteEvent[] = u"TvrAutoDetectComplete";
inline constexpr char16_t kScanWizardProgram[] = u"TVRScanWizard.exe";
// The wizard's command line holds at most this many characters.
inline constexpr std::size_t kWizardCommandChars = 4095;

// ScanMgrDetectResult as the driver writes it (140 bytes, little-endian);
// names are bounded to 31 characters: the driver need not terminate them.
struct DetectedScanner {
    DWORD port = 0;
    DWORD found = 0;
    std::u16string group;
    std::u16string device;
};
inline constexpr std::size_t kDetectResultBytes = 140;
DetectedScanner DecodeDetectResult(const BYTE* bytes);

// "-port N -list" and the aliases, each after a space. An alias that would
// carry the line beyond kWizardCommandChars is left out with every later one.
class WizardCommandLine {
public:
    explicit WizardCommandLine(DWORD port);
    void Append(std::u16string_view alias);
    const std::u16string& text() const { return text_; }
    std::size_t dropped() const { return dropped_; }

private:
    std::u16string text_;
    std::size_t dropped_ = 0;
};

class CScanMgrMonitor final : public CHsm {
public:
    explicit CScanMgrMonitor(CDeviceList* list);
    ~CScanMgrMonitor() override;

    // Names and starts the machine and opens the driver; E_FAIL (logged)
    // when there is no driver: the broker then does without detection.
    // Called with the lock held.
    HRESULT Start();
    // One detection: read the driver and act on its result.
    void HandleDetection();

private:
    void HandleGroup(DWORD port, const std::u16string& group);

    CDeviceList* list_;
    HANDLE driver_ = INVALID_HANDLE_VALUE;
    std::unique_ptr<CEventSubscriber> detected_;
};
