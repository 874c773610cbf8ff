/*
 * Checks an endpoint's name and keeps it in a fixed buffer inside the object, so copies carry
 * their own.
 */
#include "failure.h"

#include "tvr_IPC.h"

#include <cstring>

tvr_IPC::tvr_IPC(const char* name, Type type, bool local) : type_(type), local_(local), name_{} {
    if (name == nullptr) tvr::ipc::raiseFailure(TVRIPC_E_NULL_POINTER, "tvr_IPC::tvr_IPC", "invalid pointer - name");
    const std::size_t length = ::strnlen(name, kNameBuffer);
    if (length >= kNameBuffer) tvr::ipc::raiseFailure(TVRIPC_E_TOO_BIG, "tvr_IPC::tvr_IPC", "name is too big");
    // A 127-character name passes the check but is cut to 126; the zeroed buffer supplies the NUL.
    std::memcpy(name_, name, length < kMaxNameKept ? length : kMaxNameKept);
}

tvr_IPC::tvr_IPC(const tvr_IPC& other) = default;
tvr_IPC& tvr_IPC::operator=(const tvr_IPC& other) = default;
tvr_IPC::~tvr_IPC() = default;
