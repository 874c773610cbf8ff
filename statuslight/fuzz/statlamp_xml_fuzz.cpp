// Fuzz target of the status light's parsers: the first byte picks the rule,
// rule-list or state-list parser, the rest is read as UTF-16 text. Each
// parsed list is generated again and must parse back to the same records.
#include "StatLampStore.h"

#include "tvr/platform/com.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

extern "C" HRESULT DllGetClassObject(REFCLSID clsid, REFIID iid, void** object);

namespace {

using namespace tvr::statuslight;

IXMLDOMDocument* document() {
    static IXMLDOMDocument* doc = [] {
        IClassFactory* factory = nullptr;
        if (DllGetClassObject(CLSID_XMLDOMDocument, IID_IClassFactory, reinterpret_cast<void**>(&factory)) != S_OK)
            std::abort();
        IXMLDOMDocument* d = nullptr;
        if (factory->CreateInstance(nullptr, IID_IXMLDOMDocument, reinterpret_cast<void**>(&d)) != S_OK) std::abort();
        factory->Release();
        return d;
    }();
    return doc;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    std::u16string text((size - 1) / 2, u'\0');
    std::memcpy(text.data(), data + 1, text.size() * 2);
    IXMLDOMDocument& doc = *document();
    switch (data[0] % 3) {
    case 0: {
        SlpRuleRecord rule;
        parseRule(doc, text, rule);
        break;
    }
    case 1: {
        std::vector<SlpRuleRecord> rules;
        if (parseRuleList(doc, text, rules) != SlpStatus::Done) break;
        // Ordered-list texts carry every field but the reason and kind.
        for (auto& r : rules) {
            r.reason.reset();
            if (r.kind == SlpRuleKind::StateChange) r.application = std::u16string(kSystemLightApplication);
        }
        std::vector<SlpRuleRecord> back;
        if (parseRuleList(doc, orderedListXml(rules), back) != SlpStatus::Done) std::abort();
        for (auto& r : back) r.reason.reset();
        if (back != rules) std::abort();
        break;
    }
    default: {
        std::vector<SlpStateRecord> states;
        if (parseStateList(doc, text, states) != SlpStatus::Done) break;
        std::vector<SlpStateRecord> back;
        if (parseStateList(doc, stateListXml(states), back) != SlpStatus::Done || back != states) std::abort();
    }
    }
    return 0;
}
