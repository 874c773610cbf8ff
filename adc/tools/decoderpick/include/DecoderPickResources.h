/* Resource ids of DecoderPick, shared by DecoderPick.rc and its code. */
#pragma once

#define IDD_DECODERPICK 101
#define IDB_DP_ARROW 103
#define IDC_DP_HEADING 1013
#define IDC_DP_LABEL 1032
#define IDC_DP_NOTICE 1033
#define IDC_DP_LIST 1010
#define IDC_DP_ARROW 1011

/* The string table. */
#define IDS_DP_HEADING 14
#define IDS_DP_SECOND_ENGINE 15
#define IDS_DP_MAIN_ENGINE 16
#define IDS_DP_LABEL 17
#define IDS_DP_NOTICE 18
