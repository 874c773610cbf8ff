// regtool: inspect and change the registry of a device root.
#include "regedit4.h"
#include "registry_io.h"

#include "tvr/platform/device_root.h"
#include "tvr/platform/errors.h"
#include "tvr/platform/server_connection.h"
#include "tvr/platform/strings.h"
#include "usage.h"

#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>

using namespace tvr;
using namespace tvr::regtool;
namespace fs = std::filesystem;

namespace {

constexpr const char* kUsage =
    "usage: regtool COMMAND ...\n"
    "  export [KEY [FILE]]           REGEDIT4 text of KEY (default: every root) to FILE or stdout\n"
    "  dump [KEY]                    the same, to stdout\n"
    "  import FILE                   apply a REGEDIT4 file (- for stdin)\n"
    "  get KEY NAME                  print one value (NAME @ for the default value)\n"
    "  set KEY NAME TYPE [DATA...]   TYPE: sz, expand_sz, multi_sz (one string per DATA),\n"
    "                                dword (decimal or 0x hex), binary or none (hex bytes)\n"
    "  delete KEY [NAME]             delete a value, or the key with everything below it\n"
    "  status                        device root, platform server and hive files\n"
    "KEY: HKEY_LOCAL_MACHINE\\Software\\... (or HKLM, HKCU, HKCR). The device root is\n"
    "TVR_DEVICE_ROOT.\n";

// Command line errors end with 64, which keeps them apart from the 1 and 2 of fail.
int usage() {
    std::fputs(kUsage, stderr);
    return 64;
}

// Prints the message and returns the exit status, so that callers can write return fail(...).
int fail(const std::string& what, LONG error) {
    std::fprintf(stderr, "regtool: %s: %s (error %ld)\n", what.c_str(), errorText(error).c_str(),
                 static_cast<long>(error));
    // A missing key or value gets its own status, so a script can tell "not there" from other
    // errors.
    return error == ERROR_FILE_NOT_FOUND ? 2 : 1;
}

// Prints its own message when the key does not parse; callers just return 64.
bool keyArg(const char* arg, KeyName& key) {
    if (parseKeyName(str::fromUtf8(arg), key)) return true;
    std::fprintf(stderr, "regtool: bad key \"%s\" (expected HKEY_LOCAL_MACHINE\\..., HKLM\\..., HKCU\\... or HKCR\\...)\n",
                 arg);
    return false;
}

// The registry functions know the default value by the empty name, so @ is turned into that. A
// value really named @ cannot be addressed this way.
std::u16string valueNameArg(const char* arg) {
    return std::strcmp(arg, "@") == 0 ? std::u16string() : str::fromUtf8(arg);
}

// Names in messages, shortened: a 16383-character name helps nobody.
std::string displayName(const std::u16string& name) {
    // The reverse of valueNameArg, so messages show the default value as it is typed.
    if (name.empty()) return "@";
    if (name.size() > 64) return displayText(name.substr(0, 64)) + "... (" + std::to_string(name.size()) + " characters)";
    return displayText(name);
}

// Here argc and argv start after the command word: argv[0] is KEY, argv[1] is FILE. The whole text
// is built in memory first, so an error in a later key leaves no partial output.
int exportCommand(int argc, char** argv, bool toStdout) {
    std::vector<KeyName> keys;
    if (argc >= 1) {
        KeyName key;
        if (!keyArg(argv[0], key)) return 64;
        keys.push_back(key);
    } else {
        for (const char* root : {"HKEY_LOCAL_MACHINE", "HKEY_CURRENT_USER", "HKEY_CLASSES_ROOT"}) {
            KeyName key;
            parseKeyName(str::fromUtf8(root), key);
            keys.push_back(key);
        }
    }
    std::string text = std::string(kHeader) + kNewline + kNewline;
    std::size_t lossy = 0;
    for (const auto& key : keys) {
        std::size_t n = 0;
        // The count is fetched per key and summed, giving one warning for the whole export.
        if (const LONG r = exportTree(key, text, &n); r != ERROR_SUCCESS) return fail(displayText(key.full()), r);
        lossy += n;
    }
    // The warning goes to stderr, which keeps the text on stdout fit for import.
    if (lossy > 0)
        std::fprintf(stderr, "regtool: warning: %zu key or value names have characters that REGEDIT4 (Windows-1252) "
                     "cannot hold; they are written with '?'\n", lossy);
    // "-" is standard output, as import reads "-" from standard input.
    if (toStdout || argc < 2 || std::strcmp(argv[1], "-") == 0) {
        std::fwrite(text.data(), 1, text.size(), stdout);
        // The flush makes a failed write, such as to a full disk, show in the exit status.
        return std::fflush(stdout) == 0 ? 0 : 1;
    }
    // Written beside the target and renamed, so a reader never sees half a file.
    const fs::path target = argv[1];
    // For out.reg this is out.reg.tmp in the same folder, so the rename stays within one file
    // system.
    fs::path tmp = target;
    tmp += ".tmp";
    {
        // The inner block closes the stream before the file is renamed.
        std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
        out << text;
        // Flushing here brings out write errors while the old target is still untouched.
        if (!out.flush()) {
            std::fprintf(stderr, "regtool: cannot write %s: %s\n", tmp.c_str(), std::strerror(errno));
            return 1;
        }
    }
    std::error_code ec;
    fs::rename(tmp, target, ec);
    if (ec) {
        std::fprintf(stderr, "regtool: cannot write %s: %s\n", target.c_str(), ec.message().c_str());
        return 1;
    }
    return 0;
}

// Parses the whole text before applying any of it. A syntax error therefore changes nothing and
// returns 65, while an error during applyOps returns 1 and leaves the earlier operations in place.
int importCommand(const char* file) {
    std::string text;
    if (std::strcmp(file, "-") == 0) {
        text.assign(std::istreambuf_iterator<char>(std::cin), {});
    } else {
        std::ifstream in(file, std::ios::binary);
        if (!in) {
            std::fprintf(stderr, "regtool: cannot read %s: %s\n", file, std::strerror(errno));
            return 1;
        }
        text.assign(std::istreambuf_iterator<char>(in), {});
    }
    std::vector<RegOp> ops;
    ParseError error;
    if (!parseRegedit4(text, ops, error)) {
        std::fprintf(stderr, "regtool: %s:%d: %s; nothing imported\n", file, error.line, error.message.c_str());
        return 65;
    }
    const RegOp* failed = nullptr;
    if (const LONG r = applyOps(ops, &failed); r != ERROR_SUCCESS) {
        std::fprintf(stderr, "regtool: %s:%d: %s (error %ld); the lines before it were applied\n", file,
                     failed ? failed->line : 0, errorText(r).c_str(), static_cast<long>(r));
        return 1;
    }
    return 0;
}

// Prints strings as text, one line per string, a four-byte dword as a decimal number and other
// data as hex bytes.
int getCommand(const char* keyText, const char* nameText) {
    KeyName key;
    if (!keyArg(keyText, key)) return 64;
    const std::u16string name = valueNameArg(nameText);
    ExportValue v;
    if (const LONG r = readValue(key, name, v); r != ERROR_SUCCESS)
        return fail(displayText(key.full()) + " " + displayName(name), r);
    std::u16string text;
    // Joins byte pairs, low byte first: 41 00 gives A. An odd last byte is left out. This runs for
    // each type, but only the string cases use the result.
    for (std::size_t i = 0; i + 1 < v.data.size(); i += 2)
        text.push_back(static_cast<char16_t>(v.data[i] | (v.data[i + 1] << 8)));
    switch (v.type) {
    case REG_SZ:
    case REG_EXPAND_SZ:
        // Cuts at the first null character. Without one, find returns npos and substr keeps the
        // whole text.
        std::printf("%s\n", valueText(text.substr(0, text.find(u'\0'))).c_str());
        break;
    case REG_MULTI_SZ: {
        std::size_t start = 0;
        while (start < text.size()) {
            // With a, null, b, null, null the strings are found at 0 and 2, and at 4 the empty one
            // ends the loop. The min covers a last string without a terminator.
            const std::size_t end = std::min(text.find(u'\0', start), text.size());
            if (end == start) break;  // the closing empty string
            std::printf("%s\n", valueText(text.substr(start, end - start)).c_str());
            start = end + 1;
        }
        break;
    }
    case REG_DWORD:
        // The bytes 01 02 00 00 print as 513. A dword of another size cannot be read as a number
        // and falls through to the hex output.
        if (v.data.size() == 4) {
            std::printf("%u\n", static_cast<unsigned>(v.data[0] | v.data[1] << 8 | v.data[2] << 16 |
                                                      static_cast<std::uint32_t>(v.data[3]) << 24));
            break;
        }
        [[fallthrough]];
    default:
        // The space-separated pairs are a form that parseHexBytes accepts, so the output can be
        // given back to set.
        for (std::size_t i = 0; i < v.data.size(); ++i) std::printf(i ? " %02x" : "%02x", v.data[i]);
        std::printf("\n");
    }
    return 0;
}

// Joins the arguments before reading digits, so 01 02 ff, 01,02,ff and 0102ff give the same three
// bytes, and a pair may even span two arguments. No arguments give empty data, which is valid for
// binary and none.
bool parseHexBytes(int argc, char** argv, std::vector<std::uint8_t>& out) {
    std::string all;
    for (int i = 0; i < argc; ++i) all += argv[i];
    std::string digits;
    for (char c : all) {
        if (c == ',' || c == ' ' || c == ':') continue;
        // The cast is needed because isxdigit is undefined for negative char values.
        if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
        digits += c;
    }
    // Half a byte at the end is refused, not padded.
    if (digits.size() % 2 != 0) return false;
    for (std::size_t i = 0; i < digits.size(); i += 2)
        out.push_back(static_cast<std::uint8_t>(std::stoi(digits.substr(i, 2), nullptr, 16)));
    return true;
}

// Appends the string low byte first with a two-byte terminator: A becomes 41 00 00 00.
void appendUtf16(std::vector<std::uint8_t>& out, std::u16string_view s) {
    for (char16_t c : s) {
        out.push_back(static_cast<std::uint8_t>(c & 0xFF));
        out.push_back(static_cast<std::uint8_t>(c >> 8));
    }
    out.push_back(0);
    out.push_back(0);
}

// Builds the same kind of operation that import gets from a file and hands it to applyOps, so both
// commands write through one path. Data is checked and encoded first; a bad argument returns
// before the registry is touched.
int setCommand(int argc, char** argv) {
    if (argc < 3) return usage();
    KeyName key;
    if (!keyArg(argv[0], key)) return 64;
    RegOp op;
    op.kind = RegOp::Kind::SetValue;
    op.key = key;
    op.name = valueNameArg(argv[1]);
    const std::string type = argv[2];
    const int dataCount = argc - 3;
    char** data = argv + 3;
    if (type == "sz" || type == "expand_sz") {
        if (dataCount != 1) return usage();
        op.type = type == "sz" ? REG_SZ : REG_EXPAND_SZ;
        appendUtf16(op.data, str::fromUtf8(data[0]));
    } else if (type == "multi_sz") {
        op.type = REG_MULTI_SZ;
        for (int i = 0; i < dataCount; ++i) {
            // An empty string inside the list would read as its closing empty string and hide the
            // ones after it.
            if (*data[i] == 0) {
                std::fprintf(stderr, "regtool: multi_sz strings cannot be empty\n");
                return 64;
            }
        }
        for (int i = 0; i < dataCount; ++i) {
            const std::u16string s = str::fromUtf8(data[i]);
            for (char16_t c : s) {
                op.data.push_back(static_cast<std::uint8_t>(c & 0xFF));
                op.data.push_back(static_cast<std::uint8_t>(c >> 8));
            }
            op.data.push_back(0);
            op.data.push_back(0);
        }
        // The closing empty string. For a and b the data is 61 00 00 00 62 00 00 00 00 00; with no
        // DATA it is just these two bytes.
        op.data.push_back(0);
        op.data.push_back(0);
    } else if (type == "dword") {
        if (dataCount != 1) return usage();
        errno = 0;
        char* end = nullptr;
        const unsigned long long v = std::strtoull(data[0], &end, 0);
        // The tests refuse, in order, a number too large for strtoull, text without digits,
        // trailing characters, and values above 32 bits. The minus sign needs its own test because
        // strtoull accepts it and wraps the value around.
        if (errno != 0 || end == data[0] || *end != 0 || v > 0xFFFFFFFFull || data[0][0] == '-') {
            std::fprintf(stderr, "regtool: bad dword \"%s\" (decimal or 0x hex, 0 to 4294967295)\n", data[0]);
            return 64;
        }
        op.type = REG_DWORD;
        // Low byte first, each cast keeping eight bits: 258 is stored as 02 01 00 00.
        op.data = {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v >> 16),
                   static_cast<std::uint8_t>(v >> 24)};
    } else if (type == "binary" || type == "none") {
        op.type = type == "binary" ? REG_BINARY : REG_NONE;
        if (!parseHexBytes(dataCount, data, op.data)) {
            std::fprintf(stderr, "regtool: bad hex bytes (e.g. 01,02,ff or 0102ff)\n");
            return 64;
        }
    } else {
        std::fprintf(stderr, "regtool: unknown type \"%s\" (sz, expand_sz, multi_sz, dword, binary, none)\n",
                     type.c_str());
        return 64;
    }
    const RegOp* failed = nullptr;
    if (const LONG r = applyOps({op}, &failed); r != ERROR_SUCCESS)
        return fail(displayText(key.full()) + " " + displayName(op.name), r);
    return 0;
}

// With NAME it opens the key and deletes one value; without NAME it deletes the key itself. Both
// paths leave their result in r for the shared ending.
int deleteCommand(int argc, char** argv) {
    if (argc < 1 || argc > 2) return usage();
    KeyName key;
    if (!keyArg(argv[0], key)) return 64;
    LONG r;
    std::string what = displayText(key.full());
    if (argc == 2) {
        HKEY h = nullptr;
        // Opening does not create the key, so a missing one is reported as an error. KEY_SET_VALUE
        // is the right that deleting a value needs.
        r = RegOpenKeyExW(key.root, key.path.c_str(), 0, KEY_SET_VALUE, &h);
        const std::u16string name = valueNameArg(argv[1]);
        what += " " + displayName(name);
        if (r == ERROR_SUCCESS) {
            r = RegDeleteValueW(h, name.c_str());
            RegCloseKey(h);
        }
    } else {
        // An empty path means that KEY is a root such as HKLM itself; it is refused without
        // calling the registry.
        r = key.path.empty() ? static_cast<LONG>(ERROR_ACCESS_DENIED) : RegDeleteKeyW(key.root, key.path.c_str());
    }
    return r == ERROR_SUCCESS ? 0 : fail(what, r);
}

// Reports without starting a server: status must not change what it shows.
int statusCommand() {
    const fs::path& root = plat::deviceRoot();
    std::printf("device root: %s\n", root.c_str());
    // Stays 0 when the pid file is missing or holds no number, which counts as not running.
    long pid = 0;
    std::ifstream(plat::runtimeDir() / "tvrplatd.pid") >> pid;
    // Signal 0 sends nothing and just tests that the process exists. The pid must be positive
    // because kill takes 0 and negative numbers as process groups. The socket is checked as well,
    // since a leftover pid may by now belong to another process.
    const bool alive = pid > 0 && ::kill(static_cast<pid_t>(pid), 0) == 0 &&
                       fs::exists(plat::ServerConnection::socketPath());
    if (alive)
        std::printf("platform server: running (pid %ld, socket %s)\n", pid,
                    plat::ServerConnection::socketPath().c_str());
    else
        std::printf("platform server: not running (the first client starts it)\n");
    std::error_code ec;
    for (const char* file : {"hive.dat", "hive.prev", "journal.dat"}) {
        const fs::path p = root / "registry" / file;
        // The error code form does not throw, so a missing file becomes a line saying absent. A
        // successful call clears ec for the next round.
        const auto size = fs::file_size(p, ec);
        if (ec)
            std::printf("%-12s absent\n", file);
        else
            std::printf("%-12s %llu bytes\n", file, static_cast<unsigned long long>(size));
    }
    // If the registry folder cannot be opened, ec makes this an empty range and the loop prints
    // nothing.
    for (const auto& e : fs::directory_iterator(root / "registry", ec))
        if (e.path().filename().string().find(".bad-") != std::string::npos)
            std::printf("set aside:   %s\n", e.path().filename().c_str());
    // Comes last, so the report is complete even when the device root has a problem; that problem
    // then sets the exit status to 1.
    if (const std::string& problem = plat::deviceRootProblem(); !problem.empty()) {
        std::fprintf(stderr, "regtool: %s\n", problem.c_str());
        return 1;
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    // A negative result means the first argument was not one that the helper answers, and the
    // command is handled below.
    if (const int answered = tvr::tools::answerFirstArgument(argc, argv, kUsage); answered >= 0) return answered;
    if (argc < 2) return usage();
    const std::string command = argv[1];
    // Counts the arguments after the command word. The tests on n protect the rest[] accesses; a
    // known command with a wrong count drops through to usage, while set and delete check their
    // counts themselves.
    const int n = argc - 2;
    char** rest = argv + 2;
    if (command == "export" && n <= 2) return exportCommand(n, rest, false);
    if (command == "dump" && n <= 1) return exportCommand(n, rest, true);
    if (command == "import" && n == 1) return importCommand(rest[0]);
    if (command == "get" && n == 2) return getCommand(rest[0], rest[1]);
    if (command == "set") return setCommand(n, rest);
    if (command == "delete") return deleteCommand(n, rest);
    if (command == "status" && n == 0) return statusCommand();
    return usage();
}
