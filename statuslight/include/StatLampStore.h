// The status light's rule store and its XML formats.
//
// The store keeps registered rules, light states and the ordered list under
// HKEY_LOCAL_MACHINE\Software\Travenor\SystemLight\SLP:
//   AvailableRules\<application>\<rule>  Type (REG_SZ "BOOLEAN"), Value
//   States\<state>                       Light (REG_SZ, decimal light value)
//   OrderedRules                         "0", "1", ... full key paths
// Every key the store creates has the class "System Light".
//
// Texts exchanged with clients are UTF-16 XML: a "Rule" element, a
// "RuleList" of "Rule" elements, a "StateList" of "State" elements. The
// parsers read them through the system XML DOM.
#pragma once

#include "tvr/platform/xmldom.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tvr::statuslight {

// Status codes of the store and the parsers; they are also the numeric
// answers of the request protocol.
enum class SlpStatus : unsigned {
    Done = 0,
    Failure = 1,           // registry or XML failure, the wanted element missing
    OutOfMemory = 2,
    RuleExists = 5,
    WrongType = 6,         // not BOOLEAN where only BOOLEAN is allowed, or an unknown entry type
    NoSuchRule = 7,        // no such rule or state
    MissingAttribute = 8,  // a required attribute is missing (or empty)
    BadValue = 9,          // a name with a backslash, a value other than TRUE or FALSE
    EmptyList = 10,        // the list is empty or its key does not exist
};

enum class SlpRuleKind : int { Other = -1, Boolean = 0, StateChange = 1 };

// One rule, or one entry of the ordered list (a state entry carries the
// state name as rule name and its light value text as value).
struct SlpRuleRecord {
    std::u16string application;
    std::u16string rule;
    SlpRuleKind kind = SlpRuleKind::Other;
    std::u16string type;
    std::u16string value;
    std::optional<std::u16string> reason;  // only from requests

    bool operator==(const SlpRuleRecord&) const = default;
};

struct SlpStateRecord {
    std::u16string name;
    std::u16string light;

    bool operator==(const SlpStateRecord&) const = default;
};

inline constexpr std::u16string_view kSlpKeyPath = u"Software\\Travenor\\SystemLight\\SLP";
inline constexpr std::u16string_view kSystemLightApplication = u"SystemLight";
inline constexpr std::u16string_view kBooleanType = u"BOOLEAN";
inline constexpr std::u16string_view kStateChangeType = u"StateChange";

SlpRuleKind kindOfType(std::u16string_view type);

// ---- The store (registry).

// Writes Type "BOOLEAN" and Value "FALSE" under a new rule key; RuleExists
// when the rule was there already (its value stays).
SlpStatus AddRule(const SlpRuleRecord& rule);
// Deletes the rule key; the application key stays.
SlpStatus RemoveRule(const SlpRuleRecord& rule);
SlpStatus ReadAvailableRules(std::vector<SlpRuleRecord>& rules);
// Checks that every entry names an existing rule or state before the stored
// list is replaced; a list that cannot be written whole is put back.
SlpStatus StoreOrderedList(const std::vector<SlpRuleRecord>& entries);
// The stored list in index order; any failing entry fails the whole load
// and leaves entries empty.
SlpStatus LoadOrderedList(std::vector<SlpRuleRecord>& entries);
// Replaces every state; the previous states are put back when the new ones
// cannot all be written.
SlpStatus StoreStateList(const std::vector<SlpStateRecord>& states);
SlpStatus ReadStateList(std::vector<SlpStateRecord>& states);

// ---- Parsers. Each loads text (UTF-16, its declaration included) into doc
// and looks for its element depth-first from the document node.

SlpStatus parseRule(IXMLDOMDocument& doc, std::u16string_view text, SlpRuleRecord& rule);
SlpStatus parseRuleList(IXMLDOMDocument& doc, std::u16string_view text, std::vector<SlpRuleRecord>& rules);
SlpStatus parseStateList(IXMLDOMDocument& doc, std::u16string_view text, std::vector<SlpStateRecord>& states);

// ---- Generated texts: declaration, root, one empty element per record, no
// whitespace; &, <, > and " in attribute values are escaped.

inline constexpr std::u16string_view kXmlDeclaration = u"<?xml version=\"1.0\" encoding=\"UTF-16\"?>";

std::u16string availableRulesXml(const std::vector<SlpRuleRecord>& rules);
std::u16string orderedListXml(const std::vector<SlpRuleRecord>& entries);
std::u16string stateListXml(const std::vector<SlpStateRecord>& states);

}  // namespace tvr::statuslight
