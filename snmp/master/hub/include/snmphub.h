// SnmpHub, the device's SNMP master agent: the start-up, the request loop
// on the main thread, the response path, the threads and the shutdown.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace snmpmstr {

// 0 set up; 3 another master agent runs; otherwise the socket error.
int MasterAgentSetup();
// 0 when the AgentX and stop threads run, else the creation's error.
int StartAgentThreads();
// Serves requests until the socket can no longer be waited on. One call
// takes up to 16 datagrams, each processed in arrival order as if alone
// (empty ones ignored, ones over 1400 bytes dropped and counted); the
// answers completed meanwhile go out together, in order, in one call.
void ProcessSnmpRequests(int socket);
// The engine's completion and error routines.
void MasterAgentSendProc(void* cookie, std::span<const std::uint8_t> response);
void MasterAgentErrProc(void* cookie);
// Waits for "TVR_SNMP_MASTERSHUTDOWN_EVT", then ends the agent.
void StopThread();
void CloseMasterAgent();
// The program: always 0.
int _tWinMain();

// The agent's socket, -1 once closed.
int SnmpSocket();

}  // namespace snmpmstr
