// A fresh device for each test, the PAL reached through LoadKVZPAL as any
// client reaches it, and readers for the event log and the simulated
// peripherals' journals.
#pragma once

#include "LoadKVZPAL.h"
#include "TVREventLog.h"
#include "TVRKVZPAL.h"

#include "tvr/platform/errors.h"
#include "tvr/platform/registry.h"
#include "tvr/platform/testing/scoped_device_root.h"
#include "tvr/platform/strings.h"
#include "tvr/sim/device_state.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace tvr::pal::test {

// Looks an export up; a missing one fails the test.
template <class Fn>
Fn* pal(const char16_t* name) {
    Fn* fn = nullptr;
    EXPECT_EQ(LoadKVZPAL(name, &fn), 0) << "missing export";
    return fn;
}

using Call0 = HRESULT();
using Call1 = HRESULT(DWORD);
using Out1 = HRESULT(DWORD*);

struct LogRecord {
    DWORD code;
    std::string text;
};

class PalTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Term and Init of every stateful family, so that it starts over in this
    // test's device.
    void restartFamilies();

    // Text records logged since the test began.
    std::vector<LogRecord> logSince();
    bool logged(const std::string& text, DWORD code);

    static void writeDword(HKEY root, const char16_t* path, const char16_t* name, DWORD value);
    static bool readDword(HKEY root, const char16_t* path, const char16_t* name, DWORD& value);

    static std::vector<std::string> journal(const char* name) { return tvr::sim::readJournal(name); }

    // Ends this root's device host, if any runs.
    static void stopDeviceHost();

    tvr::plat::testing::ScopedDeviceRoot root_;
    LONG cursor_ = -1;
};

// A temporary install: links to the real programs and libraries with some
// replaced, so that a child process meets other files under the same names.
class StagedInstall {
public:
    StagedInstall();
    ~StagedInstall();
    // Replaces bin/<name> or lib/<name> with a link to a real file of the build.
    void replaceProgram(const std::string& name, const std::string& realProgram);
    void replaceLibrary(const std::string& name, const std::string& realLibrary);
    void removeLibrary(const std::string& name);
    const std::filesystem::path& dir() const { return dir_; }

    // Runs bin/pal_probe with the arguments in this install; its output.
    std::string runProbe(const std::vector<std::string>& args) const;

private:
    std::filesystem::path dir_;
};

}  // namespace tvr::pal::test
