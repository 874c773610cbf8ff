// The action procedures of the KWAL rows ("CA" ... "CN") and of "CY": the
// parameter codes become N-strings through the conversion tables, and the
// symbology-identifier character is set and queried through the N-string
// of an associated command.
#include "kwal_conversion.h"
#include "reader_command.h"

#include "TVREventLog.h"
#include "tvr/platform/seh.h"

#include <array>
#include <cstdio>
#include <cstring>
#include <string>

namespace tvrcom {
namespace {

using namespace rc;
// Carries out a configuration command on the setting its OID addresses, storing a value or
// answering with the current one as actionContext_ selects. ProcessKwalCommand translates whole
// parameter texts through a conversion table; APKwalSymbologyID_CY maps a two-digit number to one
// position in another command's N-string and hands over to its Get or Set half. The OID has to be
// complete before either sends or fetches. Queries echo the command text, fetch the setting into a
// local buffer and append the answer to the reply. Refusals are logged and leave as structured
// exceptions, so these procedures return a value only on success.
constexpr std::uint32_t kOctetString = 5;
constexpr DWORD kQueryContext = 1;
constexpr DWORD kSetContext = 2;
// The work buffer a query fetches the current N-string into.
constexpr std::size_t kWorkBufferSize = 41;

// The refusal codes of the KWAL steps.
constexpr DWORD kTooManyParams = 0xC1470029;
constexpr DWORD kNoParams = 0xC147002A;
constexpr DWORD kNoNString = 0xC147002B;
constexpr DWORD kNoNStringData = 0xC147002C;
constexpr DWORD kInvalidSetParams = 0xC147002D;
constexpr DWORD kInvalidOrIncomplete = 0xC147002E;
constexpr DWORD kCyBadArguments = 0xC147002F;
constexpr DWORD kCyNotSupported = 0xC1470030;
constexpr DWORD kCyBadPosition = 0xC1470031;
constexpr DWORD kCyNoAssociated = 0xC1470032;
constexpr DWORD kBadContext = 0xC1470033;
constexpr DWORD kCyShortValue = 0xC1470034;
constexpr DWORD kCyBadUserCount = 0xC1470035;
constexpr DWORD kCyNoCharacter = 0xC1470036;
constexpr DWORD kCyBadValue = 0xC1470037;
constexpr DWORD kCyBadSetCount = 0xC1470038;
constexpr DWORD kCyBadSetParam = 0xC1470039;
// Covers a grid shorter than its header claims too, since the conversions return tooManyInputRows
// for both.
constexpr DWORD kTooManyRows = 0xC147003C;

// Logs "[number] text" and raises code.
[[noreturn]] void refuse(DWORD code, int number, const char* text) {
    TVRLogString(kError, "[%d] %s\r\n", number, text);
    RaiseException(code, 0, 0, nullptr);
}

template <typename Value>
[[noreturn]] void refuseWith(DWORD code, int number, const char* format, Value value) {
    // snprintf cuts a longer message at 159 characters. The finished text reaches the log as a %s
    // argument, so a percent sign in it is not interpreted again.
    char text[160];
    std::snprintf(text, sizeof(text), format, value);
    refuse(code, number, text);
}

[[noreturn]] void refuseConversion(kwal::Result result, bool set) {
    // The cases need no break because refuse does not return. ok shares the last refusal, but both
    // callers test for it beforehand.
    switch (result) {
    case kwal::Result::tooManyInputRows:
        refuse(kTooManyRows, 605,
               "ProcessKwalCommand - Maximum number of input rows exceeded, MAX_INPUT_ROWS must be increased");
    case kwal::Result::noParameter: refuse(kNoParams, 512, "ProcessKwalCommand - No params provided on a set");
    case kwal::Result::unusedParameter:
        refuse(kInvalidSetParams, 720, "ProcessKwalCommand - One or more provided set parameters are not valid");
    case kwal::Result::emptyValue: refuse(kNoNString, 551, "ProcessKwalCommand - No N-string returned from SNMP get");
    case kwal::Result::onlyNoChange:
        refuse(kNoNStringData, 566, "ProcessKwalCommand - No data in N-string returned from SNMP get");
    case kwal::Result::ok:
    case kwal::Result::invalidOrIncomplete: break;
    }
    refuse(kInvalidOrIncomplete, set ? 754 : 786, "ProcessKwalCommand - Parameters are invalid or incomplete");
}

// What a two-digit CY number stands for. Unsupported entries hold position 0, which has no valid
// index in position - 1, so supported must be tested before position is used.
struct SymbologyEntry {
    bool supported;
    std::uint16_t command;  // the associated configuration command
    std::uint8_t position;  // KWAL position of the identifier setting
    const char* oid;        // user-defined identifier characters; null none
};

constexpr std::uint16_t cmd(char second) { return commandValue('C', second); }

// The array index is the CY number, so the order matters and the 20 entries must agree with the
// range test in APKwalSymbologyID_CY. Each supported entry except 00 needs an oid, because Get and
// Set append it for the value '2'.
constexpr std::array<SymbologyEntry, 20> kSymbologies = {{
    {true, 0x43F2, 1, nullptr},
    {true, cmd('B'), 13, "1.3.6.1.4.1.32473.15.3.3.4.1.3"},
    {true, cmd('H'), 16, "1.3.6.1.4.1.32473.15.3.3.4.1.5"},
    {true, cmd('D'), 21, "1.3.6.1.4.1.32473.15.3.3.4.1.2"},
    {true, 0x43F1, 6, "1.3.6.1.4.1.32473.15.3.3.4.1.4"},
    {true, cmd('G'), 8, "1.3.6.1.4.1.32473.15.3.3.4.1.16"},
    {true, cmd('A'), 15, "1.3.6.1.4.1.32473.15.3.3.4.1.10"},
    {false, 0, 0, nullptr},
    {true, 0x43F0, 10, "1.3.6.1.4.1.32473.15.3.3.4.1.12"},
    {true, cmd('N'), 8, "1.3.6.1.4.1.32473.15.3.3.4.1.11"},
    {true, cmd('I'), 7, "1.3.6.1.4.1.32473.15.3.3.4.1.13"},
    {true, cmd('C'), 15, "1.3.6.1.4.1.32473.15.3.3.4.1.14"},
    {true, cmd('C'), 16, "1.3.6.1.4.1.32473.15.3.3.4.1.23"},
    {false, 0, 0, nullptr},
    {false, 0, 0, nullptr},
    {false, 0, 0, nullptr},
    {true, cmd('E'), 20, "1.3.6.1.4.1.32473.15.3.3.4.1.6"},
    {true, cmd('E'), 21, "1.3.6.1.4.1.32473.15.3.3.4.1.7"},
    {true, cmd('E'), 22, "1.3.6.1.4.1.32473.15.3.3.4.1.8"},
    {true, cmd('E'), 23, "1.3.6.1.4.1.32473.15.3.3.4.1.9"},
}};
// The highest KWAL position "CY" addresses (its N-string has 21 characters).
constexpr std::uint8_t kCyMaxPosition = 21;

// Entry 00 stores "1" and "2" the other way round.
char swapped(char c) { return c == '1' ? '2' : c == '2' ? '1' : c; }

}  // namespace

// Tests the cursor before reading, so a command cut short ends in RC_E_INPUT_ENDED and the byte at
// inputEnd_ is not touched.
BYTE ReaderCommand::nextInputByte() {
    if (inputCursor_ >= inputEnd_) {
        TVRLogString(kError, "Input ended inside a command\r\n");
        raise(u(RC_E_INPUT_ENDED));
    }
    return *inputCursor_++;
}

// Fetches the current value into buffer instead of the reply: a value
// longer than the buffer fails the fetch and never reaches past it.
std::size_t ReaderCommand::fetchIntoWorkBuffer(std::uint32_t conversion, char* buffer, std::size_t size) {
    BYTE* const cursor = outputCursor_;
    BYTE* const end = outputEnd_;
    struct Restore {
        ReaderCommand& self;
        BYTE* cursor;
        BYTE* end;
        // Runs on a normal return and on an exception alike, so the reply continues where it stood
        // and neither member keeps pointing into the caller's local buffer.
        ~Restore() {
            self.outputCursor_ = cursor;
            self.outputEnd_ = end;
        }
    } restore{*this, cursor, end};
    outputCursor_ = reinterpret_cast<BYTE*>(buffer);
    outputEnd_ = outputCursor_ + size;
    try {
        return getAndUnpackageData(conversion, false);
    } catch (const tvr::plat::StructuredException& e) {
        // RC_E_REPLY_FULL here means that the work buffer, not the reply, ran out, so it is turned
        // into a failed get; other codes pass through unchanged.
        if (e.code() != u(RC_E_REPLY_FULL)) throw;
        TVRLogString(kError, "Current value longer than %u bytes\r\n", static_cast<unsigned>(size));
        raise(u(RC_E_GET_FAILED));
    }
}

// A set converts the parameter text to an N-string and sends it; a query fetches the N-string and
// appends the parameter text to the echoed command. With CA and "02", a set sends
// "1NNN002NNNNNN1", and a query of that value answers "02".
DWORD ReaderCommand::ProcessKwalCommand() {
    const std::uint16_t command = row().command;
    const kwal::Table* table = (command >> 8) == 'C' ? kwal::tableFor(static_cast<char>(command & 0xFF)) : nullptr;
    if (table == nullptr) refuse(u(RC_E_NO_KWAL_TABLE), 468, "ProcessKwalCommand - No KWAL table");
    if (row().maxParamLength > 20)
        refuse(kTooManyParams, 474, "ProcessKwalCommand - Too many configuation command parameters");
    if (actionContext_ != kQueryContext && actionContext_ != kSetContext)
        refuse(kBadContext, 574, "ProcessKwalCommand - Invalid context (must be set or get)");
    appendOid(portSuffix_);
    if (actionContext_ == kSetContext) {
        getParameters();
        if (paramText_ == nullptr || paramLength_ == 0)
            refuse(kNoParams, 512, "ProcessKwalCommand - No params provided on a set");
        std::string nstring;
        const kwal::Result result = kwal::toNString(*table, std::string_view(paramText_, paramLength_), nstring);
        if (result != kwal::Result::ok) refuseConversion(result, true);
        TVRLogString(kInfo, "ProcessKwalCommand - N-string: %s\r\n", nstring.c_str());
        setParam(nstring);
        packageAndSendData(row().conversion);
        return u(RC_S_COMPLETE);
    }
    for (const BYTE* p = echoStart_; p < inputCursor_; ++p) writeByteToOutputBuffer(*p);
    char work[kWorkBufferSize];
    const std::size_t length = fetchIntoWorkBuffer(row().conversion, work, sizeof(work));
    std::string param;
    const kwal::Result result = kwal::fromNString(*table, std::string_view(work, length), param);
    if (result != kwal::Result::ok) refuseConversion(result, false);
    for (char c : param) writeByteToOutputBuffer(static_cast<BYTE>(c));
    // The terminator is written without moving the cursor, so a later write would replace it, and
    // it is left out when the reply is exactly full.
    if (outputCursor_ < outputEnd_) *outputCursor_ = 0;
    return u(RC_S_COMPLETE);
}

// Resolves the two digits to a table entry, then moves the current row to the associated command
// and rebuilds the OID from it, so that Get and Set work on that command's setting.
DWORD ReaderCommand::APKwalSymbologyID_CY() {
    const BYTE high = nextInputByte();
    const BYTE low = nextInputByte();
    // The digit tests come first because the arithmetic means nothing for other bytes. "19" is the
    // last accepted number, matching the end of kSymbologies.
    if (high < '0' || high > '9' || low < '0' || low > '9' || (high - '0') * 10 + (low - '0') >= 20)
        refuse(kCyBadArguments, 887, "APKwalSymbologyID_CY - CY command has invalid arguements");
    const std::size_t index = static_cast<std::size_t>((high - '0') * 10 + (low - '0'));
    const SymbologyEntry& entry = kSymbologies[index];
    if (!entry.supported)
        refuse(kCyNotSupported, 895, "APKwalSymbologyID_CY - requested CY configuration is not supported");
    // Set indexes a 21-character string with position - 1, so a higher position must not get past
    // here. Entries 18 and 19, with positions 22 and 23, are refused by this test.
    if (entry.position > kCyMaxPosition)
        refuse(kCyBadPosition, 906, "APKwalSymbologyID_CY - invalid KWAL parameter number");
    std::size_t found = rowLimits_[3];
    for (std::size_t r = rowLimits_[2]; r < rowLimits_[3]; ++r)
        if (kCommandTable[r].command == entry.command) {
            found = r;
            break;
        }
    currentRow_ = found;
    if (found == rowLimits_[3])
        refuse(kCyNoAssociated, 933, "APKwalSymbologyID_CY - associated configuration command not supported");
    currentOidLength_ = 0;
    appendOid(row().oid);
    appendOid(portSuffix_);
    if (actionContext_ == kQueryContext) return APKwalSymbologyID_CY_Get(index);
    if (actionContext_ == kSetContext) return APKwalSymbologyID_CY_Set(index);
    refuse(kBadContext, 959, "APKwalSymbologyID_CY - invalid context (must be set or get)");
}

// Appends the identifier character after the echo. For '2' the count and the user-defined
// characters follow: the two characters AB make "22AB".
DWORD ReaderCommand::APKwalSymbologyID_CY_Get(std::size_t index) {
    const SymbologyEntry& entry = kSymbologies[index];
    for (const BYTE* p = echoStart_; p < inputCursor_; ++p) writeByteToOutputBuffer(*p);
    char work[kWorkBufferSize];
    const std::size_t length = fetchIntoWorkBuffer(0, work, sizeof(work));
    // Without this test a short value would leave work[position - 1] uninitialised, since only the
    // first length bytes were fetched.
    if (length < entry.position)
        refuse(kCyShortValue, 984, "APKwalSymbologyID_CY_Get - insufficient KWAL data returned");
    const char value = work[entry.position - 1];
    writeByteToOutputBuffer(static_cast<BYTE>(value));
    if (index == 0) {
        if (length != 1)
            refuse(kCyNoCharacter, 1048,
                   "APKwalSymbologyID_CY_Get - CY00 did not return a configuration character (0, 1 or 2)");
        if (value != '0' && value != '1' && value != '2')
            refuseWith(kCyBadValue, 1039,
                       "APKwalSymbologyID_CY_Get - '%c' invalid configuration param returned (must be 0,1 or 2)", value);
        // Overwrites the character just written: the check above needs the stored value, while the
        // reply carries the swapped one, so a stored '1' is answered as '2'.
        outputCursor_[-1] = static_cast<BYTE>(swapped(value));
    } else if (value == '2') {
        currentOidLength_ = 0;
        appendOid(entry.oid);
        appendOid(portSuffix_);
        // The characters come straight into the reply; their count goes
        // before them.
        BYTE* const first = outputCursor_;
        const DWORD count = getAndUnpackageData(kOctetString, false);
        if (count < 1 || count > 4)
            refuseWith(kCyBadUserCount, 1011,
                       "APKwalSymbologyID_CY_Get - (%d) invalid number of user defined characters returned (must be 1-4)",
                       static_cast<int>(count));
        // The dummy byte claims room for the shift by one through the normal output routine;
        // memmove then overwrites it with the last character.
        writeByteToOutputBuffer(0);
        std::memmove(first + 1, first, count);
        *first = static_cast<BYTE>('0' + count);
    } else if (value != '0' && value != '1') {
        refuseWith(kCyBadValue, 1073,
                   "APKwalSymbologyID_CY_Get - '%c' invalid configuration param returned (must be 0,1 or 2)", value);
    }
    if (outputCursor_ < outputEnd_) *outputCursor_ = 0;
    return u(RC_S_COMPLETE);
}

// Entry 00 sends a single swapped character. The others send an N-string that changes one position
// and, for '2', the user-defined characters to a second OID.
DWORD ReaderCommand::APKwalSymbologyID_CY_Set(std::size_t index) {
    const SymbologyEntry& entry = kSymbologies[index];
    if (index == 0) {
        getParameters();
        if (paramText_ == nullptr || paramLength_ != 1)
            refuse(kCyNoCharacter, 1094,
                   "APKwalSymbologyID_CY_Set - CY00 without a configuration character (0, 1 or 2)");
        const char value = paramText_[0];
        if (value != '0' && value != '1' && value != '2')
            refuseWith(kCyBadSetParam, 1119,
                       "APKwalSymbologyID_CY_Set - '%c' invalid configuration param (must be 0,1 or 2)", value);
        setParam(std::string(1, swapped(value)));
        packageAndSendData(0);
        return u(RC_S_COMPLETE);
    }
    // The input is read and checked in full before the first send, so a command that ends early or
    // holds a wrong count changes no setting.
    const char value = static_cast<char>(nextInputByte());
    std::string user;
    if (value == '2') {
        const char count = static_cast<char>(nextInputByte());
        if (count < '1' || count > '4')
            refuseWith(kCyBadSetCount, 1146,
                       "APKwalSymbologyID_CY_Set - (%c) invalid number of user defined characters (must be 1-4)",
                       count);
        // Compares characters, not numbers: a count of '3' runs for '0', '1' and '2' and takes
        // three bytes.
        for (char i = '0'; i < count; ++i) user += static_cast<char>(nextInputByte());
    } else if (value != '0' && value != '1') {
        refuseWith(kCyBadSetParam, 1159,
                   "APKwalSymbologyID_CY_Set - '%c' invalid configuration param (must be 0,1 or 2)", value);
    }
    // Entry 05 has position 8, so the value '2' gives seven 'N', the '2' and thirteen more 'N',
    // which leaves the rest of the associated command's setting alone.
    std::string nstring(kCyMaxPosition, 'N');
    nstring[entry.position - 1] = value;
    setParam(nstring);
    packageAndSendData(0);
    if (value == '2') {
        currentOidLength_ = 0;
        appendOid(entry.oid);
        appendOid(portSuffix_);
        setParam(user);
        packageAndSendData(kOctetString);
    }
    return u(RC_S_COMPLETE);
}

}  // namespace tvrcom
