// The rule store in the registry.
#include "StatLampStore.h"

#include "tvr/platform/registry.h"
#include "tvr/platform/strings.h"

#include <algorithm>

namespace tvr::statuslight {
namespace {

// Class name given to each key that create makes. The API takes it as a non-const pointer, hence
// the cast there.
constexpr char16_t kKeyClass[] = u"System Light";
constexpr std::u16string_view kAvailableRules = u"AvailableRules";
constexpr std::u16string_view kStates = u"States";
constexpr std::u16string_view kOrderedRules = u"OrderedRules";
// Bounds of the values read back, in bytes with the NUL.
constexpr DWORD kTypeValueBytes = 130;
// 66 bytes are 32 characters and the NUL; the 130 above are 64 and the NUL.
constexpr DWORD kStateLightBytes = 66;
constexpr DWORD kNameChars = 260;

// An open key, closed at the end of its scope.
class Key {
public:
    Key() = default;
    explicit Key(HKEY h) : h_(h) {}
    ~Key() { reset(); }
    Key(const Key&) = delete;
    Key& operator=(const Key&) = delete;
    // The source gives up its handle, so a handle has one owner and is closed once.
    Key(Key&& o) noexcept : h_(o.h_) { o.h_ = nullptr; }
    Key& operator=(Key&& o) noexcept {
        // Without this test a self-move would close the handle and then lose it.
        if (this != &o) {
            reset();
            h_ = o.h_;
            o.h_ = nullptr;
        }
        return *this;
    }
    HKEY get() const { return h_; }
    // For calls that return a handle through a pointer. The handle held so far is closed first, as
    // the call overwrites it.
    HKEY* out() {
        reset();
        return &h_;
    }
    void reset() {
        if (h_ != nullptr) RegCloseKey(h_);
        h_ = nullptr;
    }

private:
    HKEY h_ = nullptr;
};

// Puts a backslash between the parts. An empty last part would leave the path ending in a
// backslash, which is why names from callers go through badComponent first.
std::u16string join(std::initializer_list<std::u16string_view> parts) {
    std::u16string out;
    for (auto p : parts) {
        if (!out.empty()) out += u'\\';
        out += p;
    }
    return out;
}

std::u16string slpPath(std::u16string_view sub) { return join({kSlpKeyPath, sub}); }
// Application App and rule A give kSlpKeyPath, then AvailableRules\App\A. The path is relative to
// HKEY_LOCAL_MACHINE, like the other two.
std::u16string rulePath(const SlpRuleRecord& r) { return join({kSlpKeyPath, kAvailableRules, r.application, r.rule}); }
std::u16string statePath(std::u16string_view state) { return join({kSlpKeyPath, kStates, state}); }

bool hasBackslash(std::u16string_view s) { return s.find(u'\\') != std::u16string_view::npos; }
// A name that would not be one key component: empty or with a backslash.
bool badComponent(std::u16string_view s) { return s.empty() || hasBackslash(s); }

// Opens the key if it is there and creates it otherwise; disposition tells the two apart. It means
// something only when the result is ERROR_SUCCESS.
LONG create(HKEY parent, std::u16string_view name, Key& key, DWORD* disposition = nullptr) {
    DWORD d = 0;
    // A view need not end in a NUL, which the API requires, so the name is copied.
    const std::u16string n(name);
    LONG r = RegCreateKeyExW(parent, n.c_str(), 0, const_cast<char16_t*>(kKeyClass), REG_OPTION_NON_VOLATILE,
                             KEY_ALL_ACCESS, nullptr, key.out(), &d);
    if (disposition != nullptr) *disposition = d;
    return r;
}

// Never creates. The registry's code is returned as it is, because callers treat
// ERROR_FILE_NOT_FOUND as an answer and other codes as a failure.
LONG open(HKEY parent, std::u16string_view name, Key& key) {
    const std::u16string n(name);
    return RegOpenKeyExW(parent, n.c_str(), 0, KEY_ALL_ACCESS, key.out());
}

// Creates each component of path below HKLM in turn, so that every key
// created gets the class.
LONG createPath(std::u16string_view path, Key& key, DWORD* disposition = nullptr) {
    Key current(nullptr);
    HKEY parent = HKEY_LOCAL_MACHINE;
    std::size_t start = 0;
    LONG r = ERROR_SUCCESS;
    while (true) {
        const std::size_t end = path.find(u'\\', start);
        // For A\B the first pass takes A with end 1, the second starts at 2, finds no backslash
        // and takes the rest.
        const std::u16string_view part = path.substr(start, end == std::u16string_view::npos ? end : end - start);
        Key next;
        // Each pass overwrites disposition, so the caller gets that of the last component.
        r = create(parent, part, next, disposition);
        if (r != ERROR_SUCCESS) return r;
        // The move closes the previous parent, which is no longer needed now that its child is
        // open. parent must then be taken again from current.
        current = std::move(next);
        parent = current.get();
        if (end == std::u16string_view::npos) break;
        start = end + 1;
    }
    // key is set only here; after a failure on the way it keeps what it held, while components
    // already created stay.
    key = std::move(current);
    return r;
}

LONG setText(HKEY key, const char16_t* name, std::u16string_view text) {
    const std::u16string t(text);
    // The size is in bytes and includes the NUL: FALSE is stored as 12 bytes.
    return RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(t.c_str()),
                          static_cast<DWORD>((t.size() + 1) * sizeof(char16_t)));
}

// A REG_SZ of at most maxBytes (NUL included); false for another type, a
// longer text or a missing value.
bool readText(HKEY key, const char16_t* name, DWORD maxBytes, std::u16string& text) {
    // One character longer than maxBytes needs, and zero-filled. For 66 bytes that makes 34
    // characters.
    std::u16string buffer(maxBytes / 2 + 1, u'\0');
    DWORD type = 0;
    // Passes the limit in and takes the stored size back. A value longer than the limit makes the
    // query fail, so text is never cut short.
    DWORD size = maxBytes;
    if (RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(buffer.data()), &size) != ERROR_SUCCESS)
        return false;
    if (type != REG_SZ) return false;
    // The stored size may or may not include a NUL. For 12 bytes this leaves 6 characters, and the
    // loop below then drops the NUL to give 5.
    buffer.resize(size / 2);
    while (!buffer.empty() && buffer.back() == u'\0') buffer.pop_back();
    // A NUL inside the text would end it early wherever it is later passed as a C string.
    if (buffer.find(u'\0') != std::u16string::npos) return false;
    text = std::move(buffer);
    return true;
}

// Subkey names of key, in the registry's order.
bool subkeys(HKEY key, std::vector<std::u16string>& names) {
    // Goes by index until the registry reports no more items, so the key must not gain or lose
    // subkeys meanwhile. On false, names may hold part of the list.
    for (DWORD i = 0;; ++i) {
        char16_t name[kNameChars + 1];
        // Set again in each pass, because the call replaces it with the length of the name it
        // returned.
        DWORD chars = kNameChars + 1;
        const LONG r = RegEnumKeyExW(key, i, name, &chars, nullptr, nullptr, nullptr, nullptr);
        if (r == ERROR_NO_MORE_ITEMS) return true;
        if (r != ERROR_SUCCESS) return false;
        names.emplace_back(name, chars);
    }
}

struct NamedText {
    std::u16string name;
    std::u16string text;
};

// Every value of OrderedRules as text (any type is kept as its bytes, to be
// written back unchanged when a replacement fails).
struct RawValue {
    std::u16string name;
    DWORD type;
    std::vector<BYTE> data;
};

// Takes each value in two calls: the first gives name, type and size, the second fills a buffer of
// that size. Types are not checked here; LoadOrderedList does that itself.
bool readRawValues(HKEY key, std::vector<RawValue>& values) {
    for (DWORD i = 0;; ++i) {
        // The registry limits value names to 16383 characters, so with the NUL this holds the
        // longest.
        char16_t name[16384];
        DWORD chars = 16384;
        DWORD type = 0;
        DWORD size = 0;
        LONG r = RegEnumValueW(key, i, name, &chars, nullptr, &type, nullptr, &size);
        if (r == ERROR_NO_MORE_ITEMS) return true;
        if (r != ERROR_SUCCESS) return false;
        RawValue v{std::u16string(name, chars), type, std::vector<BYTE>(size)};
        // The first call left the name's length here; the second needs the full capacity again.
        chars = 16384;
        r = RegEnumValueW(key, i, name, &chars, nullptr, &type, v.data.data(), &size);
        if (r != ERROR_SUCCESS) return false;
        v.data.resize(size);
        values.push_back(std::move(v));
    }
}

SlpStatus fromRegistry(LONG r) { return r == ERROR_SUCCESS ? SlpStatus::Done : SlpStatus::Failure; }

// Replaces slpPath(name) by a fresh key filled by fill; when fill fails the
// key is rebuilt from the snapshot taken before (restore), so a failed
// replacement leaves what was stored.
template <typename Fill, typename Restore>
SlpStatus replaceKey(std::u16string_view name, Fill fill, Restore restore) {
    const std::u16string path = slpPath(name);
    // Deleting first keeps old entries from mixing with new ones: if a list of five were
    // overwritten by three, the values 3 and 4 would remain. A key that does not exist yet is no
    // error, as createPath makes it.
    RegDeleteKeyW(HKEY_LOCAL_MACHINE, path.c_str());
    Key key;
    SlpStatus s = fromRegistry(createPath(path, key));
    if (s == SlpStatus::Done) s = fill(key.get());
    if (s != SlpStatus::Done) {
        // The handle is closed before its key is deleted, and the partly filled key goes so that
        // restore starts from an empty one.
        key.reset();
        RegDeleteKeyW(HKEY_LOCAL_MACHINE, path.c_str());
        Key again;
        // The caller gets the status of the failed replacement; how the restoring went does not
        // change it.
        if (createPath(path, again) == ERROR_SUCCESS) restore(again.get());
    }
    return s;
}

}  // namespace

// The comparison is exact, case included. An empty or unknown type is Other, which
// StoreOrderedList refuses with WrongType.
SlpRuleKind kindOfType(std::u16string_view type) {
    if (type == kBooleanType) return SlpRuleKind::Boolean;
    if (type == kStateChangeType) return SlpRuleKind::StateChange;
    return SlpRuleKind::Other;
}

// Creates the rule's key below its application with the Boolean type and the value FALSE, whatever
// type the record carries. The application's key is created on the way if needed.
SlpStatus AddRule(const SlpRuleRecord& rule) {
    if (badComponent(rule.application) || badComponent(rule.rule)) return SlpStatus::BadValue;
    Key application;
    LONG r = createPath(join({kSlpKeyPath, kAvailableRules, rule.application}), application);
    if (r != ERROR_SUCCESS) return SlpStatus::Failure;
    Key ruleKey;
    DWORD disposition = 0;
    // The rule's key is created apart from the path above it, so that disposition speaks of the
    // rule alone and the application's handle is at hand for undoing it.
    r = create(application.get(), rule.rule, ruleKey, &disposition);
    if (r != ERROR_SUCCESS) return SlpStatus::Failure;
    // An existing rule keeps its type and value.
    if (disposition == REG_OPENED_EXISTING_KEY) return SlpStatus::RuleExists;
    if (setText(ruleKey.get(), u"Type", kBooleanType) != ERROR_SUCCESS ||
        setText(ruleKey.get(), u"Value", u"FALSE") != ERROR_SUCCESS) {
        // Takes the half-written rule away again. Left in place it would make the next AddRule
        // answer RuleExists, and without its Type it would fail the whole of ReadAvailableRules.
        ruleKey.reset();
        const std::u16string name(rule.rule);
        RegDeleteKeyW(application.get(), name.c_str());
        return SlpStatus::Failure;
    }
    return SlpStatus::Done;
}

// Deletes the rule's key only. The application's key stays even when this was its last rule;
// ReadAvailableRules then finds nothing below it and lists nothing for it. An unknown application
// and an unknown rule both give NoSuchRule.
SlpStatus RemoveRule(const SlpRuleRecord& rule) {
    if (badComponent(rule.application) || badComponent(rule.rule)) return SlpStatus::BadValue;
    Key application;
    LONG r = open(HKEY_LOCAL_MACHINE, join({kSlpKeyPath, kAvailableRules, rule.application}), application);
    if (r == ERROR_FILE_NOT_FOUND) return SlpStatus::NoSuchRule;
    if (r != ERROR_SUCCESS) return SlpStatus::Failure;
    const std::u16string name(rule.rule);
    r = RegDeleteKeyW(application.get(), name.c_str());
    if (r == ERROR_FILE_NOT_FOUND) return SlpStatus::NoSuchRule;
    return fromRegistry(r);
}

// Walks two levels, applications and then their rules. The output is cleared first and filled from
// found at the end, so any status but Done leaves it empty. The stored Value is not read, so the
// records' value is not set here.
SlpStatus ReadAvailableRules(std::vector<SlpRuleRecord>& rules) {
    rules.clear();
    Key available;
    LONG r = open(HKEY_LOCAL_MACHINE, slpPath(kAvailableRules), available);
    if (r == ERROR_FILE_NOT_FOUND) return SlpStatus::EmptyList;
    if (r != ERROR_SUCCESS) return SlpStatus::Failure;
    std::vector<std::u16string> applications;
    if (!subkeys(available.get(), applications)) return SlpStatus::Failure;
    std::vector<SlpRuleRecord> found;
    for (const auto& app : applications) {
        Key appKey;
        if (open(available.get(), app, appKey) != ERROR_SUCCESS) return SlpStatus::Failure;
        std::vector<std::u16string> names;
        if (!subkeys(appKey.get(), names)) return SlpStatus::Failure;
        for (const auto& name : names) {
            Key ruleKey;
            if (open(appKey.get(), name, ruleKey) != ERROR_SUCCESS) return SlpStatus::Failure;
            SlpRuleRecord rec;
            rec.application = app;
            rec.rule = name;
            // One rule without a readable Type fails the whole listing instead of being left out.
            if (!readText(ruleKey.get(), u"Type", kTypeValueBytes, rec.type)) return SlpStatus::Failure;
            rec.kind = kindOfType(rec.type);
            found.push_back(std::move(rec));
        }
    }
    if (found.empty()) return SlpStatus::EmptyList;
    rules = std::move(found);
    return SlpStatus::Done;
}

// Works in three steps: turn each entry into the path of an existing key, take a snapshot of the
// stored list, then replace it. Nothing is written until all entries have passed. An empty list is
// accepted and leaves an empty key; repeated entries are stored as often as they occur.
SlpStatus StoreOrderedList(const std::vector<SlpRuleRecord>& entries) {
    std::vector<std::u16string> paths;
    for (const auto& e : entries) {
        std::u16string path;
        if (e.kind == SlpRuleKind::StateChange) {
            // A name that cannot be a key cannot be in the store either, hence NoSuchRule and not
            // BadValue.
            if (badComponent(e.rule)) return SlpStatus::NoSuchRule;
            // A state is found by its name alone; the entry's application plays no part.
            path = statePath(e.rule);
        } else if (e.kind == SlpRuleKind::Boolean) {
            if (badComponent(e.application) || badComponent(e.rule)) return SlpStatus::NoSuchRule;
            path = rulePath(e);
        } else {
            return SlpStatus::WrongType;
        }
        // Opened only to prove that the rule or state exists; the handle closes at the end of the
        // pass.
        Key k;
        const LONG r = open(HKEY_LOCAL_MACHINE, path, k);
        if (r == ERROR_FILE_NOT_FOUND) return SlpStatus::NoSuchRule;
        if (r != ERROR_SUCCESS) return SlpStatus::Failure;
        paths.push_back(std::move(path));
    }
    std::vector<RawValue> before;
    {
        // The inner scope closes this handle before replaceKey deletes the key.
        Key old;
        const LONG r = open(HKEY_LOCAL_MACHINE, slpPath(kOrderedRules), old);
        if (r == ERROR_SUCCESS && !readRawValues(old.get(), before)) return SlpStatus::Failure;
        if (r != ERROR_SUCCESS && r != ERROR_FILE_NOT_FOUND) return SlpStatus::Failure;
    }
    return replaceKey(
        kOrderedRules,
        [&](HKEY key) {
            for (std::size_t i = 0; i < paths.size(); ++i) {
                // The value's name is the position, so three entries become 0, 1 and 2.
                // LoadOrderedList puts the order back together from these names.
                const std::u16string name = str::fromUtf8(std::to_string(i));
                if (setText(key, name.c_str(), paths[i]) != ERROR_SUCCESS) return SlpStatus::Failure;
            }
            return SlpStatus::Done;
        },
        [&](HKEY key) {
            for (const auto& v : before)
                RegSetValueExW(key, v.name.c_str(), 0, v.type, v.data.data(), static_cast<DWORD>(v.data.size()));
        });
}

// Rebuilds the list that StoreOrderedList wrote and adds the type and value found at each path
// now. An absent key gives EmptyList, while a key without values gives Done and no entries. One
// bad entry fails the load and leaves entries empty.
SlpStatus LoadOrderedList(std::vector<SlpRuleRecord>& entries) {
    entries.clear();
    Key ordered;
    LONG r = open(HKEY_LOCAL_MACHINE, slpPath(kOrderedRules), ordered);
    if (r == ERROR_FILE_NOT_FOUND) return SlpStatus::EmptyList;
    if (r != ERROR_SUCCESS) return SlpStatus::Failure;
    std::vector<RawValue> values;
    if (!readRawValues(ordered.get(), values)) return SlpStatus::Failure;
    const std::size_t count = values.size();
    // The registry need not return values in numeric order, so each record goes to the slot of its
    // index.
    std::vector<std::optional<SlpRuleRecord>> slots(count);
    for (const auto& v : values) {
        // The name is the entry's decimal index, below the count.
        if (v.name.empty() || v.name.size() > 9 ||
            !std::all_of(v.name.begin(), v.name.end(), [](char16_t c) { return c >= u'0' && c <= u'9'; }))
            return SlpStatus::Failure;
        // At most nine digits gives 999999999 at most, so this cannot overflow.
        std::size_t index = 0;
        for (char16_t c : v.name) index = index * 10 + static_cast<std::size_t>(c - u'0');
        // All count values must have different indices below count, so together they fill every
        // slot. The names 1 and 01 both mean 1, and the second one is refused.
        if (index >= count || slots[index].has_value() || v.type != REG_SZ) return SlpStatus::Failure;
        std::u16string path(reinterpret_cast<const char16_t*>(v.data.data()), v.data.size() / 2);
        while (!path.empty() && path.back() == u'\0') path.pop_back();
        if (path.empty() || path.find(u'\0') != std::u16string::npos) return SlpStatus::Failure;
        const std::size_t last = path.rfind(u'\\');
        // There must be a parent and a leaf. Excluding 0 also keeps last - 1 below from wrapping.
        if (last == std::u16string::npos || last == 0) return SlpStatus::Failure;
        const std::size_t prev = path.rfind(u'\\', last - 1);
        const std::u16string leaf = path.substr(last + 1);
        // For X\States\Off, last is 8 and prev is 1, so the parent is the 6 characters from 2,
        // States, and the leaf is Off. With no earlier backslash the parent starts at 0.
        const std::u16string parent = path.substr(prev == std::u16string::npos ? 0 : prev + 1,
                                                  last - (prev == std::u16string::npos ? 0 : prev + 1));
        Key key;
        if (open(HKEY_LOCAL_MACHINE, path, key) != ERROR_SUCCESS) return SlpStatus::Failure;
        SlpRuleRecord rec;
        // The parent key's name tells a state from a rule. Case is ignored, as the registry does
        // for key names.
        if (str::equalsIgnoreCase(parent, kStates)) {
            rec.application = kSystemLightApplication;
            rec.rule = leaf;
            rec.kind = SlpRuleKind::StateChange;
            rec.type = kStateChangeType;
            if (!readText(key.get(), u"Light", kTypeValueBytes, rec.value)) return SlpStatus::Failure;
        } else {
            rec.application = parent;
            rec.rule = leaf;
            if (!readText(key.get(), u"Type", kTypeValueBytes, rec.type) || rec.type != kBooleanType ||
                !readText(key.get(), u"Value", kTypeValueBytes, rec.value))
                return SlpStatus::Failure;
            rec.kind = SlpRuleKind::Boolean;
        }
        slots[index] = std::move(rec);
    }
    // Each slot holds a record by now, as shown by the index check above, so the dereference is
    // valid.
    for (auto& s : slots) entries.push_back(std::move(*s));
    return SlpStatus::Done;
}

// Replaces all states at once. Names are checked and the present states read before anything is
// deleted; having none so far is fine and makes the snapshot empty.
SlpStatus StoreStateList(const std::vector<SlpStateRecord>& states) {
    for (const auto& s : states)
        if (badComponent(s.name)) return SlpStatus::BadValue;
    std::vector<SlpStateRecord> before;
    const SlpStatus read = ReadStateList(before);
    if (read != SlpStatus::Done && read != SlpStatus::EmptyList) {
        // States that cannot be read back cannot be restored either: keep
        // them rather than risk losing them.
        return SlpStatus::Failure;
    }
    // Serves both the new list and the restoring. A name that occurs twice opens the same key
    // again, so the last light stays.
    auto write = [](HKEY key, const std::vector<SlpStateRecord>& list) {
        for (const auto& s : list) {
            Key state;
            if (create(key, s.name, state) != ERROR_SUCCESS) return SlpStatus::Failure;
            if (setText(state.get(), u"Light", s.light) != ERROR_SUCCESS) return SlpStatus::Failure;
        }
        return SlpStatus::Done;
    };
    return replaceKey(
        kStates, [&](HKEY key) { return write(key, states); }, [&](HKEY key) { write(key, before); });
}

// Gives the states in the registry's order, which need not be the order they were stored in. A
// missing key and a key without subkeys both give EmptyList, and any failure leaves states empty.
SlpStatus ReadStateList(std::vector<SlpStateRecord>& states) {
    states.clear();
    Key key;
    LONG r = open(HKEY_LOCAL_MACHINE, slpPath(kStates), key);
    if (r == ERROR_FILE_NOT_FOUND) return SlpStatus::EmptyList;
    if (r != ERROR_SUCCESS) return SlpStatus::Failure;
    std::vector<std::u16string> names;
    if (!subkeys(key.get(), names)) return SlpStatus::Failure;
    std::vector<SlpStateRecord> found;
    for (const auto& name : names) {
        Key state;
        if (open(key.get(), name, state) != ERROR_SUCCESS) return SlpStatus::Failure;
        SlpStateRecord rec{name, {}};
        if (!readText(state.get(), u"Light", kStateLightBytes, rec.light)) return SlpStatus::Failure;
        found.push_back(std::move(rec));
    }
    if (found.empty()) return SlpStatus::EmptyList;
    states = std::move(found);
    return SlpStatus::Done;
}

}  // namespace tvr::statuslight
