// The KWAL setting objects, one row each, in MIB order. Items are
// group/function pairs in hexadecimal; widths one digit per item.
#include "KwalObjects.h"

#include <array>

namespace {

using M = KwalMode;
// Stands in the sixth place of the Text rows, where an Integer row has a number such as 9 or 9999.
// It is a letter held as a long, 78 in ASCII, which happens to equal the row count asserted below.
// The two are unrelated, so a new count must not touch this value. A Text row gives its sizes in
// the width string instead.
constexpr long N = 'N';
// Sixth value of the Character rows, each of which has a single item and the width string "1". 255
// is the largest value one unsigned byte can hold. The FF in items such as FF/45 is hexadecimal
// text inside a string literal and does not refer to this constant, so changing the constant
// leaves the items as they are.
constexpr long FF = 255;

constexpr std::array kObjects = {
    // Symbology settings, 3.1.1.
    KwalObject{"3.1.1.3", "Code 39 settings", M::Text,
               "42/40 42/5A 42/58 42/59 42/4C 42/54 42/47 42/4F 42/50 42/53 FF/45", "11111111311", N, 0x41570013},
    KwalObject{"3.1.1.4", "Standard 2 of 5 settings", M::Text,
               "48/40 48/58 48/4C 48/54 48/50 48/51 48/52 48/53 FF/4E", "111133311", N, 0x41570014},
    KwalObject{"3.1.1.5", "Codabar settings", M::Text,
               "40/40 FF/61 40/58 40/59 40/4C 40/54 FF/40 FF/41 40/5A 40/5B 40/50 40/51 40/52 40/53 FF/47",
               "111111111133311", N, 0x41570015},
    KwalObject{"3.1.1.6", "UPC/EAN settings", M::Text,
               "4B/40 4B/41 4B/42 4B/43 4B/5D 4B/45 4B/46 4B/54 4B/55 4B/56 4B/57 4B/58 4B/59 FF/67 4B/5A 4B/5B "
               "4B/5C 4B/44 4B/60 FF/50 FF/51 FF/52 FF/53",
               "11111111111111111111111", N, 0x41570016},
    KwalObject{"3.1.1.7", "Code 93 enable", M::Integer, "41/40", "", 9, 0x41570017},
    KwalObject{"3.1.1.9", "Code 128 enable", M::Integer, "43/40", "", 9, 0x41570019},
    KwalObject{"3.1.1.10", "tvrPlessy", M::Text, "47/40 47/54 47/50 47/53 FF/4D", "11311", N, 0},
    KwalObject{"3.1.1.15", "tvrMsi", M::Text, "46/40 46/4C 46/54 46/50 46/53 FF/4C", "111311", N, 0},
    KwalObject{"3.1.1.17", "PDF417 enable", M::Integer, "4C/40", "", 9, 0x4157001E},
    KwalObject{"3.1.1.19", "tvrCode93Length", M::Text, "41/40 41/50 41/53 FF/48", "1311", N, 0},
    KwalObject{"3.1.1.20", "tvrCode128Options", M::Text,
               "43/40 43/42 43/58 43/41 43/5A 43/5B 43/4C 43/4F FF/42 FF/44 43/60 43/50 43/53 FF/46",
               "11111111111311", N, 0},
    KwalObject{"3.1.1.21", "tvrCode128FNC1Char", M::Character, "43/59", "1", FF, 0},
    KwalObject{"3.1.1.22", "tvrMacroPDF", M::Text, "4C/41 4C/58 4C/59 4C/5A 4C/5B 4C/5C 4C/5D 4C/5E 4C/5F FF/4B",
               "1111111111", N, 0},
    KwalObject{"3.1.1.23", "Interleaved 2 of 5 settings", M::Text,
               "44/40 FF/5F 44/4C 44/54 44/50 44/51 44/52 44/53 FF/4A", "111133311", N, 0x41570012},
    KwalObject{"3.1.1.24", "tvrMatrix2of5", M::Text, "45/40 45/4C 45/54 45/50 45/53", "11131", N, 0},
    KwalObject{"3.1.1.25", "tvrTelepen", M::Text, "49/40 49/58 49/50 49/53", "1131", N, 0},
    KwalObject{"3.1.1.26", "Code 11 settings", M::Text, "4A/40 4A/4C 4A/54 4A/50 4A/53 FF/49", "111311", N,
               0x41570022},
    KwalObject{"3.1.1.27", "PDF417 functions 0x42 and 0x45", M::Text, "4C/42 4C/45", "11", N, 0x41570023},
    KwalObject{"3.1.1.28", "tvrCodablockA", M::Text, "4D/40", "1", N, 0},
    KwalObject{"3.1.1.29", "tvrCodablockF", M::Text, "4D/41", "1", N, 0},
    KwalObject{"3.1.1.30", "RSS, first", M::Text, "4F/40 FF/58", "11", N, 0x41570026},
    KwalObject{"3.1.1.31", "RSS, second", M::Text, "4F/41 FF/59", "11", N, 0x41570027},
    KwalObject{"3.1.1.32", "RSS, third", M::Text, "4F/42 FF/5A", "11", N, 0x41570028},
    KwalObject{"3.1.1.33", "Maxicode", M::Text, "52/40 FF/54", "11", N, 0x41570029},
    KwalObject{"3.1.1.34", "Data Matrix", M::Text, "54/40 FF/55", "11", N, 0x4157002A},
    KwalObject{"3.1.1.35", "QR Code", M::Text, "55/40 FF/56", "11", N, 0x4157002B},
    KwalObject{"3.1.1.36", "group 0x56, function 0x40", M::Text, "56/40", "1", N, 0x4157002C},
    // Scanner settings, 3.3.1.1.
    KwalObject{"3.3.1.1.5", "tvrScannerTimeout", M::Integer, "FF/5B", "", 99, 0},
    KwalObject{"3.3.1.1.7", "scanner group 0x70, function 0x40", M::Integer, "70/40", "", 9, 0x41570031},
    KwalObject{"3.3.1.1.8", "tvrScannerRedundancy", M::Integer, "FF/5E", "", 9, 0},
    KwalObject{"3.3.1.1.10", "tvrScannerDecodeSecurity", M::Integer, "FF/5D", "", 9, 0},
    KwalObject{"3.3.1.1.16", "tvrScannerSpotterBeamDuration", M::Integer, "70/81", "", 9999, 0},
    KwalObject{"3.3.1.1.17", "scanner group 0x70, function 0x46", M::Integer, "70/46", "", 9, 0x41570035},
    KwalObject{"3.3.1.1.18", "tvrNumConsecutiveSameReads", M::Integer, "71/40", "", 99, 0},
    KwalObject{"3.3.1.1.19", "tvrIdenticalConsecutiveCodeTimeout", M::Integer, "71/80", "", 9999, 0},
    KwalObject{"3.3.1.1.20", "tvrDifferentConsecutiveCodeTimeout", M::Integer, "71/81", "", 9999, 0},
    KwalObject{"3.3.1.1.21", "scanner group 0x70, function 0x81 (second object)", M::Integer, "70/81", "", 99999,
               0x4157002E},
    KwalObject{"3.3.1.1.22", "imager group 0x7B, functions 0x80-0x83", M::Text, "7B/80 7B/81 7B/82 7B/83", "3333",
               N, 0x4157002F},
    KwalObject{"3.3.1.1.23", "tvrLightingMode", M::Integer, "7B/41", "", 9, 0},
    KwalObject{"3.3.1.1.24", "tvrStickyAimerDuration", M::Integer, "70/82", "", 99999, 0},
    KwalObject{"3.3.1.1.25", "tvr1DOmniDirectionalDecode", M::Integer, "7B/40", "", 9, 0},
    KwalObject{"3.3.1.1.26", "tvrLightingGoal", M::Integer, "7B/42", "", 9, 0},
    KwalObject{"3.3.1.1.27", "tvrScannerDataBuffering", M::Integer, "FF/5C", "", 9, 0},
    KwalObject{"3.3.1.1.28", "tvrScannerHardwareTrigger", M::Integer, "70/41", "", 9, 0},
    // Symbology identifiers, 3.4.1.
    KwalObject{"3.4.1.2", "Codabar identifier", M::Character, "40/C0", "1", FF, 0x4157003B},
    KwalObject{"3.4.1.3", "Code 39 identifier", M::Character, "42/C0", "1", FF, 0x4157003C},
    KwalObject{"3.4.1.4", "Code 93 identifier", M::Character, "41/C0", "1", FF, 0x4157003D},
    KwalObject{"3.4.1.5", "Code 128 identifier", M::Character, "43/C0", "1", FF, 0x4157003E},
    KwalObject{"3.4.1.6", "UPC/EAN identifier, function 0xC0", M::Character, "4B/C0", "1", FF, 0x4157003F},
    KwalObject{"3.4.1.7", "UPC/EAN identifier, function 0xC1", M::Character, "4B/C1", "1", FF, 0x41570040},
    KwalObject{"3.4.1.8", "UPC/EAN identifier, function 0xC2", M::Character, "4B/C2", "1", FF, 0x41570041},
    KwalObject{"3.4.1.9", "UPC/EAN identifier, function 0xC3", M::Character, "4B/C3", "1", FF, 0x41570042},
    KwalObject{"3.4.1.10", "Interleaved 2 of 5 identifier", M::Character, "44/C0", "1", FF, 0x41570043},
    KwalObject{"3.4.1.11", "MSI identifier", M::Character, "46/C0", "1", FF, 0x41570044},
    KwalObject{"3.4.1.12", "PDF417 identifier", M::Character, "4C/C0", "1", FF, 0x41570045},
    KwalObject{"3.4.1.13", "Plessey identifier", M::Character, "47/C0", "1", FF, 0x41570046},
    KwalObject{"3.4.1.16", "Code 11 identifier", M::Character, "4A/C0", "1", FF, 0x41570047},
    KwalObject{"3.4.1.22", "tvrSymbologyIdentifier", M::Integer, "60/40", "", 9, 0},
    KwalObject{"3.4.1.23", "tvrSymIDStandard2of5", M::Character, "48/C0", "1", FF, 0},
    KwalObject{"3.4.1.24", "tvrSymIDMatrix2of5", M::Character, "45/C0", "1", FF, 0},
    KwalObject{"3.4.1.25", "tvrSymIDTelepen", M::Character, "49/C0", "1", FF, 0},
    KwalObject{"3.4.1.26", "tvrSymIDMicroPDF417", M::Character, "4C/C1", "1", FF, 0},
    KwalObject{"3.4.1.27", "tvrSymIDCodablockF", M::Character, "4D/C1", "1", FF, 0},
    KwalObject{"3.4.1.28", "tvrSymIDCodablockA", M::Character, "4D/C0", "1", FF, 0},
    KwalObject{"3.4.1.29", "message preamble (group 0x60, function 0xC0)", M::Character, "60/C0", "1", FF,
               0x4157004F},
    KwalObject{"3.4.1.30", "message postamble (group 0x60, function 0xC1)", M::Character, "60/C1", "1", FF,
               0x41570050},
    KwalObject{"3.4.1.31", "tvrSymIDRSS14", M::Character, "4F/C0", "1", FF, 0},
    KwalObject{"3.4.1.32", "tvrSymIDRSSLimited", M::Character, "4F/C1", "1", FF, 0},
    KwalObject{"3.4.1.33", "tvrSymIDRSSExpanded", M::Character, "4F/C2", "1", FF, 0},
    KwalObject{"3.4.1.34", "tvrSymIDMaxicode", M::Character, "52/C0", "1", FF, 0},
    KwalObject{"3.4.1.35", "tvrSymIDDatamatrix", M::Character, "54/C0", "1", FF, 0},
    KwalObject{"3.4.1.36", "tvrSymIDQRCode", M::Character, "55/C0", "1", FF, 0},
    KwalObject{"3.4.1.38", "tvrSymIDEAN128", M::Character, "43/C1", "1", FF, 0},
    // Scanner port, 3.5.1.
    KwalObject{"3.5.1.3", "tvrBarcodePortBaudRate", M::Integer, "63/40", "", 99, 0},
    KwalObject{"3.5.1.4", "tvrBarcodePortDataBits", M::Integer, "63/42", "", 9, 0},
    KwalObject{"3.5.1.5", "tvrBarcodePortParity", M::Integer, "63/43", "", 9, 0},
    KwalObject{"3.5.1.6", "tvrBarcodePortStopBits", M::Integer, "63/44", "", 9, 0},
    KwalObject{"3.5.1.7", "tvrBarcodePortFlowControl", M::Integer, "63/4B", "", 9, 0},
};
// The array's length is deduced from its initializer, so without this check a row lost in an edit
// would still compile. The number is the sum of four groups: 27 symbology rows, 17 scanner rows,
// 29 identifier rows and 5 port rows. Adding or removing an object means changing it here too. It
// counts rows only: a width string one digit short, a repeated OID or a row out of order gets past
// it.
static_assert(kObjects.size() == 78);

}  // namespace

// The span points at kObjects itself. Nothing is copied, and as the array has static storage the
// view stays valid until the program ends. The array is a compile-time constant, so initializers
// of globals in other files can read it whatever order they run in. Callers can walk the rows but
// not change them. An OID here stops at the column; the tests add the port, as in 3.1.1.7.1 for
// port 1.
std::span<const KwalObject> KwalObjectTable() { return kObjects; }
