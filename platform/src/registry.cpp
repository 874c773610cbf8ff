// The registry API over the platform server. Key handles live in this
// process and name a key by root and path, so they stay valid across a
// restart of the server; a handle whose key was deleted answers
// ERROR_KEY_DELETED.
#include "tvr/platform/registry.h"

#include "registry_cache.h"

#include "tvr/platform/device_root.h"
#include "tvr/platform/errors.h"
#include "tvr/platform/registry_wire.h"
#include "tvr/platform/server_connection.h"
#include "tvr/platform/strings.h"
#include "tvr/platform/unique_fd.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <map>
#include <mutex>
#include <unordered_map>

namespace fs = std::filesystem;
using tvr::plat::ServerConnection;
using namespace tvr::plat;
using regwire::Op;
using regwire::Root;

namespace {

// A key by name, not by a server-side id. An empty path means the root itself.
struct KeyRef {
    Root root = Root::LocalMachine;
    std::u16string path;  // components joined by single backslashes
};

struct KeyTable {
    std::mutex mutex;
    std::unordered_map<std::uintptr_t, KeyRef> keys;
    // Table handles start here and go up in steps of 4, staying below 0x80000000, where the
    // predefined roots begin, so the two ranges cannot overlap.
    std::uintptr_t next = 0x10000;
};

KeyTable& keyTable() {
    static KeyTable* table = new KeyTable;  // outlives static destructors elsewhere
    return *table;
}

// Turns a handle into a copy of its key name, so no lock is held while a request is under way.
// Predefined roots need no table entry: 0x80000002 becomes root 2 with an empty path. Success says
// nothing about whether the key still exists; that is for the server to answer.
bool resolve(HKEY key, KeyRef& out) {
    const auto value = reinterpret_cast<std::uintptr_t>(key);
    if (value >= 0x80000000u && value <= 0x80000002u) {
        out = KeyRef{static_cast<Root>(value - 0x80000000u), {}};
        return true;
    }
    KeyTable& t = keyTable();
    std::lock_guard lock(t.mutex);
    const auto it = t.keys.find(value);
    if (it == t.keys.end()) return false;
    out = it->second;
    return true;
}

HKEY insertKey(KeyRef ref) {
    KeyTable& t = keyTable();
    std::lock_guard lock(t.mutex);
    const std::uintptr_t value = t.next;
    t.next += 4;
    // Wraps before reaching the predefined roots.
    if (t.next >= 0x80000000u) t.next = 0x10000;
    t.keys.emplace(value, std::move(ref));
    return reinterpret_cast<HKEY>(value);
}

// A subkey path in canonical form: empty components dropped (a leading,
// trailing or doubled backslash is tolerated).
LONG normalize(LPCWSTR subKey, std::u16string& out) {
    out.clear();
    if (subKey == nullptr) return ERROR_SUCCESS;
    const bool ok = regwire::SplitKeyPath(std::u16string_view(subKey), [&out](std::u16string_view part) {
        // The separator goes in only before a second or later part, so A and B join as A\B with no
        // backslash at either end.
        if (!out.empty()) out += u'\\';
        out.append(part);
        return true;
    });
    return ok ? ERROR_SUCCESS : ERROR_INVALID_PARAMETER;
}

// An empty side adds no separator, so the result keeps the canonical form that KeyRef requires.
std::u16string joinPath(const std::u16string& a, const std::u16string& b) {
    if (a.empty()) return b;
    if (b.empty()) return a;
    return a + u'\\' + b;
}

// Starts a request with root and path, in that order; callers append their own fields after them.
// The reservation only saves reallocations: a path of 12 characters reserves 8 + 24 + 72 = 104
// bytes, and a longer request still grows.
wire::WireWriter request(const KeyRef& key) {
    wire::WireWriter w;
    // Room for the root, the path and a usual value name after it.
    w.data().reserve(8 + 2 * key.path.size() + 72);
    w.u32(static_cast<std::uint32_t>(key.root)).str16(key.path);
    return w;
}

// The path to the server for every registry call here. The complete request bytes together with
// the operation identify a cached read, so fields must be written in full before this is called.
// The result is the server's status or the cached one, returned as it is.
LONG send(Op op, wire::WireWriter& w, wire::Message* reply = nullptr, std::span<const int> fds = {}) {
    // Reads go through the read cache; everything else straight to the server.
    const bool read = op == Op::OpenKey || op == Op::QueryValue;
    wire::Message local;
    // A read needs somewhere to put the payload even if the caller wants none, because the cache
    // fills it on a hit and takes it on a miss. For other operations out may stay null.
    wire::Message* out = read && reply == nullptr ? &local : reply;
    // Filled in by the lookup and handed back to remember() after the server has answered, so the
    // two calls belong together.
    regcache::Ticket ticket;
    DWORD status = 0;
    if (read && regcache::lookup(static_cast<std::uint16_t>(op), w.data(), status, out->payload, ticket))
        return static_cast<LONG>(status);
    status = ServerConnection::instance().call(wire::ServiceId::Registry, static_cast<std::uint16_t>(op), w.data(),
                                               out, fds);
    if (read) regcache::remember(ticket, status, *out);
    return static_cast<LONG>(status);
}

// A null name means the empty name, which is the key's default value.
std::u16string valueName(LPCWSTR name) { return name ? std::u16string(name) : std::u16string(); }

// Create and open differ only in the operation sent. The server must accept the key before a
// handle is made, so a failure leaves nothing in the table and does not touch the result.
LONG openOrCreate(Op op, HKEY hKey, LPCWSTR subKey, PHKEY result, LPDWORD disposition) {
    if (result == nullptr) return ERROR_INVALID_PARAMETER;
    KeyRef parent;
    if (!resolve(hKey, parent)) return ERROR_INVALID_HANDLE;
    std::u16string sub;
    if (const LONG r = normalize(subKey, sub); r != ERROR_SUCCESS) return r;
    wire::WireWriter w = request(parent);
    w.str16(sub);
    wire::Message reply;
    const LONG r = send(op, w, &reply);
    if (r != ERROR_SUCCESS) return r;
    // Only a caller that asks for the disposition has the reply parsed; a reply without a readable
    // one counts as an existing key that was opened.
    if (disposition) {
        wire::WireReader in(reply.payload);
        const DWORD d = in.u32();
        *disposition = in.ok() ? d : REG_OPENED_EXISTING_KEY;
    }
    *result = insertKey(KeyRef{parent.root, joinPath(parent.path, sub)});
    return ERROR_SUCCESS;
}

// Copies data into a caller's buffer with the usual size protocol.
LONG copyData(const std::vector<std::uint8_t>& data, LPBYTE out, LPDWORD outBytes) {
    // A null buffer is a size query. With a buffer too small, nothing is copied and the needed
    // size is returned: 10 bytes into a buffer of 4 gives ERROR_MORE_DATA and a size of 10. On
    // success the size becomes the number of bytes copied.
    if (out == nullptr) {
        if (outBytes) *outBytes = static_cast<DWORD>(data.size());
        return ERROR_SUCCESS;
    }
    if (outBytes == nullptr) return ERROR_INVALID_PARAMETER;
    if (*outBytes < data.size()) {
        *outBytes = static_cast<DWORD>(data.size());
        return ERROR_MORE_DATA;
    }
    // An empty vector may have a null data pointer, which memcpy must not be given.
    if (!data.empty()) std::memcpy(out, data.data(), data.size());
    *outBytes = static_cast<DWORD>(data.size());
    return ERROR_SUCCESS;
}

// Copies a name with its terminator; ERROR_MORE_DATA when it does not fit.
LONG copyName(const std::u16string& name, LPWSTR out, LPDWORD chars) {
    if (out == nullptr || chars == nullptr) return ERROR_INVALID_PARAMETER;
    // On entry chars counts the terminator, on return it does not: "abc" needs 4 and reports 3.
    // When the name does not fit, chars keeps its old value, so the needed length is not reported.
    if (*chars <= name.size()) return ERROR_MORE_DATA;
    std::memcpy(out, name.data(), name.size() * sizeof(char16_t));
    out[name.size()] = u'\0';
    *chars = static_cast<DWORD>(name.size());
    return ERROR_SUCCESS;
}

void putFileTime(std::uint64_t t, PFILETIME out) {
    if (!out) return;
    // The cast keeps the low 32 bits and the shift gives the high ones: 0x100000002 splits into
    // low 2 and high 1.
    out->dwLowDateTime = static_cast<DWORD>(t);
    out->dwHighDateTime = static_cast<DWORD>(t >> 32);
}

}  // namespace

LONG RegCreateKeyExW(HKEY hKey, LPCWSTR lpSubKey, DWORD, LPWSTR, DWORD, REGSAM, LPSECURITY_ATTRIBUTES,
                     PHKEY phkResult, LPDWORD lpdwDisposition) {
    return openOrCreate(Op::CreateKey, hKey, lpSubKey, phkResult, lpdwDisposition);
}

LONG RegOpenKeyExW(HKEY hKey, LPCWSTR lpSubKey, DWORD, REGSAM, PHKEY phkResult) {
    return openOrCreate(Op::OpenKey, hKey, lpSubKey, phkResult, nullptr);
}

LONG RegCloseKey(HKEY hKey) {
    const auto value = reinterpret_cast<std::uintptr_t>(hKey);
    // Predefined roots are not in the table, so closing one succeeds without doing anything and it
    // stays usable.
    if (value >= 0x80000000u && value <= 0x80000002u) return ERROR_SUCCESS;
    KeyTable& t = keyTable();
    std::lock_guard lock(t.mutex);
    // Only the local entry goes; the server is not told, as it holds nothing for a handle. A
    // second close finds no entry and fails.
    return t.keys.erase(value) == 1 ? ERROR_SUCCESS : ERROR_INVALID_HANDLE;
}

LONG RegQueryValueExW(HKEY hKey, LPCWSTR lpValueName, LPDWORD, LPDWORD lpType, LPBYTE lpData, LPDWORD lpcbData) {
    KeyRef key;
    if (!resolve(hKey, key)) return ERROR_INVALID_HANDLE;
    if (lpData != nullptr && lpcbData == nullptr) return ERROR_INVALID_PARAMETER;
    const std::u16string name = valueName(lpValueName);
    if (name.size() > regwire::kMaxValueNameChars) return ERROR_INVALID_PARAMETER;
    wire::WireWriter w = request(key);
    w.str16(name);
    wire::Message reply;
    if (const LONG r = send(Op::QueryValue, w, &reply); r != ERROR_SUCCESS) return r;
    wire::WireReader in(reply.payload);
    // Type first, then data: the reader moves through the payload, so the order must match the
    // reply. ok() is checked once after all the reads and before any output is written.
    const DWORD type = in.u32();
    const std::vector<std::uint8_t> data = in.bytes();
    if (!in.ok()) return ERROR_INVALID_DATA;
    // Set before the copy, so the caller learns the type even when the buffer turns out too small.
    if (lpType) *lpType = type;
    return copyData(data, lpData, lpcbData);
}

namespace {

// Maps a value type to its filter bit. An unlisted type gives 0, which no filter matches, so
// RegGetValueW refuses it even when every type is allowed.
DWORD typeFlag(DWORD type) {
    switch (type) {
    case REG_NONE: return RRF_RT_REG_NONE;
    case REG_SZ: return RRF_RT_REG_SZ;
    case REG_EXPAND_SZ: return RRF_RT_REG_EXPAND_SZ;
    case REG_BINARY: return RRF_RT_REG_BINARY;
    case REG_DWORD: return RRF_RT_REG_DWORD;
    case REG_MULTI_SZ: return RRF_RT_REG_MULTI_SZ;
    default: return 0;
    }
}

// Open, size query, data query: the answers of the single query below when
// it cannot give them itself (a subkey or handle that is missing).
LONG getValueInSteps(HKEY hKey, LPCWSTR lpSubKey, LPCWSTR lpValue, DWORD dwFlags, LPDWORD pdwType, void* pvData,
                     LPDWORD pcbData) {
    // Without a subkey the caller's own handle is used. Only the handle opened here is closed at
    // the end, which is why failures after the open set r instead of returning.
    HKEY key = hKey;
    HKEY opened = nullptr;
    if (lpSubKey != nullptr && *lpSubKey != 0) {
        if (const LONG r = RegOpenKeyExW(hKey, lpSubKey, 0, KEY_QUERY_VALUE, &opened); r != ERROR_SUCCESS) return r;
        key = opened;
    }
    DWORD type = 0;
    DWORD size = 0;
    LONG r = RegQueryValueExW(key, lpValue, nullptr, &type, nullptr, &size);
    if (r == ERROR_SUCCESS) {
        if ((dwFlags & typeFlag(type)) == 0) {
            r = ERROR_UNSUPPORTED_TYPE;
        } else {
            if (pdwType) *pdwType = type;
            r = RegQueryValueExW(key, lpValue, nullptr, nullptr, static_cast<LPBYTE>(pvData), pcbData);
            // For a size query, reports the size that came with the type checked above.
            if (pvData == nullptr && pcbData) *pcbData = size;
        }
    }
    if (opened) RegCloseKey(opened);
    return r;
}

}  // namespace

// One query names the key by its full path and answers type and data
// together: one round trip instead of three, and the type checked is the
// type of the data returned even while another caller changes the value.
LONG RegGetValueW(HKEY hKey, LPCWSTR lpSubKey, LPCWSTR lpValue, DWORD dwFlags, LPDWORD pdwType, void* pvData,
                  LPDWORD pcbData) {
    // A filter that allows no type could not succeed. A null buffer with a null size is allowed
    // and only checks that the value exists with a fitting type.
    if ((dwFlags & RRF_RT_ANY) == 0 || (pvData != nullptr && pcbData == nullptr)) return ERROR_INVALID_PARAMETER;
    KeyRef key;
    std::u16string sub;
    const std::u16string name = valueName(lpValue);
    // If any check fails, nothing is sent here; the steps at the end repeat the check and return
    // its specific error.
    if (resolve(hKey, key) && normalize(lpSubKey, sub) == ERROR_SUCCESS && name.size() <= regwire::kMaxValueNameChars) {
        wire::WireWriter w = request(KeyRef{key.root, joinPath(key.path, sub)});
        w.str16(name);
        wire::Message reply;
        const LONG r = send(Op::QueryValue, w, &reply);
        if (r == ERROR_SUCCESS) {
            wire::WireReader in(reply.payload);
            const DWORD type = in.u32();
            const std::vector<std::uint8_t> data = in.bytes();
            if (!in.ok()) return ERROR_INVALID_DATA;
            // Checked before any output is written, so a type mismatch leaves the caller's
            // variables as they were.
            if ((dwFlags & typeFlag(type)) == 0) return ERROR_UNSUPPORTED_TYPE;
            if (pdwType) *pdwType = type;
            return copyData(data, static_cast<LPBYTE>(pvData), pcbData);
        }
        // A missing key is a missing subkey or a stale handle, and a path
        // refused may be one too deep: the steps tell which. Any other
        // failure (no value, no server, an injected fault) is what their
        // first request would have answered.
        if (r != ERROR_KEY_DELETED && r != ERROR_INVALID_PARAMETER) return r;
    }
    return getValueInSteps(hKey, lpSubKey, lpValue, dwFlags, pdwType, pvData, pcbData);
}

LONG RegSetValueExW(HKEY hKey, LPCWSTR lpValueName, DWORD, DWORD dwType, const BYTE* lpData, DWORD cbData) {
    KeyRef key;
    if (!resolve(hKey, key)) return ERROR_INVALID_HANDLE;
    const std::u16string name = valueName(lpValueName);
    if (name.size() > regwire::kMaxValueNameChars) return ERROR_INVALID_PARAMETER;
    // Null data is fine with a size of 0, which stores an empty value.
    if (lpData == nullptr && cbData != 0) return ERROR_INVALID_PARAMETER;
    if (cbData > regwire::kMaxValueBytes) return ERROR_INVALID_PARAMETER;
    wire::WireWriter w = request(key);
    // Name, type and data follow the key in this order.
    w.str16(name).u32(dwType).bytes({lpData, cbData});
    return send(Op::SetValue, w);
}

LONG RegDeleteValueW(HKEY hKey, LPCWSTR lpValueName) {
    KeyRef key;
    if (!resolve(hKey, key)) return ERROR_INVALID_HANDLE;
    const std::u16string name = valueName(lpValueName);
    if (name.size() > regwire::kMaxValueNameChars) return ERROR_INVALID_PARAMETER;
    wire::WireWriter w = request(key);
    w.str16(name);
    return send(Op::DeleteValue, w);
}

LONG RegDeleteKeyW(HKEY hKey, LPCWSTR lpSubKey) {
    KeyRef key;
    if (!resolve(hKey, key)) return ERROR_INVALID_HANDLE;
    std::u16string sub;
    if (const LONG r = normalize(lpSubKey, sub); r != ERROR_SUCCESS) return r;
    wire::WireWriter w = request(key);
    // Parent and subkey go as separate fields, unlike in RegGetValueW, which joins them into one
    // path.
    w.str16(sub);
    return send(Op::DeleteKey, w);
}

// A subkey is handed to RegDeleteKeyW whole. With a null subkey the key itself stays and only its
// contents go. There is no rollback: an error part way leaves the earlier deletions in place.
LONG RegDeleteTreeW(HKEY hKey, LPCWSTR lpSubKey) {
    if (lpSubKey != nullptr) return RegDeleteKeyW(hKey, lpSubKey);
    // Empty the key itself: its subkeys, then its values.
    for (;;) {
        char16_t name[regwire::kMaxKeyNameChars + 1];
        // Set afresh on each pass, because the enumeration overwrites it with the length of the
        // name.
        DWORD chars = static_cast<DWORD>(std::size(name));
        // Index 0 each time: deleting an entry moves the others down, so a rising index would skip
        // some.
        LONG r = RegEnumKeyExW(hKey, 0, name, &chars, nullptr, nullptr, nullptr, nullptr);
        if (r == ERROR_NO_MORE_ITEMS) break;
        if (r != ERROR_SUCCESS) return r;
        // A failed delete must end the loop, or index 0 would return the same name forever.
        if ((r = RegDeleteKeyW(hKey, name)) != ERROR_SUCCESS) return r;
    }
    // Hides the helper of the same name within this function. One buffer, with room for the
    // longest name and its terminator, serves every pass.
    std::u16string valueName(regwire::kMaxValueNameChars + 1, u'\0');
    for (;;) {
        DWORD chars = static_cast<DWORD>(valueName.size());
        // The data pointers are null, so only the name is copied and the size of the data cannot
        // make the call fail.
        LONG r = RegEnumValueW(hKey, 0, valueName.data(), &chars, nullptr, nullptr, nullptr, nullptr);
        if (r == ERROR_NO_MORE_ITEMS) return ERROR_SUCCESS;
        if (r != ERROR_SUCCESS) return r;
        if ((r = RegDeleteValueW(hKey, valueName.c_str())) != ERROR_SUCCESS) return r;
    }
}

LONG RegEnumKeyExW(HKEY hKey, DWORD dwIndex, LPWSTR lpName, LPDWORD lpcchName, LPDWORD, LPWSTR lpClass,
                   LPDWORD lpcchClass, PFILETIME lpftLastWriteTime) {
    KeyRef key;
    if (!resolve(hKey, key)) return ERROR_INVALID_HANDLE;
    if (lpName == nullptr || lpcchName == nullptr) return ERROR_INVALID_PARAMETER;
    wire::WireWriter w = request(key);
    w.u32(dwIndex);
    wire::Message reply;
    if (const LONG r = send(Op::EnumKey, w, &reply); r != ERROR_SUCCESS) return r;
    wire::WireReader in(reply.payload);
    const std::u16string name = in.str16();
    const std::uint64_t lastWrite = in.u64();
    if (!in.ok()) return ERROR_INVALID_DATA;
    // The name is copied first, so a buffer that is too small returns before class and time are
    // touched.
    if (const LONG r = copyName(name, lpName, lpcchName); r != ERROR_SUCCESS) return r;
    // The reply carries no class, so callers get an empty one with length 0.
    if (lpClass && lpcchClass && *lpcchClass > 0) *lpClass = u'\0';
    if (lpcchClass) *lpcchClass = 0;
    putFileTime(lastWrite, lpftLastWriteTime);
    return ERROR_SUCCESS;
}

LONG RegEnumValueW(HKEY hKey, DWORD dwIndex, LPWSTR lpValueName, LPDWORD lpcchValueName, LPDWORD, LPDWORD lpType,
                   LPBYTE lpData, LPDWORD lpcbData) {
    KeyRef key;
    if (!resolve(hKey, key)) return ERROR_INVALID_HANDLE;
    if (lpValueName == nullptr || lpcchValueName == nullptr) return ERROR_INVALID_PARAMETER;
    if (lpData != nullptr && lpcbData == nullptr) return ERROR_INVALID_PARAMETER;
    wire::WireWriter w = request(key);
    w.u32(dwIndex);
    wire::Message reply;
    if (const LONG r = send(Op::EnumValue, w, &reply); r != ERROR_SUCCESS) return r;
    wire::WireReader in(reply.payload);
    const std::u16string name = in.str16();
    const DWORD type = in.u32();
    const std::vector<std::uint8_t> data = in.bytes();
    if (!in.ok()) return ERROR_INVALID_DATA;
    if (lpType) *lpType = type;
    // Both copies are tried before either result is returned, so the caller learns the needed data
    // size even when the name does not fit. If both fail, the error of the name is returned.
    const LONG nameResult = copyName(name, lpValueName, lpcchValueName);
    const LONG dataResult = copyData(data, lpData, lpcbData);
    return nameResult != ERROR_SUCCESS ? nameResult : dataResult;
}

LONG RegQueryInfoKeyW(HKEY hKey, LPWSTR lpClass, LPDWORD lpcchClass, LPDWORD, LPDWORD lpcSubKeys,
                      LPDWORD lpcbMaxSubKeyLen, LPDWORD lpcbMaxClassLen, LPDWORD lpcValues,
                      LPDWORD lpcbMaxValueNameLen, LPDWORD lpcbMaxValueLen, LPDWORD lpcbSecurityDescriptor,
                      PFILETIME lpftLastWriteTime) {
    KeyRef key;
    if (!resolve(hKey, key)) return ERROR_INVALID_HANDLE;
    wire::WireWriter w = request(key);
    wire::Message reply;
    if (const LONG r = send(Op::QueryInfo, w, &reply); r != ERROR_SUCCESS) return r;
    wire::WireReader in(reply.payload);
    // Declarators in one declaration are evaluated from left to right, so the five reads follow
    // the order of the reply; reordering the names would mix up the numbers.
    const DWORD subKeys = in.u32(), maxSubKey = in.u32(), values = in.u32(), maxName = in.u32(),
                maxData = in.u32();
    const std::uint64_t lastWrite = in.u64();
    if (!in.ok()) return ERROR_INVALID_DATA;
    if (lpClass && lpcchClass && *lpcchClass > 0) *lpClass = u'\0';
    if (lpcchClass) *lpcchClass = 0;
    if (lpcSubKeys) *lpcSubKeys = subKeys;
    if (lpcbMaxSubKeyLen) *lpcbMaxSubKeyLen = maxSubKey;
    // Classes and security descriptors are not in the reply, so their lengths are reported as 0.
    if (lpcbMaxClassLen) *lpcbMaxClassLen = 0;
    if (lpcValues) *lpcValues = values;
    if (lpcbMaxValueNameLen) *lpcbMaxValueNameLen = maxName;
    if (lpcbMaxValueLen) *lpcbMaxValueLen = maxData;
    if (lpcbSecurityDescriptor) *lpcbSecurityDescriptor = 0;
    putFileTime(lastWrite, lpftLastWriteTime);
    return ERROR_SUCCESS;
}

LONG RegFlushKey(HKEY hKey) {
    KeyRef key;
    if (!resolve(hKey, key)) return ERROR_INVALID_HANDLE;
    wire::WireWriter w = request(key);
    return send(Op::Flush, w);
}

namespace tvr::plat {
namespace {

struct Registration {
    KeyRef key;
    fs::path root;  // device root it was made on
    bool subtree = false;
    DWORD filter = 0;
    bool oneShot = false;
    // Shared, so that copying a Registration does not duplicate the descriptor, and a copy held by
    // restoreWatches keeps it open even if the watch is unregistered meanwhile.
    std::shared_ptr<UniqueFd> fd;  // our own duplicate, re-sent after a reconnect
};

// The mutex guards all the fields. Ids are chosen on this side, starting at 1, and name the watch
// in both the Watch and Unwatch requests. hooked makes sure the reconnect hook is installed only
// once per process.
struct Registrations {
    std::mutex mutex;
    std::map<std::uint32_t, Registration> byId;
    std::uint32_t next = 1;
    bool hooked = false;
};

Registrations& registrations() {
    static Registrations* r = new Registrations;
    return *r;
}

// Used both for a new watch and to restore one under its old id, so an id given to a caller stays
// valid across reconnects. The descriptor travels with the message.
LONG sendWatch(std::uint32_t id, const Registration& reg) {
    wire::WireWriter w = request(reg.key);
    w.u8(reg.subtree ? 1 : 0).u32(reg.filter).u8(reg.oneShot ? 1 : 0).u32(id);
    const int fds[] = {reg.fd->get()};
    return send(Op::Watch, w, nullptr, fds);
}

// A new server knows none of our watches: make them again, and signal each
// once since changes in between went unseen.
void restoreWatches() {
    // Works on a snapshot, so the mutex is not held during calls to the server and other threads
    // can register or unregister meanwhile.
    std::vector<std::pair<std::uint32_t, Registration>> copy;
    {
        Registrations& r = registrations();
        std::lock_guard lock(r.mutex);
        for (const auto& entry : r.byId) copy.push_back(entry);
    }
    const fs::path& root = deviceRoot();
    for (const auto& [id, reg] : copy) {
        // A watch made on another device root does not belong to the server now connected.
        if (reg.root != root) continue;
        sendWatch(id, reg);
        // An eventfd takes writes of 8 bytes, hence the 64-bit type. The signal is sent whatever
        // sendWatch answered, so the waiter looks again in either case.
        const std::uint64_t one = 1;
        (void)!::write(reg.fd->get(), &one, sizeof one);
    }
}

}  // namespace

LONG registerRegistryNotification(HKEY hKey, bool subtree, DWORD filter, int fd, bool oneShot,
                                  std::uint32_t* registration) {
    if (registration == nullptr || fd < 0) return ERROR_INVALID_PARAMETER;
    Registration reg;
    if (!resolve(hKey, reg.key)) return ERROR_INVALID_HANDLE;
    reg.root = deviceRoot();
    reg.subtree = subtree;
    reg.filter = filter;
    reg.oneShot = oneShot;
    // The duplicate makes the watch independent of the caller's descriptor, which may be closed
    // afterwards. A failed fcntl gives -1, caught by the next check.
    reg.fd = std::make_shared<UniqueFd>(::fcntl(fd, F_DUPFD_CLOEXEC, 0));
    if (!*reg.fd) return ERROR_INVALID_PARAMETER;

    Registrations& r = registrations();
    std::uint32_t id;
    bool hook;
    {
        std::lock_guard lock(r.mutex);
        id = r.next++;
        // The decision is made under the lock, so only one thread installs the hook, but the
        // installation waits until the lock is released, as restoreWatches takes the same mutex.
        hook = !r.hooked;
        r.hooked = true;
    }
    if (hook) ServerConnection::instance().addReconnectHook(restoreWatches);
    // Recorded only once the server has accepted it: a refused watch leaves no entry to restore,
    // and its id is simply not used again soon.
    if (const LONG result = sendWatch(id, reg); result != ERROR_SUCCESS) return result;
    {
        std::lock_guard lock(r.mutex);
        r.byId.emplace(id, std::move(reg));
    }
    *registration = id;
    return ERROR_SUCCESS;
}

LONG unregisterRegistryNotification(std::uint32_t registration) {
    Registrations& r = registrations();
    {
        std::lock_guard lock(r.mutex);
        // Removed before the server is told, so a later reconnect does not bring the watch back.
        // An unknown id is refused here without a request.
        if (r.byId.erase(registration) == 0) return ERROR_INVALID_PARAMETER;
    }
    wire::WireWriter w;
    // This request carries only the id, with no root or path in front.
    w.u32(registration);
    return send(Op::Unwatch, w);
}

std::unique_ptr<RegistryWatch> RegistryWatch::create(HKEY hKey, bool subtree, DWORD filter, LONG* error) {
    // Non-blocking, because reset() reads it to test for a signal and must not hang when there is
    // none.
    UniqueFd fd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (!fd) {
        if (error) *error = ERROR_NOT_ENOUGH_MEMORY;
        return nullptr;
    }
    std::uint32_t id = 0;
    // Not one-shot, so the same watch keeps reporting changes after each reset. On failure fd
    // closes itself on return.
    const LONG r = registerRegistryNotification(hKey, subtree, filter, fd.get(), false, &id);
    if (error) *error = r;
    if (r != ERROR_SUCCESS) return nullptr;
    // release() passes the descriptor to the new object, whose destructor closes it.
    return std::unique_ptr<RegistryWatch>(new RegistryWatch(fd.release(), id));
}

RegistryWatch::~RegistryWatch() {
    // The watch is withdrawn first, while the descriptor is still open.
    unregisterRegistryNotification(registration_);
    ::close(fd_);
}

bool RegistryWatch::reset() {
    std::uint64_t value = 0;
    // Reading an eventfd returns its counter and sets it to 0, so several signals count as one:
    // after three changes the first call returns true and the next false. With no signal the read
    // fails and the result is false.
    return ::read(fd_, &value, sizeof value) == sizeof value;
}

// Returns true when a change was signaled, and consumes that signal. False means the time ran out
// or poll failed.
bool RegistryWatch::wait(DWORD timeoutMs) {
    using Clock = std::chrono::steady_clock;
    // A fixed deadline, so rounds cut short by a signal handler do not stretch the total wait.
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        // Tested before the clock, so a timeout of 0 still picks up a signal that is already
        // there. If another thread takes the signal after poll returns, this read fails and the
        // loop sleeps again.
        if (reset()) return true;
        int wait = -1;
        if (timeoutMs != INFINITE) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
            // The remaining time is cut to whole milliseconds, so 0.4 ms left counts as 0 and ends
            // the wait.
            if (left.count() <= 0) return false;
            wait = static_cast<int>(left.count());
        }
        pollfd p{fd_, POLLIN, 0};
        // An interrupted poll goes round again with the time that is left; any other failure ends
        // the wait.
        if (::poll(&p, 1, wait) < 0 && errno != EINTR) return false;
    }
}

}  // namespace tvr::plat
