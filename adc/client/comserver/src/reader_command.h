// ReaderCommand: the reader-command interpreter. The parse state of one
// call lives in the object and is guarded by its re-entrant lock ("$+"
// runs SetReaderConfig on its own object while ProcessReaderCommandEx
// holds it).
#pragma once

#include "com_object_base.h"

#include "IApplyMan.h"
#include "IReaderCommand.h"
#include "IReaderCommandAgent.h"

#include <array>
#include <memory>
#include <mutex>
#include <string_view>

namespace tvrcom {

class ReaderCommand;

// An action procedure: 0 (the SNMP set of the row follows), RC_S_COMPLETE
// or a failure code.
using ActionProcedure = DWORD (ReaderCommand::*)();

// One row of the command table.
struct ReaderCommandEntry {
    std::uint16_t command;  // first byte * 256 + second byte
    std::uint8_t minParamLength;
    std::uint8_t maxParamLength;
    const char* oid;         // without instance; empty when no SNMP step
    std::uint32_t conversion;  // type name code; 0 none
    ActionProcedure action;    // may be null
    std::uint32_t origins;     // CommandOrigin mask
    std::uint32_t gatewayId;   // handler of the gateway path (SetConfig)
};

namespace rc {
// Codes of the interpreter's log records.
inline constexpr DWORD kInfo = 0x41470000;
inline constexpr DWORD kWarning = 0x81470000;
inline constexpr DWORD kError = 0xC1470000;
// A status as the DWORD that logs and exception codes take.
inline constexpr DWORD u(HRESULT status) { return static_cast<DWORD>(status); }
}  // namespace rc

inline constexpr std::size_t kCommandTableSize = 77;
// The constant table shared by all objects: the reader section, "!1",
// the configuration section, "!2".
extern const std::array<ReaderCommandEntry, kCommandTableSize> kCommandTable;

inline constexpr std::uint16_t commandValue(char first, char second) {
    return static_cast<std::uint16_t>(static_cast<std::uint8_t>(first) * 256 + static_cast<std::uint8_t>(second));
}
inline constexpr std::uint16_t kReaderSectionEnd = commandValue('!', '1');
inline constexpr std::uint16_t kConfigSectionEnd = commandValue('!', '2');

// The router's type name of a conversion code; empty when the code has none.
std::u16string_view conversionTypeName(std::uint32_t conversion);

class ReaderCommand final : public ComObjectBase,
                            public Delegating<IReaderCommand>,
                            public Delegating<IReaderCommandGateway> {
public:
    static HRESULT create(IUnknown* outer, ComObjectBase** object);

    HRESULT Initialize(DWORD origin, DWORD reserved1, DWORD reserved2) override;
    HRESULT ProcessReaderCommand(BYTE* data, DWORD length, DWORD* consumed) override;
    HRESULT QueryReaderConfig(BYTE* input, DWORD inputLength, DWORD* consumed, BYTE* reply, DWORD replySize,
                              DWORD* replyLength) override;
    HRESULT SetReaderConfig(BYTE* input, DWORD length, DWORD* consumed) override;
    HRESULT InitializeForPort(DWORD origin, DWORD reserved1, DWORD reserved2, DWORD port) override;
    HRESULT ProcessReaderCommandEx(BYTE* data, DWORD length, DWORD* consumed) override;

    HRESULT AttachAgent(IUnknown* agent, DWORD reserved, DWORD tag) override;
    HRESULT SetConfig(BYTE* input, DWORD inputLength, DWORD* consumed, BYTE* reply, DWORD replySize,
                      DWORD* replyLength) override;

    // Action procedures of the table.
    DWORD APSetConfig();
    DWORD APDateTime();
    DWORD APScannerBeamOn();
    DWORD APScannerBeamOff();
    DWORD APRunProgram();
    DWORD APAbortProgram();
    DWORD APTxFile();
    DWORD APRxFile();
    DWORD APBootTerminal();
    DWORD APRunCfgProg();
    DWORD APBacklightControl();
    DWORD ProcessKwalCommand();
    DWORD APKwalSymbologyID_CY();
    DWORD APAppendRdrEngIdx();
    DWORD APAppendRdrScanEngIdx();
    DWORD APScannerMode();
    DWORD APScannerTriggerMode();
    DWORD APMakeScalar();
    DWORD APAddDotOne();
    DWORD APAddDotTwo();
    DWORD APNoIndexAdded();
    DWORD APDHCPEnableIPSet();

    static constexpr std::size_t kParamBufferSize = 601;
    // Longest text a parameter reader copies: one byte stays for the NUL.
    static constexpr std::size_t kMaxParamText = kParamBufferSize - 1;
    // Longest address "ND" takes.
    static constexpr std::size_t kMaxAddress = 63;
    static constexpr std::size_t kMaxFilePath = 1024;

private:
    explicit ReaderCommand(IUnknown* outer);
    ~ReaderCommand() override;

    IUnknown* findInterface(REFIID iid) override;

    // The interpreter (reader_command.cpp).
    std::size_t initTableLimits();
    void createSettingsRouter();
    void learnPort();
    // Runs step for each command of one section until the input ends (0),
    // the lookup fails (its status) or a step raises (its code, logged
    // with failureText).
    template <typename Step>
    HRESULT eachCommand(bool readerSection, const char* failureText, Step&& step);
    HRESULT processReaderCommandImpl(BYTE* data, DWORD length, DWORD* consumed);
    // The loop of a query, or with gateway set of SetConfig.
    HRESULT processConfigCommand(BYTE* input, DWORD inputLength, DWORD* consumed, BYTE* reply, DWORD replySize,
                                 DWORD* replyLength, bool gateway);
    // The command at inputCursor in the reader or configuration section:
    // 0 found (taken unless peeking), the section's end-of-input success,
    // or its not-a-command failure.
    DWORD lookupCommand(bool readerSection, bool peek);
    DWORD lookupRdrCommand(bool peek) { return lookupCommand(true, peek); }
    DWORD lookupCfgCommand(bool peek) { return lookupCommand(false, peek); }
    void verifyOrigin();
    DWORD performAdditionalParsing(DWORD context);
    void getParameters();
    void removeInputByte(BYTE* at);
    void packageAndSendData(std::uint32_t conversion);
    DWORD getAndUnpackageData(std::uint32_t conversion, bool echo);
    IApplyMan& router();
    void writeByteToOutputBuffer(BYTE b);
    const ReaderCommandEntry& row() const { return kCommandTable[currentRow_]; }
    bool readerCommandFollows() { return lookupRdrCommand(true) == 0; }
    bool configCommandFollows() { return lookupCfgCommand(true) == 0; }

    // Shared by the action procedures (actions.cpp).
    void appendOid(std::string_view suffix);
    void setParam(std::string_view text);
    DWORD APRunProgGetParameters();
    DWORD APRunCfgProgGetParams();
    DWORD APTxRxFileGetParameters(int direction);
    DWORD startFileTransfer(int direction);
    DWORD scannerMode(const char* name);
    [[noreturn]] void raise(DWORD code);

    // The KWAL rows and "CY" (kwal_actions.cpp).
    std::size_t fetchIntoWorkBuffer(std::uint32_t conversion, char* buffer, std::size_t size);
    DWORD APKwalSymbologyID_CY_Get(std::size_t entry);
    DWORD APKwalSymbologyID_CY_Set(std::size_t entry);
    BYTE nextInputByte();

    // The agent gateway (agent_gateway.cpp): one configuration command as
    // a typed call on the agent.
    void gatewayStep();

    HRESULT initStatus_;
    DWORD internalOrigin_ = 0;
    BYTE* inputCursor_ = nullptr;
    BYTE* inputEnd_ = nullptr;
    BYTE* echoStart_ = nullptr;
    BYTE* outputCursor_ = nullptr;
    BYTE* outputEnd_ = nullptr;
    const char* paramText_ = nullptr;
    DWORD paramLength_ = 0;
    char paramBuffer_[kParamBufferSize] = {};
    char16_t programPath_[128] = {};
    bool secondPass_ = false;
    bool readerCommandsEndParams_ = false;
    std::size_t currentRow_ = kCommandTableSize;
    std::unique_ptr<char[]> currentOidText_;
    std::size_t currentOidCapacity_ = 0;
    std::size_t currentOidLength_ = 0;
    char portSuffix_[16] = {};
    DWORD actionContext_ = 0;
    std::array<std::size_t, 4> rowLimits_ = {};
    IReaderCommandAgent* agent_ = nullptr;
    IApplyMan* settingsRouter_ = nullptr;
    // Why there is no router after initialisation: a command that needs
    // one fails with this instead of calling through a null pointer.
    HRESULT routerStatus_ = E_POINTER;
    std::recursive_mutex lock_;
};

}  // namespace tvrcom
