// TVRScanWizard: asks the user which scanner of a device group is attached
// to a port and sets it there through the ADC connection. The label broker
// starts it as "TVRScanWizard.exe -port N -list NAME...".
#pragma once

#include "TVRScanWizardResources.h"

#include "tvr/platform/dialog.h"

#include <string>
#include <vector>

namespace scanwizard {

inline constexpr int kDialogTemplate = IDD_SCANWIZARD;
inline constexpr int kList = IDC_SW_LIST;
inline constexpr int kTitle = IDC_SW_TITLE;
inline constexpr int kLeftKey = IDC_SW_LEFT_KEY;
inline constexpr int kRightKey = IDC_SW_RIGHT_KEY;
inline constexpr int kStatus = IDC_SW_STATUS;

enum class State { Choose = 0, Working = 1, Finished = 2, Failed = 3, Error = 4 };

struct Arguments {
    DWORD port = 0;  // 0: none
    std::vector<std::u16string> list;
};

// Tokens are separated by any character up to and including the blank;
// "-port" makes the next token the port (decimal; anything else, or a
// number beyond 32 bits, is no port), "-list" makes every following token
// an entry until "-port". Other tokens are ignored.
Arguments parseCommandLine(const std::u16string& line);

// Runs the dialog on the calling thread for the command line.
INT_PTR run(const std::u16string& commandLine);

}  // namespace scanwizard
