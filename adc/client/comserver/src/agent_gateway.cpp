// The agent gateway of the reader-command object: AttachAgent, and
// SetConfig's step, which turns each configuration command into a set or
// get operation on the attached agent through the handler of the row's
// gateway id.
#include "gateway_handlers.h"
#include "module_state.h"
#include "reader_command.h"

#include "TVREventLog.h"

#include "tvr/platform/seh.h"

#include <initializer_list>
#include <string_view>

namespace tvrcom {
namespace {

using namespace rc;

// Events of the gateway path.
constexpr DWORD kAttachEvent = 0x41470025;
constexpr DWORD kAttachedEvent = 0x01470003;
constexpr DWORD kSetConfigEvent = 0x41470026;
constexpr DWORD kStepEvent = 0x41470027;
constexpr DWORD kQueryEvent = 0x41470028;
constexpr DWORD kSetEvent = 0x41470029;

// The catcher sees the parameters in the order they were stored, so that order is part of each
// code's meaning.
[[noreturn]] void raiseRefusal(const gateway::Refusal& r) { RaiseException(r.code, 0, r.count, r.params.data()); }

// Packs the listed values in order into a Refusal, so that refusals found here and those a handler
// returns leave by the same route. The calls below pass at most three values.
[[noreturn]] void raiseWith(DWORD code, std::initializer_list<std::uintptr_t> params) {
    gateway::Refusal r;
    r.code = code;
    for (std::uintptr_t p : params) r.params[r.count++] = p;
    raiseRefusal(r);
}

}  // namespace

// Takes an agent only while initStatus_ is still RC_E_NOT_INITIALIZED. Success moves it to S_OK
// and a caught failure to RC_E_INIT_EXCEPTION, so a second call is refused either way and a failed
// attach cannot be retried on the same object.
HRESULT ReaderCommand::AttachAgent(IUnknown* agent, DWORD, DWORD tag) {
    TVRLogEvent(kAttachEvent, tag, 0);
    if (initStatus_ >= 0) {
        TVRLogEvent(u(RC_W_ALREADY_INITIALIZED), u(initStatus_), 0);
        return RC_W_ALREADY_INITIALIZED;
    }
    if (initStatus_ != RC_E_NOT_INITIALIZED) {
        TVRLogEvent(u(RC_E_INIT_FAILED_BEFORE), u(initStatus_), 0);
        return RC_E_INIT_FAILED_BEFORE;
    }
    try {
        initTableLimits();
        if (agent == nullptr) raise(gateway::kNullAgent);
        IReaderCommandAgent* typed = nullptr;
        HRESULT status = agent->QueryInterface(IID_IReaderCommandAgent, reinterpret_cast<void**>(&typed));
        // A QueryInterface that reports success but yields no pointer counts as a failure, since
        // gatewayStep dereferences agent_ without a check.
        if (status >= 0 && typed == nullptr) status = E_NOINTERFACE;
        if (status < 0) {
            TVRLogEvent(gateway::kNoAgentInterface, u(status), 0);
            agent_ = nullptr;
            // Raised inside the try, so the catch below marks the object as failed and returns
            // this same status to the caller.
            raise(u(status));
        }
        // The reference QueryInterface added passes to agent_; it is not released here.
        agent_ = typed;
        initStatus_ = S_OK;
        TVRLogEvent(kAttachedEvent, tag, 0);
        return S_OK;
    } catch (const tvr::plat::StructuredException& e) {
        logCaught(e);
        initStatus_ = RC_E_INIT_EXCEPTION;
        return static_cast<HRESULT>(e.code());
    }
}

HRESULT ReaderCommand::SetConfig(BYTE* input, DWORD inputLength, DWORD* consumed, BYTE* reply, DWORD replySize,
                                 DWORD* replyLength) {
    TVRLogEvent(kSetConfigEvent, inputLength, 0);
    return processConfigCommand(input, inputLength, consumed, reply, replySize, replyLength, true);
}

// Runs one command on the agent. A set goes through length check, parse and set; a query goes
// through room check, echo, get and format. Each failure is raised instead of returned.
void ReaderCommand::gatewayStep() {
    const ReaderCommandEntry& entry = row();
    const std::uint32_t id = entry.gatewayId;
    TVRLogEvent(kStepEvent, entry.command, id);
    getParameters();
    // The pointer decides, not the length: a parameter that is present but empty is a set of
    // length 0, which the row's minimum may still refuse.
    const bool set = paramText_ != nullptr;
    if (set) {
        if (paramLength_ < entry.minParamLength)
            raiseWith(gateway::kTooShort, {entry.minParamLength, paramLength_, id});
        if (paramLength_ > entry.maxParamLength)
            raiseWith(gateway::kTooLong, {entry.maxParamLength, paramLength_, id});
        TVRLogEvent(kSetEvent, paramLength_, id);
    } else {
        TVRLogEvent(kQueryEvent, id, 0);
        // Room for the letters and the row's longest parameter, and one
        // byte more; longer answers meet the bounded writer below.
        const std::ptrdiff_t room = outputEnd_ - outputCursor_;
        // With a longest parameter of 8, room for 10 bytes is refused and 11 is the least
        // accepted.
        if (room <= 2 + entry.maxParamLength)
            raiseWith(gateway::kNoReplyRoom, {static_cast<std::uintptr_t>(2 + entry.maxParamLength),
                                              static_cast<std::uintptr_t>(room), id});
        // The two command letters go out before the handler is looked up, so a query that fails
        // later has already written them.
        writeByteToOutputBuffer(echoStart_[0]);
        writeByteToOutputBuffer(echoStart_[1]);
    }
    const gateway::Handler* handler = gateway::findHandler(id);
    if (handler == nullptr) raiseWith(gateway::kNoHandler, {id});
    TVRLogEvent(handler->event, id, set ? 1 : 0);

    gateway::Values values{};
    if (set) {
        if (const gateway::Refusal r = handler->parse(std::string_view(paramText_, paramLength_), id, values))
            raiseRefusal(r);
        const HRESULT status = handler->set(*agent_, values);
        // Here the id comes first and the agent's status second, unlike the length refusals, which
        // put the limit first and the id last.
        if (status < 0) raiseWith(gateway::kSetFailed, {id, u(status)});
        return;
    }
    const HRESULT status = handler->get(*agent_, values);
    if (status < 0) raiseWith(gateway::kGetFailed, {id, u(status)});
    gateway::ReplyText text;
    if (const gateway::Refusal r = handler->format(values, id, text)) raiseRefusal(r);
    for (char c : text.view()) writeByteToOutputBuffer(static_cast<BYTE>(c));
    // The cursor does not move past this zero, and an exactly full buffer goes without it.
    if (outputCursor_ < outputEnd_) *outputCursor_ = 0;
}

}  // namespace tvrcom
