// The ipc_peer program as a peer process (see PeerProcess).
#pragma once

#include "tvr/platform/testing/peer_process.h"

#include <string>
#include <utility>
#include <vector>

namespace tvr::ipc::test {

class Peer : public tvr::plat::testing::PeerProcess {
public:
    explicit Peer(std::vector<std::string> args) : PeerProcess(IPC_PEER, std::move(args)) {}
};

}  // namespace tvr::ipc::test
