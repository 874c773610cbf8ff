/*
 * Builds a Value for each kind of SNMP data and maps v2 error statuses to ones v1 knows. Each
 * factory sets the tag and at most one payload member, so a reader must pick the member by the
 * tag.
 */
#include "tvr/snmpengine/engine.h"

#include <algorithm>

namespace tvr::snmpengine {


Value Value::integer(std::int32_t v) {
    Value r;
    r.tag = 0x02;
    r.number = v;
    return r;
}

Value Value::unsigned32(std::uint8_t tag, std::uint32_t v) {
    Value r;
    r.tag = tag;
    r.number = v;
    return r;
}

Value Value::big(std::uint64_t v) {
    Value r;
    r.tag = 0x46;
    // Goes into counter64, not into number as the 32-bit types do.
    r.counter64 = v;
    return r;
}

Value Value::string(std::span<const std::uint8_t> v, std::uint8_t tag) {
    Value r;
    r.tag = tag;
    r.octets.assign(v.begin(), v.end());
    return r;
}

Value Value::text(std::string_view v) {
    Value r;
    r.tag = 0x04;
    r.octets.assign(v.begin(), v.end());
    return r;
}

Value Value::objectId(OidView v) {
    Value r;
    r.tag = 0x06;
    r.oid.assign(v.begin(), v.end());
    return r;
}

Value Value::exception(std::uint8_t tag) {
    Value r;
    // An exception is its tag alone, with no payload.
    r.tag = tag;
    return r;
}

// The v1 statuses pass unchanged and the others fall into three groups: wrongType becomes
// badValue, noCreation becomes noSuchName and commitFailed becomes genErr.
ErrorStatus toV1(ErrorStatus s) {
    switch (s) {
    case ErrorStatus::noError:
    case ErrorStatus::tooBig:
    case ErrorStatus::noSuchName:
    case ErrorStatus::badValue:
    case ErrorStatus::readOnly:
    case ErrorStatus::genErr: return s;
    case ErrorStatus::wrongValue:
    case ErrorStatus::wrongEncoding:
    case ErrorStatus::wrongType:
    case ErrorStatus::wrongLength:
    case ErrorStatus::inconsistentValue: return ErrorStatus::badValue;
    case ErrorStatus::noAccess:
    case ErrorStatus::notWritable:
    case ErrorStatus::noCreation:
    case ErrorStatus::inconsistentName:
    case ErrorStatus::authorizationError: return ErrorStatus::noSuchName;
    case ErrorStatus::resourceUnavailable:
    case ErrorStatus::commitFailed:
    case ErrorStatus::undoFailed: return ErrorStatus::genErr;
    }
    // Reached only by a number outside the listed statuses.
    return ErrorStatus::genErr;
}

}  // namespace tvr::snmpengine
