#include "caught_exception.h"

#include "CRegistry.h"

#include "tvr/platform/seh.h"

namespace tvr::initmgr {

DWORD reportCaughtException() noexcept {
    try {
        throw;
    } catch (const tvr::plat::StructuredException& e) {
        DWORD code = 0;
        TVRLogException(e, &code);
        return code;
    } catch (...) {
        // Any other exception is reported as the device reports a C++
        // exception, so that every catch leaves one trace in the log.
        try {
            const tvr::plat::StructuredException as(kCppExceptionCode, 0, 0, nullptr);
            TVRLogException(as);
        } catch (...) {
        }
        return kCppExceptionCode;
    }
}

}  // namespace tvr::initmgr
