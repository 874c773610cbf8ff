// A recording stand-in for the outside agent of the reader-command
// object's gateway, "Travenor.FakeReaderAgent", for tests and for rcmd.
// Every operation is appended to <device root>/agent-journal.txt as one
// line, with the slot it was called through:
//   SET<TAB>slot<TAB>command<TAB>values      GET<TAB>slot<TAB>command
// (values as decimal numbers separated by spaces). The object reads
// <device root>/agent-control.txt when it is created:
//   answer<TAB>command<TAB>values   what the get of command returns
//                                   (missing values are 0)
//   fail-set<TAB>status             every set returns status (hex)
//   fail-get<TAB>status             every get returns status
// A get without answer returns 0 for every value.
#include "IReaderCommandAgent.h"

#include "tvr/platform/com_server.h"
#include "tvr/platform/device_root.h"
#include "tvr/platform/strings.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <initializer_list>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Implements an in-process COM server with a single class, whose typed methods all funnel into
// three private helpers. createAgent reads the control file and hands the result to a new agent,
// which keeps it for life. Each call then goes through set, get or unused, which writes the
// journal line first and only afterwards works out the status and values to return. g_server is
// declared here because every agent takes its objects() while being built, yet it can be defined
// only after the class table at the end.
extern tvr::com::ServerModule g_server;

// {6B0D2C41-3E77-4F0A-9C52-1D8A47E0B913}
constexpr CLSID CLSID_FakeReaderAgent = {0x6B0D2C41, 0x3E77, 0x4F0A, {0x9C, 0x52, 0x1D, 0x8A, 0x47, 0xE0, 0xB9, 0x13}};

// What one agent will answer, fixed when it is created. The defaults describe a willing agent:
// sets succeed and gets return zeros.
struct Control {
    std::map<std::string, std::vector<DWORD>> answers;
    HRESULT failSet = S_OK;
    HRESULT failGet = S_OK;
};

// Builds the Control line by line. A file that cannot be opened yields no lines and so the
// defaults, and lines with an unknown verb are skipped.
Control readControl() {
    Control control;
    std::ifstream in(tvr::plat::deviceRoot() / "agent-control.txt");
    for (std::string line; std::getline(in, line);) {
        std::stringstream fields(line);
        std::string verb;
        std::string rest;
        // Splits at the first tab only: "answer<TAB>CA<TAB>2 16" gives the verb "answer" and the
        // rest "CA<TAB>2 16". Without a tab, rest stays empty.
        std::getline(fields, verb, '\t');
        std::getline(fields, rest);
        // A status that does not read as hex counts as 0x80004005.
        auto status = [&] {
            // strtoul returns 0 both for unreadable text and for a written 0, so a fail line can
            // never produce S_OK.
            const unsigned long value = std::strtoul(rest.c_str(), nullptr, 16);
            return static_cast<HRESULT>(value != 0 ? value : 0x80004005u);
        };
        if (verb == "answer") {
            const std::size_t tab = rest.find('\t');
            // An answer line without a second tab is dropped and leaves any earlier answer for
            // that command in place.
            if (tab == std::string::npos) continue;
            std::stringstream numbers(rest.substr(tab + 1));
            std::vector<DWORD> values;
            // Reading stops at the first field that is not a number, so "2 x 5" keeps only the 2.
            for (unsigned long v = 0; numbers >> v;) values.push_back(static_cast<DWORD>(v));
            // A later line for the same command replaces the earlier one.
            control.answers[rest.substr(0, tab)] = values;
        } else if (verb == "fail-set") {
            control.failSet = status();
        } else if (verb == "fail-get") {
            control.failGet = status();
        }
    }
    return control;
}

// Each override passes its slot number and letters by hand. They must follow the order in
// IReaderCommandAgent, where IUnknown takes slots 0 to 2 and SetBB is therefore 3. A wrong number
// would still compile and answer, but the journal would name the wrong slot.
class FakeReaderAgent final : public tvr::com::SingleInterfaceObject<IReaderCommandAgent, IID_IReaderCommandAgent> {
public:
    explicit FakeReaderAgent(Control control) : control_(std::move(control)) {
        const std::string path = (tvr::plat::deviceRoot() / "agent-journal.txt").string();
        // O_APPEND puts each write at the current end of the file. When another writer empties the
        // journal while it is open here, the next line starts at offset 0 instead of leaving a gap
        // up to the old position.
        journal_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    }

    HRESULT SetBB(DWORD a) override { return set(3, "BB", {a}); }
    HRESULT GetBB(DWORD* a) override { return get(4, "BB", {a}); }
    HRESULT SetBC(DWORD a) override { return set(5, "BC", {a}); }
    HRESULT GetBC(DWORD* a) override { return get(6, "BC", {a}); }
    HRESULT SetBG(DWORD a) override { return set(7, "BG", {a}); }
    HRESULT GetBG(DWORD* a) override { return get(8, "BG", {a}); }
    HRESULT SetBH(DWORD a) override { return set(9, "BH", {a}); }
    HRESULT GetBH(DWORD* a) override { return get(10, "BH", {a}); }
    HRESULT SetCA(DWORD a, DWORD b) override { return set(11, "CA", {a, b}); }
    HRESULT GetCA(DWORD* a, DWORD* b) override { return get(12, "CA", {a, b}); }
    HRESULT SetCB(DWORD a, DWORD b, DWORD c) override { return set(13, "CB", {a, b, c}); }
    HRESULT GetCB(DWORD* a, DWORD* b, DWORD* c) override { return get(14, "CB", {a, b, c}); }
    HRESULT SetCC(DWORD a, DWORD b, DWORD c) override { return set(15, "CC", {a, b, c}); }
    HRESULT GetCC(DWORD* a, DWORD* b, DWORD* c) override { return get(16, "CC", {a, b, c}); }
    HRESULT SetCD(DWORD a, DWORD b) override { return set(17, "CD", {a, b}); }
    HRESULT GetCD(DWORD* a, DWORD* b) override { return get(18, "CD", {a, b}); }
    HRESULT SetCE(DWORD a, DWORD b, DWORD c, DWORD d, DWORD e, DWORD f, DWORD g) override {
        return set(19, "CE", {a, b, c, d, e, f, g});
    }
    HRESULT GetCE(DWORD* a, DWORD* b, DWORD* c, DWORD* d, DWORD* e, DWORD* f, DWORD* g) override {
        return get(20, "CE", {a, b, c, d, e, f, g});
    }
    HRESULT SetCF(DWORD a) override { return set(21, "CF", {a}); }
    HRESULT GetCF(DWORD* a) override { return get(22, "CF", {a}); }
    HRESULT SetCG(DWORD a) override { return set(23, "CG", {a}); }
    HRESULT GetCG(DWORD* a) override { return get(24, "CG", {a}); }
    HRESULT SetCH(DWORD a, DWORD b, DWORD c, DWORD d, DWORD e, DWORD f, DWORD g, DWORD h) override {
        return set(25, "CH", {a, b, c, d, e, f, g, h});
    }
    HRESULT GetCH(DWORD* a, DWORD* b, DWORD* c, DWORD* d, DWORD* e, DWORD* f, DWORD* g, DWORD* h) override {
        return get(26, "CH", {a, b, c, d, e, f, g, h});
    }
    // The unused slots are journalled too, so a call through a shifted slot leaves a trace.
    HRESULT Unused27() override { return unused(27); }
    HRESULT Unused28() override { return unused(28); }
    HRESULT Unused29() override { return unused(29); }
    HRESULT Unused30() override { return unused(30); }
    HRESULT Unused31() override { return unused(31); }
    HRESULT Unused32() override { return unused(32); }
    HRESULT Unused33() override { return unused(33); }
    HRESULT Unused34() override { return unused(34); }
    HRESULT Unused35() override { return unused(35); }
    HRESULT Unused36() override { return unused(36); }
    HRESULT Unused37() override { return unused(37); }
    HRESULT Unused38() override { return unused(38); }
    // Numbering resumes at 39 because slots 27 to 38 above are occupied.
    HRESULT SetCN(DWORD a, DWORD b) override { return set(39, "CN", {a, b}); }
    HRESULT GetCN(DWORD* a, DWORD* b) override { return get(40, "CN", {a, b}); }
    HRESULT Unused41() override { return unused(41); }
    HRESULT Unused42() override { return unused(42); }
    HRESULT SetCQ(DWORD a) override { return set(43, "CQ", {a}); }
    HRESULT GetCQ(DWORD* a) override { return get(44, "CQ", {a}); }
    HRESULT SetCS(DWORD a) override { return set(45, "CS", {a}); }
    HRESULT GetCS(DWORD* a) override { return get(46, "CS", {a}); }
    HRESULT SetSA(DWORD a, DWORD b) override { return set(47, "SA", {a, b}); }
    HRESULT GetSA(DWORD* a, DWORD* b) override { return get(48, "SA", {a, b}); }
    HRESULT SetSB(DWORD a) override { return set(49, "SB", {a}); }
    HRESULT GetSB(DWORD* a) override { return get(50, "SB", {a}); }
    HRESULT SetSC(DWORD a) override { return set(51, "SC", {a}); }
    HRESULT GetSC(DWORD* a) override { return get(52, "SC", {a}); }
    HRESULT SetSR(DWORD a) override { return set(53, "SR", {a}); }
    HRESULT GetSR(DWORD* a) override { return get(54, "SR", {a}); }

private:
    // Private, so an agent cannot live on the stack or be deleted through this type; destruction
    // goes through the base class's virtual destructor.
    ~FakeReaderAgent() override {
        if (journal_ >= 0) ::close(journal_);
    }

    // Values are journalled as received, without a range check, and also when failSet makes the
    // call fail. SetCA(2, 16) writes "SET<TAB>11<TAB>CA<TAB>2 16".
    HRESULT set(int slot, const char* command, std::initializer_list<DWORD> values) {
        std::string line = tvr::str::formatNarrow("SET\t%d\t%s\t", slot, command);
        const char* separator = "";
        for (DWORD v : values) {
            line += tvr::str::formatNarrow("%s%u", separator, static_cast<unsigned>(v));
            separator = " ";
        }
        record(line + "\n");
        return control_.failSet;
    }
    // The journal line comes before the failure check, so a failing get is recorded as well; it
    // leaves the caller's variables untouched.
    HRESULT get(int slot, const char* command, std::initializer_list<DWORD*> values) {
        record(tvr::str::formatNarrow("GET\t%d\t%s\n", slot, command));
        if (control_.failGet != S_OK) return control_.failGet;
        const auto found = control_.answers.find(command);
        // Position in the answer. With "answer<TAB>CB<TAB>3", GetCB finds 3 at index 0 and fills
        // the other two with 0; surplus values are ignored.
        std::size_t i = 0;
        for (DWORD* v : values) {
            // Variables ahead of the null pointer have already been filled by then.
            if (v == nullptr) return E_POINTER;
            *v = found != control_.answers.end() && i < found->second.size() ? found->second[i] : 0;
            ++i;
        }
        return S_OK;
    }
    // Returns E_NOTIMPL whatever the control file says, since fail-set and fail-get do not apply
    // here.
    HRESULT unused(int slot) {
        record(tvr::str::formatNarrow("CALL\t%d\n", slot));
        return E_NOTIMPL;
    }
    // The caller supplies the newline, so a whole line goes out in one write. Errors are swallowed
    // to keep journal trouble from changing what the agent returns.
    void record(const std::string& line) {
        if (journal_ >= 0 && ::write(journal_, line.data(), line.size()) < 0) {
            // A journal that cannot be written shows as missing lines.
        }
    }

    Control control_;
    // -1 means no journal is open; record and the destructor both test for it.
    int journal_ = -1;
    tvr::com::LiveObject live_{g_server.objects()};
};

// The control file is read anew for each object, so it must be complete before the agent is
// created. When aggregation is refused, *object is not written.
HRESULT createAgent(IUnknown* outer, IUnknown** object) {
    if (outer != nullptr) return CLASS_E_NOAGGREGATION;
    *object = new FakeReaderAgent(readControl());
    return S_OK;
}

constexpr tvr::com::ServerClass kClasses[] = {
    {&CLSID_FakeReaderAgent, createAgent, u"Recording reader-command agent", u"Travenor.FakeReaderAgent.1",
     u"Travenor.FakeReaderAgent", u"Free", nullptr},
};

// Completes the declaration at the top; it has to follow kClasses, which it takes as its table.
tvr::com::ServerModule g_server(kClasses, &kClasses);

}  // namespace

TVR_COM_SERVER_EXPORTS(g_server)
