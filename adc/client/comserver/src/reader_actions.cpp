// The action procedures of the reader commands and the parameter readers
// they share with the configuration commands. Programs start through
// CreateProcessW, which finds them in the install or on the device and
// never runs a shell.
#include "reader_command.h"

#include "window_calls.h"

#include "TVREventLog.h"

#include "tvr/platform/process.h"
#include "tvr/platform/seh.h"
#include "tvr/platform/strings.h"

#include <cstring>
#include <string>

namespace tvrcom {
namespace {

using namespace rc;

// Carries out reader commands on the input between inputCursor_ and inputEnd_. The parameter
// readers take bytes from the cursor, move it on and leave the text in paramBuffer_ through
// setParam. Date, beam and backlight actions stop there, add an OID suffix and return 0; the
// others do the whole job, such as starting a device program or closing the foreground window, and
// return RC_S_COMPLETE. The cursor and the one parameter buffer are shared by all of them, so a
// reader has to succeed before its action looks at the buffer.
constexpr char16_t kFileTransferProgram[] = u"\\Windows\\TVRFileTransfer.exe";
constexpr char16_t kBootProgram[] = u"\\Windows\\boot.exe";
constexpr char16_t kFlashWriteProgram[] = u"\\Windows\\tvrWrite2Flash.exe";
constexpr char16_t kDefaultsProgram[] = u"\\Windows\\factreset.exe";

// The status of a failed platform call: errors above 0 in the 0x8007
// facility, others unchanged.
DWORD lastErrorStatus() {
    // Error 2 becomes 0x80070002. Callers fetch this status straight after the failed call and
    // before they log, because any further platform call may replace the last error.
    const DWORD error = GetLastError();
    if (static_cast<LONG>(error) <= 0) return error;
    return 0x80070000u | (error & 0xFFFF);
}

// Starts a program without waiting for it; false with the last error set.
bool startProgram(const char16_t* program, const std::u16string* commandLine) {
    // CreateProcessW may write to the command line it is given, so it gets a private, writable
    // copy. The program goes in separately as the application name and is not split at blanks.
    std::u16string line = commandLine != nullptr ? *commandLine : std::u16string();
    PROCESS_INFORMATION info{};
    if (!CreateProcessW(program, commandLine != nullptr ? line.data() : nullptr, nullptr, nullptr, FALSE, 0, nullptr,
                        nullptr, nullptr, &info))
        return false;
    // Closing the handles does not end the program; keeping them would leak two handles per start.
    CloseHandle(info.hThread);
    CloseHandle(info.hProcess);
    return true;
}

}  // namespace

// Clears the buffer before copying, so text must not point into paramBuffer_. Text beyond
// kMaxParamText is cut without a status, which is why callers with input of variable length test
// it first.
void ReaderCommand::setParam(std::string_view text) {
    std::memset(paramBuffer_, 0, sizeof(paramBuffer_));
    const std::size_t n = std::min(text.size(), kMaxParamText);
    std::memcpy(paramBuffer_, text.data(), n);
    paramText_ = paramBuffer_;
    paramLength_ = static_cast<DWORD>(n);
}

// Takes all the input that is left as one parameter. With none left it returns RC_W_NO_PARAM and
// does not touch paramBuffer_, which may still hold an earlier command's text.
DWORD ReaderCommand::APRunProgGetParameters() {
    if (inputCursor_ >= inputEnd_) {
        TVRLogString(kError, "APRunProgGetParameters - No param\r\n");
        return u(RC_W_NO_PARAM);
    }
    const std::size_t n = static_cast<std::size_t>(inputEnd_ - inputCursor_);
    // Refused here because setParam would cut the text, and a shortened path could name another
    // program.
    if (n > kMaxParamText) {
        // The working copy keeps room for its terminator.
        TVRLogString(kError, "APRunProgGetParameters - Param too long: %d\r\n", static_cast<int>(n));
        raise(u(RC_E_NOT_COMMAND));
    }
    setParam(std::string_view(reinterpret_cast<const char*>(inputCursor_), n));
    inputCursor_ += n;
    TVRLogString(kInfo, "APRunProgGetParameters - request: %s\r\n", paramBuffer_);
    return 0;
}

// Takes exactly one byte, '0' or '1', and leaves what follows in the input. A bad byte is not
// consumed and comes back as a status, which APRunCfgProg raises.
DWORD ReaderCommand::APRunCfgProgGetParams() {
    if (inputCursor_ >= inputEnd_) {
        TVRLogString(kError, "APRunCfgProgGetParams - No param\r\n");
        return u(RC_E_NOT_COMMAND);
    }
    std::memset(paramBuffer_, 0, sizeof(paramBuffer_));
    const BYTE b = *inputCursor_;
    if (b != '0' && b != '1') {
        TVRLogString(kError, "APRunCfgProgGetParams - Invalid param ( Must be '0' or '1'. byte: 0x%x\r\n",
                     static_cast<unsigned>(b));
        return u(RC_E_NOT_COMMAND);
    }
    TVRLogString(kInfo, "APRunCfgProgGetParams - Input param: 0x%x\r\n", static_cast<unsigned>(b));
    setParam(std::string_view(reinterpret_cast<const char*>(inputCursor_), 1));
    ++inputCursor_;
    return 0;
}

DWORD ReaderCommand::APSetConfig() {
    // The flag holds only for the nested SetReaderConfig call and is cleared before the status is
    // looked at, so a failure does not leave it set.
    readerCommandsEndParams_ = true;
    DWORD consumed = 0;
    // SetReaderConfig catches every failure and returns it.
    const HRESULT status =
        SetReaderConfig(inputCursor_, static_cast<DWORD>(inputEnd_ - inputCursor_), &consumed);
    readerCommandsEndParams_ = false;
    // Any status but S_OK goes back unchanged, other success codes included.
    if (status != S_OK) return u(status);
    TVRLogString(kInfo, "APSetConfig - Config cmd processed\r\n");
    return u(RC_S_COMPLETE);
}

DWORD ReaderCommand::APDateTime() {
    constexpr std::size_t kLength = 14;
    const std::size_t left = static_cast<std::size_t>(inputEnd_ - inputCursor_);
    // Exactly 14 bytes are used: with 16 left, 2 stay in the input. Only the length is checked
    // here, not that the bytes are digits.
    if (left < kLength) {
        // Drops the parameter of an earlier command so that it cannot pass for this one's.
        paramText_ = nullptr;
        paramLength_ = 0;
        TVRLogString(kError, "APDateTime - Data/Time length: %d invalid\r\n", static_cast<int>(left));
        return u(RC_E_DATE_TIME_LENGTH);
    }
    setParam(std::string_view(reinterpret_cast<const char*>(inputCursor_), kLength));
    inputCursor_ += kLength;
    TVRLogString(kInfo, "APDateTime - Data/Time: %s\r\n", paramBuffer_);
    appendOid(".0");
    return 0;
}

DWORD ReaderCommand::APScannerBeamOn() {
    TVRLogString(kInfo, "APScannerBeam - Scanner on/off: 0x%x\r\n", 1u);
    setParam("1");
    // The suffix is the port's here, where APDateTime and APBacklightControl append a fixed ".0".
    appendOid(portSuffix_);
    return 0;
}

DWORD ReaderCommand::APScannerBeamOff() {
    TVRLogString(kInfo, "APScannerBeam - Scanner on/off: 0x%x\r\n", 0u);
    setParam("0");
    appendOid(portSuffix_);
    return 0;
}

DWORD ReaderCommand::APBacklightControl() {
    // With no data, or when the next bytes are already another reader command, the parameter is
    // "2" and nothing is consumed. The end test comes first, so that the look ahead happens only
    // with input left.
    if (inputCursor_ >= inputEnd_ || readerCommandFollows()) {
        TVRLogString(kInfo, "APBacklightControl - No data provided\r\n");
        setParam("2");
    } else {
        TVRLogString(kInfo, "APBacklightControl - Data provided\r\n");
        setParam(std::string_view(reinterpret_cast<const char*>(inputCursor_), 1));
        ++inputCursor_;
    }
    appendOid(".0");
    return 0;
}

// Runs the rest of the input as a program path. There is no command line, so "\Windows\my
// tool.exe" is one path and not a program with an argument. An empty parameter starts nothing and
// still counts as complete; a failed start is raised.
DWORD ReaderCommand::APRunProgram() {
    if (APRunProgGetParameters() == u(RC_W_NO_PARAM)) return u(RC_S_COMPLETE);
    const std::u16string program = tvr::str::fromCp1252(std::string_view(paramBuffer_, paramLength_));
    if (!startProgram(program.c_str(), nullptr)) {
        const DWORD status = lastErrorStatus();
        TVRLogString(kError, "APRunProgram - ERROR CreateProcess Raise exception. err: 0x%x\r\n", status);
        raise(status);
    }
    TVRLogString(kInfo, "APRunProgram - Successfully launched: %s\r\n", paramBuffer_);
    return u(RC_S_COMPLETE);
}

DWORD ReaderCommand::APAbortProgram() {
    const WindowHandle window = foregroundWindow();
    if (window == nullptr) {
        const DWORD status = lastErrorStatus();
        TVRLogString(kError, "APAbortProgram - ERROR retrieving foreground window. Raise Exception err: 0x%x\r\n",
                     status);
        raise(status);
    }
    sendWindowMessage(window, kWmClose);
    // Complete means that the close message was sent, not that the program has ended.
    return u(RC_S_COMPLETE);
}

// Turns a protocol letter, a port digit, a comma and a path into the transfer tool's command line.
// For direction 0, the input K1,\a.txt gives /p:K /c:1 /f:"\a.txt" /t:0. Bad input comes back as a
// status, with the bytes read so far already consumed.
DWORD ReaderCommand::APTxRxFileGetParameters(int direction) {
    if (inputCursor_ >= inputEnd_) {
        TVRLogString(kError, "APTxRxFileGetParameters - No param\r\n");
        return u(RC_E_NOT_COMMAND);
    }
    std::char_traits<char16_t>::copy(programPath_, kFileTransferProgram, std::size(kFileTransferProgram));
    std::memset(paramBuffer_, 0, sizeof(paramBuffer_));
    auto next = [&]() -> unsigned { return inputCursor_ < inputEnd_ ? *inputCursor_++ : 0u; };

    std::string line;
    const unsigned protocol = next();
    switch (protocol) {
    case 'K':
    case 'k':
        TVRLogString(kInfo, "APTxRxFileGetParameters - XMODEM-1K selected. byte: 0x%x\r\n", protocol);
        line = "/p:K ";
        break;
    case 'X':
    case 'x':
        TVRLogString(kInfo, "APTxRxFileGetParameters - XMODEM selected. byte: 0x%x\r\n", protocol);
        line = "/p:X ";
        break;
    case 'Y':
    case 'y':
        TVRLogString(kInfo, "APTxRxFileGetParameters - YMODEM selected. byte: 0x%x\r\n", protocol);
        line = "/p:Y ";
        break;
    default:
        TVRLogString(kError, "APTxRxFileGetParameters - Protocol invalid. byte: 0x%x\r\n", protocol);
        return u(RC_E_NOT_COMMAND);
    }
    // A parameter that ends early reads as a zero byte: refused below.
    const unsigned port = next();
    // The port is a single character: in "X12,", '1' is the port and '2' then fails the comma
    // test.
    if (port < '1' || port > '8') {
        TVRLogString(kError, "APTxRxFileGetParameters - Invalid port spec. cur_byte: 0x%x\r\n", port);
        return u(RC_E_NOT_COMMAND);
    }
    line += "/c:";
    line += static_cast<char>(port);
    line += ' ';
    const unsigned comma = next();
    if (comma != ',') {
        TVRLogString(kError, "APTxRxFileGetParameters - No comma separating protocol from file path. cur_byte: 0x%x\r\n",
                     comma);
        return u(RC_E_NOT_COMMAND);
    }
    const std::string_view path(reinterpret_cast<const char*>(inputCursor_),
                                static_cast<std::size_t>(inputEnd_ - inputCursor_));
    // The path goes to the tool quoted, as one argument: it may hold
    // blanks, and must not add switches of its own.
    if (path.size() > kMaxFilePath || path.find('"') != std::string_view::npos) {
        TVRLogString(kError, "APTxRxFileGetParameters - Invalid file path. len: %d\r\n", static_cast<int>(path.size()));
        return u(RC_E_NOT_COMMAND);
    }
    line += "/f:\"";
    line += path;
    // Backslashes before the closing quote are doubled so that they stay
    // backslashes when the tool splits its command line.
    for (std::size_t i = path.size(); i > 0 && path[i - 1] == '\\'; --i) line += '\\';
    line += '"';
    line += direction == 0 ? " /t:0" : " /t:1";
    // The switches and doubled backslashes can push an accepted path over the limit. setParam
    // would then cut off the end, losing the /t switch or the closing quote.
    if (line.size() > kMaxParamText) {
        TVRLogString(kError, "APTxRxFileGetParameters - Command line too long. len: %d\r\n",
                     static_cast<int>(line.size()));
        return u(RC_E_NOT_COMMAND);
    }
    inputCursor_ = inputEnd_;
    TVRLogString(kInfo, "APTxRxFileGetParameters - Transfer type: 0x%x\r\n", static_cast<unsigned>(direction));
    setParam(line);
    return 0;
}

// Common body of APTxFile and APRxFile, which differ in the /t switch and the log texts. It raises
// what the parameter reader only returns, so a refused parameter never starts the tool.
DWORD ReaderCommand::startFileTransfer(int direction) {
    const char* name = direction == 0 ? "APTxFile" : "APRxFile";
    const DWORD status = APTxRxFileGetParameters(direction);
    if (static_cast<HRESULT>(status) < 0) {
        if (direction == 0)
            TVRLogString(kError, "APTxFile - ERROR APTxRxFileGetParameters Raise Exception. hr: 0x%x\r\n", status);
        else
            TVRLogString(kError, "APRxFile - ERROR APTxRxFileGetParameters Raise Exception hr: 0x%x\r\n", status);
        raise(status);
    }
    // The narrow copy serves the log lines only; the start uses programPath_ itself.
    const std::string program = tvr::str::toCp1252(programPath_);
    TVRLogString(kInfo, "%s - Launching %s %s\r\n", name, program.c_str(), paramBuffer_);
    const std::u16string line = tvr::str::fromCp1252(std::string_view(paramBuffer_, paramLength_));
    if (!startProgram(programPath_, &line)) {
        const DWORD error = lastErrorStatus();
        TVRLogString(kError, "%s - ERROR CreateProcess Raise Exception err: 0x%x\r\n", name, error);
        raise(error);
    }
    if (direction == 0)
        TVRLogString(kInfo, "APTxFile - Successfully launched %s %s\r\n", program.c_str(), paramBuffer_);
    else
        TVRLogString(kInfo, "APRxFile - Sucessfully launched %s %s\r\n", program.c_str(), paramBuffer_);
    return u(RC_S_COMPLETE);
}

DWORD ReaderCommand::APTxFile() { return startFileTransfer(0); }
DWORD ReaderCommand::APRxFile() { return startFileTransfer(1); }

// No parameter means a warm boot with -0, and a parameter that begins with '1' a cold boot with
// -1. Anything else is raised, even "0". Only the first character decides, so "10" is a cold boot
// too.
DWORD ReaderCommand::APBootTerminal() {
    const char16_t* suffix = u"-0";
    // This test has to come before paramBuffer_ is read, as the buffer is not refreshed when there
    // is no parameter.
    if (APRunProgGetParameters() == u(RC_W_NO_PARAM)) {
        TVRLogString(kInfo, "APBootTerminal - Warm boot\r\n");
    } else if (paramBuffer_[0] == '1') {
        TVRLogString(kInfo, "APBootTerminal - Cold boot\r\n");
        suffix = u"-1";
    } else {
        TVRLogString(kError, "APBootTerminal - EXCEPTION Invalid param: %s\r\n", paramBuffer_);
        raise(u(RC_E_NOT_COMMAND));
    }
    // The restart kind goes as the boot program's argument, not as part of
    // its name.
    const std::u16string line = suffix;
    TVRLogString(kInfo, "APBootTerminal - CreateProcess( %ls %ls )\r\n", kBootProgram, suffix);
    if (!startProgram(kBootProgram, &line)) {
        const DWORD status = lastErrorStatus();
        TVRLogString(kError, "APBootTerminal - ERROR CreateProcess Raise Exception err: 0x%x\r\n", status);
        raise(status);
    }
    TVRLogString(kInfo, "APBootTerminal - Successfully launched: %ls %ls\r\n", kBootProgram, suffix);
    return u(RC_S_COMPLETE);
}

// Starts the flash writer for '1' and the defaults program for '0'. The reader lets no other byte
// through, so the else branch below can only mean '0'.
DWORD ReaderCommand::APRunCfgProg() {
    const DWORD status = APRunCfgProgGetParams();
    if (static_cast<HRESULT>(status) < 0) {
        TVRLogString(kError, "APRunCfgProg - ERROR Invalid command param Raise Exception. hr: 0x%x\r\n", status);
        raise(status);
    }
    if (paramBuffer_[0] == '1') {
        TVRLogString(kInfo, "APSaveCfgInFlash - Reg flush reg app: %ls\r\n", kFlashWriteProgram);
        if (!startProgram(kFlashWriteProgram, nullptr)) {
            const DWORD error = lastErrorStatus();
            TVRLogString(kError, "APSaveCfgInFlash - ERROR CreateProcess Raise Exception err: 0x%x\r\n", error);
            raise(error);
        }
        TVRLogString(kInfo, "APSaveCfgInFlash - Successfully launched: %ls\r\n", kFlashWriteProgram);
    } else {
        if (!startProgram(kDefaultsProgram, nullptr)) {
            const DWORD error = lastErrorStatus();
            TVRLogString(kError, "APDefaultConfig - ERROR CreateProcess Raise Exception. err: 0x%x\r\n", error);
            raise(error);
        }
        TVRLogString(kInfo, "APDefaultConfig - Successfully launched: %ls\r\n", kDefaultsProgram);
    }
    // Reached once the program has started; its result is not waited for.
    return u(RC_S_COMPLETE);
}

}  // namespace tvrcom
