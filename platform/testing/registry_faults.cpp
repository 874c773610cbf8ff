/*
 * Asks the platform server's registry service to fail requests, so that tests can meet registry
 * errors. Clearing sends the same request with error 0 and count 0.
 */
#include "tvr/platform/testing/registry_faults.h"

#include "tvr/platform/registry.h"
#include "tvr/platform/registry_wire.h"
#include "tvr/platform/server_connection.h"

namespace tvr::plat::testing {

DWORD injectRegistryFault(DWORD error, unsigned count, bool writesOnly, unsigned skip) {
    // A read answered from this process's cache would never meet the fault.
    if (!writesOnly) setRegistryReadCache(error == 0);
    wire::WireWriter w;
    w.u32(error).u32(count).u8(writesOnly ? 1 : 0).u32(skip);
    return ServerConnection::instance().call(wire::ServiceId::Registry,
                                             static_cast<std::uint16_t>(regwire::Op::InjectFault), w.data());
}

// writesOnly must be false here: with true, the read cache would stay off after a fault that
// covered reads.
DWORD clearRegistryFaults() { return injectRegistryFault(0, 0, false, 0); }

}  // namespace tvr::plat::testing
