// The registry's keys and values in memory, and the mutations that change
// them. Every change is a Mutation so that the same record drives the live
// store, the journal and its replay.
#pragma once

#include "tvr/platform/registry_wire.h"
#include "tvr/platform/types.h"

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace tvr::plat::server::registry {

using regwire::Root;

struct Value {
    std::u16string name;
    DWORD type = 0;
    std::vector<std::uint8_t> data;
};

struct Key {
    std::u16string name;  // as first created
    std::uint64_t lastWrite = 0;  // FILETIME
    std::map<std::u16string, std::unique_ptr<Key>> children;  // by folded name
    std::vector<Value> values;  // in order of creation

    Value* findValue(std::u16string_view name);
    const Value* findValue(std::u16string_view name) const;
    // Appends a value; false (and nothing added) when its name is taken.
    bool addValue(Value value);
    // Removes a value; false when there is none of that name.
    bool eraseValue(std::u16string_view name);

private:
    // Position in `values` by folded name: lookups stay flat however many
    // values a key holds.
    std::unordered_map<std::u16string, std::size_t> valueIndex_;
};

using Path = std::vector<std::u16string>;

// Case folding used for every name comparison.
std::u16string foldName(std::u16string_view name);

// Splits a backslash-separated path, dropping empty components.
// ERROR_INVALID_PARAMETER for a component over 255 characters, a path over
// 32767 characters or deeper than 512 keys.
DWORD parsePath(std::u16string_view text, Path& out);
bool validValueName(std::u16string_view name);
bool validType(DWORD type);
// Type and data fit together (DWORD is 4 bytes, strings whole UTF-16 units)
// and the data is within bounds.
bool validData(DWORD type, std::size_t bytes);
bool validRoot(std::uint32_t root);

struct Mutation {
    enum class Kind : std::uint8_t { CreateKey = 1, SetValue = 2, DeleteValue = 3, DeleteKey = 4 };
    Kind kind = Kind::CreateKey;
    Root root = Root::LocalMachine;
    Path path;
    std::u16string name;  // value name
    DWORD type = 0;
    std::vector<std::uint8_t> data;
    std::uint64_t time = 0;  // FILETIME of the change
    // Who asked for it: the client's token and request number (0 for none),
    // journalled so that the request sent again after a lost reply gets
    // the first answer, even from the next server.
    std::uint64_t clientToken = 0;
    std::uint32_t requestId = 0;
};

// What applying a mutation did, for replies and change notifications.
struct Applied {
    DWORD disposition = 0;   // CreateKey: REG_CREATED_NEW_KEY or REG_OPENED_EXISTING_KEY
    std::size_t firstNew = 0;  // CreateKey: depth of the first key it created
};

class Tree {
public:
    Tree();

    Key& root(Root r) { return *roots_[static_cast<std::size_t>(r)]; }
    const Key& root(Root r) const { return *roots_[static_cast<std::size_t>(r)]; }
    Key* find(Root r, const Path& path);
    const Key* find(Root r, const Path& path) const;

    // ERROR_SUCCESS when apply() would succeed, else its error; apply()
    // must only be given mutations that checked out.
    DWORD check(const Mutation& m) const;
    Applied apply(const Mutation& m);

    void clear();

private:
    std::array<std::unique_ptr<Key>, regwire::kRootCount> roots_;
};

}  // namespace tvr::plat::server::registry
