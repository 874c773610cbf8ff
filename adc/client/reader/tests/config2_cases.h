// The IK7PConfig2 cases shared by the tests over the scripted client and
// those through the fake device handler: each call with the answer it is
// given, its result, the one KWAL message it sends and what it reports.
#pragma once

#include "K7PKWALPH.h"

#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace k7p::test {

using Bytes = std::vector<BYTE>;
using Outputs = std::vector<DWORD>;

// The entries below are positional aggregates, so a reordered or inserted member changes the
// meaning of each of them.
struct Config2Case {
    std::string name;
    // Messages begin with two bytes of code: 00 40 for a read and its answer, 00 41 for a write.
    Bytes answer;  // the answer message, code included; empty: the handler's own
    std::function<HRESULT(IK7PConfig2*, Outputs&)> call;
    HRESULT result;
    Bytes sent;    // the message sent; empty: nothing sent
    Outputs outputs;
};

// Packs each pair into five bytes, the index low byte first and then the character: {40, 'B'}
// becomes 28 00 00 00 42.
inline Bytes items(std::initializer_list<std::pair<DWORD, BYTE>> list) {
    Bytes out;
    for (const auto& [index, character] : list)
        out.insert(out.end(), {BYTE(index), BYTE(index >> 8), BYTE(index >> 16), BYTE(index >> 24), character});
    return out;
}

// The list is captured by value because the function runs long after the caller's temporary is
// gone.
inline std::function<HRESULT(IK7PConfig2*, Outputs&)> setChars(Bytes list) {
    return [list](IK7PConfig2* r, Outputs&) { return r->SetSymbologyIdChars(list.data(), DWORD(list.size() / 5)); };
}

// Outputs: the count, then every byte of the items.
inline std::function<HRESULT(IK7PConfig2*, Outputs&)> getChars(DWORD count) {
    // The buffer has room for one item more than the call is told of. The 0xEE fill and the 99
    // make it visible when the call leaves the buffer or the count unwritten.
    return [count](IK7PConfig2* r, Outputs& o) {
        Bytes buffer(std::size_t(count) * 5 + 5, 0xEE);
        DWORD returned = 99;
        const HRESULT hr = r->GetSymbologyIdChars(buffer.data(), count, &returned);
        o = {returned};
        o.insert(o.end(), buffer.begin(), buffer.begin() + std::size_t(count) * 5);
        return hr;
    };
}

// Outputs: the length, then the 20 bytes of the buffer (0xEE before).
inline std::function<HRESULT(IK7PConfig2*, Outputs&)> getAffix(DWORD which, DWORD size = 20) {
    // The buffer is 20 bytes whatever size says, so a case can claim 19 and still compare all of
    // it.
    return [=](IK7PConfig2* r, Outputs& o) {
        BYTE buffer[20];
        std::memset(buffer, 0xEE, sizeof buffer);
        DWORD length = 99;
        const HRESULT hr = r->GetPreamblePostamble(which, buffer, size, &length);
        o = {length};
        o.insert(o.end(), buffer, buffer + 20);
        return hr;
    };
}

// The length is separate from the data so that they can differ, as in the empty postamble, which
// passes one byte with length 0.
inline std::function<HRESULT(IK7PConfig2*, Outputs&)> setAffix(DWORD which, Bytes data, DWORD length) {
    return [=](IK7PConfig2* r, Outputs&) { return r->SetPreamblePostamble(which, data.data(), length); };
}

// Pads to 21 values, the length and 20 bytes, to match getAffix. A length of 3 with a, b, c is
// followed by 17 times rest: 0xEE for bytes left alone, 0 for a cleared buffer.
inline Outputs affix(DWORD length, const Bytes& bytes, BYTE rest = 0xEE) {
    Outputs o{length};
    o.insert(o.end(), bytes.begin(), bytes.end());
    o.resize(21, rest);
    return o;
}

// The answer's items as GetSymbologyIdChars reports them in `count` slots.
inline Outputs charItems(DWORD count, const Bytes& written) {
    // The count comes from the written items, five bytes each, and they stay in the order of the
    // answer, not of their index. Unused slots are 0xFF and not the 0xEE of getChars, so the call
    // has to fill the buffer itself.
    Outputs o{DWORD(written.size() / 5)};
    o.insert(o.end(), written.begin(), written.end());
    o.resize(1 + std::size_t(count) * 5, 0xFF);
    return o;
}

// The request that reads all 32 identifiers: the code, then a group and function for each, 66
// bytes. The rows are written out again and not taken from kSymbologyIdTable, so a change in that
// table shows up as a failing case.
inline Bytes identifierRead() {
    static const BYTE rows[32][2] = {
        {0x40, 0xC0}, {0x42, 0xC0}, {0x41, 0xC0}, {0x43, 0xC1}, {0x4B, 0xC2}, {0x4B, 0xC3}, {0x44, 0xC0},
        {0x45, 0xC0}, {0x46, 0xC0}, {0x4C, 0xC0}, {0x47, 0xC0}, {0x48, 0xC0}, {0x49, 0xC0}, {0x4B, 0xC0},
        {0x4B, 0xC1}, {0x4A, 0xC0}, {0x4D, 0xC1}, {0x4D, 0xC0}, {0x54, 0xC0}, {0x55, 0xC0}, {0x4F, 0xC0},
        {0x4C, 0xC1}, {0x43, 0xC0}, {0x4E, 0xC0}, {0x50, 0xC0}, {0x51, 0xC0}, {0x52, 0xC0}, {0x53, 0xC0},
        {0x56, 0xC0}, {0x58, 0xC0}, {0x4F, 0xC1}, {0x4F, 0xC2},
    };
    Bytes m{0x00, 0x40};
    for (const auto& r : rows) m.insert(m.end(), {r[0], r[1]});
    return m;
}

inline std::vector<Config2Case> config2Cases() {
    using R = IK7PConfig2;
    std::vector<Config2Case> cases;
    auto add = [&](Config2Case c) { cases.push_back(std::move(c)); };
    const Bytes twenty(20, 'p');

    // Preamble and postamble.
    add({"preamble AB", {}, setAffix(0, {'A', 'B'}, 2), S_OK, {0x00, 0x41, 0x60, 0xC0, 0x00, 0x02, 'A', 'B'}, {}});
    // Length 0 still sends a record, with no data after its length.
    add({"empty postamble", {}, setAffix(1, {'x'}, 0), S_OK, {0x00, 0x41, 0x60, 0xC1, 0x00, 0x00}, {}});
    Bytes full{0x00, 0x41, 0x60, 0xC0, 0x00, 20};
    full.insert(full.end(), twenty.begin(), twenty.end());
    add({"preamble of 20 bytes", {}, setAffix(0, twenty, 20), S_OK, full, {}});
    // Both arguments are bad here, which fixes the order of the checks: length before selector.
    add({"21 bytes with selector 2: the length first", {}, setAffix(2, Bytes(21, 'q'), 21), K7P_E_AFFIX_TOO_LONG, {}, {}});
    add({"set with selector 2", {}, setAffix(2, {'a'}, 1), K7P_E_AFFIX_SELECTOR_SET, {}, {}});
    add({"read preamble", {0x00, 0x40, 0x60, 0xC0, 0x00, 0x03, 'a', 'b', 'c'}, getAffix(0), S_OK,
         {0x00, 0x40, 0x60, 0xC0}, affix(3, {'a', 'b', 'c'})});
    add({"read empty postamble zeroes the buffer", {0x00, 0x40, 0x60, 0xC1, 0x00, 0x00}, getAffix(1), S_OK,
         {0x00, 0x40, 0x60, 0xC1}, affix(0, {}, 0)});
    // The request has gone out by the time the answer is refused, so sent is not empty. The length
    // is reported as 0 and the buffer keeps its 0xEE.
    add({"first record of another function", {0x00, 0x40, 0x60, 0xC1, 0x00, 0x01, 'a'}, getAffix(0),
         K7P_E_MISSING_RECORD, {0x00, 0x40, 0x60, 0xC0}, affix(0, {})});
    // The record claims nine bytes and one follows. Nothing is copied, not even the byte that did
    // arrive.
    add({"length past the answer", {0x00, 0x40, 0x60, 0xC0, 0x00, 0x09, 'a'}, getAffix(0), K7P_E_SHORT_ANSWER,
         {0x00, 0x40, 0x60, 0xC0}, affix(0, {})});
    add({"read with selector 2", {}, getAffix(2), K7P_E_AFFIX_SELECTOR, {}, affix(0, {})});
    // A size of 19 gives the same result as a bad selector, and nothing is sent.
    add({"read into 19 bytes", {}, getAffix(0, 19), K7P_E_AFFIX_SELECTOR, {}, affix(0, {})});

    // Symbology identifier characters.
    add({"identifier A and index 40", {}, setChars(items({{0, 'A'}, {40, 'B'}})), S_OK,
         {0x00, 0x41, 0x40, 0xC0, 0x00, 0x01, 'A'}, {}});
    // Unknown indexes are dropped without an error, and with no record left there is no message
    // either.
    add({"only index 40: nothing sent", {}, setChars(items({{40, 'B'}})), S_OK, {}, {}});
    add({"rows 3 and 31", {}, setChars(items({{3, 'x'}, {31, 'y'}})), S_OK,
         {0x00, 0x41, 0x43, 0xC1, 0x00, 0x01, 'x', 0x4F, 0xC2, 0x00, 0x01, 'y'}, {}});
    Bytes fifty, fiftyMessage{0x00, 0x41}, fiftyOne;
    // Serves twice: as the request expected from the reads below, and as the source of each row's
    // group and function, at bytes 2 + 2i and 3 + 2i.
    const Bytes table = identifierRead();
    // Indexes wrap at 32, so items 32 to 49 name rows 0 to 17 again, and each repeat is expected
    // as a record of its own. At five bytes a record the message is 252 bytes long; a 51st would
    // make it 257.
    for (DWORD i = 0; i < 50; ++i) {
        const Bytes one = items({{i % 32, BYTE('0' + i % 40)}});
        fifty.insert(fifty.end(), one.begin(), one.end());
        fiftyMessage.insert(fiftyMessage.end(), {table[2 + 2 * (i % 32)], table[3 + 2 * (i % 32)], 0x00, 0x01,
                                                 BYTE('0' + i % 40)});
    }
    fiftyOne = fifty;
    const Bytes extra = items({{7, 'z'}}), skipped = items({{32, 'z'}});
    Bytes fiftyAndSkipped = fifty;
    fiftyAndSkipped.insert(fiftyAndSkipped.end(), skipped.begin(), skipped.end());
    fiftyOne.insert(fiftyOne.end(), extra.begin(), extra.end());
    add({"50 identifiers", {}, setChars(fifty), S_OK, fiftyMessage, {}});
    // Index 32 is the first one past the table. It is dropped before the limit applies, so 51
    // items still pass as 50 records.
    add({"50 identifiers and one of index 32", {}, setChars(fiftyAndSkipped), S_OK, fiftyMessage, {}});
    // The whole call is refused; the first 50 are not sent on their own.
    add({"51 identifiers: nothing sent", {}, setChars(fiftyOne), K7P_E_MESSAGE_TOO_LONG, {}, {}});
    // With fewer than 32 slots the call reports a count of 0 and leaves the buffer as it was,
    // without the 0xFF fill.
    Outputs untouched(1 + 31 * 5, 0xEE);
    untouched[0] = 0;
    add({"read into 31 items", {}, getChars(31), K7P_E_DETAILS_SIZE, {}, untouched});
    // Unknown records are skipped, a counted record of no data gives 0,
    // the rest of 40 items stays 0xFF.
    add({"read into 40 items",
         {0x00, 0x40, 0x40, 0xC0, 0x00, 0x01, 'A', 0x99, 0xC0, 0x00, 0x01, 'Z', 0x4F, 0xC2, 0x00, 0x02, 'B', 'C',
          0x42, 0xC0, 0x00, 0x00},
         getChars(40), S_OK, table, charItems(40, items({{0, 'A'}, {31, 'B'}, {1, 0}}))});
    // A cut-off record is no error here, unlike in GetPreamblePostamble: the items before it are
    // kept and the result is S_OK.
    add({"a record past the answer ends the walk",
         {0x00, 0x40, 0x40, 0xC0, 0x00, 0x01, 'A', 0x41, 0xC0, 0x00, 0x05, 'x'}, getChars(32), S_OK, table,
         charItems(32, items({{0, 'A'}}))});

    // Identifier mode.
    auto getMode = [](R* r, Outputs& o) {
        // 7 is neither a valid mode nor the 255 of a missing value, so an output left unwritten
        // stands out.
        DWORD m = 7;
        const HRESULT hr = r->GetSymbologyIdMode(&m);
        o = {m};
        return hr;
    };
    add({"read mode", {0x00, 0x40, 0x60, 0x40, 0x01}, getMode, S_OK, {0x00, 0x40, 0x60, 0x40}, {1}});
    // The mode is the only value read, so its absence is an error, though the output is still set
    // to 255.
    add({"mode record missing", {0x00, 0x40, 0x60, 0x41, 0x01}, getMode, K7P_E_MISSING_RECORD,
         {0x00, 0x40, 0x60, 0x40}, {255}});
    add({"mode 2", {}, [](R* r, Outputs&) { return r->SetSymbologyIdMode(2); }, S_OK, {0x00, 0x41, 0x60, 0x40, 2}, {}});
    add({"mode 3", {}, [](R* r, Outputs&) { return r->SetSymbologyIdMode(3); }, K7P_E_RANGE, {}, {}});
    // 255 means no change, and with nothing else to set the call succeeds without a message.
    add({"mode unchanged", {}, [](R* r, Outputs&) { return r->SetSymbologyIdMode(255); }, S_OK, {}, {}});

    // Code 11 and the PDF417 options.
    auto getCode11 = [](R* r, Outputs& o) {
        DWORD a = 7, b = 7, c = 7;
        const HRESULT hr = r->GetCode11(&a, &b, &c);
        o = {a, b, c};
        return hr;
    };
    // Function 0 in the request asks for the whole group. The answer's last record, 0x41, is not
    // in kCode11Get and is ignored.
    add({"read Code 11", {0x00, 0x40, 0x4A, 0x40, 0x01, 0x4A, 0x54, 0x00, 0x4A, 0x4C, 0x02, 0x4A, 0x41, 0x07},
         getCode11, S_OK, {0x00, 0x40, 0x4A, 0x00}, {1, 0, 2}});
    // Missing records leave their outputs at 255 and the result at S_OK, unlike the identifier
    // mode.
    add({"Code 11 without records", {0x00, 0x40}, getCode11, S_OK, {0x00, 0x40, 0x4A, 0x00}, {255, 255, 255}});
    add({"Code 11 all", {}, [](R* r, Outputs&) { return r->SetCode11(1, 0, 2); }, S_OK,
         {0x00, 0x41, 0x4A, 0x40, 1, 0x4A, 0x54, 0, 0x4A, 0x4C, 2}, {}});
    add({"Code 11 transmission alone", {}, [](R* r, Outputs&) { return r->SetCode11(255, 1, 255); }, S_OK,
         {0x00, 0x41, 0x4A, 0x54, 1}, {}});
    // The first argument is valid, but one value out of range stops the message, so no setting is
    // applied in part.
    add({"Code 11 three check digits", {}, [](R* r, Outputs&) { return r->SetCode11(1, 255, 3); }, K7P_E_RANGE, {}, {}});
    add({"Code 11 no check digit", {}, [](R* r, Outputs&) { return r->SetCode11(255, 255, 0); }, K7P_E_RANGE, {}, {}});
    auto getPdf = [](R* r, Outputs& o) {
        DWORD a = 7, b = 7;
        const HRESULT hr = r->GetPdf417Options(&a, &b);
        o = {a, b};
        return hr;
    };
    // The 0x40 record belongs to kPdf417 and must not disturb the two options.
    add({"read PDF417 options", {0x00, 0x40, 0x4C, 0x40, 0x01, 0x4C, 0x42, 0x01, 0x4C, 0x45, 0x00}, getPdf, S_OK,
         {0x00, 0x40, 0x4C, 0x00}, {1, 0}});
    add({"PDF417 option B missing", {0x00, 0x40, 0x4C, 0x42, 0x00}, getPdf, S_OK, {0x00, 0x40, 0x4C, 0x00}, {0, 255}});
    add({"PDF417 options", {}, [](R* r, Outputs&) { return r->SetPdf417Options(1, 0); }, S_OK,
         {0x00, 0x41, 0x4C, 0x42, 1, 0x4C, 0x45, 0}, {}});
    add({"PDF417 option B 2", {}, [](R* r, Outputs&) { return r->SetPdf417Options(0, 2); }, K7P_E_RANGE, {}, {}});

    // The stubs send nothing.
    struct Stub {
        const char* name;
        std::function<HRESULT(R*)> call;
        HRESULT result;
    };
    // Static, so that the lambdas below can use them without a capture.
    static BYTE buffer[8];
    static const DWORD value = 5;
    // The cases sit on both sides of each limit: a handled type with enough room gives E_NOTIMPL,
    // while an unknown type or a size below 4 gives S_OK. The last type differs by method: 2 is
    // still handled by GetOption2 but not by SetOption2.
    const Stub stubs[] = {
        {"GetOption type 0 size 4", [](R* r) { return r->GetOption(0, buffer, 4); }, E_NOTIMPL},
        {"GetOption type 4 size 8", [](R* r) { return r->GetOption(4, buffer, 8); }, E_NOTIMPL},
        {"GetOption size 3", [](R* r) { return r->GetOption(0, buffer, 3); }, S_OK},
        {"GetOption type 5", [](R* r) { return r->GetOption(5, buffer, 4); }, S_OK},
        {"SetOption type 4", [](R* r) { return r->SetOption(4, &value); }, E_NOTIMPL},
        {"SetOption type 5", [](R* r) { return r->SetOption(5, &value); }, S_OK},
        {"GetOption2 type 2 size 4", [](R* r) { return r->GetOption2(2, buffer, 4); }, E_NOTIMPL},
        {"GetOption2 type 2 size 3", [](R* r) { return r->GetOption2(2, buffer, 3); }, S_OK},
        {"GetOption2 type 3", [](R* r) { return r->GetOption2(3, buffer, 8); }, S_OK},
        {"SetOption2 type 1", [](R* r) { return r->SetOption2(1, &value); }, E_NOTIMPL},
        {"SetOption2 type 2", [](R* r) { return r->SetOption2(2, &value); }, S_OK},
        {"SetOption2 type 7", [](R* r) { return r->SetOption2(7, &value); }, S_OK},
        {"unnamed slot", [](R* r) { return r->Config2Reserved(); }, E_NOTIMPL},
    };
    for (const Stub& s : stubs) {
        // Copied because stubs is a local array and the returned cases outlive it.
        auto call = s.call;
        add({s.name, {}, [call](R* r, Outputs&) { return call(r); }, s.result, {}, {}});
    }
    return cases;
}

}  // namespace k7p::test
