/*
 * Holds the registry in memory as one tree of keys per root, and decides which changes it accepts.
 * A change goes first through Tree::check(), which walks the tree without altering it and returns
 * the error to answer, then through Tree::apply(), which relies on that verdict and tests nothing
 * again. Names are matched in folded form, both among a key's children and in its index of values,
 * while the key or value itself keeps the spelling it was created with. Each key has its values in
 * a vector and their positions in a separate index, so the two have to change together.
 */
#include "registry_tree.h"

#include "tvr/platform/errors.h"
#include "tvr/platform/registry.h"
#include "tvr/platform/strings.h"

#include <algorithm>

namespace tvr::plat::server::registry {

// Folds one UTF-16 unit at a time, so the result is as long as the input and a surrogate pair is
// treated as two separate units.
std::u16string foldName(std::u16string_view name) {
    std::u16string out(name);
    for (char16_t& c : out) c = str::foldCase(c);
    return out;
}

DWORD parsePath(std::u16string_view text, Path& out) {
    out.clear();
    const bool ok = regwire::SplitKeyPath(text, [&out](std::u16string_view part) {
        // Tested before the part is stored, so `out` never holds more than kMaxKeyDepth parts.
        // After an error it may still hold the parts accepted up to then.
        if (out.size() == regwire::kMaxKeyDepth) return false;
        out.emplace_back(part);
        return true;
    });
    return ok ? ERROR_SUCCESS : ERROR_INVALID_PARAMETER;
}

bool validValueName(std::u16string_view name) { return name.size() <= regwire::kMaxValueNameChars; }

bool validType(DWORD type) {
    switch (type) {
    case REG_NONE:
    case REG_SZ:
    case REG_EXPAND_SZ:
    case REG_BINARY:
    case REG_DWORD:
    case REG_MULTI_SZ:
        return true;
    default:
        return false;
    }
}

bool validData(DWORD type, std::size_t bytes) {
    if (!validType(type) || bytes > regwire::kMaxValueBytes) return false;
    if (type == REG_DWORD) return bytes == 4;
    // Whole UTF-16 units only: 6 bytes pass, 7 do not, and 0 does. A missing terminator goes
    // unnoticed here.
    if (type == REG_SZ || type == REG_EXPAND_SZ || type == REG_MULTI_SZ) return bytes % 2 == 0;
    return true;
}

// Has to pass before Tree::root() is called, which indexes its array with the value unchecked.
bool validRoot(std::uint32_t root) { return root < regwire::kRootCount; }

// The pointer leads into `values`, so a later addValue() or eraseValue() on the same key can leave
// it dangling.
Value* Key::findValue(std::u16string_view name) {
    const auto it = valueIndex_.find(foldName(name));
    return it == valueIndex_.end() ? nullptr : &values[it->second];
}

bool Key::addValue(Value value) {
    // emplace() doubles as the test for a taken name, and values.size() is the position
    // push_back() fills next.
    if (!valueIndex_.emplace(foldName(value.name), values.size()).second) return false;
    values.push_back(std::move(value));
    return true;
}

bool Key::eraseValue(std::u16string_view name) {
    const auto it = valueIndex_.find(foldName(name));
    if (it == valueIndex_.end()) return false;
    // Copied out because erasing the index entry invalidates `it`. With values a, b, c, d, erasing
    // b gives position 1; c and d move to 1 and 2, and the loop below rewrites just those two
    // entries.
    const std::size_t pos = it->second;
    valueIndex_.erase(it);
    values.erase(values.begin() + static_cast<std::ptrdiff_t>(pos));
    // Later values moved up one place.
    for (std::size_t i = pos; i < values.size(); ++i) valueIndex_[foldName(values[i].name)] = i;
    return true;
}

const Value* Key::findValue(std::u16string_view name) const {
    return const_cast<Key*>(this)->findValue(name);
}

Tree::Tree() { clear(); }

void Tree::clear() {
    // The order has to match the numeric values of Root, which root() uses as the index.
    static const char16_t* const names[] = {u"HKEY_CLASSES_ROOT", u"HKEY_CURRENT_USER", u"HKEY_LOCAL_MACHINE"};
    for (std::size_t i = 0; i < roots_.size(); ++i) {
        // Frees the old root with everything below it; pointers that find() returned earlier
        // dangle from here on.
        roots_[i] = std::make_unique<Key>();
        roots_[i]->name = names[i];
    }
}

Key* Tree::find(Root r, const Path& path) {
    Key* key = &root(r);
    for (const auto& part : path) {
        const auto it = key->children.find(foldName(part));
        if (it == key->children.end()) return nullptr;
        key = it->second.get();
    }
    return key;
}

const Key* Tree::find(Root r, const Path& path) const { return const_cast<Tree*>(this)->find(r, path); }

DWORD Tree::check(const Mutation& m) const {
    if (!validRoot(static_cast<std::uint32_t>(m.root))) return ERROR_INVALID_HANDLE;
    for (const auto& part : m.path)
        if (part.empty() || part.size() > regwire::kMaxKeyNameChars ||
            part.find(u'\\') != std::u16string::npos)
            return ERROR_INVALID_PARAMETER;
    if (m.path.size() > regwire::kMaxKeyDepth) return ERROR_INVALID_PARAMETER;
    switch (m.kind) {
    case Mutation::Kind::CreateKey:
        // Nothing to look up: apply() creates whatever part of the path is missing and merely
        // opens a key that exists.
        return ERROR_SUCCESS;
    case Mutation::Kind::SetValue:
        if (!validValueName(m.name) || !validData(m.type, m.data.size())) return ERROR_INVALID_PARAMETER;
        return find(m.root, m.path) ? ERROR_SUCCESS : ERROR_KEY_DELETED;
    case Mutation::Kind::DeleteValue: {
        if (!validValueName(m.name)) return ERROR_INVALID_PARAMETER;
        const Key* key = find(m.root, m.path);
        if (!key) return ERROR_KEY_DELETED;
        return key->findValue(m.name) ? ERROR_SUCCESS : ERROR_FILE_NOT_FOUND;
    }
    case Mutation::Kind::DeleteKey:
        // apply() takes the last component off the path, so an empty path must not get that far.
        if (m.path.empty()) return ERROR_ACCESS_DENIED;  // a root stays
        return find(m.root, m.path) ? ERROR_SUCCESS : ERROR_FILE_NOT_FOUND;
    }
    return ERROR_INVALID_PARAMETER;
}

Applied Tree::apply(const Mutation& m) {
    Applied result;
    switch (m.kind) {
    case Mutation::Kind::CreateKey: {
        Key* key = &root(m.root);
        result.disposition = REG_OPENED_EXISTING_KEY;
        for (std::size_t depth = 0; depth < m.path.size(); ++depth) {
            auto& slot = key->children[foldName(m.path[depth])];
            if (!slot) {
                slot = std::make_unique<Key>();
                slot->name = m.path[depth];
                // Times come from the mutation, not from the clock, so a replayed change leaves
                // the same tree.
                slot->lastWrite = m.time;
                key->lastWrite = m.time;
                // Only the first key created sets this. For A\B\C with just A present, B is
                // created at depth 1 and C at depth 2, but the disposition has changed by then and
                // firstNew stays 1.
                if (result.disposition != REG_CREATED_NEW_KEY) result.firstNew = depth;
                result.disposition = REG_CREATED_NEW_KEY;
            }
            key = slot.get();
        }
        break;
    }
    case Mutation::Kind::SetValue: {
        // No null test: check() has already found the key.
        Key* key = find(m.root, m.path);
        if (Value* v = key->findValue(m.name)) {
            v->type = m.type;
            v->data = m.data;
        } else {
            key->addValue(Value{m.name, m.type, m.data});
        }
        key->lastWrite = m.time;
        break;
    }
    case Mutation::Kind::DeleteValue: {
        Key* key = find(m.root, m.path);
        key->eraseValue(m.name);
        key->lastWrite = m.time;
        break;
    }
    case Mutation::Kind::DeleteKey: {
        Path parentPath(m.path.begin(), m.path.end() - 1);
        Key* parent = find(m.root, parentPath);
        // Takes the whole subtree along, since each key owns its children; check() does not
        // require the key to be empty.
        parent->children.erase(foldName(m.path.back()));
        parent->lastWrite = m.time;
        break;
    }
    }
    return result;
}

}  // namespace tvr::plat::server::registry
