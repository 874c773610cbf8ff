// The IK7PConfig cases shared by the tests over the scripted client and
// those through the label broker: setter calls with the records they send,
// getter calls over answers, and settings that must read back equal.
#pragma once

#include "K7PKWALPH.h"

#include <functional>
#include <vector>

namespace k7p::test {

using Bytes = std::vector<BYTE>;
using Outputs = std::vector<DWORD>;

// Supplies table rows that drive IK7PConfig3 without a test body for each symbology. Setter rows
// pair a call with the three-byte records (group, function, value) it must send, getter rows pair
// a raw answer with the values decoded from it, and round trips pair a setter with its getter. The
// small get functions give the getters one signature by flattening their separate out parameters
// into an Outputs vector, so a row can compare a whole result at once. The tables are built anew
// on each call and hold no shared state.
struct SetterCase {
    const char* name;
    std::function<HRESULT(IK7PConfig3*)> call;
    HRESULT result;
    // The order counts, because the records are joined and compared byte for byte with the message
    // sent.
    std::vector<Bytes> records;  // the setup write's records; none: nothing sent
};

struct GetterCase {
    const char* name;
    // The getter's request must name this group, whatever the answer then holds.
    BYTE group;
    // The code 0x00 0x40 comes first, then the records.
    Bytes answer;  // the answer message, code included
    std::function<HRESULT(IK7PConfig3*, Outputs&)> call;
    HRESULT result;
    // Compared only when result is a success, so rows that expect an error leave it empty.
    Outputs outputs;
};

// Getter calls with their outputs in order (length bytes, then the count).
inline HRESULT getCode39(IK7PConfig3* r, Outputs& o) {
    DWORD v[6];
    const HRESULT hr = r->GetCode39(&v[0], &v[1], &v[2], &v[3], &v[4], &v[5]);
    // The outputs keep the parameter order: decode, format, start/stop, start/stop characters,
    // check digit, length. The check digit tables read index 4, so a change of order here breaks
    // them.
    o.assign(v, v + 6);
    return hr;
}
inline HRESULT getCodabar(IK7PConfig3* r, Outputs& o) {
    // No row expects a count of 99, so a getter that leaves its count unwritten shows up as a
    // mismatch.
    DWORD v[5], count = 99;
    BYTE lengths[3] = {};
    const HRESULT hr = r->GetCodabar(&v[0], &v[1], &v[2], &v[3], &v[4], lengths, &count);
    o.assign(v, v + 5);
    // The check digit is at index 3 and the length id at 4; the three length bytes follow at 5 to
    // 7 and the count at 8. Unused length bytes are expected as 0.
    o.insert(o.end(), {lengths[0], lengths[1], lengths[2], count});
    return hr;
}
inline HRESULT getCode93(IK7PConfig3* r, Outputs& o) {
    DWORD v[2];
    const HRESULT hr = r->GetCode93(&v[0], &v[1]);
    o.assign(v, v + 2);
    return hr;
}
inline HRESULT getCode128(IK7PConfig3* r, Outputs& o) {
    DWORD v[4];
    BYTE fnc1 = 0;
    const HRESULT hr = r->GetCode128(&v[0], &v[1], &v[2], &fnc1, &v[3]);
    // The FNC1 character is a BYTE in the interface and is widened here. It stays between CIP-128
    // and the length, as in the parameter list, so v[3] comes last.
    o = {v[0], v[1], v[2], fnc1, v[3]};
    return hr;
}
inline HRESULT getI2of5(IK7PConfig3* r, Outputs& o) {
    DWORD v[3], count = 99;
    BYTE lengths[3] = {};
    const HRESULT hr = r->GetI2of5(&v[0], &v[1], &v[2], lengths, &count);
    // Seven outputs: decode, check digit, length id, three lengths, count. The check digit tables
    // read index 1.
    o = {v[0], v[1], v[2], lengths[0], lengths[1], lengths[2], count};
    return hr;
}
inline HRESULT getMatrix2of5(IK7PConfig3* r, Outputs& o) {
    DWORD v[2];
    const HRESULT hr = r->GetMatrix2of5(&v[0], &v[1]);
    o.assign(v, v + 2);
    return hr;
}
inline HRESULT getMsi(IK7PConfig3* r, Outputs& o) {
    DWORD v[3];
    const HRESULT hr = r->GetMSI(&v[0], &v[1], &v[2]);
    o.assign(v, v + 3);
    return hr;
}
inline HRESULT getPdf417(IK7PConfig3* r, Outputs& o) {
    DWORD v[10];
    const HRESULT hr = r->GetPDF417(&v[0], &v[1], &v[2], &v[3], &v[4], &v[5], &v[6], &v[7], &v[8], &v[9]);
    o.assign(v, v + 10);
    return hr;
}
inline HRESULT getPlessey(IK7PConfig3* r, Outputs& o) {
    DWORD v[3];
    const HRESULT hr = r->GetPlessey(&v[0], &v[1], &v[2]);
    o.assign(v, v + 3);
    return hr;
}
inline HRESULT getStandard2of5(IK7PConfig3* r, Outputs& o) {
    DWORD v[4], count = 99;
    BYTE lengths[3] = {};
    const HRESULT hr = r->GetStandard2of5(&v[0], &v[1], &v[2], &v[3], lengths, &count);
    // Eight outputs: decode, format, check digit at index 2, length id, three lengths, count.
    o = {v[0], v[1], v[2], v[3], lengths[0], lengths[1], lengths[2], count};
    return hr;
}
inline HRESULT getTelepen(IK7PConfig3* r, Outputs& o) {
    DWORD v[2];
    const HRESULT hr = r->GetTelepen(&v[0], &v[1]);
    o.assign(v, v + 2);
    return hr;
}
inline HRESULT getUpcEan(IK7PConfig3* r, Outputs& o) {
    DWORD v[17];
    const HRESULT hr = r->GetUpcEan(&v[0], &v[1], &v[2], &v[3], &v[4], &v[5], &v[6], &v[7], &v[8], &v[9], &v[10],
                                    &v[11], &v[12], &v[13], &v[14], &v[15], &v[16]);
    // Indexes 1 to 4 report a different value from the rest when their record is absent, and index
    // 14 is the UPC-A re-encoding, whose wire value is inverted.
    o.assign(v, v + 17);
    return hr;
}

// The lengths go out under functions 0x50, 0x51 and 0x52 in this order. A count of 1 sends only
// the 4. The arrays have static storage, so the lambdas can name them without a capture and still
// use them after the table function has returned.
inline const BYTE kThreeLengths[] = {4, 10, 20};
// One more length than there are functions to carry it, so a count of 4 must be refused.
inline const BYTE kFourLengths[] = {4, 10, 20, 30};

// An argument of 255 means no change and sends no record; a call with nothing but 255 succeeds
// without sending. The records follow a fixed order, which for Code 39 is 0x40, 0x5A, 0x58, 0x59,
// 0x4C, 0x54, 0x50, 0x53. A plain length is always followed by function 0x53 with 0, while a list
// of lengths sends its length id under 0x53 first and the lengths after it.
inline std::vector<SetterCase> setterCases() {
    // A refused call sends nothing, even if its other arguments are valid: Code 39 with decode 1
    // and check digit 7 must not send the decode record. All arguments therefore have to be
    // checked before the write.
    const HRESULT range = K7P_E_RANGE;
    // Only the low 16 bits of a length count: 65556 is 65536 + 20 and sends 20, and 65791 is 65536
    // + 255 and changes nothing. A check digit is split into a mode (0x4C) and a flag (0x54): Code
    // 39 check 4 sends mode 2 with flag 0. MSI starts one step later, so its check 0 sends mode 1
    // with flag 1. The first UPC/EAN argument must be 255, since another value gives
    // K7P_E_UPCEAN_DECODE.
    return {
        {"Code93 no change", [](IK7PConfig3* r) { return r->SetCode93(255, 255); }, S_OK, {}},
        {"Code93 length 20", [](IK7PConfig3* r) { return r->SetCode93(255, 20); }, S_OK,
         {{0x41, 0x50, 20}, {0x41, 0x53, 0}}},
        {"Code93 length 65556 is 20", [](IK7PConfig3* r) { return r->SetCode93(1, 65556); }, S_OK,
         {{0x41, 0x40, 1}, {0x41, 0x50, 20}, {0x41, 0x53, 0}}},
        {"Code93 length 65791 is no change", [](IK7PConfig3* r) { return r->SetCode93(255, 65791); }, S_OK, {}},
        {"Code93 length 255 is no change", [](IK7PConfig3* r) { return r->SetCode93(0, 255); }, S_OK,
         {{0x41, 0x40, 0}}},
        {"Code93 decode 2", [](IK7PConfig3* r) { return r->SetCode93(2, 20); }, range, {}},
        {"Code39 check 4", [](IK7PConfig3* r) { return r->SetCode39(255, 255, 255, 255, 4, 255); }, S_OK,
         {{0x42, 0x4C, 2}, {0x42, 0x54, 0}}},
        {"Code39 all", [](IK7PConfig3* r) { return r->SetCode39(1, 0, 1, 2, 1, 30); }, S_OK,
         {{0x42, 0x40, 1}, {0x42, 0x5A, 0}, {0x42, 0x58, 1}, {0x42, 0x59, 3}, {0x42, 0x4C, 1}, {0x42, 0x54, 1},
          {0x42, 0x50, 30}, {0x42, 0x53, 0}}},
        {"Code39 check 6", [](IK7PConfig3* r) { return r->SetCode39(255, 255, 255, 0, 6, 255); }, S_OK,
         {{0x42, 0x59, 1}, {0x42, 0x4C, 3}, {0x42, 0x54, 0}}},
        {"Code39 start/stop characters 3", [](IK7PConfig3* r) { return r->SetCode39(1, 255, 255, 3, 255, 255); },
         range, {}},
        {"Code39 check 7", [](IK7PConfig3* r) { return r->SetCode39(1, 255, 255, 255, 7, 255); }, range, {}},
        {"Code39 length 254", [](IK7PConfig3* r) { return r->SetCode39(255, 255, 255, 255, 255, 254); }, S_OK,
         {{0x42, 0x50, 254}, {0x42, 0x53, 0}}},
        {"Codabar three lengths",
         [](IK7PConfig3* r) { return r->SetCodabar(255, 255, 255, 255, 1, kThreeLengths, 3); }, S_OK,
         {{0x40, 0x53, 1}, {0x40, 0x50, 4}, {0x40, 0x51, 10}, {0x40, 0x52, 20}}},
        {"Codabar four lengths",
         [](IK7PConfig3* r) { return r->SetCodabar(1, 255, 255, 255, 1, kFourLengths, 4); }, range, {}},
        {"Codabar no length", [](IK7PConfig3* r) { return r->SetCodabar(1, 255, 255, 255, 0, kThreeLengths, 0); },
         range, {}},
        {"Codabar lengths without a length id",
         [](IK7PConfig3* r) { return r->SetCodabar(1, 4, 1, 1, 255, nullptr, 0); }, S_OK,
         {{0x40, 0x40, 1}, {0x40, 0x58, 4}, {0x40, 0x59, 1}, {0x40, 0x4C, 1}, {0x40, 0x54, 1}}},
        {"Codabar start/stop 5", [](IK7PConfig3* r) { return r->SetCodabar(1, 5, 255, 255, 255, nullptr, 0); },
         range, {}},
        {"MSI check 4", [](IK7PConfig3* r) { return r->SetMSI(1, 4, 10); }, range, {}},
        {"MSI check 0", [](IK7PConfig3* r) { return r->SetMSI(255, 0, 255); }, S_OK,
         {{0x46, 0x4C, 1}, {0x46, 0x54, 1}}},
        {"Code128", [](IK7PConfig3* r) { return r->SetCode128(1, 1, 0, 29, 50); }, S_OK,
         {{0x43, 0x40, 1}, {0x43, 0x58, 1}, {0x43, 0x4C, 0}, {0x43, 0x59, 29}, {0x43, 0x50, 50}, {0x43, 0x53, 0}}},
        {"I2of5", [](IK7PConfig3* r) { return r->SetI2of5(1, 3, 0, kThreeLengths, 1); }, S_OK,
         {{0x44, 0x40, 1}, {0x44, 0x4C, 2}, {0x44, 0x54, 1}, {0x44, 0x53, 0}, {0x44, 0x50, 4}}},
        {"I2of5 check 5", [](IK7PConfig3* r) { return r->SetI2of5(1, 5, 255, nullptr, 0); }, range, {}},
        {"Matrix2of5", [](IK7PConfig3* r) { return r->SetMatrix2of5(0, 255); }, S_OK, {{0x45, 0x40, 0}}},
        {"PDF417", [](IK7PConfig3* r) { return r->SetPDF417(1, 0, 1, 0, 1, 0, 1, 0, 1, 0); }, S_OK,
         {{0x4C, 0x40, 1}, {0x4C, 0x41, 0}, {0x4C, 0x58, 1}, {0x4C, 0x59, 0}, {0x4C, 0x5A, 1}, {0x4C, 0x5B, 0},
          {0x4C, 0x5C, 1}, {0x4C, 0x5D, 0}, {0x4C, 0x5E, 1}, {0x4C, 0x5F, 0}}},
        {"Plessey", [](IK7PConfig3* r) { return r->SetPlessey(1, 1, 255); }, S_OK, {{0x47, 0x40, 1}, {0x47, 0x54, 1}}},
        {"Standard2of5",
         [](IK7PConfig3* r) { return r->SetStandard2of5(1, 1, 2, 1, kThreeLengths, 3); }, S_OK,
         {{0x48, 0x40, 1}, {0x48, 0x58, 1}, {0x48, 0x4C, 1}, {0x48, 0x54, 0}, {0x48, 0x53, 1}, {0x48, 0x50, 4},
          {0x48, 0x51, 10}, {0x48, 0x52, 20}}},
        {"Telepen", [](IK7PConfig3* r) { return r->SetTelepen(1, 0); }, S_OK, {{0x49, 0x40, 1}, {0x49, 0x58, 0}}},
        {"UpcEan decode other than 255",
         [](IK7PConfig3* r) { return r->SetUpcEan(0, 1, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255,
                                                 255, 255, 255); },
         K7P_E_UPCEAN_DECODE, {}},
        {"UpcEan",
         [](IK7PConfig3* r) { return r->SetUpcEan(255, 1, 1, 0, 0, 1, 0, 1, 1, 1, 1, 1, 0, 0, 0, 1, 1); }, S_OK,
         {{0x4B, 0x40, 1}, {0x4B, 0x41, 1}, {0x4B, 0x42, 0}, {0x4B, 0x43, 0}, {0x4B, 0x5D, 1}, {0x4B, 0x45, 0},
          {0x4B, 0x46, 1}, {0x4B, 0x54, 1}, {0x4B, 0x55, 1}, {0x4B, 0x56, 1}, {0x4B, 0x57, 1}, {0x4B, 0x58, 0},
          {0x4B, 0x59, 0}, {0x4B, 0x5A, 1}, {0x4B, 0x5B, 1}, {0x4B, 0x5C, 1}}},
        {"UpcEan select 2",
         [](IK7PConfig3* r) { return r->SetUpcEan(255, 2, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255,
                                                 255, 255, 255); },
         range, {}},
    };
}

// Getters report only records of their own group: with 42 50 07 and 41 50 09 in one answer,
// GetCode93 returns length 9. They must also step over longer records. In the second row 41 80
// carries two bytes and 41 C0 carries the count 00 03 and then three bytes of 0x50, which would
// look like length functions to a parser that lost its place.
inline std::vector<GetterCase> getterCases() {
    // Reported for a setting the answer does not mention. It is also the setters' no-change value,
    // so such an output can be passed back without altering anything.
    const DWORD no = 255;
    // UPC/EAN outputs 1 to 4 use this in place of 255 when their record is absent.
    const DWORD unset = 0xFFFFFFFF;
    // Bad values are treated differently by group. Code 39 fails on mode 4 and on start/stop
    // characters outside 1 to 3, while Codabar mode 3 and MSI mode 0 succeed and report 255. A
    // flag of 5 counts as 1. Standard 2 of 5 length value 2 reads back as id 0 with two lengths;
    // value 3 gives id 255 and count 0, though the third length, 9, is still reported.
    return {
        {"Code93 without a length record", 0x41, {0x00, 0x40, 0x41, 0x40, 0x01}, getCode93, S_OK, {1, no}},
        {"Code93 among two-byte and counted records", 0x41,
         {0x00, 0x40, 0x41, 0x40, 0x01, 0x41, 0x80, 0x00, 0x05, 0x41, 0xC0, 0x00, 0x03, 0x50, 0x50, 0x50, 0x41, 0x50,
          0x14, 0x41, 0x53, 0x00},
         getCode93, S_OK, {1, 20}},
        {"Code93 records of another group", 0x41, {0x00, 0x40, 0x42, 0x50, 0x07, 0x41, 0x50, 0x09}, getCode93, S_OK,
         {no, 9}},
        {"Code93 empty group", 0x41, {0x00, 0x40}, getCode93, S_OK, {no, no}},
        {"Code39 all", 0x42,
         {0x00, 0x40, 0x42, 0x40, 0x01, 0x42, 0x5A, 0x00, 0x42, 0x58, 0x01, 0x42, 0x59, 0x03, 0x42, 0x4C, 0x02, 0x42,
          0x54, 0x00, 0x42, 0x50, 0x1E, 0x42, 0x53, 0x00},
         getCode39, S_OK, {1, 0, 1, 2, 4, 30}},
        {"Code39 flag normalised", 0x42, {0x00, 0x40, 0x42, 0x4C, 0x01, 0x42, 0x54, 0x05}, getCode39, S_OK,
         {no, no, no, no, 1, no}},
        {"Code39 mode without flag", 0x42, {0x00, 0x40, 0x42, 0x4C, 0x01}, getCode39, S_OK, {no, no, no, no, no, no}},
        {"Code39 mode 3", 0x42, {0x00, 0x40, 0x42, 0x4C, 0x03, 0x42, 0x54, 0x00}, getCode39, S_OK,
         {no, no, no, no, 6, no}},
        {"Code39 mode 4", 0x42, {0x00, 0x40, 0x42, 0x4C, 0x04, 0x42, 0x54, 0x00}, getCode39, K7P_E_BAD_ANSWER_VALUE,
         {}},
        {"Code39 start/stop characters 0", 0x42, {0x00, 0x40, 0x42, 0x59, 0x00}, getCode39, K7P_E_BAD_ANSWER_VALUE,
         {}},
        {"Code39 start/stop characters 4", 0x42, {0x00, 0x40, 0x42, 0x59, 0x04}, getCode39, K7P_E_BAD_ANSWER_VALUE,
         {}},
        {"Code39 start/stop characters 1", 0x42, {0x00, 0x40, 0x42, 0x59, 0x01}, getCode39, S_OK,
         {no, no, no, 0, no, no}},
        {"Codabar lengths", 0x40,
         {0x00, 0x40, 0x40, 0x53, 0x01, 0x40, 0x50, 0x04, 0x40, 0x51, 0x0A, 0x40, 0x52, 0x14, 0x40, 0x4C, 0x01, 0x40,
          0x54, 0x00},
         getCodabar, S_OK, {no, no, no, 2, 1, 4, 10, 20, 3}},
        {"Codabar nothing", 0x40, {0x00, 0x40}, getCodabar, S_OK, {no, no, no, 0, no, 0, 0, 0, 0}},
        {"Codabar mode 3", 0x40, {0x00, 0x40, 0x40, 0x4C, 0x03, 0x40, 0x54, 0x01}, getCodabar, S_OK,
         {no, no, no, no, no, 0, 0, 0, 0}},
        {"I2of5", 0x44, {0x00, 0x40, 0x44, 0x4C, 0x02, 0x44, 0x54, 0x01, 0x44, 0x53, 0x00, 0x44, 0x50, 0x0E}, getI2of5,
         S_OK, {no, 3, 0, 14, 0, 0, 1}},
        {"MSI check 0", 0x46, {0x00, 0x40, 0x46, 0x4C, 0x01, 0x46, 0x54, 0x01}, getMsi, S_OK, {no, 0, no}},
        {"MSI mode 0", 0x46, {0x00, 0x40, 0x46, 0x4C, 0x00, 0x46, 0x54, 0x00}, getMsi, S_OK, {no, no, no}},
        {"Code128 FNC1", 0x43, {0x00, 0x40, 0x43, 0x59, 0x1D, 0x43, 0x4C, 0x01}, getCode128, S_OK, {no, no, 1, 29, no}},
        {"Standard2of5 length value 2", 0x48, {0x00, 0x40, 0x48, 0x53, 0x02, 0x48, 0x50, 0x03, 0x48, 0x51, 0x05},
         getStandard2of5, S_OK, {no, no, 0, 0, 3, 5, 0, 2}},
        {"Standard2of5 length value 3", 0x48, {0x00, 0x40, 0x48, 0x53, 0x03, 0x48, 0x52, 0x09}, getStandard2of5,
         S_OK, {no, no, 0, no, 0, 0, 9, 0}},
        {"UpcEan", 0x4B, {0x00, 0x40, 0x4B, 0x40, 0x01, 0x4B, 0x5A, 0x00, 0x4B, 0x5C, 0x01}, getUpcEan, S_OK,
         {no, 1, unset, unset, unset, no, no, no, no, no, no, no, no, no, 1, no, 1}},
        {"UpcEan reencode 1", 0x4B, {0x00, 0x40, 0x4B, 0x5A, 0x01}, getUpcEan, S_OK,
         {no, unset, unset, unset, unset, no, no, no, no, no, no, no, no, no, 0, no, no}},
    };
}

// A setting written and what its getter must read back.
struct RoundTrip {
    const char* name;
    std::function<HRESULT(IK7PConfig3*)> set;
    std::function<HRESULT(IK7PConfig3*, Outputs&)> get;
    // The setter's arguments in their own order; a list of lengths becomes three bytes, padded
    // with 0, and its count.
    Outputs expected;
};

// Each row gives every setting a definite value, apart from the first UPC/EAN argument, which the
// setter accepts only as 255 and the getter returns as 255.
inline std::vector<RoundTrip> roundTrips() {
    // The values pass through the mappings in both directions. Code 39 check 4 is written as mode
    // 2 with flag 0 and must come back as 4, start/stop characters 2 travel as 3, and the UPC-A
    // re-encoding 0 travels as 1. I2of5 passes a three-entry array with count 1, so only the 4
    // returns, followed by two zeros.
    return {
        {"Code39", [](IK7PConfig3* r) { return r->SetCode39(1, 1, 1, 2, 4, 30); }, getCode39, {1, 1, 1, 2, 4, 30}},
        {"Code39 check 1", [](IK7PConfig3* r) { return r->SetCode39(0, 0, 0, 0, 1, 12); }, getCode39,
         {0, 0, 0, 0, 1, 12}},
        {"Codabar", [](IK7PConfig3* r) { return r->SetCodabar(1, 3, 1, 2, 1, kThreeLengths, 3); }, getCodabar,
         {1, 3, 1, 2, 1, 4, 10, 20, 3}},
        {"Code93", [](IK7PConfig3* r) { return r->SetCode93(1, 20); }, getCode93, {1, 20}},
        {"Code128", [](IK7PConfig3* r) { return r->SetCode128(1, 1, 1, 29, 40); }, getCode128, {1, 1, 1, 29, 40}},
        {"I2of5", [](IK7PConfig3* r) { return r->SetI2of5(1, 3, 0, kThreeLengths, 1); }, getI2of5,
         {1, 3, 0, 4, 0, 0, 1}},
        {"Matrix2of5", [](IK7PConfig3* r) { return r->SetMatrix2of5(1, 16); }, getMatrix2of5, {1, 16}},
        {"MSI", [](IK7PConfig3* r) { return r->SetMSI(1, 2, 8); }, getMsi, {1, 2, 8}},
        {"PDF417", [](IK7PConfig3* r) { return r->SetPDF417(1, 0, 1, 0, 1, 0, 1, 0, 1, 0); }, getPdf417,
         {1, 0, 1, 0, 1, 0, 1, 0, 1, 0}},
        {"Plessey", [](IK7PConfig3* r) { return r->SetPlessey(1, 1, 6); }, getPlessey, {1, 1, 6}},
        {"Standard2of5", [](IK7PConfig3* r) { return r->SetStandard2of5(1, 1, 1, 1, kThreeLengths, 3); },
         getStandard2of5, {1, 1, 1, 1, 4, 10, 20, 3}},
        {"Telepen", [](IK7PConfig3* r) { return r->SetTelepen(1, 1); }, getTelepen, {1, 1}},
        {"UpcEan",
         [](IK7PConfig3* r) { return r->SetUpcEan(255, 1, 1, 0, 1, 1, 0, 1, 1, 0, 1, 1, 0, 1, 0, 1, 0); }, getUpcEan,
         {255, 1, 1, 0, 1, 1, 0, 1, 1, 0, 1, 1, 0, 1, 0, 1, 0}},
    };
}

}  // namespace k7p::test
