// The command table: eleven reader commands, "!1", sixty-four
// configuration commands, "!2". Lookups take the first row whose value
// matches, in table order.
#include "reader_command.h"

namespace tvrcom {
namespace {

// Conversion codes used by the rows, a subset of those conversionTypeName can name. The table
// keeps a pairing: a row with an OID carries one of these four, and a row with an empty OID
// carries 0.
constexpr std::uint32_t kInteger = 1;
constexpr std::uint32_t kString = 4;
constexpr std::uint32_t kOctetString = 5;
constexpr std::uint32_t kIpAddress = 13;

// The origin values are bit masks, and this one is the union of the two below: 0x18 | 0x01 = 0x19.
// A local caller's bit 0x01 is therefore present here and in kLocalOnly but absent from
// kRemoteOnly, where 0x18 & 0x01 is 0.
constexpr std::uint32_t kAnyCaller = 0x19;   // local, host-data client, application library
constexpr std::uint32_t kRemoteOnly = 0x18;  // host-data client, application library
constexpr std::uint32_t kLocalOnly = 0x01;

using RC = ReaderCommand;

// Builds a row of the first section. Reader rows differ in who may send them, so origins is a
// parameter, while both length limits and the gateway id are fixed at 0. Two rows may share one
// OID and differ only in their action, as the rows for "/." and "/%" do.
constexpr ReaderCommandEntry reader(char a, char b, const char* oid, std::uint32_t conversion, ActionProcedure action,
                                    std::uint32_t origins) {
    return {commandValue(a, b), 0, 0, oid, conversion, action, origins, 0};
}
// Builds a configuration row from a ready 16-bit command value, and fixes its origins to
// kAnyCaller. The rows 0x43F0 to 0x43F2 need this form: 0x43 is 'C', but their low bytes lie
// beyond ASCII and have no plain character literal. The length limits are 8-bit, and a larger
// argument is converted without an error, so 300 would become 300 - 256 = 44. Gateway ids are not
// unique: 80 stands on four rows ("CY" and the three numeric ones) and 40 on both "NA" and "ND",
// so an id alone does not identify a row.
constexpr ReaderCommandEntry config(std::uint16_t command, const char* oid, std::uint32_t conversion,
                                    ActionProcedure action, std::uint8_t minLength, std::uint8_t maxLength,
                                    std::uint32_t gatewayId) {
    return {command, minLength, maxLength, oid, conversion, action, kAnyCaller, gatewayId};
}
// The two-character form used by the other configuration rows. It only packs the pair with
// commandValue and passes the rest on, so both forms yield rows of the same shape. The overloads
// are told apart by their argument count, eight here against seven above.
constexpr ReaderCommandEntry config(char a, char b, const char* oid, std::uint32_t conversion, ActionProcedure action,
                                    std::uint8_t minLength, std::uint8_t maxLength, std::uint32_t gatewayId) {
    return config(commandValue(a, b), oid, conversion, action, minLength, maxLength, gatewayId);
}

}  // namespace

// Several codes share one name, such as 6 and 7 for Counter, so the name cannot be turned back
// into a code. Codes without a name, among them 2, 8, 12 and the 0 of rows without an OID, give an
// empty view whose data pointer is null; a caller has to check for that before using it as a
// terminated string. The other views point at string literals and stay valid for the whole run.
std::u16string_view conversionTypeName(std::uint32_t conversion) {
    switch (conversion) {
    case 1:
    case 3: return u"Integer";
    case 4: return u"String";
    case 5: return u"Octet String";
    case 6:
    case 7: return u"Counter";
    case 9:
    case 10: return u"Gauge";
    case 11: return u"TimeTicks";
    case 13: return u"IP Address";
    default: return {};
    }
}

// Both section-end rows have a null action, so a lookup that lands on one must be treated as no
// command and never dispatched. Because the first match wins, a second row with the same command
// value would be unreachable in a search from the top. Repeated OIDs are normal: "KA" and "KE"
// share one, as do "/+" and "DB". A new row also needs kCommandTableSize raised: too many rows do
// not compile, while too few leave zeroed rows at the end, whose OID pointer is null instead of an
// empty string. New rows belong before the end row of their section.
const std::array<ReaderCommandEntry, kCommandTableSize> kCommandTable = {{
    reader('$', '+', "", 0, &RC::APSetConfig, kAnyCaller),
    reader('/', '+', "1.3.6.1.4.1.32473.15.11.1", kOctetString, &RC::APDateTime, kRemoteOnly),
    reader('/', '.', "1.3.6.1.4.1.32473.15.3.3.3.1.1.4", kInteger, &RC::APScannerBeamOn, kAnyCaller),
    reader('/', '%', "1.3.6.1.4.1.32473.15.3.3.3.1.1.4", kInteger, &RC::APScannerBeamOff, kAnyCaller),
    reader('/', '/', "", 0, &RC::APRunProgram, kLocalOnly),
    reader('/', '$', "", 0, &RC::APAbortProgram, kLocalOnly),
    reader('%', '%', "", 0, &RC::APTxFile, kLocalOnly),
    reader('.', '%', "", 0, &RC::APRxFile, kLocalOnly),
    reader('-', '.', "", 0, &RC::APBootTerminal, kLocalOnly),
    reader('.', '+', "", 0, &RC::APRunCfgProg, kLocalOnly),
    reader('%', '.', "1.3.6.1.4.1.32473.15.13.2", kInteger, &RC::APBacklightControl, kLocalOnly),
    {kReaderSectionEnd, 0, 0, "", 0, nullptr, 0, 0},

    config('C', 'A', "1.3.6.1.4.1.32473.15.3.3.1.1.23", kOctetString, &RC::ProcessKwalCommand, 1, 2, 12),
    config('C', 'B', "1.3.6.1.4.1.32473.15.3.3.1.1.3", kOctetString, &RC::ProcessKwalCommand, 1, 3, 13),
    config('C', 'C', "1.3.6.1.4.1.32473.15.3.3.1.1.4", kOctetString, &RC::ProcessKwalCommand, 2, 3, 14),
    config('C', 'D', "1.3.6.1.4.1.32473.15.3.3.1.1.5", kOctetString, &RC::ProcessKwalCommand, 2, 2, 15),
    config('C', 'E', "1.3.6.1.4.1.32473.15.3.3.1.1.6", kOctetString, &RC::ProcessKwalCommand, 4, 7, 16),
    config('C', 'G', "1.3.6.1.4.1.32473.15.3.3.1.1.26", kOctetString, &RC::ProcessKwalCommand, 1, 1, 18),
    config('C', 'H', "1.3.6.1.4.1.32473.15.3.3.1.1.20", kOctetString, &RC::ProcessKwalCommand, 1, 9, 19),
    config('C', 'I', "1.3.6.1.4.1.32473.15.3.3.1.1.10", kOctetString, &RC::ProcessKwalCommand, 2, 2, 20),
    config('C', 'N', "1.3.6.1.4.1.32473.15.3.3.1.1.15", kOctetString, &RC::ProcessKwalCommand, 1, 2, 25),
    config('C', 'Y', "", 0, &RC::APKwalSymbologyID_CY, 0, 0, 80),
    config('C', 'F', "1.3.6.1.4.1.32473.15.3.3.1.1.7", kInteger, &RC::APAppendRdrEngIdx, 1, 1, 17),
    config('C', 'Q', "1.3.6.1.4.1.32473.15.3.3.1.1.17", kInteger, &RC::APAppendRdrEngIdx, 1, 1, 45),
    config(0x43F0, "1.3.6.1.4.1.32473.15.3.3.1.1.22", kOctetString, &RC::APAppendRdrEngIdx, 1, 1, 80),
    config(0x43F1, "1.3.6.1.4.1.32473.15.3.3.1.1.19", kOctetString, &RC::APAppendRdrEngIdx, 1, 1, 80),
    config(0x43F2, "1.3.6.1.4.1.32473.15.3.3.4.1.22", kInteger, &RC::APAppendRdrEngIdx, 1, 1, 80),
    config('S', 'A', "1.3.6.1.4.1.32473.15.3.3.3.1.1.5", kInteger, &RC::APAppendRdrEngIdx, 1, 2, 27),
    config('S', 'B', "1.3.6.1.4.1.32473.15.3.3.3.1.1.17", kInteger, &RC::APScannerMode, 1, 1, 28),
    config('S', 'C', "1.3.6.1.4.1.32473.15.3.3.3.1.1.7", kInteger, &RC::APScannerTriggerMode, 1, 1, 29),
    config('S', 'D', "1.3.6.1.4.1.32473.15.3.3.3.1.1.27", kInteger, &RC::APAppendRdrEngIdx, 1, 1, 47),
    config('S', 'R', "1.3.6.1.4.1.32473.15.3.3.3.1.1.8", kInteger, &RC::APAppendRdrEngIdx, 1, 1, 30),
    config('C', 'S', "1.3.6.1.4.1.32473.15.3.3.3.1.1.10", kInteger, &RC::APAppendRdrScanEngIdx, 1, 1, 32),
    config('A', 'D', "1.3.6.1.4.1.32473.15.3.3.4.1.29", kOctetString, &RC::APAppendRdrEngIdx, 0, 80, 6),
    config('A', 'E', "1.3.6.1.4.1.32473.15.3.3.4.1.30", kOctetString, &RC::APAppendRdrEngIdx, 0, 80, 7),
    config('A', 'F', "1.3.6.1.4.1.32473.15.3.2.1.1.5", kString, &RC::APAddDotOne, 0, 80, 46),
    config('B', 'B', "1.3.6.1.4.1.32473.15.3.1.4.1.2", kInteger, &RC::APAppendRdrEngIdx, 2, 4, 8),
    config('B', 'C', "1.3.6.1.4.1.32473.15.3.1.4.1.3", kInteger, &RC::APAppendRdrEngIdx, 2, 4, 9),
    config('B', 'D', "1.3.6.1.4.1.32473.15.3.1.4.1.9", kInteger, &RC::APAppendRdrEngIdx, 2, 4, 81),
    config('B', 'F', "1.3.6.1.4.1.32473.15.3.1.4.1.7", kInteger, &RC::APAppendRdrEngIdx, 1, 2, 82),
    config('B', 'G', "1.3.6.1.4.1.32473.15.3.1.4.1.4", kInteger, &RC::APAppendRdrEngIdx, 1, 2, 10),
    config('B', 'H', "1.3.6.1.4.1.32473.15.3.1.4.1.5", kInteger, &RC::APAppendRdrEngIdx, 1, 2, 11),
    config('B', 'V', "1.3.6.1.4.1.32473.15.3.1.3", kInteger, &RC::APMakeScalar, 0, 1, 33),
    config('D', 'B', "1.3.6.1.4.1.32473.15.11.1", kOctetString, &RC::APMakeScalar, 0, 14, 71),
    config('D', 'F', "1.3.6.1.4.1.32473.15.13.1", kInteger, &RC::APMakeScalar, 0, 3, 34),
    config('D', 'J', "1.3.6.1.4.1.32473.15.13.3", kInteger, &RC::APMakeScalar, 0, 1, 48),
    config('E', 'Z', "1.3.6.1.4.1.32473.15.11.3", kInteger, &RC::APMakeScalar, 0, 3, 35),
    config('K', 'A', "1.3.6.1.4.1.32473.15.12.2", kInteger, &RC::APMakeScalar, 0, 1, 36),
    config('K', 'C', "1.3.6.1.4.1.32473.15.12.1", kInteger, &RC::APMakeScalar, 0, 1, 37),
    config('Y', 'A', "1.3.6.1.4.1.32473.10.7.3.2.1.2", kInteger, &RC::APAddDotTwo, 0, 1, 51),
    config('Y', 'B', "1.3.6.1.4.1.32473.10.7.3.2.1.3", kInteger, &RC::APAddDotTwo, 0, 1, 52),
    config('Y', 'C', "1.3.6.1.4.1.32473.10.7.3.2.1.5", kInteger, &RC::APAddDotTwo, 0, 1, 53),
    config('Y', 'E', "1.3.6.1.4.1.32473.10.7.3.2.1.17", kInteger, &RC::APAddDotTwo, 0, 1, 54),
    config('Y', 'F', "1.3.6.1.4.1.32473.10.7.3.2.1.15", kInteger, &RC::APAddDotTwo, 0, 1, 55),
    config('Y', 'I', "1.3.6.1.4.1.32473.10.7.3.2.1.4", kInteger, &RC::APAddDotTwo, 0, 1, 56),
    config('Y', 'L', "1.3.6.1.4.1.32473.10.7.3.2.1.6", kInteger, &RC::APAddDotTwo, 0, 1, 57),
    config('K', 'E', "1.3.6.1.4.1.32473.15.12.2", kInteger, &RC::APMakeScalar, 0, 1, 78),
    config('K', 'T', "1.3.6.1.4.1.32473.15.12.3", kInteger, &RC::APMakeScalar, 0, 1, 79),
    config('N', 'A', "1.3.6.1.4.1.32473.5.15.5.4", kIpAddress, &RC::APMakeScalar, 0, 15, 40),
    config('N', 'D', "1.3.6.1.4.1.32473.5.15.5.2.1", kIpAddress, &RC::APDHCPEnableIPSet, 0, 15, 40),
    config('N', 'S', "1.3.6.1.4.1.32473.5.15.5.2.1.3", kIpAddress, &RC::APAddDotTwo, 0, 15, 41),
    config('N', 'X', "1.3.6.1.4.1.32473.5.15.5.2.1.4", kIpAddress, &RC::APAddDotTwo, 0, 15, 49),
    config('L', 'A', "1.2.840.10036.1.1.1.9", kOctetString, &RC::APAddDotTwo, 0, 30, 50),
    config('L', 'D', "1.2.840.10036.2.1.1.2", kInteger, &RC::APAddDotTwo, 0, 4, 70),
    config('L', 'K', "1.2.840.10036.1.5.1.1", kInteger, &RC::APAddDotTwo, 0, 1, 58),
    config('L', 'L', "1.2.840.10036.1.5.1.2", kInteger, &RC::APAddDotTwo, 0, 1, 59),
    config('L', 'M', "1.2.840.10036.1.3.1.2.2", kOctetString, &RC::APNoIndexAdded, 0, 30, 60),
    config('L', 'H', "1.2.840.10036.1.1.1.8", kInteger, &RC::APAddDotTwo, 0, 1, 61),
    config('P', 'S', "1.3.6.1.4.1.32473.15.501.7.3", kInteger, &RC::APMakeScalar, 0, 1, 64),
    config('N', 'C', "1.3.6.1.4.1.32473.5.15.20.1.1.1.11.1", kIpAddress, &RC::APNoIndexAdded, 0, 15, 62),
    config('N', 'G', "1.3.6.1.4.1.32473.5.15.20.1.1.1.12.1", kInteger, &RC::APNoIndexAdded, 0, 5, 63),
    config('N', 'P', "1.3.6.1.4.1.32473.5.15.20.1.1.1.5.1", kInteger, &RC::APNoIndexAdded, 0, 4, 65),
    config('N', 'Q', "1.3.6.1.4.1.32473.5.15.20.1.1.1.6.1", kInteger, &RC::APNoIndexAdded, 0, 4, 66),
    config('N', 'R', "1.3.6.1.4.1.32473.5.15.20.1.1.1.4.1", kInteger, &RC::APNoIndexAdded, 0, 2, 67),
    config('N', 'U', "1.3.6.1.4.1.32473.5.15.20.1.1.1.3.1", kInteger, &RC::APNoIndexAdded, 0, 5, 68),
    config('N', 'V', "1.3.6.1.4.1.32473.5.15.20.1.1.1.2.1", kInteger, &RC::APNoIndexAdded, 0, 4, 69),
    {kConfigSectionEnd, 0, 0, "", 0, nullptr, 0, 0},
}};

}  // namespace tvrcom
