// A fresh device root with the platform server, and direct registry access
// for setting up and checking stored values byte for byte.
#pragma once

#include "tvr/platform/device_root.h"
#include "tvr/platform/errors.h"
#include "tvr/platform/registry.h"
#include "tvr/platform/testing/peer_process.h"
#include "tvr/platform/testing/scoped_device_root.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <initializer_list>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace netreg_test {

using Bytes = std::vector<BYTE>;

// A registry value as it is held: type and raw bytes. The defaulted comparison takes both, so
// equal bytes stored as REG_SZ and as REG_MULTI_SZ do not compare equal.
struct Stored {
    DWORD type = 0;
    Bytes data;
    bool operator==(const Stored&) const = default;
};

// Each UTF-16 unit goes out low byte first, so u"A" gives 41 00 and then 00 00 for the terminator.
// Passing false for terminator yields text that ends without one.
inline Bytes wideBytes(std::u16string_view text, bool terminator = true) {
    Bytes b;
    for (char16_t c : text) b.push_back(static_cast<BYTE>(c)), b.push_back(static_cast<BYTE>(c >> 8));
    if (terminator) b.push_back(0), b.push_back(0);
    return b;
}

// A multi-string of the entries, with its final terminator.
inline Bytes multi(std::initializer_list<std::u16string_view> entries) {
    Bytes b;
    for (auto e : entries) {
        // Each entry brings its own terminator here; the pair of zeros after the loop ends the
        // list.
        const Bytes one = wideBytes(e);
        b.insert(b.end(), one.begin(), one.end());
    }
    // With no entries this is the whole result: two zero bytes, which is what the tests expect for
    // an emptied address list.
    b.push_back(0), b.push_back(0);
    return b;
}

// Low byte first, as a REG_DWORD is laid out: 5 becomes 05 00 00 00.
inline Bytes dwordBytes(DWORD v) { return {BYTE(v), BYTE(v >> 8), BYTE(v >> 16), BYTE(v >> 24)}; }

// Base of the registry tests. GoogleTest builds a new fixture object for each test, so root_
// exists before SetUp runs and goes after TearDown. The helpers are static and hold no state: each
// opens the key it needs under HKEY_LOCAL_MACHINE and closes it again, so no handle stays open
// between calls.
class NetRegFixture : public ::testing::Test {
protected:
    // The call also succeeds for a key that is already there. A failed ASSERT returns from this
    // helper alone; the calling test goes on.
    static void createKey(const std::u16string& path) {
        HKEY key = nullptr;
        DWORD disposition = 0;
        ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                                  &disposition),
                  ERROR_SUCCESS);
        RegCloseKey(key);
    }
    // Creates the key when it is absent. Type and bytes are passed on unmatched, so a test can
    // store a value of the wrong type on purpose.
    static void put(const std::u16string& path, const std::u16string& name, DWORD type, const Bytes& data) {
        HKEY key = nullptr;
        DWORD disposition = 0;
        ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                                  &disposition),
                  ERROR_SUCCESS);
        // EXPECT rather than ASSERT: a failed write must still reach the close below.
        EXPECT_EQ(RegSetValueExW(key, name.c_str(), 0, type, data.data(), static_cast<DWORD>(data.size())),
                  ERROR_SUCCESS);
        RegCloseKey(key);
    }
    static void putDword(const std::u16string& path, const std::u16string& name, DWORD v) {
        put(path, name, REG_DWORD, dwordBytes(v));
    }
    // A missing key or value is no failure here; afterwards the value is simply not there.
    static void remove(const std::u16string& path, const std::u16string& name) {
        HKEY key = nullptr;
        if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_ALL_ACCESS, &key) != ERROR_SUCCESS) return;
        RegDeleteValueW(key, name.c_str());
        RegCloseKey(key);
    }
    static bool keyExists(const std::u16string& path) {
        HKEY key = nullptr;
        if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
        RegCloseKey(key);
        return true;
    }
    // Gives nullopt for a missing key and for a missing value alike; use keyExists to tell them
    // apart.
    static std::optional<Stored> stored(const std::u16string& path, const std::u16string& name) {
        HKEY key = nullptr;
        if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return std::nullopt;
        Stored s;
        DWORD size = 0;
        // Without a buffer the query reports just the size; the second query then fetches the
        // bytes into a vector of that size.
        LONG r = RegQueryValueExW(key, name.c_str(), nullptr, &s.type, nullptr, &size);
        if (r == ERROR_SUCCESS) {
            s.data.resize(size);
            r = RegQueryValueExW(key, name.c_str(), nullptr, &s.type, s.data.data(), &size);
            // The second query sets size again, so the vector is cut to what was really delivered.
            s.data.resize(size);
        }
        RegCloseKey(key);
        if (r != ERROR_SUCCESS) return std::nullopt;
        return s;
    }

    static std::filesystem::path program(const std::string& name) { return tvr::plat::installDir() / "bin" / name; }

    // Runs a program of the install: its output lines, its exit code checked.
    static std::vector<std::string> run(const std::string& name, const std::vector<std::string>& args,
                                        int expectedExit = 0) {
        tvr::plat::testing::PeerProcess peer(program(name).string(), args);
        std::istringstream in(peer.readAll(60000));
        EXPECT_EQ(peer.wait(), expectedExit) << name;
        std::vector<std::string> lines;
        // getline drops the line end, and a newline at the very end of the output adds no empty
        // last line.
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        return lines;
    }
    // Goes through the install's own regtool, so the program must be present and end with 0.
    static void importDefaults() {
        run("regtool", {"import", (tvr::plat::installDir() / "rom" / "KVZ.REG").string()});
    }

    tvr::plat::testing::ScopedDeviceRoot root_;
};

// The three paths after it are built from this string at start-up, so it must stay defined above
// them.
inline const std::u16string kParms = u"Software\\Travenor\\Network\\Parms";
inline const std::u16string kDovr = kParms + u"\\DOVR";
inline const std::u16string kTftp = kParms + u"\\TFTP";
inline const std::u16string kAdvanced = kParms + u"\\Advanced";
inline const std::u16string kEthernetTcpIp = u"Comm\\PCI\\RTL81391\\Parms\\TcpIp";
inline const std::u16string kPrismTcpIp = u"Comm\\PCI\\PRISM1\\Parms\\TcpIp";

// Address of dotted text in network order (the first number in the low byte).
constexpr DWORD ip(unsigned a, unsigned b, unsigned c, unsigned d) { return a | b << 8 | c << 16 | d << 24; }

}  // namespace netreg_test
