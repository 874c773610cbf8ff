// The objects the master agent answers itself: the system and snmp groups,
// the constant 1.3.6.1.4.1.2.2.1.1.1, and its configuration under
// 1.3.6.1.4.1.32473.10.5 (sources, communities, encryption rules, packet
// key, trap destinations and trap settings). A SET changes the settings at
// once and writes its group back to the registry.
#pragma once

#include "snmphub_config.h"

#include "tvr/snmpengine/engine.h"

#include <memory>

namespace snmpmstr {

// sysObjectID text to OID: runs of digits separated by "."; reading stops
// at the first other character and after `maxComponents` components.
tvr::snmpengine::Oid ParseObjectId(std::string_view text, std::size_t maxComponents = 127);

class LocalMib {
public:
    // Registers every group in `space`; counters are read from `engine`.
    LocalMib(tvr::snmpengine::OidSpace& space, const tvr::snmpengine::Engine& engine);
    ~LocalMib();
    LocalMib(const LocalMib&) = delete;
    LocalMib& operator=(const LocalMib&) = delete;

private:
    struct Groups;
    std::unique_ptr<Groups> groups_;
};

}  // namespace snmpmstr
