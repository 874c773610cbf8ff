// SnmpHub, the device's SNMP master agent: the start-up, the request loop
// on the main thread, the response path, the threads and the shutdown.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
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
// Whether this process holds the master's running-lock (set up as the master).
bool HoldsRunningLock();

// Answers completed on another thread than the request loop's (a
// sub-agent's Response completes several requests at once): between
// begin and end those completed on the calling thread are queued and go
// out together at end, in order, in as few send calls as they need.
class AnswerBatch {
public:
    AnswerBatch();
    ~AnswerBatch();
    AnswerBatch(const AnswerBatch&) = delete;
    AnswerBatch& operator=(const AnswerBatch&) = delete;
    void begin();
    void end();

private:
    struct Storage;
    std::unique_ptr<Storage> storage_;
};

}  // namespace snmpmstr
