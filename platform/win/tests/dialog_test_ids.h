// Ids of the dialog manager tests' resources (dialog_test.rc).
#pragma once

#define IDD_PLAIN 200
#define IDC_LABEL 201
#define IDC_GO 202
