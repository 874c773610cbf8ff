// A recording stand-in for the settings router, "AtlApply.ApplyMan", for
// tests and for rcmd. Every SnmpSet and SnmpGet is appended to
// <device root>/applyman-journal.txt as one line:
//   SET<TAB>path<TAB>type<TAB>value     GET<TAB>path<TAB>type
// (tab, newline and backslash in a field written as \t, \n, \\). The
// object reads <device root>/applyman-control.txt when it is created:
//   answer<TAB>path<TAB>value   the value SnmpGet returns for path
//   fail-set<TAB>status         every SnmpSet returns status (hex)
//   fail-get<TAB>status         every SnmpGet returns status
//   fail-create<TAB>status      creation fails with status
// A get of a path without answer returns 1 and no value, as the router
// does for a value it cannot find.
#include "IApplyMan.h"

#include "tvr/platform/com_server.h"
#include "tvr/platform/device_root.h"
#include "tvr/platform/strings.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <string>

namespace {

extern tvr::com::ServerModule g_server;

struct Control {
    std::map<std::string, std::string> answers;
    HRESULT failSet = S_OK;
    HRESULT failGet = S_OK;
    HRESULT failCreate = S_OK;
};

Control readControl() {
    Control control;
    std::ifstream in(tvr::plat::deviceRoot() / "applyman-control.txt");
    for (std::string line; std::getline(in, line);) {
        const std::size_t tab = line.find('\t');
        if (tab == std::string::npos) continue;
        const std::string verb = line.substr(0, tab);
        const std::string rest = line.substr(tab + 1);
        // A status that does not read as hex counts as 0x80004005.
        auto status = [&] {
            const unsigned long value = std::strtoul(rest.c_str(), nullptr, 16);
            return static_cast<HRESULT>(value != 0 ? value : 0x80004005u);
        };
        if (verb == "answer") {
            const std::size_t second = rest.find('\t');
            if (second != std::string::npos) control.answers[rest.substr(0, second)] = rest.substr(second + 1);
        } else if (verb == "fail-set") {
            control.failSet = status();
        } else if (verb == "fail-get") {
            control.failGet = status();
        } else if (verb == "fail-create") {
            control.failCreate = status();
        }
    }
    return control;
}

std::string field(const char16_t* text) {
    std::string out;
    if (text == nullptr) return "(null)";
    for (char c : tvr::str::toUtf8(text)) {
        if (c == '\t') out += "\\t";
        else if (c == '\n') out += "\\n";
        else if (c == '\\') out += "\\\\";
        else out += c;
    }
    return out;
}

class FakeApplyMan final : public tvr::com::SingleInterfaceObject<IApplyMan, IID_IApplyMan> {
public:
    explicit FakeApplyMan(Control control) : control_(std::move(control)) {
        const std::string path = (tvr::plat::deviceRoot() / "applyman-journal.txt").string();
        journal_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    }

    HRESULT SnmpSet(BSTR sOID, BSTR sType, BSTR sValue) override {
        record("SET\t" + field(sOID) + "\t" + field(sType) + "\t" + field(sValue) + "\n");
        return control_.failSet;
    }
    HRESULT SnmpGet(BSTR sOID, BSTR sType, BSTR* psValue) override {
        record("GET\t" + field(sOID) + "\t" + field(sType) + "\n");
        if (sOID == nullptr || sType == nullptr || psValue == nullptr) return 1;
        if (control_.failGet != S_OK) {
            *psValue = nullptr;
            return control_.failGet;
        }
        const auto found = control_.answers.find(tvr::str::toUtf8(sOID));
        if (found == control_.answers.end()) return 1;
        *psValue = SysAllocString(tvr::str::fromUtf8(found->second).c_str());
        return S_OK;
    }
    HRESULT SnmpSetEncrypted(BSTR, BSTR, BSTR) override { return 1; }
    HRESULT SnmpGetEncrypted(BSTR, BSTR, BSTR*) override { return 1; }
    HRESULT SnmpGetList(BSTR*, BSTR*, BSTR**, LONG**, LONG) override { return E_NOTIMPL; }
    HRESULT SnmpSetList(BSTR*, BSTR*, BSTR*, LONG, LONG) override { return E_NOTIMPL; }

private:
    ~FakeApplyMan() override {
        if (journal_ >= 0) ::close(journal_);
    }
    void record(const std::string& line) {
        if (journal_ >= 0 && ::write(journal_, line.data(), line.size()) < 0) {
            // A journal that cannot be written shows as missing lines.
        }
    }

    Control control_;
    int journal_ = -1;
    tvr::com::LiveObject live_{g_server.objects()};
};

HRESULT createApplyMan(IUnknown* outer, IUnknown** object) {
    if (outer != nullptr) return CLASS_E_NOAGGREGATION;
    Control control = readControl();
    if (control.failCreate != S_OK) {
        *object = nullptr;
        return control.failCreate;
    }
    *object = new FakeApplyMan(std::move(control));
    return S_OK;
}

constexpr tvr::com::ServerClass kClasses[] = {
    {&CLSID_ApplyMan, createApplyMan, u"ApplyMan Class", u"AtlApply.ApplyMan.1", u"AtlApply.ApplyMan", u"Free",
     nullptr},
};

tvr::com::ServerModule g_server(kClasses, &kClasses);

}  // namespace

TVR_COM_SERVER_EXPORTS(g_server)
