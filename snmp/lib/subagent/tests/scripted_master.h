// An AgentX master for the tests, over the real mailboxes: it owns
// AGENTX_MASTER, answers Opens, Registers, Unregisters and Notifies as it
// is told, keeps every record it got, and sends requests to a session's
// mailbox and waits for their Responses.
#pragma once

#include "tvr_IPC.h"
#include "tvr_SnmpSubAgent.h"

#include "tvr/platform/clock.h"
#include "tvr/snmpengine/agentx.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace tvr::subagent::test {

// A thread owned by the class reads the master mailbox, stores each record and then answers it,
// while the test waits on the same list through a condition variable. What it answers is steered
// by atomics that the test may change at run time. The byte order seen in the last Open is
// remembered and used for requests to the session, so a session has to open before it is asked
// anything. Create the master before the session starts, and let it outlive the session if the
// Close is to be seen.
class ScriptedMaster {
public:
    // Each record begins with the sender's mailbox name in 20 bytes. One that holds nothing more
    // is a hello, and its pdu and status keep their defaults; size counts the name as well.
    struct Record {
        std::string name;
        bool hello = false;
        std::size_t size = 0;
        agentx::Status status = agentx::Status::Ok;
        agentx::Pdu pdu;
    };

    ScriptedMaster() : box_(AGENTX_MASTER, 2048, 5) {
        // The mailbox exists before the constructor returns, so a session started afterwards finds
        // it.
        box_.create();
        // Started in the body and not in the initializer list: the loop uses the mutex and the
        // record list, which are declared after thread_ and must be constructed first.
        thread_ = std::thread([this] { loop(); });
    }
    ~ScriptedMaster() {
        stop_ = true;
        // The join comes before the close, so the loop does not read from a closed mailbox. It
        // sees the flag once its current read gives up after 20 ms.
        thread_.join();
        box_.close();
    }
    ScriptedMaster(const ScriptedMaster&) = delete;
    ScriptedMaster& operator=(const ScriptedMaster&) = delete;

    std::atomic<std::uint16_t> openError{0};
    std::atomic<std::uint16_t> registerError{0};
    std::atomic<bool> answerRegisters{true};
    static constexpr std::uint32_t kSessionId = 42;

    std::vector<Record> records() {
        std::lock_guard lock(mutex_);
        return records_;
    }
    // The first record of that type (after `from`), waiting up to timeoutMs.
    std::optional<Record> waitFor(agentx::PduType type, int timeoutMs = 3000, std::size_t from = 0) {
        // The condition is tested before waiting, so a record that came earlier is found at once.
        // To skip older ones, take recordCount before the action and pass it as `from`. A time-out
        // gives nullopt.
        std::unique_lock lock(mutex_);
        std::optional<Record> found;
        cv_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] {
            for (std::size_t i = from; i < records_.size(); ++i)
                if (!records_[i].hello && records_[i].status == agentx::Status::Ok && records_[i].pdu.header.type == type) {
                    found = records_[i];
                    return true;
                }
            return false;
        });
        return found;
    }
    std::size_t recordCount() {
        std::lock_guard lock(mutex_);
        return records_.size();
    }

    // Writes the bytes into the session's mailbox (retrying while it is full).
    bool sendRaw(const std::string& name, const std::vector<std::uint8_t>& bytes) {
        tvr_LocalMailbox box(name.c_str());
        if (box.open() != tvr_IPC::SUCCESS) return false;
        // A full mailbox is tried up to 400 times, 5 ms apart, about two seconds in all. Other
        // failures end the attempt immediately.
        for (int i = 0; i < 400; ++i) {
            const auto status = box.write(bytes.data(), static_cast<int>(bytes.size()));
            if (status != tvr_IPC::FULL) return status == tvr_IPC::SUCCESS;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return false;
    }
    bool send(const std::string& name, const agentx::Pdu& pdu) {
        std::vector<std::uint8_t> bytes;
        return agentx::encode(pdu, bytes) == agentx::Status::Ok && sendRaw(name, bytes);
    }

    // A request in the session's byte order; its Response, if one came.
    std::optional<agentx::Pdu> request(const std::string& name, agentx::Pdu pdu, int timeoutMs = 3000) {
        pdu.header.sessionId = kSessionId;
        // The caller's byte-order bit is replaced by the session's, and its other flags are kept.
        pdu.header.flags = static_cast<std::uint8_t>((pdu.header.flags & ~agentx::kNetworkByteOrder) | byteOrder_);
        pdu.header.packetId = nextPacket_++;
        // Counted before sending, because the Response may already be stored by the time send
        // returns.
        const std::size_t from = recordCount();
        if (!send(name, pdu)) return std::nullopt;
        std::unique_lock lock(mutex_);
        std::optional<agentx::Pdu> found;
        // The packet id picks out the right Response, so a late answer to an earlier request is
        // passed over.
        cv_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] {
            for (std::size_t i = from; i < records_.size(); ++i)
                if (!records_[i].hello && records_[i].pdu.header.type == agentx::PduType::Response &&
                    records_[i].pdu.header.packetId == pdu.header.packetId) {
                    found = records_[i].pdu;
                    return true;
                }
            return false;
        });
        return found;
    }

private:
    void loop() {
        std::vector<std::uint8_t> buffer(2048);
        while (!stop_) {
            int length = 0;
            // The short time-out lets the loop look at stop_ again. A read that brings nothing is
            // simply repeated.
            if (box_.read(buffer.data(), static_cast<int>(buffer.size()), &length, 20) != tvr_IPC::SUCCESS) continue;
            Record r;
            r.size = static_cast<std::size_t>(length);
            // A name of the full 20 characters has no terminator, so the length is capped by the
            // field and by what actually arrived.
            r.name.assign(reinterpret_cast<const char*>(buffer.data()),
                          strnlen(reinterpret_cast<const char*>(buffer.data()), std::min<std::size_t>(20, r.size)));
            r.hello = length <= 20;
            if (!r.hello) r.status = agentx::decode({buffer.data() + 20, r.size - 20}, r.pdu);
            // Kept before it is answered: a session that has its answer
            // finds its record there.
            {
                std::lock_guard lock(mutex_);
                records_.push_back(r);
            }
            cv_.notify_all();
            // A record that does not decode is kept with its status for the test to see, but gets
            // no answer.
            if (!r.hello && r.status == agentx::Status::Ok) answer(r);
        }
    }

    void answer(const Record& r) {
        agentx::Pdu response;
        response.header.type = agentx::PduType::Response;
        // Only the byte-order bit is taken over, so the answer is written in the order the session
        // used.
        response.header.flags = r.pdu.header.flags & agentx::kNetworkByteOrder;
        response.header.sessionId = kSessionId;
        response.header.transactionId = r.pdu.header.transactionId;
        response.header.packetId = r.pdu.header.packetId;
        switch (r.pdu.header.type) {
        case agentx::PduType::Open:
            // The request function runs on the test's thread and reads this later, hence the
            // atomic. With several sessions the last Open decides.
            byteOrder_ = response.header.flags;
            response.error = openError;
            break;
        case agentx::PduType::Register:
        case agentx::PduType::Unregister:
            // Staying silent lets a test watch the session run into its time-out.
            if (!answerRegisters) return;
            response.error = registerError;
            break;
        case agentx::PduType::Notify: break;
        // Other types, such as a Close or the Responses to this master's own requests, are
        // recorded and left unanswered.
        default: return;
        }
        // The reply goes to the mailbox named at the head of the record, so the sender must have
        // created it before it writes.
        send(r.name, response);
    }

    tvr_LocalMailbox box_;
    std::thread thread_;
    std::atomic<bool> stop_{false};
    std::atomic<std::uint8_t> byteOrder_{0};
    std::atomic<std::uint32_t> nextPacket_{1000};
    std::mutex mutex_;
    std::condition_variable cv_;
    std::vector<Record> records_;
};

}  // namespace tvr::subagent::test
