#include "message.h"

#include <algorithm>

namespace tvr::snmpengine {

namespace {

constexpr std::int32_t kMaxBulkRepetitions = 0x7FFFFFFF;

bool isV1(const Request& r) { return r.version == 0; }

}  // namespace

// One request from decode to the completion routine.
class RequestRun {
public:
    RequestRun(Engine& engine, Request& request) : e_(engine), r_(request) {}

    void process(const Completion& done);

private:
    // The answer: status, index and the encoded varbinds.
    struct Answer {
        ErrorStatus status = ErrorStatus::noError;
        std::int32_t index = 0;
        std::vector<std::uint8_t> varBinds;
    };

    void get(Answer& a);
    void getNext(Answer& a);
    void getBulk(Answer& a);
    void set(Answer& a);
    bool nextFor(OidView from, Oid& name, Value& value);
    void fail(Answer& a, ErrorStatus status, std::size_t at);
    void finish(Answer& a, const Completion& done);

    Engine& e_;
    Request& r_;
};

bool RequestRun::nextFor(OidView from, Oid& name, Value& value) {
    Oid at(from.begin(), from.end());
    for (;;) {
        if (!e_.space_.next(at, name, value)) return false;
        // v1 managers cannot read Counter64: a v1 walk steps over them.
        if (!isV1(r_) || value.tag != ber::kCounter64) return true;
        at = name;
    }
}

void RequestRun::fail(Answer& a, ErrorStatus status, std::size_t at) {
    a.status = isV1(r_) ? toV1(status) : status;
    a.index = static_cast<std::int32_t>(at + 1);
}

void RequestRun::get(Answer& a) {
    std::uint32_t found = 0;
    for (std::size_t i = 0; i < r_.varBinds.size(); ++i) {
        const Oid& name = r_.varBinds[i].name;
        Handler* h = e_.space_.owner(name);
        Value v = h ? h->get(name) : Value::exception(ber::kNoSuchObject);
        if (isV1(r_) && (v.isException() || v.tag == ber::kCounter64)) return fail(a, ErrorStatus::noSuchName, i);
        if (!v.isException()) ++found;
        if (!encodeVarBind(name, v, a.varBinds)) return fail(a, ErrorStatus::genErr, i);
    }
    e_.count(Counter::InTotalReqVars, found);
}

void RequestRun::getNext(Answer& a) {
    std::uint32_t found = 0;
    Oid name;
    Value v;
    for (std::size_t i = 0; i < r_.varBinds.size(); ++i) {
        const Oid& from = r_.varBinds[i].name;
        if (nextFor(from, name, v)) {
            ++found;
            if (!encodeVarBind(name, v, a.varBinds)) return fail(a, ErrorStatus::genErr, i);
        } else {
            if (isV1(r_)) return fail(a, ErrorStatus::noSuchName, i);
            encodeVarBind(from, Value::exception(ber::kEndOfMibView), a.varBinds);
        }
    }
    e_.count(Counter::InTotalReqVars, found);
}

// Non-repeaters first, then rounds of the repeaters; the repetitions stop
// at the first varbind that would not fit, so a bulk answer is cut rather
// than refused as tooBig.
void RequestRun::getBulk(Answer& a) {
    const std::size_t count = r_.varBinds.size();
    const std::size_t n = static_cast<std::size_t>(std::clamp<std::int32_t>(r_.field2, 0, static_cast<std::int32_t>(count)));
    const std::int32_t m = std::clamp<std::int32_t>(r_.field3, 0, kMaxBulkRepetitions);
    const std::size_t limit = e_.maxMessage_;
    std::uint32_t found = 0;
    Oid name;
    Value v;
    for (std::size_t i = 0; i < n; ++i) {
        const Oid& from = r_.varBinds[i].name;
        if (nextFor(from, name, v)) {
            ++found;
            if (!encodeVarBind(name, v, a.varBinds)) return fail(a, ErrorStatus::genErr, i);
        } else {
            encodeVarBind(from, Value::exception(ber::kEndOfMibView), a.varBinds);
        }
    }
    // The non-repeaters must fit whole (else tooBig, decided by the caller).
    if (responseSize(r_, 0, 0, a.varBinds.size()) > limit) {
        e_.count(Counter::InTotalReqVars, found);
        return;
    }
    const std::size_t repeaters = count - n;
    std::vector<Oid> cursor;
    std::vector<bool> ended(repeaters, false);
    for (std::size_t j = 0; j < repeaters; ++j) cursor.push_back(r_.varBinds[n + j].name);
    std::vector<std::uint8_t> one;
    bool full = false;
    for (std::int32_t round = 0; round < m && repeaters > 0 && !full; ++round) {
        std::size_t endedCount = 0;
        for (std::size_t j = 0; j < repeaters; ++j) {
            one.clear();
            bool got = false;
            if (!ended[j] && nextFor(cursor[j], name, v)) {
                got = true;
                if (!encodeVarBind(name, v, one)) return fail(a, ErrorStatus::genErr, n + j);
            } else {
                ended[j] = true;
                encodeVarBind(cursor[j], Value::exception(ber::kEndOfMibView), one);
            }
            if (responseSize(r_, 0, 0, a.varBinds.size() + one.size()) > limit) {
                full = true;
                break;
            }
            a.varBinds.insert(a.varBinds.end(), one.begin(), one.end());
            if (got) {
                ++found;
                cursor[j] = name;
            }
            if (ended[j]) ++endedCount;
        }
        // Every repeater at the end of the view: later rounds add nothing.
        if (endedCount == repeaters) break;
    }
    e_.count(Counter::InTotalReqVars, found);
}

// Test every varbind, then set them in order; on a failure undo what was
// set, last first.
void RequestRun::set(Answer& a) {
    const std::size_t count = r_.varBinds.size();
    std::vector<Handler*> owners(count);
    for (std::size_t i = 0; i < count; ++i) {
        const VarBind& vb = r_.varBinds[i];
        owners[i] = e_.space_.owner(vb.name);
        if (owners[i] == nullptr) return fail(a, ErrorStatus::notWritable, i);
        const ErrorStatus s = owners[i]->test(vb.name, vb.value);
        if (s != ErrorStatus::noError) return fail(a, s, i);
    }
    std::vector<Value> previous;
    previous.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        const VarBind& vb = r_.varBinds[i];
        previous.push_back(owners[i]->get(vb.name));
        const ErrorStatus s = owners[i]->set(vb.name, vb.value);
        if (s == ErrorStatus::noError) continue;
        ErrorStatus status = ErrorStatus::commitFailed;
        for (std::size_t k = i; k-- > 0;) {
            if (owners[k]->undo(r_.varBinds[k].name, previous[k]) != ErrorStatus::noError)
                status = ErrorStatus::undoFailed;
        }
        return fail(a, status, i);
    }
    e_.count(Counter::InTotalSetVars, static_cast<std::uint32_t>(count));
    for (const VarBind& vb : r_.varBinds) encodeVarBind(vb.name, vb.value, a.varBinds);
}

void RequestRun::finish(Answer& a, const Completion& done) {
    const std::size_t limit = e_.maxMessage_;
    std::vector<std::uint8_t> echo;
    if (a.status != ErrorStatus::noError) {
        // An error answer carries the request's varbinds as they came.
        for (const VarBind& vb : r_.varBinds) {
            if (!encodeVarBind(vb.name, vb.value, echo)) break;
        }
        a.varBinds = std::move(echo);
    }
    if (responseSize(r_, static_cast<std::int32_t>(a.status), a.index, a.varBinds.size()) > limit) {
        // tooBig with index 0: v1 repeats the request's varbinds, v2 sends
        // none (RFC 3416 section 4.2.1).
        a.status = ErrorStatus::tooBig;
        a.index = 0;
        a.varBinds.clear();
        if (isV1(r_)) {
            for (const VarBind& vb : r_.varBinds) encodeVarBind(vb.name, vb.value, a.varBinds);
        }
        if (responseSize(r_, 1, 0, a.varBinds.size()) > limit) {
            e_.count(Counter::SilentDrops);
            if (done.dropped) done.dropped(done.cookie);
            return;
        }
    }
    const std::vector<std::uint8_t> out =
        encodeResponse(r_, static_cast<std::int32_t>(a.status), a.index, a.varBinds);
    switch (a.status) {
    case ErrorStatus::tooBig: e_.count(Counter::OutTooBigs); break;
    case ErrorStatus::noSuchName: e_.count(Counter::OutNoSuchNames); break;
    case ErrorStatus::badValue: e_.count(Counter::OutBadValues); break;
    case ErrorStatus::genErr: e_.count(Counter::OutGenErrs); break;
    default: break;
    }
    e_.count(Counter::OutGetResponses);
    e_.count(Counter::OutPkts);
    if (done.send) done.send(done.cookie, out);
}

void RequestRun::process(const Completion& done) {
    const bool writer = r_.type == PduType::Set;
    if (!(writer ? e_.port_.enterWrite() : e_.port_.enterRead())) {
        if (done.dropped) done.dropped(done.cookie);
        return;
    }
    Answer a;
    switch (r_.type) {
    case PduType::Get: get(a); break;
    case PduType::GetNext: getNext(a); break;
    case PduType::GetBulk: getBulk(a); break;
    default: set(a); break;
    }
    finish(a, done);
    writer ? e_.port_.leaveWrite() : e_.port_.leaveRead();
}

Engine::Engine(Port& port, OidSpace& space, std::size_t maxMessage)
    : port_(port), space_(space), maxMessage_(maxMessage) {}

void Engine::receive(std::span<const std::uint8_t> packet, const Completion& done) {
    count(Counter::InPkts);
    Request r;
    const DecodeResult decoded = decodeRequest(packet, r);
    if (decoded != DecodeResult::Ok) {
        count(decoded == DecodeResult::BadVersion ? Counter::InBadVersions : Counter::InASNParseErrs);
        if (done.dropped) done.dropped(done.cookie);
        return;
    }
    switch (port_.checkAccess(r.type, r.community)) {
    case Access::Allowed: break;
    case Access::BadCommunityName:
        count(Counter::InBadCommunityNames);
        if (done.dropped) done.dropped(done.cookie);
        return;
    case Access::BadCommunityUse:
        count(Counter::InBadCommunityUses);
        if (done.dropped) done.dropped(done.cookie);
        return;
    }
    if (r.type != PduType::GetBulk && r.type != PduType::TrapV1) {
        switch (r.field2) {
        case 1: count(Counter::InTooBigs); break;
        case 2: count(Counter::InNoSuchNames); break;
        case 3: count(Counter::InBadValues); break;
        case 4: count(Counter::InReadOnlys); break;
        case 5: count(Counter::InGenErrs); break;
        default: break;
        }
    }
    switch (r.type) {
    case PduType::Get: count(Counter::InGetRequests); break;
    case PduType::GetNext: count(Counter::InGetNexts); break;
    case PduType::Set: count(Counter::InSetRequests); break;
    case PduType::GetBulk: break;
    case PduType::Response: count(Counter::InGetResponses); [[fallthrough]];
    default:
        if (r.type == PduType::TrapV1 || r.type == PduType::TrapV2) count(Counter::InTraps);
        // Nothing an agent answers: responses, traps, informs and reports.
        if (done.dropped) done.dropped(done.cookie);
        return;
    }
    RequestRun(*this, r).process(done);
}

}  // namespace tvr::snmpengine
