// Registration of the standard control classes, once a process.
#include "std_controls.h"

#include <mutex>

namespace tvr::win::detail {

namespace {

// Each control family registers its class (or classes) from its own file.
using Registration = void (*)();
constexpr Registration kRegistrations[] = {
    nullptr,
    registerStaticClass, registerButtonClass, registerListBoxClass, registerScrollBarClass,
    registerEditClass,
    registerDialogClass,
};

}  // namespace

void ensureStandardControls() {
    static std::once_flag once;
    std::call_once(once, [] {
        for (Registration r : kRegistrations)
            if (r != nullptr) r();
    });
}

}  // namespace tvr::win::detail
