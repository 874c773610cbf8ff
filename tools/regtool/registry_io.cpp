/*
 * Moves data between the registry and the REGEDIT4 types. exportTree walks a key depth first and
 * reads its values in full before formatKey appends them, so a parent stands above its subkeys in
 * the text. applyOps goes the other way and carries out parsed operations one by one until one
 * fails. Results travel as registry error codes, which errorText turns into words, and KeyHandle
 * closes opened keys on the way out of a function.
 */
#include "registry_io.h"

#include "tvr/platform/errors.h"
#include "tvr/platform/registry_wire.h"

#include <cstdio>
#include <memory>

namespace tvr::regtool {
namespace {

// Closes a key handle when it goes.
struct KeyHandle {
    // Null means there is nothing to close. Pass the struct by reference, as openKey does: a copy
    // would close the same key a second time.
    HKEY key = nullptr;
    ~KeyHandle() {
        if (key) RegCloseKey(key);
    }
};

LONG openKey(const KeyName& name, KeyHandle& out) {
    return RegOpenKeyExW(name.root, name.path.c_str(), 0, KEY_READ, &out.key);
}

// When an error is returned, out may already hold the text of the keys done so far, so use it only
// with ERROR_SUCCESS. The key stays open while its subkeys are exported, which takes one handle
// per level of depth.
LONG exportKey(const KeyName& name, bool isRoot, std::string& out, std::size_t& lossy) {
    KeyHandle key;
    if (const LONG r = openKey(name, key); r != ERROR_SUCCESS) return r;

    std::vector<ExportValue> values;
    std::u16string valueName(plat::regwire::kMaxValueNameChars + 1, u'\0');
    for (DWORD i = 0;; ++i) {
        // chars goes in as the room in the buffer, terminator included, and comes out as the
        // length of the name, so it is set afresh before both calls. The first call passes no data
        // buffer and just asks for the size.
        DWORD chars = static_cast<DWORD>(valueName.size());
        DWORD type = 0, size = 0;
        LONG r = RegEnumValueW(key.key, i, valueName.data(), &chars, nullptr, &type, nullptr, &size);
        if (r == ERROR_NO_MORE_ITEMS) break;
        if (r != ERROR_SUCCESS) return r;
        ExportValue v;
        v.name.assign(valueName.data(), chars);
        v.type = type;
        v.data.resize(size);
        chars = static_cast<DWORD>(valueName.size());
        r = RegEnumValueW(key.key, i, valueName.data(), &chars, nullptr, &v.type, v.data.data(), &size);
        if (r != ERROR_SUCCESS) return r;
        v.data.resize(size);
        if (!representable(v.name)) ++lossy;
        values.push_back(std::move(v));
    }
    // The recursion passes false for isRoot, so a subkey without values still gets its [key] line
    // and is created again on import.
    if (!isRoot || !values.empty()) formatKey(out, name.full(), values);

    for (DWORD i = 0;; ++i) {
        char16_t sub[plat::regwire::kMaxKeyNameChars + 1];
        DWORD chars = static_cast<DWORD>(std::size(sub));
        const LONG r = RegEnumKeyExW(key.key, i, sub, &chars, nullptr, nullptr, nullptr, nullptr);
        if (r == ERROR_NO_MORE_ITEMS) break;
        if (r != ERROR_SUCCESS) return r;
        KeyName child = name;
        child.path = name.path.empty() ? std::u16string(sub) : name.path + u'\\' + sub;
        // A name outside Windows-1252 is counted and exported all the same, while a control
        // character ends the whole export.
        if (!representable(sub)) ++lossy;
        if (!keyNameExportable(sub)) {
            std::fprintf(stderr, "regtool: key \"%s\" has a line break or control character in its name, which "
                         "REGEDIT4 cannot hold; nothing exported\n", displayText(child.full()).c_str());
            return ERROR_INVALID_NAME;
        }
        if (const LONG e = exportKey(child, false, out, lossy); e != ERROR_SUCCESS) return e;
    }
    return ERROR_SUCCESS;
}

}  // namespace

// The header line is not added to out, although parseRegedit4 demands one. The count is stored on
// failure too, with the names met up to then.
LONG exportTree(const KeyName& key, std::string& out, std::size_t* lossyNames) {
    std::size_t lossy = 0;
    const LONG r = exportKey(key, key.path.empty(), out, lossy);
    if (lossyNames) *lossyNames = lossy;
    return r;
}

// Operations before the failed one stay applied; nothing is rolled back. *failed points into ops,
// so it is valid only as long as that vector is, and it is left alone on success.
LONG applyOps(const std::vector<RegOp>& ops, const RegOp** failed) {
    for (const auto& op : ops) {
        LONG r = ERROR_SUCCESS;
        switch (op.kind) {
        case RegOp::Kind::CreateKey: {
            KeyHandle key;
            r = RegCreateKeyExW(op.key.root, op.key.path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key.key,
                                nullptr);
            break;
        }
        case RegOp::Kind::DeleteKey:
            r = RegDeleteKeyW(op.key.root, op.key.path.c_str());
            if (r == ERROR_FILE_NOT_FOUND) r = ERROR_SUCCESS;
            break;
        case RegOp::Kind::SetValue:
        case RegOp::Kind::DeleteValue: {
            KeyHandle key;
            // Creates the key if it is missing, so a value operation does not depend on a
            // CreateKey before it.
            r = RegCreateKeyExW(op.key.root, op.key.path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key.key,
                                nullptr);
            if (r != ERROR_SUCCESS) break;
            if (op.kind == RegOp::Kind::SetValue) {
                r = RegSetValueExW(key.key, op.name.c_str(), 0, op.type, op.data.data(),
                                   static_cast<DWORD>(op.data.size()));
            } else {
                r = RegDeleteValueW(key.key, op.name.c_str());
                if (r == ERROR_FILE_NOT_FOUND) r = ERROR_SUCCESS;
            }
            break;
        }
        }
        if (r != ERROR_SUCCESS) {
            if (failed) *failed = &op;
            return r;
        }
    }
    return ERROR_SUCCESS;
}

// Asks for the size first and then for the data. out may be partly filled when an error is
// returned.
LONG readValue(const KeyName& name, const std::u16string& valueName, ExportValue& out) {
    KeyHandle key;
    if (const LONG r = openKey(name, key); r != ERROR_SUCCESS) return r;
    DWORD size = 0;
    LONG r = RegQueryValueExW(key.key, valueName.c_str(), nullptr, &out.type, nullptr, &size);
    if (r != ERROR_SUCCESS) return r;
    out.name = valueName;
    out.data.resize(size);
    r = RegQueryValueExW(key.key, valueName.c_str(), nullptr, &out.type, out.data.data(), &size);
    out.data.resize(size);
    return r;
}

std::string errorText(LONG error) {
    switch (static_cast<DWORD>(error)) {
    case ERROR_FILE_NOT_FOUND: return "not found";
    case ERROR_ACCESS_DENIED: return "access denied";
    case ERROR_INVALID_HANDLE: return "invalid key";
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY: return "out of memory";
    case ERROR_INVALID_PARAMETER: return "invalid parameter (name too long, bad type or size)";
    case ERROR_MORE_DATA: return "more data";
    case ERROR_CANTWRITE: return "the hive cannot be written";
    case ERROR_KEY_DELETED: return "key was deleted";
    case ERROR_SERVICE_NOT_ACTIVE: return "platform server not available";
    case ERROR_TIMEOUT: return "platform server did not answer";
    case ERROR_INVALID_NAME: return "a name REGEDIT4 cannot hold";
    case ERROR_TOO_MANY_OPEN_FILES: return "too many open files";
    default: return "failed";
    }
}

}  // namespace tvr::regtool
