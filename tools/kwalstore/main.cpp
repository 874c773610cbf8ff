// kwalstore: shows and changes the KWAL settings a device handler keeps for
// a port (HKLM\Software\Travenor\ADCPorts\<port>\DevConfig).
//
//   kwalstore dump PORT            every stored item as KWAL record bytes
//   kwalstore write PORT HEX...    stores whole KWAL records, e.g. 42 40 01
//
// Exit status: 0 done, 1 the store failed, 2 nothing stored, 64 usage,
// 65 malformed records.
#include "KwalRegHelper.h"

#include "CRegistry.h"

#include "tvr/platform/errors.h"
#include "tvr/platform/registry.h"
#include "tvr/platform/seh.h"
#include "tvr/platform/strings.h"
#include "usage.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

constexpr const char* kUsage =
    "usage: kwalstore dump PORT\n"
    "       kwalstore write PORT HEXBYTE...   (whole KWAL records, e.g. 42 40 01)\n";

int usage() {
    std::fputs(kUsage, stderr);
    return 64;
}

// Accepts 1 to 99 in decimal with nothing behind the digits, so "3" passes while "0", "100" and
// "3x" do not. port is left unchanged on failure.
bool portNumber(const char* text, unsigned& port) {
    char* end = nullptr;
    const unsigned long v = std::strtoul(text, &end, 10);
    if (end == text || *end != 0 || v < 1 || v > 99) return false;
    port = unsigned(v);
    return true;
}

// For port 3 the base is Software\Travenor\ADCPorts\3, and the helper completes it to the
// DevConfig path. The result is a string of its own, so it outlives the local path buffer.
std::u16string storePath(unsigned port) {
    char16_t path[kKwalPathChars];
    const std::u16string base = u"Software\\Travenor\\ADCPorts\\" + tvr::str::fromUtf8(std::to_string(port));
    return CKwalRegHelper::BuildDevConfigPath(path, base.c_str(), nullptr);
}

// The place is padded to seven columns so that the bytes of all three kinds line up.
void printRecord(const char* place, const BYTE* bytes, std::size_t n) {
    std::printf("%-7s", place);
    for (std::size_t i = 0; i < n; ++i) std::printf(" %02X", bytes[i]);
    std::printf("\n");
}

// Prints the one-byte, two-byte and string items in turn. A kind that cannot be read is passed
// over and the others still print; the exit status is 2 only when no record was shown at all.
int dump(const std::u16string& path) {
    int shown = 0;
    BYTE one[kKwalValueMax];
    DWORD n = 0;
    if (CKwalRegHelper::GetAllOneByteItems(path.c_str(), one, sizeof one, &n) == 0)
        for (DWORD at = 0; at + 3 <= n; at += 3, ++shown) printRecord("one", one + at, 3);
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ, &key) == ERROR_SUCCESS) {
        BYTE two[kKwalValueMax];
        DWORD size = sizeof two, type = 0;
        // Two-byte items are records of four bytes stored back to back in one binary value. The
        // loop bound leaves out an incomplete record at the end.
        if (RegQueryValueExW(key, kTwoByteValue, nullptr, &type, two, &size) == ERROR_SUCCESS && type == REG_BINARY)
            for (DWORD at = 0; at + 4 <= size; at += 4, ++shown) printRecord("two", two + at, 4);
        RegCloseKey(key);
    }
    const std::u16string strings = path + u"\\" + kStringSubkey;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, strings.c_str(), 0, KEY_READ, &key) == ERROR_SUCCESS) {
        for (DWORD index = 0;; ++index) {
            char16_t name[64];
            // RegEnumValueW replaces nameLength with the length of the name it found, so the full
            // capacity has to be set again on each pass.
            DWORD nameLength = 64, type = 0;
            if (RegEnumValueW(key, index, name, &nameLength, nullptr, &type, nullptr, nullptr) == ERROR_NO_MORE_ITEMS)
                break;
            const std::string text = tvr::str::toUtf8(std::u16string_view(name, nameLength));
            if (text.size() != 4 || type != REG_BINARY) continue;
            // The value name holds group and function as four hex digits: "4240" gives group 0x42
            // and function 0x40. Names of another length and values that are not binary were
            // skipped above.
            const unsigned long pair = std::strtoul(text.c_str(), nullptr, 16);
            const BYTE group = BYTE(pair >> 8), function = BYTE(pair);
            // The data is read in behind four bytes reserved for group, function and length, so
            // the whole record prints from one array.
            BYTE value[kKwalValueMax + 4] = {group, function};
            DWORD length = 0;
            if (CKwalRegHelper::GetStringItem(path.c_str(), group, function, value + 4, kKwalValueMax, &length) != 0)
                continue;
            // The length goes high byte first: 5 data bytes give 00 05, and the printed record has
            // 9 bytes.
            value[2] = BYTE(length >> 8);
            value[3] = BYTE(length);
            printRecord("string", value, length + 4);
            ++shown;
        }
        RegCloseKey(key);
    }
    return shown != 0 ? 0 : 2;
}

// Parses and checks the whole input before anything is stored, so a bad byte or an incomplete
// record leaves the settings untouched.
int write(const std::u16string& path, int count, char** hex) {
    std::vector<BYTE> items;
    for (int i = 0; i < count; ++i) {
        char* end = nullptr;
        // In base 16 a "0x" prefix is accepted too, so "42" and "0x42" mean the same byte.
        const unsigned long v = std::strtoul(hex[i], &end, 16);
        if (end == hex[i] || *end != 0 || v > 0xFF) {
            std::fprintf(stderr, "kwalstore: not a hexadecimal byte: %s\n", hex[i]);
            return 65;
        }
        items.push_back(BYTE(v));
    }
    // Only whole records are stored: a run that ends inside one is refused.
    for (DWORD at = 0; at < items.size();) {
        // Steps from record to record by the length the helper reports for the bytes that remain.
        // With 42 40 01 42 the first record takes three bytes, and the single byte left at offset
        // 3 is refused.
        const DWORD n = CKwalRegHelper::GetItemLength(items.data() + at, DWORD(items.size() - at), true);
        if (items.size() - at < 2 || n > items.size() - at) {
            std::fprintf(stderr, "kwalstore: the record at byte %u runs past the end\n", unsigned(at));
            return 65;
        }
        at += n;
    }
    // A failure of the store arrives as a structured exception, which callGuarded turns into its
    // return code. The handler can be empty because that code is all that is needed, and 0 means
    // that nothing was raised.
    const DWORD code = tvr::plat::callGuarded(
        [&] { CKwalRegHelper::SaveConfigToReg(path.c_str(), items.data(), DWORD(items.size())); },
        [](const tvr::plat::StructuredException&) {});
    if (code != 0) {
        std::fprintf(stderr, "kwalstore: the store failed: 0x%08X\n", unsigned(code));
        return 1;
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (const int answered = tvr::tools::answerFirstArgument(argc, argv, kUsage); answered >= 0) return answered;
    if (argc < 3) return usage();
    unsigned port = 0;
    if (!portNumber(argv[2], port)) return usage();
    const std::u16string path = storePath(port);
    const std::string verb = argv[1];
    // dump takes nothing after the port, and write needs at least one byte. The port was checked
    // first, so a bad port and an unknown verb both end in the usage text and status 64.
    if (verb == "dump" && argc == 3) return dump(path);
    if (verb == "write" && argc > 3) return write(path, argc - 3, argv + 3);
    return usage();
}
