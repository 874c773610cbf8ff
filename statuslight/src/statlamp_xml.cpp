// Parsing the status light's XML texts through the DOM, and generating them.
#include "StatLampStore.h"

#include "tvr/platform/strings.h"

#include <utility>

namespace tvr::statuslight {
namespace {

// Holds one reference of a DOM interface.
template <typename T>
class Ref {
public:
    Ref() = default;
    ~Ref() {
        if (p_ != nullptr) p_->Release();
    }
    Ref(const Ref&) = delete;
    Ref& operator=(const Ref&) = delete;
    // The reference moves without AddRef or Release; the source is left null and its destructor
    // does nothing.
    Ref(Ref&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
    Ref& operator=(Ref&& o) noexcept {
        if (this != &o) {
            if (p_ != nullptr) p_->Release();
            p_ = std::exchange(o.p_, nullptr);
        }
        return *this;
    }
    T* get() const { return p_; }
    T* operator->() const { return p_; }
    // For calls that return an interface through a pointer. The Ref must be empty: unlike the move
    // assignment, this does not release what is held, and the call would overwrite it.
    T** out() { return &p_; }
    explicit operator bool() const { return p_ != nullptr; }

private:
    T* p_ = nullptr;
};

// A BSTR taken over as a string; nullopt for a missing one.
std::optional<std::u16string> take(HRESULT hr, BSTR b) {
    std::optional<std::u16string> out;
    // S_OK with a null BSTR is an empty string, handled in the next branch. Any other code,
    // S_FALSE included, gives nullopt, so callers can tell an empty attribute from an absent one.
    if (hr == S_OK && b != nullptr) out.emplace(b, SysStringLen(b));
    else if (hr == S_OK) out.emplace();
    // Reached on every path, since the text has been copied by now; SysFreeString accepts null.
    SysFreeString(b);
    return out;
}

std::optional<std::u16string> attribute(IXMLDOMNode& node, const char16_t* name) {
    BSTR value = nullptr;
    const HRESULT hr = node.getAttribute(name, &value);
    return take(hr, value);
}

// A failure gives an empty name, which matches no child name, so readChildren passes over the
// node.
std::u16string nodeName(IXMLDOMNode& node) {
    BSTR name = nullptr;
    const HRESULT hr = node.get_nodeName(&name);
    return take(hr, name).value_or(u"");
}

// Names become registry key components, where a backslash would split them in two.
bool holdsBackslash(std::u16string_view s) { return s.find(u'\\') != std::u16string_view::npos; }

// Loads text and finds the named element; Failure when either fails.
SlpStatus findRoot(IXMLDOMDocument& doc, std::u16string_view text, const char16_t* name, Ref<IXMLDOMNode>& found) {
    // loadXML takes the length as a UINT; the limit keeps the cast below from cutting it.
    if (text.size() > 0xFFFFFFFEu) return SlpStatus::Failure;
    VARIANT_BOOL loaded = VARIANT_FALSE;
    const HRESULT hr = doc.loadXML(text.data(), static_cast<UINT>(text.size()), &loaded);
    if (hr == E_OUTOFMEMORY) return SlpStatus::OutOfMemory;
    // A text that does not parse may come back as a success code other than S_OK, so both the code
    // and the flag are checked.
    if (hr != S_OK || loaded != VARIANT_TRUE) return SlpStatus::Failure;
    const HRESULT f = doc.findElement(name, found.out());
    if (f == E_OUTOFMEMORY) return SlpStatus::OutOfMemory;
    return f == S_OK && found ? SlpStatus::Done : SlpStatus::Failure;
}

// Builds the record aside and hands it over at the end, so rule is unchanged on failure. Only the
// two names are required: a missing RuleType becomes empty and so the kind Other, and a missing
// Value becomes empty. Reason stays optional, which keeps absent apart from empty.
SlpStatus ruleFromElement(IXMLDOMNode& element, SlpRuleRecord& rule) {
    auto application = attribute(element, u"ApplicationName");
    auto name = attribute(element, u"RuleName");
    // An empty name would name the parent key in the store: it counts as
    // missing.
    if (!application || !name || application->empty() || name->empty()) return SlpStatus::MissingAttribute;
    if (holdsBackslash(*application) || holdsBackslash(*name)) return SlpStatus::BadValue;
    SlpRuleRecord r;
    r.application = std::move(*application);
    r.rule = std::move(*name);
    r.type = attribute(element, u"RuleType").value_or(u"");
    r.kind = kindOfType(r.type);
    r.value = attribute(element, u"Value").value_or(u"");
    r.reason = attribute(element, u"Reason");
    rule = std::move(r);
    return SlpStatus::Done;
}

SlpStatus stateFromElement(IXMLDOMNode& element, SlpStateRecord& state) {
    auto name = attribute(element, u"StateName");
    auto light = attribute(element, u"LightValue");
    // The light may be empty but must be present; the name must not be empty, as it becomes a key.
    if (!name || !light || name->empty()) return SlpStatus::MissingAttribute;
    if (holdsBackslash(*name)) return SlpStatus::BadValue;
    state = {std::move(*name), std::move(*light)};
    return SlpStatus::Done;
}

// The children of root named child, each read by read; the first failing
// one ends the walk with its code, none at all gives EmptyList.
template <typename Record, typename Read>
SlpStatus readChildren(IXMLDOMNode& root, const char16_t* child, std::vector<Record>& out, Read read) {
    // Collected aside, so out keeps its former content unless the whole walk succeeds.
    std::vector<Record> records;
    Ref<IXMLDOMNode> node;
    HRESULT hr = root.get_firstChild(node.out());
    while (hr == S_OK && node) {
        // Other nodes, such as white space, comments or elements of another name, are skipped
        // without an error.
        if (nodeName(*node.get()) == child) {
            Record r;
            const SlpStatus s = read(*node.get(), r);
            if (s != SlpStatus::Done) return s;
            records.push_back(std::move(r));
        }
        // The sibling is fetched into its own Ref while node is still held; the move then releases
        // node.
        Ref<IXMLDOMNode> next;
        hr = node->get_nextSibling(next.out());
        node = std::move(next);
    }
    // The loop ends at the last sibling as well as on an error. Testing the code here keeps a walk
    // broken off midway from passing as a complete, shorter list.
    if (hr == E_OUTOFMEMORY) return SlpStatus::OutOfMemory;
    if (FAILED(hr)) return SlpStatus::Failure;
    if (records.empty()) return SlpStatus::EmptyList;
    out = std::move(records);
    return SlpStatus::Done;
}

void appendEscaped(std::u16string& out, std::u16string_view value) {
    // Goes through the source character by character, so the ampersand of a reference just written
    // is not escaped again: R&D becomes R&amp;D.
    for (char16_t c : value) {
        switch (c) {
        case u'&': out += u"&amp;"; break;
        case u'<': out += u"&lt;"; break;
        case u'>': out += u"&gt;"; break;
        case u'"': out += u"&quot;"; break;
        // A parser turns these into spaces in an attribute: written as
        // references, a value reads back as it was.
        case u'\t': out += u"&#9;"; break;
        case u'\n': out += u"&#10;"; break;
        case u'\r': out += u"&#13;"; break;
        default: out += c;
        }
    }
}

using Attribute = std::pair<std::u16string_view, std::u16string_view>;

// Only the values are escaped. The element name and the keys go out as they are and must be valid
// XML names. The pairs are views, so the strings behind them must live until the call returns.
void appendElement(std::u16string& out, std::u16string_view name, std::initializer_list<Attribute> attributes) {
    out += u'<';
    out += name;
    for (const auto& [key, value] : attributes) {
        out += u' ';
        out += key;
        out += u"=\"";
        appendEscaped(out, value);
        out += u'"';
    }
    out += u" />";
}

// Wraps the elements written by element in one root. Without records the root still gets its start
// and end tags, so the result is well-formed.
template <typename Record, typename Element>
std::u16string document(std::u16string_view root, const std::vector<Record>& records, Element element) {
    std::u16string out(kXmlDeclaration);
    out += u'<';
    out += root;
    out += u'>';
    for (const auto& r : records) element(out, r);
    out += u"</";
    out += root;
    out += u'>';
    return out;
}

}  // namespace

// Takes the Rule element by name through findRoot; a failure there is returned before rule is
// touched.
SlpStatus parseRule(IXMLDOMDocument& doc, std::u16string_view text, SlpRuleRecord& rule) {
    Ref<IXMLDOMNode> element;
    const SlpStatus s = findRoot(doc, text, u"Rule", element);
    return s == SlpStatus::Done ? ruleFromElement(*element.get(), rule) : s;
}

// Gives the first failing rule's status, or EmptyList for a RuleList without Rule children. So the
// text orderedListXml writes for no entries parses as EmptyList, not as Done.
SlpStatus parseRuleList(IXMLDOMDocument& doc, std::u16string_view text, std::vector<SlpRuleRecord>& rules) {
    Ref<IXMLDOMNode> root;
    const SlpStatus s = findRoot(doc, text, u"RuleList", root);
    return s == SlpStatus::Done ? readChildren(*root.get(), u"Rule", rules, ruleFromElement) : s;
}

SlpStatus parseStateList(IXMLDOMDocument& doc, std::u16string_view text, std::vector<SlpStateRecord>& states) {
    Ref<IXMLDOMNode> root;
    const SlpStatus s = findRoot(doc, text, u"StateList", root);
    return s == SlpStatus::Done ? readChildren(*root.get(), u"State", states, stateFromElement) : s;
}

// Leaves out the value, which ReadAvailableRules does not load.
std::u16string availableRulesXml(const std::vector<SlpRuleRecord>& rules) {
    return document(u"RuleList", rules, [](std::u16string& out, const SlpRuleRecord& r) {
        appendElement(out, u"Rule", {{u"ApplicationName", r.application}, {u"RuleName", r.rule}, {u"RuleType", r.type}});
    });
}

std::u16string orderedListXml(const std::vector<SlpRuleRecord>& entries) {
    return document(u"RuleList", entries, [](std::u16string& out, const SlpRuleRecord& r) {
        // For a state the application and type come from the constants, whatever the record holds,
        // so a record with only its kind, rule and value set is written in full.
        const bool state = r.kind == SlpRuleKind::StateChange;
        appendElement(out, u"Rule",
                      {{u"ApplicationName", state ? kSystemLightApplication : std::u16string_view(r.application)},
                       {u"RuleName", r.rule},
                       {u"RuleType", state ? kStateChangeType : std::u16string_view(r.type)},
                       {u"Value", r.value}});
    });
}

// Writes the two attributes that stateFromElement requires, so parseStateList can read the result
// back.
std::u16string stateListXml(const std::vector<SlpStateRecord>& states) {
    return document(u"StateList", states, [](std::u16string& out, const SlpStateRecord& s) {
        appendElement(out, u"State", {{u"StateName", s.name}, {u"LightValue", s.light}});
    });
}

}  // namespace tvr::statuslight
