/* Resource ids of TVRScanWizard, shared by TVRScanWizard.rc and its code. */
#pragma once

#define IDD_SCANWIZARD 101
#define IDC_SW_LIST 1000
#define IDC_SW_TITLE 1001
#define IDC_SW_LEFT_KEY 1002
#define IDC_SW_RIGHT_KEY 1003
#define IDC_SW_STATUS 1004
