// A handler object for the tests: integer objects by instance under its
// subtree, a log of every call, and statuses or exceptions on request.
#pragma once

#include "tvr_SnmpSubAgent.h"

#include "tvr_SnmpInt32.h"

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

namespace tvr::subagent::test {

// The handler keeps integers in a map ordered by instance, so get is a find and getNext an
// upper_bound. It can hold the calling thread inside get at a gate, which lets a test look at a
// session that is busy for certain. Requests may arrive on a session's thread while the test runs
// on its own, so the call log and the gate share one mutex. The scripted values and statuses are
// plain members and should be set while no request is being served.
inline tvr_SnmpOID oid(const char16_t* text) { return tvr_SnmpOID(text); }
// Dropping the upper byte loses nothing, because OID text consists of digits and dots. An empty
// OID gives an empty string.
inline std::string narrow(const tvr_SnmpOID& o) {
    std::string s;
    const std::unique_ptr<char16_t[]> text = o.toString();
    for (const char16_t* p = text.get(); *p; ++p) s.push_back(static_cast<char>(*p));
    return s;
}

class ScriptedAccess : public tvr_SnmpAccess {
public:
    struct Less {
        bool operator()(const tvr_SnmpOID& a, const tvr_SnmpOID& b) const { return tvr_SnmpOID::compare(&a, &b) < 0; }
    };

    explicit ScriptedAccess(const char16_t* subtree, LONG priority = DEFAULT_PRIORITY)
        : tvr_SnmpAccess(oid(subtree), priority) {}

    // An integer object at the instance (relative to the subtree).
    void put(const char16_t* instance, LONG value) { values[oid(instance)] = value; }

    // While the gate is shut, get waits for it to open.
    void shutGate() {
        // Shutting the gate affects gets that reach it afterwards; one that has already passed is
        // not called back.
        std::lock_guard lock(mutex_);
        gateShut_ = true;
    }
    void openGate() {
        {
            std::lock_guard lock(mutex_);
            gateShut_ = false;
        }
        // Both sides wait on the same condition variable, the held gets and waitHeld, so a single
        // notify could wake the wrong one.
        gate_.notify_all();
    }
    // Waits until a get is held at the shut gate.
    bool waitHeld() {
        std::unique_lock lock(mutex_);
        // The limit of five seconds turns a get that does not arrive into a false result rather
        // than a hanging test.
        return gate_.wait_for(lock, std::chrono::seconds(5), [&] { return held_ > 0; });
    }

    tvr_SnmpStatus get(tvr_SnmpMsg&, tvr_SnmpVarBind& vb, const tvr_SnmpOID& instance, ULONG) override {
        // Logged before the gate and before a possible throw, so held and failed calls show up in
        // the log too.
        note("get " + narrow(instance));
        {
            std::unique_lock lock(mutex_);
            ++held_;
            gate_.notify_all();
            // Waiting releases the mutex, so openGate and calls can run while a get is held. With
            // the gate open it passes straight through.
            gate_.wait(lock, [&] { return !gateShut_; });
            --held_;
        }
        if (throwOn == "get") throw std::runtime_error("scripted failure");
        auto it = values.find(instance);
        if (it == values.end()) {
            // An empty instance means the subtree itself was asked for and gives 128; an unknown
            // instance below it gives 129. The request thread turns these into NoSuchObject and
            // NoSuchInstance.
            const int status = instance.countSubIDs() == 0 ? 128 : 129;
            vb.setErrorStat(status);
            return status;
        }
        vb.bindInt32(it->second);
        vb.setValid();
        return 0;
    }

    tvr_SnmpStatus getNext(tvr_SnmpMsg&, tvr_SnmpVarBind& vb, const tvr_SnmpOID& instance, ULONG) override {
        note("getNext " + narrow(instance));
        if (throwOn == "getNext") throw std::runtime_error("scripted failure");
        // A scripted status replaces the search altogether, so the map is not consulted.
        if (nextStatus != 0) {
            vb.setErrorStat(nextStatus);
            return nextStatus;
        }
        // Strictly greater, so an instance does not return itself; an empty instance sorts first
        // and leads to the first entry.
        auto it = values.upper_bound(instance);
        if (it == values.end()) {
            vb.setErrorStat(130);
            return 130;
        }
        // A range registration's instances begin with the column sub-id.
        const int n = getColumnOffset() > 0 ? getColumnOffset() - 1 : getOID().countSubIDs();
        vb.setOID(std::make_unique<tvr_SnmpOID>(*getOID().getBaseOID(n), it->first));
        vb.bindInt32(it->second);
        vb.setValid();
        return 0;
    }

    tvr_SnmpStatus query(tvr_SnmpMsg&, tvr_SnmpVarBind& vb, const tvr_SnmpOID& instance, ULONG tx) override {
        note("query " + narrow(instance) + " tx " + std::to_string(tx));
        return finish(vb, queryStatus);
    }

    tvr_SnmpStatus set(tvr_SnmpMsg&, tvr_SnmpVarBind& vb, const tvr_SnmpOID& instance, ULONG tx) override {
        note("set " + narrow(instance) + " tx " + std::to_string(tx));
        if (setStatus == 0) {
            // A variable of another type is accepted but not stored, and the status is still 0.
            if (auto* v = dynamic_cast<tvr_SnmpInt32*>(vb.getVar())) values[instance] = v->getValue();
        }
        return finish(vb, setStatus);
    }

    tvr_SnmpStatus cleanup(tvr_SnmpMsg&, tvr_SnmpVarBind& vb, const tvr_SnmpOID& instance, ULONG tx,
                           tvr_SnmpCleanupType type) override {
        // Undo is only logged. The old value is not restored, so a test must not expect it back
        // after a successful set.
        note(std::string(type == CLEANUP_UNDO ? "undo " : "cleanup ") + narrow(instance) + " tx " + std::to_string(tx));
        return finish(vb, 0);
    }

    // Returns a copy, so the caller can inspect it while further calls are logged.
    std::vector<std::string> calls() {
        std::lock_guard lock(mutex_);
        return calls_;
    }
    void clearCalls() {
        std::lock_guard lock(mutex_);
        calls_.clear();
    }

    std::map<tvr_SnmpOID, LONG, Less> values;
    tvr_SnmpStatus queryStatus = 0;
    tvr_SnmpStatus setStatus = 0;
    tvr_SnmpStatus nextStatus = 0;
    std::string throwOn;

private:
    // The binding carries the same status as the return value and is marked valid only on success.
    tvr_SnmpStatus finish(tvr_SnmpVarBind& vb, tvr_SnmpStatus status) {
        vb.setErrorStat(status);
        if (status == 0) vb.setValid();
        return status;
    }
    void note(std::string call) {
        std::lock_guard lock(mutex_);
        calls_.push_back(std::move(call));
    }

    std::mutex mutex_;
    std::condition_variable gate_;
    bool gateShut_ = false;
    int held_ = 0;
    std::vector<std::string> calls_;
};

}  // namespace tvr::subagent::test
