// The reader-command interpreter: initialisation, the lookups, the
// parameter scanner, the SNMP set and get steps and the three loops.
#include "reader_command.h"

#include "module_state.h"

#include "IADCConnection.h"
#include "TVRComServer.h"
#include "TVREventLog.h"

#include "tvr/platform/seh.h"
#include "tvr/platform/strings.h"

#include <cstdio>
#include <cstring>
#include <new>
#include <string>

namespace tvrcom {
namespace {

using namespace rc;

// Clears the action context when the scope ends, also by an exception.
struct ContextReset {
    // A reference to the member itself, so the destructor zeroes the object's field and not a
    // copy.
    DWORD& context;
    ~ContextReset() { context = 0; }
};

// A BSTR that is freed when the scope ends.
struct OwnedBstr {
    BSTR text = nullptr;
    // SysFreeString accepts null, so a get that delivered no string needs no test here.
    ~OwnedBstr() { SysFreeString(text); }
};

}  // namespace

HRESULT ReaderCommand::create(IUnknown* outer, ComObjectBase** object) {
    *object = new (std::nothrow) ReaderCommand(outer);
    return S_OK;
}

// initStatus_ tells three states apart: RC_E_NOT_INITIALIZED before the first attempt, a success
// value once the object can work, and another failure after an attempt that failed.
ReaderCommand::ReaderCommand(IUnknown* outer)
    : ComObjectBase(outer),
      Delegating<IReaderCommand>(controllingUnknown()),
      Delegating<IReaderCommandGateway>(controllingUnknown()),
      initStatus_(RC_E_NOT_INITIALIZED) {}

// Both pointers stay null until their interface is obtained, so an object that was never
// initialised can be destroyed too.
ReaderCommand::~ReaderCommand() {
    TVRLogString(kInfo, "dtor\r\n");
    if (settingsRouter_ != nullptr) settingsRouter_->Release();
    if (agent_ != nullptr) agent_->Release();
}

// The three reader interface identifiers share one base pointer, so the vtable of that base has to
// serve them all. No reference is added here.
IUnknown* ReaderCommand::findInterface(REFIID iid) {
    if (IsEqualIID(iid, IID_IReaderCommand) || IsEqualIID(iid, IID_IReaderCommand2) ||
        IsEqualIID(iid, IID_IReaderCommand3))
        return static_cast<IReaderCommand*>(this);
    if (IsEqualIID(iid, IID_IReaderCommandGateway)) return static_cast<IReaderCommandGateway*>(this);
    return nullptr;
}

void ReaderCommand::raise(DWORD code) { RaiseException(code, 0, 0, nullptr); }

// --- initialisation -------------------------------------------------------

HRESULT ReaderCommand::Initialize(DWORD origin, DWORD, DWORD) {
    TVRLogString(kInfo, "Initialize\r\n");
    if (initStatus_ >= 0) {
        TVRLogString(kInfo, "Initialize - Already initialized\r\n");
        return RC_W_ALREADY_INITIALIZED;
    }
    // A failed attempt is final for this object: it has left RC_E_NOT_INITIALIZED, so a second
    // call ends here and the caller needs a new object to try again.
    if (initStatus_ != RC_E_NOT_INITIALIZED) {
        TVRLogString(kError, "Initialize - Previous init attempt failed\r\n");
        return RC_E_INIT_FAILED_BEFORE;
    }
    try {
        internalOrigin_ = origin;
        createSettingsRouter();
        // The section limits must be set before the first lookup, and the longest OID sizes the
        // text buffer: with a longest OID of 40 characters it gets 140 bytes, which leaves 99 for
        // suffixes and one for the NUL.
        const std::size_t longest = initTableLimits();
        currentOidCapacity_ = longest + 100;
        currentOidText_.reset(new (std::nothrow) char[currentOidCapacity_]);
        if (currentOidText_ == nullptr) raise(u(RC_E_OUT_OF_MEMORY));
        currentOidText_[0] = 0;
        // A failure to learn the port is logged there and does not fail the initialisation; the
        // suffix then stays empty.
        learnPort();
        initStatus_ = S_OK;
        return S_OK;
    } catch (const tvr::plat::StructuredException& e) {
        // The caller of this attempt gets the raised code itself, while later calls see the fixed
        // status stored here.
        initStatus_ = RC_E_INIT_EXCEPTION;
        TVRLogString(kError, "Initialized - EXCEPTION. hr: 0x%x", e.code());
        return static_cast<HRESULT>(e.code());
    }
}

HRESULT ReaderCommand::InitializeForPort(DWORD origin, DWORD reserved1, DWORD reserved2, DWORD port) {
    const HRESULT status = Initialize(origin, reserved1, reserved2);
    // Replaces the suffix that learnPort may have stored; port 3 gives ".3".
    if (status >= 0) std::snprintf(portSuffix_, sizeof(portSuffix_), ".%u", static_cast<unsigned>(port));
    return status;
}

void ReaderCommand::createSettingsRouter() {
    IUnknown* unknown = nullptr;
    HRESULT status = CoCreateInstance(CLSID_ApplyMan, nullptr, CLSCTX_ALL, IID_IUnknown, reinterpret_cast<void**>(&unknown));
    if (status >= 0 && unknown != nullptr) {
        // The router comes with a reference of its own, which the destructor releases, so the
        // temporary IUnknown can go at once.
        status = unknown->QueryInterface(IID_IApplyMan, reinterpret_cast<void**>(&settingsRouter_));
        unknown->Release();
    }
    // A missing router does not stop the initialisation, because rows that need no SNMP step still
    // work. The reason is kept for router(), and E_NOINTERFACE stands in when the calls reported
    // success but gave no pointer, so that the stored status is a failure in either case.
    if (settingsRouter_ == nullptr) {
        routerStatus_ = status < 0 ? status : E_NOINTERFACE;
        TVRLogString(kError, "Initialize - settings router not created hr = 0x%08X", u(routerStatus_));
    }
}

void ReaderCommand::learnPort() {
    CLSID clsid{};
    IADCConnection* connection = nullptr;
    HRESULT status = CLSIDFromProgID(u"Travenor.ADCConnection", &clsid);
    if (status >= 0)
        status = CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IADCConnection,
                                  reinterpret_cast<void**>(&connection));
    if (status < 0 || connection == nullptr) {
        TVRLogString(kError, "CReaderCommandSnmpGateway::Initialize CoCreateInstance failed hr = 0x%08X", u(status));
        return;
    }
    // The connection is initialised before it is asked for a port. From here on each path runs to
    // the Release at the end.
    status = connection->Initialize();
    if (status < 0) {
        TVRLogString(kError, "CReaderCommandSnmpGateway::Initialize pIADCConnection->Initialize failed hr = 0x%08X",
                     u(status));
    } else {
        DWORD port = 0;
        status = connection->GetFirstPort(&port);
        // Tests for S_OK itself: another success code, such as S_FALSE, does not count as a port
        // and leaves the suffix as it was.
        if (status == S_OK)
            std::snprintf(portSuffix_, sizeof(portSuffix_), ".%u", static_cast<unsigned>(port));
        else
            TVRLogString(kError, "Initialize - GetFirstPort failed hr = 0x%08X", u(status));
    }
    connection->Release();
}

std::size_t ReaderCommand::initTableLimits() {
    TVRLogString(kInfo, "InitTableLimits - limit: 0x%x", static_cast<unsigned>(kCommandTableSize));
    // Finds the two marker rows and stores the sections as half-open ranges. With "!1" in row 20
    // and "!2" in row 76 the limits become 0, 20, 21 and 76, so neither marker belongs to its
    // section.
    std::size_t row = 0;
    while (row < kCommandTableSize && kCommandTable[row].command != kReaderSectionEnd) ++row;
    rowLimits_[0] = 0;
    rowLimits_[1] = row;
    rowLimits_[2] = row + 1;
    row = row + 1;
    while (row < kCommandTableSize && kCommandTable[row].command != kConfigSectionEnd) ++row;
    // One test covers both markers: without "!1" the first scan stops at 77, the step past it
    // makes 78, the second scan does not run and the row is still past the table.
    if (row >= kCommandTableSize) {
        TVRLogString(kError,
                     "InitTableLimits - ERROR Table format. Raise Exception. cfg_cmd_tbl_end: 0x%x, tbl_size: 0x%x",
                     static_cast<unsigned>(row), static_cast<unsigned>(kCommandTableSize));
        raise(u(RC_E_TABLE));
    }
    rowLimits_[3] = row;
    std::size_t longest = 0;
    // Takes in the rows of both sections and the markers, so an oid in the table must be a string,
    // if need be an empty one, and not null.
    for (const auto& entry : kCommandTable) longest = std::max(longest, std::strlen(entry.oid));
    return longest;
}

// --- lookups and checks ---------------------------------------------------

DWORD ReaderCommand::lookupCommand(bool readerSection, bool peek) {
    // A command takes two bytes. No bytes left is the normal end of the loop, reported as a
    // success code that differs by section.
    const std::ptrdiff_t left = inputEnd_ - inputCursor_;
    if (left <= 0) return u(readerSection ? RC_S_RDR_END : RC_S_CFG_END);
    if (left == 1) {
        // A single leftover byte is an error of its own in the configuration section, while in the
        // reader section it counts as data.
        if (!readerSection) return u(RC_E_ONE_BYTE);
        if (!peek)
            TVRLogString(kWarning, "LookupRdrCommand - Insufficient bytes in cmd string.  Assume data. len: 0x%x", 1u);
        return u(RC_E_NOT_COMMAND);
    }
    // The first byte is the high one, as in commandValue: "!1" is 0x21 * 256 + 0x31 = 0x2131.
    const std::uint16_t value = static_cast<std::uint16_t>(inputCursor_[0] * 256 + inputCursor_[1]);
    if (readerSection)
        TVRLogString(kInfo, "LookupRdrCommand - command value: 0x%X", static_cast<unsigned>(value));
    else
        TVRLogString(kInfo, "LookupCfgCommand - consume: 0x%x, command value: 0x%x", peek ? 0u : 1u,
                     static_cast<unsigned>(value));
    const std::size_t first = rowLimits_[readerSection ? 0 : 2];
    const std::size_t end = rowLimits_[readerSection ? 1 : 3];
    // The first match wins, so a second row with the same command in one section would not be
    // reached.
    for (std::size_t r = first; r < end; ++r) {
        if (kCommandTable[r].command != value) continue;
        // Peeking changes neither the row nor the cursor. getParameters depends on this: it looks
        // for a following command while the row of the present one is still needed for its set.
        if (!peek) {
            currentRow_ = r;
            inputCursor_ += 2;
        }
        return 0;
    }
    // After a miss the row index points at the "!2" marker, which is still inside the table.
    // Before the first lookup it is one past the table, so row() must not be used then.
    if (!peek) currentRow_ = rowLimits_[3];
    return u(readerSection ? RC_E_NOT_COMMAND : RC_E_NOT_CFG_COMMAND);
}

void ReaderCommand::verifyOrigin() {
    const ReaderCommandEntry& entry = row();
    // One shared bit is enough: a row mask of 3 accepts origin 2, a mask of 1 refuses it. An
    // object initialised with origin 0 shares no bit and is refused for every row.
    if ((entry.origins & internalOrigin_) != 0) return;
    TVRLogString(kError,
                 "VerifyOrigin - ERROR Cur cmd invalid. Raise Exception. internal_origin: 0x%x, valid_origin: 0x%x, "
                 "cmd_value: 0x%x",
                 internalOrigin_, entry.origins, static_cast<unsigned>(entry.command));
    // The object's origin, the row's mask and the command travel with the exception as its
    // arguments.
    const std::uintptr_t params[3] = {internalOrigin_, entry.origins, entry.command};
    RaiseException(u(RC_E_ORIGIN), 0, 3, params);
}

DWORD ReaderCommand::performAdditionalParsing(DWORD context) {
    const ReaderCommandEntry& entry = row();
    // The OID is rebuilt from the row before the action runs, so that the action can append to it
    // and nothing is left of the previous command.
    currentOidLength_ = 0;
    currentOidText_[0] = 0;
    appendOid(entry.oid);
    // Without an action the 0 tells the caller to go on with its own SNMP step.
    if (entry.action == nullptr) return 0;
    DWORD result = 0;
    {
        // The context is 2 from the two set loops and 1 from the query loop. It is valid for the
        // duration of the action, and the guard clears it even if the action raises.
        actionContext_ = context;
        ContextReset reset{actionContext_};
        result = (this->*entry.action)();
    }
    // The action has done the whole job; the callers test for this value and skip their set or
    // get.
    if (result == u(RC_S_COMPLETE)) {
        TVRLogString(kInfo, "PerformAdditionalParsing - Processing complete\r\n");
        return result;
    }
    // A failure leaves by exception, which ends the loop in eachCommand. The caller of the
    // interface sees RC_E_ACTION, and the action's own code goes along as the argument.
    if (static_cast<HRESULT>(result) < 0) {
        TVRLogString(kError, "PerformAdditionalParsing - Protocol violation. Raise Exception. hr: 0x%x", result);
        const std::uintptr_t params[1] = {result};
        RaiseException(u(RC_E_ACTION), 0, 1, params);
    }
    return result;
}

void ReaderCommand::appendOid(std::string_view suffix) {
    // The buffer holds the longest OID of the table and 100 bytes more;
    // suffixes are at most a port number.
    const std::size_t n = std::min(suffix.size(), currentOidCapacity_ - 1 - currentOidLength_);
    // Text that does not fit is cut off without a report. The subtraction above cannot wrap,
    // because the length stays at least one below the capacity, which also keeps room for the NUL.
    std::memcpy(currentOidText_.get() + currentOidLength_, suffix.data(), n);
    currentOidLength_ += n;
    currentOidText_[currentOidLength_] = 0;
}

// --- parameters -----------------------------------------------------------

void ReaderCommand::removeInputByte(BYTE* at) {
    // Shifts the rest of the input down by one in the caller's own buffer, which must therefore be
    // writable. The position must lie below inputEnd_, or the length would wrap to a huge value.
    std::memmove(at, at + 1, static_cast<std::size_t>(inputEnd_ - at - 1));
    --inputEnd_;
}

// Takes the parameter at the cursor without copying it: paramText_ points into the input and has
// no NUL, so it must be read with paramLength_. A missing parameter is null with length 0.
void ReaderCommand::getParameters() {
    enum class State { QuoteOne, QuoteTwo, NonQuote, EmbeddedQuote };
    paramLength_ = 0;
    paramText_ = nullptr;
    // An unquoted value has no terminator of its own and ends where a command begins. If "XY" were
    // a configuration command, the input 5XY would give the value 5; a value holding such a pair
    // must be quoted.
    auto parameterEnds = [&] {
        return inputCursor_ >= inputEnd_ || configCommandFollows() ||
               (readerCommandsEndParams_ && readerCommandFollows());
    };
    if (parameterEnds()) return;
    State state;
    // Inside quotes no command is looked for, so the text may hold any pair of bytes.
    if (*inputCursor_ == '"') {
        ++inputCursor_;
        paramText_ = reinterpret_cast<const char*>(inputCursor_);
        state = State::QuoteOne;
    } else {
        // parameterEnds has just found that a byte is there and starts no command, so it is taken
        // at once and the length starts at 1.
        paramText_ = reinterpret_cast<const char*>(inputCursor_);
        ++inputCursor_;
        paramLength_ = 1;
        state = State::NonQuote;
    }
    for (;;) {
        switch (state) {
        case State::QuoteOne:
            TVRLogString(kInfo, "GetParameters - State QUOTE_ONE\r\n");
            // Running out of input inside the quotes is an error. The parameter is cleared first
            // so that no partial value is left behind.
            if (inputCursor_ >= inputEnd_) {
                paramText_ = nullptr;
                paramLength_ = 0;
                TVRLogString(kError, "GetParameters - State QUOTE_TWO No end quote. Raise Exception");
                raise(u(RC_E_NO_END_QUOTE));
            }
            // The quote is consumed but not counted yet; the next state decides whether it closed
            // the text or began a pair.
            if (*inputCursor_++ == '"') state = State::QuoteTwo;
            else ++paramLength_;
            break;
        case State::QuoteTwo:
            TVRLogString(kInfo, "GetParameters - State QUOTE_TWO\r\n");
            // For the input "a""b" the second quote of the pair is removed, the length goes 1, 2,
            // 3 and the text is a"b.
            if (inputCursor_ < inputEnd_ && *inputCursor_ == '"') {
                // The pair stands for one quote: the first one stays in
                // place as part of the text.
                removeInputByte(inputCursor_);
                ++paramLength_;
                state = State::QuoteOne;
                break;
            }
            // An empty pair of quotes ends up the same as no parameter at all.
            if (paramLength_ == 0) paramText_ = nullptr;
            return;
        case State::NonQuote:
            TVRLogString(kInfo, "GetParameters - State NON_QUOTE\r\n");
            if (parameterEnds()) return;
            ++paramLength_;
            // A quote within an unquoted value is counted here but must be doubled: 5""x becomes
            // 5"x with length 3, and a single one raises.
            if (*inputCursor_++ == '"') state = State::EmbeddedQuote;
            break;
        case State::EmbeddedQuote:
            TVRLogString(kInfo, "GetParameters - State EMBEDDED_QUOTE\r\n");
            if (inputCursor_ < inputEnd_ && *inputCursor_ == '"') {
                removeInputByte(inputCursor_);
                state = State::NonQuote;
                break;
            }
            paramText_ = nullptr;
            paramLength_ = 0;
            TVRLogString(kError, "GetParameters - ERROR EMBEDDED_QUOTE no second quote. Raise Exception");
            raise(u(RC_E_LONE_QUOTE));
        }
    }
}

// --- the router steps -----------------------------------------------------

IApplyMan& ReaderCommand::router() {
    // The reference handed out is borrowed; the object keeps ownership. Without a router the
    // command fails with the status kept from the initialisation.
    if (settingsRouter_ == nullptr) {
        TVRLogString(kError, "No settings router. hr: 0x%x", u(routerStatus_));
        raise(u(routerStatus_));
    }
    return *settingsRouter_;
}

void ReaderCommand::packageAndSendData(std::uint32_t conversion) {
    // Zero means the row's own conversion; another value lets the caller override it.
    if (conversion == 0) conversion = row().conversion;
    TVRLogString(kInfo, "PackageAndSendData - conv_type: 0x%x", conversion);
    if (conversion == 0) {
        TVRLogString(kError, "PackageAndSendData - ERROR No conversion type. Raise Exception");
        raise(u(RC_E_NO_CONVERSION));
    }
    const std::u16string_view type = conversionTypeName(conversion);
    // A code without a type name means there is nothing to send, which is not an error. This comes
    // before router(), so such a row also succeeds when there is no router.
    if (type.empty()) return;
    IApplyMan& target = router();
    // The parameter is copied because it points into the input without a NUL, and the log below
    // needs a terminated string. Null becomes an empty value.
    const std::string value(paramText_ != nullptr ? paramText_ : "", paramText_ != nullptr ? paramLength_ : 0);
    std::u16string wideOid;
    std::u16string wideValue;
    std::u16string wideType;
    try {
        wideOid = tvr::str::fromCp1252(std::string_view(currentOidText_.get(), currentOidLength_));
        wideValue = tvr::str::fromCp1252(value);
        wideType = type;
    } catch (const std::bad_alloc&) {
        raise(u(RC_E_OUT_OF_MEMORY));
    }
    TVRLogString(kInfo, "PackageAndSendData - SnmpSet. oid: %s, value: %s", currentOidText_.get(), value.c_str());
    const HRESULT status = target.SnmpSet(wideOid.data(), wideType.data(), wideValue.data());
    if (status < 0) {
        // A refused set ends the command with the router's status.
        TVRLogString(kError, "PackageAndSendData - SnmpSet failed. hr: 0x%x", u(status));
        raise(u(status));
    }
}

void ReaderCommand::writeByteToOutputBuffer(BYTE b) {
    // Checked before each byte, so a full buffer raises without writing past its end; the bytes
    // already stored stay and count in the reply length.
    if (outputCursor_ >= outputEnd_) {
        TVRLogString(kError,
                     "WriteByteToOutputBuffer - Insufficient out buffer provided to rx results. Raise Exception.\r\n");
        raise(u(RC_E_REPLY_FULL));
    }
    *outputCursor_++ = b;
}

DWORD ReaderCommand::getAndUnpackageData(std::uint32_t conversion, bool echo) {
    TVRLogString(kInfo, "RCSG::GetAndUnpackageData - Function entry\r\n");
    // Repeats the command in the reply, from its first byte up to what the action has consumed.
    // With an action that reads no input this is the two command bytes.
    if (echo)
        for (const BYTE* p = echoStart_; p < inputCursor_; ++p) writeByteToOutputBuffer(*p);
    if (conversion == 0) conversion = row().conversion;
    TVRLogString(kInfo, "GetAndUnpackageData - conv_type: 0x%x", conversion);
    const std::u16string_view type = conversionTypeName(conversion);
    if (type.empty()) return 0;
    IApplyMan& target = router();
    OwnedBstr value;
    HRESULT status = S_OK;
    DWORD appended = 0;
    try {
        std::u16string wideOid = tvr::str::fromCp1252(std::string_view(currentOidText_.get(), currentOidLength_));
        std::u16string wideType(type);
        status = target.SnmpGet(wideOid.data(), wideType.data(), &value.text);
        TVRLogString(kInfo, "GetAndUnpackageData - pWCurrentOidText = %ls, m_pCurrentOidText = %s", wideOid.c_str(),
                     currentOidText_.get());
        // A successful get without a string adds nothing to the reply.
        if (status >= 0 && value.text != nullptr) {
            const std::string text = tvr::str::toCp1252(value.text);
            for (char c : text) {
                writeByteToOutputBuffer(static_cast<BYTE>(c));
                ++appended;
            }
            // The NUL is written without moving the cursor, so it is not counted and the next
            // command's output overwrites it.
            if (outputCursor_ < outputEnd_) *outputCursor_ = 0;
        }
    } catch (const std::exception&) {
        TVRLogString(kError, "GetAndUnpackageData - EXCEPTION. NULL data retrieved");
        raise(u(RC_E_GET_FAILED));
    }
    // A refused get is raised with the router's own status, in contrast to the fixed code for C++
    // exceptions above.
    if (status < 0) {
        TVRLogString(kError, "GetAndUnpackageData - SnmpGet failed. hr: 0x%x", u(status));
        raise(u(status));
    }
    // Counts the bytes of the value alone, without the echo and the NUL.
    return appended;
}

// --- the loops ------------------------------------------------------------

template <typename Step>
HRESULT ReaderCommand::eachCommand(bool readerSection, const char* failureText, Step&& step) {
    try {
        for (;;) {
            // This lookup consumes the two command bytes and selects the row, so the step starts
            // at the command's parameters and must leave the cursor at the next command.
            const DWORD found = readerSection ? lookupRdrCommand(false) : lookupCfgCommand(false);
            // A failed lookup ends the loop without undoing the commands already carried out.
            if (static_cast<HRESULT>(found) < 0) return static_cast<HRESULT>(found);
            if (found == u(readerSection ? RC_S_RDR_END : RC_S_CFG_END)) return S_OK;
            step();
        }
    } catch (const tvr::plat::StructuredException& e) {
        logCaught(e);
        TVRLogString(kError, failureText, e.code());
        return static_cast<HRESULT>(e.code());
    } catch (const std::bad_alloc&) {
        return RC_E_OUT_OF_MEMORY;
    }
}

HRESULT ReaderCommand::processReaderCommandImpl(BYTE* data, DWORD length, DWORD* consumed) {
    // The lock is not taken in here; both public callers hold it already.
    if (initStatus_ < 0) {
        TVRLogEvent(u(initStatus_), 0, 0);
        if (consumed != nullptr) *consumed = 0;
        return initStatus_;
    }
    // An overlong input is taken for data and answered as not a command, before anything is
    // parsed.
    if (length > RC_MAX_INPUT) {
        TVRLogString(kInfo, "ProcessReaderCommandImpl - Label len: %d, max_len: %d Assume data\r\n",
                     static_cast<int>(length), static_cast<int>(RC_MAX_INPUT));
        return RC_E_NOT_COMMAND;
    }
    if (data == nullptr && length != 0) return E_POINTER;
    inputCursor_ = data;
    inputEnd_ = data + length;
    const HRESULT result = eachCommand(true, "ProcessReaderCommandImpl - EXCEPTION. Parsing error hr: 0x%x", [&] {
        verifyOrigin();
        TVRLogString(kInfo, "ProcessReaderCommandImpl - Command prefix valid. Second pass initiated\r\n");
        // Set once a command has been found and its origin accepted; ProcessReaderCommandEx uses
        // it to tell plain data from a command string that goes wrong later.
        secondPass_ = true;
        // This loop does not scan for a parameter, so the set sends whatever paramText_ holds when
        // the action returns.
        if (performAdditionalParsing(2) != u(RC_S_COMPLETE)) packageAndSendData(0);
    });
    if (consumed != nullptr) *consumed = static_cast<DWORD>(inputCursor_ - data);
    return result;
}

HRESULT ReaderCommand::ProcessReaderCommand(BYTE* data, DWORD length, DWORD* consumed) {
    std::lock_guard held(lock_);
    return processReaderCommandImpl(data, length, consumed);
}

HRESULT ReaderCommand::ProcessReaderCommandEx(BYTE* data, DWORD length, DWORD* consumed) {
    std::lock_guard held(lock_);
    // The implementation sets this flag but does not clear it, so it has to be cleared before each
    // run.
    secondPass_ = false;
    HRESULT result = processReaderCommandImpl(data, length, consumed);
    if (result < 0) {
        TVRLogString(kError, "ProcessReaderCommandImplEx - ProcessReaderCommandImpl failed. hr: 0x%x. second_pass: 0x%x\r\n",
                     u(result), secondPass_ ? 1u : 0u);
        // If the very first pair is no reader command, the input is ordinary data and the answer
        // is S_FALSE. After one accepted command the same status means a bad pair further on and
        // stays an error.
        if (result == RC_E_NOT_COMMAND && !secondPass_) {
            TVRLogString(kInfo, "ProcessReaderCommandEx - Input not reader command. Not an error. hr: 0x%x\r\n",
                         u(result));
            result = S_FALSE;
        } else if (result == RC_E_NOT_COMMAND) {
            TVRLogString(kError, "ProcessReaderCommandEx - Invalid cfg command. Report error. hr: 0x%x\r\n", u(result));
        } else {
            TVRLogString(kError, "ProcessReaderCommandEx - Invalid response??? hr: 0x%x\r\n", u(result));
        }
    }
    if (paramText_ != nullptr || paramLength_ != 0) {
        TVRLogString(kInfo, "ProcessReaderCommandEx - Initialize param string: 0x%x\r\n",
                     static_cast<unsigned>(reinterpret_cast<std::uintptr_t>(paramText_)));
        TVRLogString(kInfo, "ProcessReaderCommandEx - Initialize param len: %d\r\n", static_cast<int>(paramLength_));
        // The text may point into the caller's buffer, which need not outlive this call, so the
        // pointer is dropped.
        paramText_ = nullptr;
        paramLength_ = 0;
    }
    return result;
}

HRESULT ReaderCommand::SetReaderConfig(BYTE* input, DWORD length, DWORD* consumed) {
    if (initStatus_ < 0) {
        TVRLogString(kError, "SetReaderConfig - Initialized: 0x%x\r\n", u(initStatus_));
        if (consumed != nullptr) *consumed = 0;
        return initStatus_;
    }
    if (input == nullptr && length != 0) return E_POINTER;
    std::lock_guard held(lock_);
    inputCursor_ = input;
    inputEnd_ = input + length;
    TVRLogString(kInfo, "SetReaderConfig - Validate config command\r\n");
    const HRESULT result = eachCommand(false, "SetReaderConfig - EXCEPTION. hr: 0x%x", [&] {
        verifyOrigin();
        if (performAdditionalParsing(2) != u(RC_S_COMPLETE)) {
            // Runs after the action, so the scan starts behind whatever input the action has
            // taken, and the OID is complete before the set.
            getParameters();
            TVRLogString(kInfo, "SetReaderConfig - Send command off to SNMP\r\n");
            packageAndSendData(0);
        }
    });
    if (consumed != nullptr) *consumed = static_cast<DWORD>(inputCursor_ - input);
    return result;
}

HRESULT ReaderCommand::QueryReaderConfig(BYTE* input, DWORD inputLength, DWORD* consumed, BYTE* reply,
                                         DWORD replySize, DWORD* replyLength) {
    TVRLogString(kInfo, "QueryReaderConfig\r\n");
    return processConfigCommand(input, inputLength, consumed, reply, replySize, replyLength, false);
}

HRESULT ReaderCommand::processConfigCommand(BYTE* input, DWORD inputLength, DWORD* consumed, BYTE* reply,
                                            DWORD replySize, DWORD* replyLength, bool gateway) {
    TVRLogString(kInfo, "ProcessConfigCommand - buf_size: 0x%x", replySize);
    // The gateway path needs an agent: an object initialised without one
    // answers as one that was never initialised.
    const HRESULT state = initStatus_ < 0 ? initStatus_ : gateway && agent_ == nullptr ? RC_E_NOT_INITIALIZED : S_OK;
    if (state < 0) {
        if (consumed != nullptr) *consumed = 0;
        if (replyLength != nullptr) *replyLength = 0;
        return state;
    }
    // Null is accepted with a length of zero: an empty input then ends the loop at once with
    // success.
    if ((input == nullptr && inputLength != 0) || (reply == nullptr && replySize != 0)) return E_POINTER;
    std::lock_guard held(lock_);
    inputCursor_ = input;
    inputEnd_ = input + inputLength;
    outputCursor_ = reply;
    outputEnd_ = reply + replySize;
    const HRESULT result = eachCommand(false, "ProcessConfigCommand - EXCEPTION. hr: 0x%x", [&] {
        TVRLogString(kInfo, "ProcessConfigCommand - Command found\r\n");
        // The lookup has just moved the cursor by two, so this is the first byte of the command.
        echoStart_ = inputCursor_ - 2;
        if (gateway) {
            // The gateway path leaves out the origin check, the action and the SNMP get of the
            // loop below.
            gatewayStep();
            return;
        }
        verifyOrigin();
        // No parameter is scanned in a query, so the next command may follow directly, and the
        // reply holds each command followed by its value.
        if (performAdditionalParsing(1) != u(RC_S_COMPLETE)) getAndUnpackageData(0, true);
    });
    // A failed query leaves its reply terminated where there is room.
    if (result < 0 && outputCursor_ < outputEnd_) *outputCursor_ = 0;
    if (consumed != nullptr) *consumed = static_cast<DWORD>(inputCursor_ - input);
    // Both counts come from the cursors and are also set after a failure, when they show how far
    // the input was read and how much of the reply was written, without the NUL.
    if (replyLength != nullptr) *replyLength = static_cast<DWORD>(outputCursor_ - reply);
    return result;
}

}  // namespace tvrcom
