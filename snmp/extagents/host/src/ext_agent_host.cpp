/*
 * Loads the SNMP extension libraries named in the registry, publishes the views they announce
 * through one AgentX sub-agent and passes their traps on to it. run keeps a fixed order: the
 * libraries are mapped, the session is opened, and only then are they initialised, because
 * registering a view needs the started sub-agent. Requests reach a library through ExtViewAccess
 * handlers on the request thread, while the thread inside run waits for trap events. Handlers and
 * trap map both depend on the agents held in agents_, so shutdown ends the request thread before
 * it frees them.
 */
#include "ExtAgentHost.h"

#include "ExtValueTranslation.h"
#include "MIBIIGlobals.h"
#include "snmp_util.h"

#include "tvr/platform/clock.h"
#include "tvr/platform/debug.h"
#include "tvr/platform/errors.h"
#include "tvr/platform/module.h"
#include "tvr/platform/registry.h"
#include "tvr/platform/strings.h"
#include "tvr/platform/sync.h"

#include <array>
#include <initializer_list>
#include <string>

namespace {

void debug(const std::string& text) { OutputDebugStringA(text.c_str()); }

std::string narrow(const std::u16string& text) { return tvr::str::toUtf8(text.c_str()); }

// Closes a registry key when it goes.
struct Key {
    // Stays null when the open fails, and the destructor then closes nothing; the readers below
    // can return early without a close of their own.
    HKEY h = nullptr;
    ~Key()
    {
        if (h != nullptr)
            RegCloseKey(h);
    }
};

// A string value's data as text, cut at its terminator. Only string types
// name keys and files.
bool stringData(DWORD type, const BYTE* data, DWORD bytes, std::u16string& out)
{
    if (type != REG_SZ && type != REG_EXPAND_SZ)
        return false;
    out.clear();
    // Two bytes make one UTF-16 unit, low byte first: 41 00 42 00 00 00 gives "AB". Testing i + 1
    // drops an odd last byte instead of reading past the data, and data without a terminator ends
    // with the byte count.
    for (DWORD i = 0; i + 1 < bytes; i += 2) {
        const char16_t c = static_cast<char16_t>(data[i] | (data[i + 1] << 8));
        if (c == 0)
            break;
        out.push_back(c);
    }
    // An empty string is refused like a wrong type, which lets pathnameOf use an empty result to
    // mean failure.
    return !out.empty();
}

// The library file named by the agent key's Pathname; empty when the key
// or the value is missing, of another type or longer than its buffer.
std::u16string pathnameOf(const std::u16string& agentKey)
{
    Key key;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, agentKey.c_str(), 0, KEY_ALL_ACCESS, &key.h) != ERROR_SUCCESS) {
        debug("ExtAgentHost: agent key " + narrow(agentKey) + " cannot be opened\r\n");
        return {};
    }
    std::array<BYTE, EXTENSION_AGENT_DATA_BYTES> data{};
    // Carries the buffer size in and the stored size out; stringData then reads that many bytes
    // and not the zero padding behind them.
    DWORD bytes = data.size();
    DWORD type = REG_NONE;
    std::u16string path;
    if (RegQueryValueExW(key.h, EXTENSION_AGENT_PATHNAME, nullptr, &type, data.data(), &bytes) != ERROR_SUCCESS ||
        !stringData(type, data.data(), bytes, path)) {
        debug("ExtAgentHost: no usable Pathname under " + narrow(agentKey) + "\r\n");
        return {};
    }
    return path;
}

// A record counts as a name only with both an array and a count. Views and trap enterprises that
// fail this are dropped.
bool nonEmpty(const AsnObjectIdentifier& oid) { return oid.ids != nullptr && oid.count != 0; }

}  // namespace

ExtAgentHost::ExtAgentHost() = default;

ExtAgentHost::~ExtAgentHost()
{
    shutdown();
}

// Blocks until stop is signalled or the request thread ends, and returns 0 on every path, a
// missing key or a refused session included.
int ExtAgentHost::run(HANDLE stop)
{
    // Zero point of the uptime given to SnmpExtensionInit and of the trap time stamps, so it has
    // to be set before any library is initialised.
    startTick_ = GetTickCount();
    InitMIBIIGlobals();
    if (!readLibraryList()) {
        FreeMIBIIGlobals();
        return 0;
    }
    subAgent_ = std::make_unique<tvr_SnmpSubAgent>(EXTAGENTHOST_TIMEOUT_MS);
    subAgent_->setName(EXTAGENTHOST_NAME);
    subAgent_->setDescr(EXTAGENTHOST_DESCR);
    if (const int status = subAgent_->start(1); status != 0) {
        debug(tvr::str::formatNarrow("ExtAgentHost: the sub-agent did not start (%d)\r\n", status));
        // The sub-agent goes first, so shutdown sees no session and skips unregistering. The
        // libraries are mapped but not yet initialised at this point, so they only need unloading.
        subAgent_.reset();
        shutdown();
        return 0;
    }
    loadLibraries();
    SysORTableInfo table{};
    GetSysORInfo(&table);
    debug(tvr::str::formatNarrow("ExtAgentHost: %u views registered, %u sysORTable entries\r\n",
                                 static_cast<unsigned>(handlers_.size()), static_cast<unsigned>(table.count)));
    WaitForIPAddress(10, stop);
    serve(stop);
    shutdown();
    return 0;
}

// Maps the listed libraries without calling their extension functions yet. False means the key
// could not be opened or queried, and agents_ is still empty then. A bad entry is merely skipped,
// so true can come with no library at all.
bool ExtAgentHost::readLibraryList()
{
    Key key;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, EXTENSION_AGENTS_KEY, 0, KEY_ALL_ACCESS, &key.h) != ERROR_SUCCESS) {
        debug("ExtAgentHost: no ExtensionAgents key\r\n");
        return false;
    }
    DWORD values = 0;
    if (RegQueryInfoKeyW(key.h, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &values, nullptr, nullptr, nullptr,
                         nullptr) != ERROR_SUCCESS)
        return false;
    agents_.reserve(values);
    // Values added while the list is read wait for the next start.
    for (DWORD index = 0; index < values; ++index) {
        std::array<char16_t, EXTENSION_AGENT_NAME_CHARS + 1> name{};
        std::array<BYTE, EXTENSION_AGENT_DATA_BYTES> data{};
        // The call overwrites both sizes, so they are set anew for each index; a smaller size left
        // from the last entry would make the next one look too long.
        DWORD nameChars = name.size();
        DWORD bytes = data.size();
        DWORD type = REG_NONE;
        const LONG result = RegEnumValueW(key.h, index, name.data(), &nameChars, nullptr, &type, data.data(), &bytes);
        if (result == ERROR_NO_MORE_ITEMS)
            break;
        // A long name does not matter (the name is not used); data that did
        // not fit was not read, and a cut key path would name another key.
        if ((result != ERROR_SUCCESS && result != ERROR_MORE_DATA) || bytes > data.size()) {
            debug(tvr::str::formatNarrow("ExtAgentHost: ExtensionAgents value %u skipped (%d)\r\n",
                                         static_cast<unsigned>(index), static_cast<int>(result)));
            continue;
        }
        std::u16string agentKey;
        if (!stringData(type, data.data(), bytes, agentKey)) {
            debug(tvr::str::formatNarrow("ExtAgentHost: ExtensionAgents value %u is no key name\r\n",
                                         static_cast<unsigned>(index)));
            continue;
        }
        // Two steps lead to a library: the value's data names the agent key, and that key's
        // Pathname names the file.
        const std::u16string path = pathnameOf(agentKey);
        if (path.empty())
            continue;
        HMODULE module = LoadLibraryW(path.c_str());
        if (module == nullptr) {
            debug(tvr::str::formatNarrow("ExtAgentHost: %s cannot be loaded (%u)\r\n", narrow(path).c_str(),
                                         static_cast<unsigned>(GetLastError())));
            continue;
        }
        // Allocated on its own so that its address holds when agents_ grows or loadLibraries
        // erases a neighbour; trapMap_ keeps that address.
        auto agent = std::make_unique<ExtAgent>();
        agent->module = module;
        agents_.push_back(std::move(agent));
    }
    return true;
}

void ExtAgentHost::loadLibraries()
{
    for (auto it = agents_.begin(); it != agents_.end();) {
        ExtAgent& agent = **it;
        loadLibrary(agent);
        // A null module is loadLibrary's sign that the library was unloaded. erase already yields
        // the next element, so the iterator is advanced only for an agent that stays.
        if (agent.module == nullptr)
            it = agents_.erase(it);
        else
            ++it;
    }
}

// Initialises one library, looks up its other functions and registers its views: the first comes
// from SnmpExtensionInit, further ones from SnmpExtensionInitEx until that stops answering TRUE.
// An exception from either call counts as a refusal.
void ExtAgentHost::loadLibrary(ExtAgent& agent)
{
    const auto init = reinterpret_cast<SnmpExtensionInitFn>(GetProcAddress(agent.module, "SnmpExtensionInit"));
    HANDLE trapEvent = nullptr;
    AsnObjectIdentifier view{};
    BOOL ready = FALSE;
    if (init != nullptr) {
        try {
            ready = init(snmp_uptime(startTick_), &trapEvent, &view);
        } catch (...) {
            ready = FALSE;
        }
    }
    // Only the exact value TRUE is a yes; another non-zero answer is a refusal too.
    if (ready != TRUE) {
        // Nothing of it is ever called again: it is not kept loaded.
        debug(init == nullptr ? "ExtAgentHost: a library without SnmpExtensionInit is unloaded\r\n"
                              : "ExtAgentHost: a library refused its initialisation and is unloaded\r\n");
        FreeLibrary(agent.module);
        agent.module = nullptr;
        return;
    }
    // The pointers are filled before the first registerView, since a request for a view can arrive
    // on the request thread as soon as the view is registered.
    agent.queryEx = reinterpret_cast<SnmpExtensionQueryExFn>(GetProcAddress(agent.module, "SnmpExtensionQueryEx"));
    agent.query = reinterpret_cast<SnmpExtensionQueryFn>(GetProcAddress(agent.module, "SnmpExtensionQuery"));
    agent.trap = reinterpret_cast<SnmpExtensionTrapFn>(GetProcAddress(agent.module, "SnmpExtensionTrap"));
    agent.close = reinterpret_cast<SnmpExtensionCloseFn>(GetProcAddress(agent.module, "SnmpExtensionClose"));
    registerView(view, agent);
    const auto initEx = reinterpret_cast<SnmpExtensionInitExFn>(GetProcAddress(agent.module, "SnmpExtensionInitEx"));
    // Without SnmpExtensionInitEx the loop is skipped. The limit is tested before the call, so it
    // bounds the further views and does not count the one from SnmpExtensionInit, and a library
    // that keeps answering TRUE cannot hold up the start.
    for (int n = 0; initEx != nullptr; ++n) {
        if (n == EXTAGENTHOST_MAX_VIEWS_PER_LIBRARY) {
            debug("ExtAgentHost: a library announces too many views; the rest are left out\r\n");
            break;
        }
        AsnObjectIdentifier more{};
        BOOL another = FALSE;
        try {
            another = initEx(&more);
        } catch (...) {
            another = FALSE;
        }
        if (another != TRUE)
            break;
        registerView(more, agent);
    }
    if (trapEvent != nullptr) {
        // An event nobody resets would wake the loop for ever.
        if (agent.trap == nullptr)
            debug("ExtAgentHost: a trap event without SnmpExtensionTrap is not waited for\r\n");
        else
            trapMap_.emplace(trapEvent, &agent);
    }
}

void ExtAgentHost::registerView(const AsnObjectIdentifier& view, ExtAgent& agent)
{
    if (!nonEmpty(view)) {
        debug("ExtAgentHost: an empty view is not registered\r\n");
        return;
    }
    // The sub-agent is given the handler's address, so the handler must outlive the registration.
    // It moves into handlers_ only on success; a refused one is destroyed on return and gets no
    // sysORTable entry.
    auto handler = std::make_unique<ExtViewAccess>(view, agent);
    const int status = subAgent_->registerAccess(handler.get());
    if (status != 0) {
        const auto text = handler->getOID().toString();
        debug(tvr::str::formatNarrow("ExtAgentHost: view %s refused (%d)\r\n", narrow(text.get()).c_str(), status));
        return;
    }
    AddEntryToSysORTable(&view);
    handlers_.push_back(std::move(handler));
}

// Waits on one list ordered as trap events, request thread, stop. With two trap events, results 0
// and 1 pick owners[0] and owners[1], 2 is the request thread and 3 the stop.
void ExtAgentHost::serve(HANDLE stop)
{
    std::vector<HANDLE> handles;
    std::vector<ExtAgent*> owners;
    for (const auto& [event, agent] : trapMap_) {
        handles.push_back(event);
        owners.push_back(agent);
    }
    // Taken before the other handles are added, so it is both the number of owners and the index
    // of the first handle that ends the loop.
    const DWORD traps = static_cast<DWORD>(handles.size());
    handles.push_back(subAgent_->getThreadHandle());
    if (stop != nullptr)
        handles.push_back(stop);
    for (;;) {
        // When several handles are signalled the lowest index is reported, so a pending trap event
        // is served before a stop.
        const DWORD result = WaitForMultipleObjects(static_cast<DWORD>(handles.size()), handles.data(), FALSE, INFINITE);
        // Past the trap events: the request thread ended, the stop, or a
        // failed wait.
        if (result >= WAIT_OBJECT_0 + traps)
            return;
        forwardExtensionTraps(*owners[result - WAIT_OBJECT_0]);
    }
}

// Names the notification for a trap given in SNMPv1 terms. Enterprise 1.3.6.1.4.1.9999 with
// specific id 7 gives 1.3.6.1.4.1.9999.0.7. Generic ids 0 to 5 give a standard name; other ids
// give null and leave bindings untouched.
std::unique_ptr<tvr_SnmpOID> ExtNotificationOid(const AsnObjectIdentifier& enterprise, LONG generic, LONG specific,
                                                tvr_SnmpVarBindList& bindings)
{
    using namespace tvr::extagent;
    auto made = [](std::initializer_list<ULONG> ids) {
        auto oid = std::make_unique<tvr_SnmpOID>();
        oid->setValue(static_cast<int>(ids.size()), ids.begin());
        return oid;
    };
    if (generic == SNMP_GENERICTRAP_ENTERSPECIFIC)
        return std::make_unique<tvr_SnmpOID>(fromRecordOid(enterprise), *made({0, static_cast<ULONG>(specific)}));
    if (generic < 0 || generic > 5)
        return nullptr;
    // A standard name no longer shows the enterprise, so that travels as an extra binding,
    // snmpTrapEnterprise.0, behind the library's own.
    bindings.append(new tvr_SnmpVarBind(made({1, 3, 6, 1, 6, 3, 1, 1, 4, 3, 0}),
                                        std::make_unique<tvr_SnmpOID>(fromRecordOid(enterprise))));
    // The standard names count from 1 and the generic ids from 0: id 3, linkUp, becomes
    // 1.3.6.1.6.3.1.1.5.4.
    return made({1, 3, 6, 1, 6, 3, 1, 1, 5, static_cast<ULONG>(generic + 1)});
}

// Asks the library for traps until it answers something other than TRUE, since one signal of its
// event can stand for several traps.
void ExtAgentHost::forwardExtensionTraps(ExtAgent& agent)
{
    using namespace tvr::extagent;
    while (agent.trap != nullptr) {
        AsnObjectIdentifier enterprise{};
        // A library that leaves the ids alone sends an enterprise-specific
        // trap 0 rather than a coldStart.
        LONG generic = SNMP_GENERICTRAP_ENTERSPECIFIC;
        LONG specific = 0;
        DWORD timeStamp = snmp_uptime(startTick_);
        SnmpVarBindList returned{};
        BOOL more = FALSE;
        try {
            more = agent.trap(&enterprise, &generic, &specific, &timeStamp, &returned);
        } catch (...) {
            more = FALSE;
        }
        if (more != TRUE)
            return;
        tvr_VarBindListPtr list(new tvr_SnmpVarBindList);
        // A count without an array is taken as no bindings.
        const UINT count = returned.list == nullptr ? 0 : returned.count;
        for (UINT i = 0; i < count; ++i) {
            SnmpVarBind& b = returned.list[i];
            auto vb = std::make_unique<tvr_SnmpVarBind>(std::make_unique<tvr_SnmpOID>(fromRecordOid(b.name)));
            // A value that cannot be translated drops this binding alone; the trap still goes out
            // with the rest.
            if (toBinding(b.value, *vb))
                list->append(vb.release());
            // The host frees what the library returned, the contents of each binding here and the
            // array after the loop, even when the trap is then not sent.
            freeRecordBinding(b);
        }
        snmp_mem_free(returned.list);
        if (nonEmpty(enterprise)) {
            // Has to run before the list is moved into sendTrap, because it may still append a
            // binding.
            std::unique_ptr<tvr_SnmpOID> trapOid = ExtNotificationOid(enterprise, generic, specific, *list);
            if (trapOid == nullptr)
                debug(tvr::str::formatNarrow("ExtAgentHost: a trap with generic id %ld is not sent\r\n", generic));
            else if (subAgent_->sendTrap(std::move(list), std::move(trapOid)) != 0)
                debug("ExtAgentHost: a trap could not be sent\r\n");
        }
    }
}

// The destructor calls this again after run; the first pass leaves no sub-agent, handler or
// library for the second.
void ExtAgentHost::shutdown()
{
    // Unregistering waits for the master's answers, which only a running
    // request thread reads: once the session is gone there is nothing to undo.
    const bool sessionOpen = subAgent_ != nullptr && subAgent_->getThreadHandle() != nullptr &&
                             WaitForSingleObject(subAgent_->getThreadHandle(), 0) == WAIT_TIMEOUT;
    if (sessionOpen) {
        for (auto& handler : handlers_)
            subAgent_->unregisterAccess(handler.get());
    }
    // The request thread ends with the sub-agent; only then may the
    // handlers and the libraries it calls go.
    subAgent_.reset();
    handlers_.clear();
    // close runs while the module is still mapped, and an exception from one library must not keep
    // the others from being closed and unloaded.
    for (auto& agent : agents_) {
        if (agent->close != nullptr) {
            try {
                agent->close();
            } catch (...) {
            }
        }
        if (agent->module != nullptr)
            FreeLibrary(agent->module);
    }
    agents_.clear();
    trapMap_.clear();
    FreeMIBIIGlobals();
}
