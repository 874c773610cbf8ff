// libFuzzer target for the text parsers of the value classes.
//
// Input: byte 0 selects the operation (low 2 bits: OID text, IpAddress
// text, concatAscii of a byte string, concatAscii of a repeated character)
// and the text form (bit 2: UTF-16LE pairs, else one character per byte);
// the rest is the text.
//
// Checked: a text is either accepted or refused with the bad-text code and
// the object unchanged, nothing else is raised, and every accepted text
// prints back to a text that parses to the same value.
//
// Refusals write trace lines to the event log of the device root that
// TVR_DEVICE_ROOT names: tools/fuzz-snmp-text gives the run a fresh one.
#include "tvr_SnmpOID.h"
#include "tvr_SnmpValues.h"

#include "tvr/platform/seh.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

namespace {

void check(bool ok) {
    if (!ok) std::abort();
}

std::u16string textOf(const std::uint8_t* data, std::size_t size, bool pairs) {
    std::u16string t;
    if (pairs) {
        for (std::size_t i = 0; i + 1 < size; i += 2) t.push_back(static_cast<char16_t>(data[i] | (data[i + 1] << 8)));
    } else {
        for (std::size_t i = 0; i < size; ++i) t.push_back(static_cast<char16_t>(data[i]));
    }
    // The parsers take NUL-terminated text: a NUL ends it.
    const std::size_t nul = t.find(u'\0');
    if (nul != std::u16string::npos) t.resize(nul);
    return t;
}

// The OID printed, parsed again and compared; the partial forms stay inside.
void roundTrip(const tvr_SnmpOID& oid) {
    const auto printed = oid.toString();
    const tvr_SnmpOID again(printed.get());
    check(again == oid);
    check(again.countSubIDs() == oid.countSubIDs());
    const int n = oid.countSubIDs();
    const auto chars = oid.toString(0, n, 1);
    check(std::char_traits<char16_t>::length(chars.get()) == static_cast<std::size_t>(n));
    const auto ascii = oid.toAscii(1, n);
    check(std::strlen(ascii.get()) == static_cast<std::size_t>(n));
    if (n > 0) {
        check(oid.strip(n / 2)->countSubIDs() == n - n / 2);
        check(oid.getBaseOID(n / 2)->countSubIDs() == n / 2);
        check(oid.inFamily(*oid.getBaseOID(n / 2)));
        check(*oid.strip(*oid.getBaseOID(n / 2)) == *oid.strip(n / 2));
    }
}

void parseOid(const std::u16string& t) {
    tvr_SnmpOID target(u"1.3.6");
    try {
        target.setValue(t.c_str());
    } catch (const tvr::plat::StructuredException& e) {
        check(e.code() == SNMPTYPES_E_BAD_TEXT);
        check(target == tvr_SnmpOID(u"1.3.6"));
        return;
    }
    roundTrip(target);
    tvr_SnmpOID appended(u"1.3.6");
    appended.concat(t.c_str());
    check(appended.countSubIDs() == 3 + target.countSubIDs());
}

void parseIp(const std::u16string& t) {
    tvr_SnmpIP target(0x04030201u);
    try {
        target.setValue(t.c_str());
    } catch (const tvr::plat::StructuredException& e) {
        check(e.code() == SNMPTYPES_E_BAD_TEXT);
        check(target.getValue() == 0x04030201u);
        return;
    }
    const auto printed = target.toString();
    check(tvr_SnmpIP(printed.get()).getValue() == target.getValue());
}

void concatBytes(const std::uint8_t* data, std::size_t size) {
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    tvr_SnmpOID oid(u"1.3");
    oid.concatAscii(bytes.c_str());
    const std::size_t n = std::strlen(bytes.c_str());
    check(oid.countSubIDs() == static_cast<int>(2 + n));
    for (std::size_t i = 0; i < n; ++i) check(oid.data()[2 + i] == static_cast<unsigned char>(bytes[i]));
    if (n > 0 && n + 2 <= 128) check(oid.getIDAt(static_cast<int>(n + 2)) == static_cast<unsigned char>(bytes[n - 1]));
    roundTrip(oid);
}

void concatRepeated(const std::uint8_t* data, std::size_t size) {
    if (size < 3) return;
    const auto c = static_cast<char16_t>(data[0] | (data[1] << 8));
    const int n = static_cast<int>(data[2] % 200) - 20;  // some negative
    tvr_SnmpOID oid(u"1");
    try {
        oid.concatAscii(c, n);
    } catch (const tvr::plat::StructuredException& e) {
        check(e.code() == SNMPTYPES_E_BAD_ARGUMENT && (c == 0 || c > 255));
        check(oid.countSubIDs() == 1);
        return;
    }
    check(c != 0 && c <= 255);
    check(oid.countSubIDs() == 1 + (n > 0 ? n : 0));
    roundTrip(oid);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    const std::uint8_t mode = data[0];
    const std::uint8_t* rest = data + 1;
    const std::size_t n = size - 1;
    try {
        switch (mode & 3) {
        case 0: parseOid(textOf(rest, n, (mode & 4) != 0)); break;
        case 1: parseIp(textOf(rest, n, (mode & 4) != 0)); break;
        case 2: concatBytes(rest, n); break;
        default: concatRepeated(rest, n); break;
        }
    } catch (...) {
        std::abort();  // nothing else may escape
    }
    return 0;
}
