// Starting programs of the install: names, command lines, exit codes.
#include "object_test_support.h"

#include "tvr/platform/device_root.h"
#include "tvr/platform/errors.h"
#include "tvr/platform/strings.h"
#include "tvr/platform/testing/scoped_device_root.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

using namespace objtest;
using tvr::plat::testing::ScopedDeviceRoot;
namespace fs = std::filesystem;

namespace {

// gtest builds a new fixture object for each test, so files and named objects made under one
// test's root are not meant to carry over to the next.
class Process : public ::testing::Test {
protected:
    ScopedDeviceRoot root;
};

}  // namespace

TEST(CommandLine, SplitsAsTheDevicesRuntimeDoes) {
    struct Case { std::u16string line; std::vector<std::u16string> words; };
    // Quotes group without ending a word: in "a b"c d the c joins the quoted part and gives "a
    // bc". Inside quotes a doubled quote stands for one literal quote, and an unclosed quote runs
    // to the end of the line. An empty line gives no words at all.
    const Case cases[] = {
        {u"", {}},
        {u"  a  b\tc ", {u"a", u"b", u"c"}},
        {u"/noaskdest /delete0 \"\\Flash File Store\\x.cab\"", {u"/noaskdest", u"/delete0", u"\\Flash File Store\\x.cab"}},
        {u"\"a b\"c d", {u"a bc", u"d"}},
        {u"a\\\\\"b c\"", {u"a\\b c"}},     // 2n backslashes and a quote: n backslashes, quote groups
        {u"a\\\"b", {u"a\"b"}},             // 2n+1: a literal quote
        {u"a\\b\\\\c", {u"a\\b\\\\c"}},     // backslashes elsewhere are plain
        {u"\"say \"\"hi\"\"\"", {u"say \"hi\""}},
        {u"\"unclosed arg", {u"unclosed arg"}},
    };
    for (const Case& c : cases) EXPECT_EQ(tvr::plat::splitCommandLine(c.line), c.words) << tvr::str::toUtf8(c.line);
}

TEST_F(Process, ProgramsAreFoundByTheirDeviceNameWithoutRegardToCase) {
    // The bare name without folder or extension sets the expected path; the spellings below vary
    // case, slashes, folder and ".exe" and must all resolve to that same file.
    const fs::path peer = tvr::plat::resolveProgram(u"tvr_objpeer");
    ASSERT_FALSE(peer.empty());
    for (const char16_t* name : {u"\\Windows\\TVR_OBJPEER.EXE", u"Tvr_ObjPeer.exe", u"/windows/tvr_objpeer"})
        EXPECT_EQ(tvr::plat::resolveProgram(name), peer) << tvr::str::toUtf8(name);
    EXPECT_TRUE(tvr::plat::resolveProgram(u"\\Windows\\NoSuchProgram.exe").empty());
    EXPECT_TRUE(tvr::plat::resolveProgram(u"").empty());

    // A program that is a file of the device.
    const fs::path tool = tvr::plat::toHostPath(u"\\Program Files\\Tool.exe");
    // The file is created with capitals and looked up in lower case, so the result must carry the
    // spelling on disk, not the one asked for.
    fs::create_directories(tool.parent_path());
    // The temporary stream is closed at the end of this statement, so the script is complete on
    // disk before it is started.
    std::ofstream(tool) << "#!/bin/sh\nexit 9\n";
    ::chmod(tool.c_str(), 0700);
    EXPECT_EQ(tvr::plat::resolveProgram(u"\\program files\\tool.exe"), tool);
    PROCESS_INFORMATION pi{};
    ASSERT_TRUE(CreateProcessW(u"\\Program Files\\Tool.exe", nullptr, nullptr, nullptr, FALSE, 0, nullptr,
                               nullptr, nullptr, &pi));
    // The guards close both handles when the test ends, also when a check fails.
    Handle p(pi.hProcess), t(pi.hThread);
    EXPECT_EQ(WaitForSingleObject(p.get(), kBound), WAIT_OBJECT_0);
    DWORD code = 0;
    EXPECT_TRUE(GetExitCodeProcess(p.get(), &code));
    EXPECT_EQ(code, 9u);
    EXPECT_TRUE(GetExitCodeThread(t.get(), &code));  // the main thread ends with the process
    EXPECT_EQ(code, 9u);
}

TEST_F(Process, CreateProcessGivesHandlesIdsAndExitCodes) {
    std::u16string args = u"exit 7";
    PROCESS_INFORMATION pi{};
    ASSERT_TRUE(CreateProcessW(u"tvr_objpeer.exe", args.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                               nullptr, &pi));
    Handle p(pi.hProcess), t(pi.hThread);
    EXPECT_NE(pi.dwProcessId, 0u);
    EXPECT_EQ(GetProcessIdOfHandle(p.get()), pi.dwProcessId);
    // This waits on the thread handle and then reads the process's code, so the thread may not be
    // signalled before the process has ended.
    EXPECT_EQ(WaitForSingleObject(t.get(), kBound), WAIT_OBJECT_0);
    DWORD code = 0;
    EXPECT_TRUE(GetExitCodeProcess(p.get(), &code));
    EXPECT_EQ(code, 7u);

    // No application name: the first word of the command line is the program.
    std::u16string line = u"\"\\Windows\\tvr_objpeer.exe\" exit 3";
    // pi can be reused because p and t already own the first pair of handles. The line is passed
    // as a writable buffer, as CreateProcessW takes a non-const pointer.
    ASSERT_TRUE(CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, nullptr, &pi));
    Handle p2(pi.hProcess), t2(pi.hThread);
    EXPECT_EQ(WaitForSingleObject(p2.get(), kBound), WAIT_OBJECT_0);
    EXPECT_TRUE(GetExitCodeProcess(p2.get(), &code));
    EXPECT_EQ(code, 3u);

    EXPECT_FALSE(CreateProcessW(u"\\Windows\\Missing.exe", nullptr, nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                                nullptr, &pi));
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
    // With neither a program name nor a command line there is nothing to look up, so the error is
    // about the arguments and not a missing file.
    EXPECT_FALSE(CreateProcessW(nullptr, nullptr, nullptr, nullptr, FALSE, 0, nullptr, nullptr, nullptr, &pi));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(OpenProcess(PROCESS_ALL_ACCESS, FALSE, 0), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    // A process that still runs has no exit code yet; the call succeeds and reports STILL_ACTIVE.
    EXPECT_TRUE(GetExitCodeProcess(GetCurrentProcess(), &code));
    EXPECT_EQ(code, STILL_ACTIVE);
}

TEST_F(Process, ShellExecuteStartsProgramsAndHandsOverTheProcess) {
    SHELLEXECUTEINFOW info{};
    info.cbSize = sizeof info;
    // This flag asks for the process handle in hProcess; the caller then has to close it, which
    // the guard p does.
    info.fMask = SEE_MASK_NOCLOSEPROCESS;
    info.lpVerb = u"Open";
    info.lpFile = u"\\Windows\\tvr_objpeer.exe";
    info.lpParameters = u"exit 5";
    info.lpDirectory = u"\\";
    info.nShow = SW_SHOWNORMAL;
    ASSERT_TRUE(ShellExecuteEx(&info));
    // By the Win32 convention, values of hInstApp above 32 mean success.
    EXPECT_GT(reinterpret_cast<std::intptr_t>(info.hInstApp), 32);
    Handle p(info.hProcess);
    EXPECT_EQ(WaitForSingleObject(p.get(), kBound), WAIT_OBJECT_0);
    DWORD code = 0;
    GetExitCodeProcess(p.get(), &code);
    EXPECT_EQ(code, 5u);

    // hProcess is cleared first because it still holds the earlier handle, which would hide
    // whether this call, made without the flag, left it alone.
    info.fMask = 0;
    info.hProcess = nullptr;
    ASSERT_TRUE(ShellExecuteEx(&info));
    EXPECT_EQ(info.hProcess, nullptr);

    info.lpFile = u"\\Windows\\Missing.exe";
    EXPECT_FALSE(ShellExecuteEx(&info));
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
    // The file is valid again, so the unknown verb is the sole reason for the next failure. The
    // verb stays wrong when cbSize is spoiled after it, which shows that the size is checked
    // before the verb.
    info.lpFile = u"\\Windows\\tvr_objpeer.exe";
    info.lpVerb = u"print";
    EXPECT_FALSE(ShellExecuteEx(&info));
    EXPECT_EQ(GetLastError(), ERROR_NO_ASSOCIATION);
    info.cbSize = 3;
    EXPECT_FALSE(ShellExecuteEx(&info));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

TEST_F(Process, AStartedProgramFindsTheDeviceRootFromItsEnvironment) {
    // The peer creates a named event in the root it found; this process sees it.
    Handle ready(CreateEventW(nullptr, FALSE, FALSE, u"RootReady"));
    // RootReady exists before the peer starts, so the peer can find it by name. The peer is ended
    // only after InPeer has been opened, since a named object lives as long as something holds it.
    Peer peer = startPeer(u"create event InPeer RootReady");
    ASSERT_EQ(WaitForSingleObject(ready.get(), kBound), WAIT_OBJECT_0);
    Handle seen(OpenEventW(EVENT_ALL_ACCESS, FALSE, u"InPeer"));
    EXPECT_TRUE(seen);
    EXPECT_TRUE(TerminateProcess(peer.process.get(), 0));
}

TEST_F(Process, ShellExecuteHandsCabPackagesToTheCabInstaller) {
    const fs::path installer = tvr::plat::toHostPath(u"\\Windows\\wceload.exe");
    fs::create_directories(installer.parent_path());
    std::ofstream(installer) << "#!/bin/sh\n[ \"$1\" = '\\HXBMR42.CAB' ] && exit 4\nexit 1\n";
    ::chmod(installer.c_str(), 0700);
    std::ofstream(tvr::plat::toHostPath(u"\\HXBMR42.CAB")) << "cab";

    SHELLEXECUTEINFOW info{};
    info.cbSize = sizeof info;
    info.fMask = SEE_MASK_NOCLOSEPROCESS;
    info.lpFile = u"\\HXBMR42.CAB";
    info.lpDirectory = u"\\";
    ASSERT_TRUE(ShellExecuteEx(&info));
    Handle p(info.hProcess);
    ASSERT_EQ(WaitForSingleObject(p.get(), kBound), WAIT_OBJECT_0);
    DWORD code = 0;
    GetExitCodeProcess(p.get(), &code);
    EXPECT_EQ(code, 4u);

    // The file really exists, so the error must come from its type having no program and not from
    // a failed lookup.
    std::ofstream(tvr::plat::toHostPath(u"\\notes.txt")) << "text";
    info.lpFile = u"\\notes.txt";
    EXPECT_FALSE(ShellExecuteEx(&info));
    EXPECT_EQ(GetLastError(), ERROR_NO_ASSOCIATION);
}
