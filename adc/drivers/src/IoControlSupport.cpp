/*
 * Common steps for answering I/O control requests. GuardedIoControl wraps a whole request: it logs
 * the entry, zeroes the returned count, refuses when not ready, then runs the dispatch function
 * and turns a StructuredException into FALSE with its code as last error. The other functions
 * answer single requests.
 */
#include "IoControlSupport.h"

#include "TVREventLog.h"
#include "TvrHdi.h"

#include "tvr/platform/errors.h"
#include "tvr/platform/seh.h"

#include <algorithm>

namespace tvr::drv::io {

BOOL ClaimDriver(OpenHandleTable& handles, DRIVER_CONTEXT open) { return handles.Claim(open) ? TRUE : Fail(5); }

BOOL GetEnable(bool enabled, BYTE* out, DWORD outSize, DWORD* returned) {
    if (!OutputExactly(out, outSize, 4)) return Fail(87);
    hdi::PutU32(out, enabled ? 1 : 0);
    Returned(returned, 4);
    return TRUE;
}

BOOL DecodeStatistics(CDecodeContainerBase* container, BYTE* out, DWORD outSize, DWORD* returned) {
    auto* main = container ? dynamic_cast<CCarvenneDecodeDLL*>(container->Engine(kEngineMain)) : nullptr;
    if (!main || !main->HasStatistics()) return Fail(50);
    std::uint32_t got = 0;
    const bool ok = main->GetStatistics(out, out ? outSize : 0, &got);
    // Capped because the engine may report more than the caller's buffer holds; set on failure
    // too.
    Returned(returned, std::min<DWORD>(got, outSize));
    return ok ? TRUE : FALSE;
}

BOOL GuardedIoControl(const IoControlLog& log, DWORD code, DWORD* returned, bool ready,
                      const std::function<BOOL()>& dispatch) {
    TVRLogString(log.info, log.entry, code);
    Returned(returned, 0);
    // Leaves without an exit record in the log.
    if (!ready) return Fail(55);
    BOOL ok = FALSE;
    try {
        ok = dispatch();
    } catch (const tvr::plat::StructuredException& e) {
        TVRLogString(log.error, log.exception, e.code());
        SetLastError(e.code());
        ok = FALSE;
    }
    TVRLogString(log.info, log.exit, code);
    return ok;
}

}  // namespace tvr::drv::io
