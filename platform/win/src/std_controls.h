// The standard control classes (STATIC, BUTTON, EDIT, LISTBOX, SCROLLBAR),
// registered in each process the first time a window is made or a class
// looked up.
#pragma once

namespace tvr::win::detail {

// Registers every standard class once a process; later calls return at once.
void ensureStandardControls();

// Each control family's registration (its own file).
void registerStaticClass();     // ctl_static.cpp
void registerButtonClass();     // ctl_button.cpp
void registerListBoxClass();    // ctl_listbox.cpp
void registerScrollBarClass();  // ctl_scrollbar.cpp
// Each family's registration, from its own file.
void registerEditClass();  // ctl_edit.cpp
void registerDialogClass();     // dialog.cpp: "#32770"

}  // namespace tvr::win::detail
