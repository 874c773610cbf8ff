// Binding lists for the extension agents' tests, allocated as the host
// allocates them, and the answers as text.
#pragma once

#include "snmp_util.h"

#include "tvr/platform/snmp_extension.h"

#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

namespace extagent_test {

// Turns dotted names into binding lists and turns the answered names and values back into text
// that a test can compare. Bindings parses each name with parseOid, copies it with allocOid into
// memory from snmp_mem_alloc, and on destruction frees what the list holds at that moment. The
// code under test may therefore replace names and values in place, provided the replacements come
// from the same allocator. Dots only separate, so a leading dot changes nothing and empty text
// gives a name of no sub-identifiers.
inline std::vector<UINT> parseOid(std::string_view text) {
    std::vector<UINT> ids;
    std::size_t i = 0;
    while (i < text.size()) {
        if (text[i] == '.') {
            ++i;
            continue;
        }
        std::size_t j = i;
        while (j < text.size() && text[j] != '.') ++j;
        ids.push_back(static_cast<UINT>(std::strtoul(std::string(text.substr(i, j - i)).c_str(), nullptr, 10)));
        i = j;
    }
    return ids;
}

inline std::string oidText(const AsnObjectIdentifier& oid) {
    std::string s;
    for (UINT i = 0; i < oid.count; ++i) s += (i ? "." : "") + std::to_string(oid.ids[i]);
    return s;
}

// The caller owns the array. An empty list allocates nothing and gives a null array with count 0.
inline AsnObjectIdentifier allocOid(const std::vector<UINT>& ids) {
    AsnObjectIdentifier oid{};
    if (ids.empty()) return oid;
    oid.ids = static_cast<UINT*>(snmp_mem_alloc(ids.size() * sizeof(UINT)));
    std::memcpy(oid.ids, ids.data(), ids.size() * sizeof(UINT));
    oid.count = static_cast<UINT>(ids.size());
    return oid;
}

// A list of bindings with NULL values, freed with everything the library
// put into it.
class Bindings {
public:
    Bindings(std::initializer_list<std::string> names) : Bindings(std::vector<std::string>(names)) {}
    explicit Bindings(const std::vector<std::string>& names) {
        list.count = static_cast<UINT>(names.size());
        // An empty list still allocates one element, so the request is never for zero bytes; count
        // stays 0 and the element is not used.
        list.list = static_cast<SnmpVarBind*>(snmp_mem_alloc((names.empty() ? 1 : names.size()) * sizeof(SnmpVarBind)));
        for (std::size_t i = 0; i < names.size(); ++i) {
            list.list[i].name = allocOid(parseOid(names[i]));
            list.list[i].value.type = ASN_NULL;
        }
    }
    // Names and values go before the array that holds them. The loop runs on list.count, so a test
    // that changes the count also changes what is freed.
    ~Bindings() {
        for (UINT i = 0; i < list.count; ++i) {
            snmp_oid_free(&list.list[i].name);
            snmp_any_free(&list.list[i].value);
        }
        snmp_mem_free(list.list);
    }
    // A copy would hold the same pointers, and both destructors would free them.
    Bindings(const Bindings&) = delete;
    Bindings& operator=(const Bindings&) = delete;

    SnmpVarBind& operator[](std::size_t i) { return list.list[i]; }
    std::string name(std::size_t i) const { return oidText(list.list[i].name); }

    SnmpVarBindList list{};
};

inline std::string typeName(BYTE type) {
    switch (type) {
        case ASN_OCTETSTRING: return "STRING";
        case ASN_INTEGER: return "INTEGER";
        case ASN_TIMETICKS: return "Timeticks";
        case ASN_IPADDRESS: return "IpAddress";
        case ASN_NULL: return "";
        default: return "type " + std::to_string(type);
    }
}

// Takes the length from the value, so zero bytes are kept and no terminator is needed.
inline std::string octets(const AsnAny& v) {
    return std::string(reinterpret_cast<const char*>(v.value.string.bytes), v.value.string.length);
}

// "STRING: 1.0", "INTEGER: 3", "Timeticks: 100", "IpAddress: 10.1.2.3".
inline std::string valueText(const AsnAny& v) {
    switch (v.type) {
        case ASN_OCTETSTRING: return "STRING: " + octets(v);
        case ASN_INTEGER: return "INTEGER: " + std::to_string(v.value.number);
        case ASN_TIMETICKS: return "Timeticks: " + std::to_string(v.value.unsigned32);
        case ASN_IPADDRESS: {
            // The length is checked before four bytes are read from the value.
            if (v.value.string.length != 4) return "IpAddress: bad length";
            const BYTE* b = v.value.string.bytes;
            return "IpAddress: " + std::to_string(b[0]) + "." + std::to_string(b[1]) + "." + std::to_string(b[2]) + "." +
                   std::to_string(b[3]);
        }
        case ASN_NULL: return "NULL";
        default: return typeName(v.type);
    }
}

}  // namespace extagent_test
