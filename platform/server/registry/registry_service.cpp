/*
 * Answers registry requests from the tree held by the store, and wakes the clients that watch
 * keys. handle() decodes a request, finds the key it names, and then either reads the tree or
 * hands a change to the store; the matching watches are signalled only after the store has
 * accepted the change. Watches live in each client's own state, and watchers_ points at those
 * states so that a change by one client reaches the watches of the others. A resent change is
 * recognised by client token and request id, and is neither applied nor signalled again.
 */
#include "registry_service.h"

#include "tvr/platform/errors.h"
#include "tvr/platform/registry.h"

#include "log.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <iterator>

namespace tvr::plat::server::registry {

using regwire::Op;

namespace {

// One registered wait on a key. It owns its descriptor, so erasing the watch also closes it. The
// id comes from the client and is unique only within that client.
struct Watch {
    std::uint32_t id = 0;
    Root root = Root::LocalMachine;
    std::u16string path;  // folded components joined by backslashes
    bool subtree = false;
    DWORD filter = 0;
    bool oneShot = false;
    UniqueFd fd;
};

// Joins folded components, so paths whose names fold alike compare equal as plain strings. The
// root key gives an empty string.
std::u16string foldedPath(const Path& path) {
    std::u16string out;
    for (const auto& part : path) {
        if (!out.empty()) out += u'\\';
        out += foldName(part);
    }
    return out;
}

// child lies strictly below parent.
bool isBelow(const std::u16string& child, const std::u16string& parent) {
    // The character after the prefix must be a backslash: a\b is below a, while ab only shares its
    // first letter. An empty parent is the root, and every path but the root's own is below it.
    if (parent.empty()) return !child.empty();
    return child.size() > parent.size() && child.compare(0, parent.size(), parent) == 0 &&
           child[parent.size()] == u'\\';
}

// Used by the fault injection; Flush counts as a write there because it rewrites the hive.
bool isWrite(Op op) {
    return op == Op::CreateKey || op == Op::SetValue || op == Op::DeleteValue || op == Op::DeleteKey ||
           op == Op::Flush;
}

// The result of the write is dropped: the descriptor is non-blocking, and when it is full, unread
// data is already waiting for the client.
void signal(const Watch& w) {
    const std::uint64_t one = 1;
    (void)!::write(w.fd.get(), &one, sizeof one);
}

// Marks a change with who asked for it (see Mutation::clientToken).
void tag(Mutation& m, const Client& client, const Request& request) {
    m.clientToken = client.token();
    m.requestId = request.id;
}

}  // namespace

// A change the client sent again because the reply to it was lost is
// answered as it was the first time (done, not "not found").
bool RegistryService::answeredBefore(const Client& client, const Request& request) const {
    // The store remembers one change per client, the last that succeeded, so a repeated request
    // that failed before runs again.
    return store_.done(client.token(), request.id) != nullptr;
}

// What the service keeps for one client. watchers_ points at it, so it has to stay at its address
// while the client is listed there. The fault fields count down as matching requests come in.
struct ClientRegistry : ClientState {
    std::vector<Watch> watches;
    bool refusedWatch = false;  // logged once per client
    DWORD faultError = 0;
    std::uint32_t faultCount = 0;
    std::uint32_t faultSkip = 0;  // matching requests let through first
    bool faultWritesOnly = false;
};

RegistryService::RegistryService(std::filesystem::path storeDir) : store_(std::move(storeDir)) {
    store_.load();
    // Half of the server's descriptors at most go to watches; the rest
    // stay for clients and the store.
    rlimit limit{};
    // With a limit of 4096, 2048 watches fit; a failed query or an unlimited one counts as 1024
    // and gives 512. The floor of 8 takes over for limits under 16.
    const std::size_t open = ::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY
                                 ? static_cast<std::size_t>(limit.rlim_cur)
                                 : 1024;
    maxWatches_ = std::max<std::size_t>(open / 2, 8);
}

std::size_t RegistryService::watchCount() const {
    std::size_t n = 0;
    for (const auto& [id, state] : watchers_) n += state->watches.size();
    return n;
}

RegistryService::~RegistryService() = default;

std::optional<DWORD> RegistryService::readDword(Root root, std::u16string_view key, std::u16string_view name) const {
    Path path;
    if (parsePath(key, path) != ERROR_SUCCESS) return std::nullopt;
    const Key* k = store_.tree().find(root, path);
    const Value* v = k != nullptr ? k->findValue(name) : nullptr;
    // The size is checked as well as the type, since the copy below reads exactly 4 bytes.
    if (v == nullptr || v->type != REG_DWORD || v->data.size() != 4) return std::nullopt;
    DWORD out = 0;
    std::memcpy(&out, v->data.data(), 4);
    return out;
}

std::uint16_t RegistryService::id() const { return static_cast<std::uint16_t>(wire::ServiceId::Registry); }

// watchers_ holds plain pointers to client state, so the entry has to go before that state is
// destroyed.
void RegistryService::clientDisconnected(Client& client) { watchers_.erase(client.id()); }

void RegistryService::shutdown() { store_.close(); }

// Signals the watches on key itself, and the subtree watches above it, whose filter includes the
// change. One-shot watches are erased once signalled, which is why the next iterator then comes
// from erase().
void RegistryService::notify(Root root, const Path& key, DWORD change) {
    const std::u16string path = foldedPath(key);
    for (auto& [id, state] : watchers_) {
        (void)id;
        auto& ws = state->watches;
        for (auto it = ws.begin(); it != ws.end();) {
            const bool hit = it->root == root && (it->filter & change) != 0 &&
                             (it->path == path || (it->subtree && isBelow(path, it->path)));
            if (hit) signal(*it);
            it = hit && it->oneShot ? ws.erase(it) : it + 1;
        }
    }
}

// Unlike notify(), this looks downwards: it wakes the watches on the deleted key and on keys below
// it, whatever their filter or subtree flag, because the key they wait on is gone.
void RegistryService::notifyDeleted(Root root, const Path& key) {
    const std::u16string path = foldedPath(key);
    for (auto& [id, state] : watchers_) {
        (void)id;
        auto& ws = state->watches;
        for (auto it = ws.begin(); it != ws.end();) {
            const bool hit = it->root == root && (it->path == path || isBelow(it->path, path));
            if (hit) signal(*it);
            it = hit && it->oneShot ? ws.erase(it) : it + 1;
        }
    }
}

void RegistryService::handle(Client& client, Request& request, Reply& reply) {
    const Op op = static_cast<Op>(request.op);
    ClientRegistry& me = client.state<ClientRegistry>(id());
    wire::WireReader in(request.payload);
    wire::WireWriter out;

    // Fault setup and Unwatch are served before the fault check, so they are neither failed by it
    // nor counted.
    if (op == Op::InjectFault) {
        const DWORD error = in.u32();
        const std::uint32_t count = in.u32();
        const bool writesOnly = in.u8() != 0;
        const std::uint32_t skip = in.atEnd() ? 0 : in.u32();
        if (!in.ok() || !in.atEnd() ||
            (error != 0 && error != ERROR_OUTOFMEMORY && error != ERROR_NOT_ENOUGH_MEMORY &&
             error != ERROR_ACCESS_DENIED)) {
            reply.status = ERROR_INVALID_PARAMETER;
            return;
        }
        me.faultError = error;
        me.faultCount = error == 0 ? 0 : count;
        me.faultWritesOnly = writesOnly;
        me.faultSkip = error == 0 ? 0 : skip;
        return;
    }
    if (op == Op::Unwatch) {
        const std::uint32_t watchId = in.u32();
        if (!in.ok() || !in.atEnd()) {
            reply.status = ERROR_INVALID_PARAMETER;
            return;
        }
        std::erase_if(me.watches, [&](const Watch& w) { return w.id == watchId; });
        return;
    }
    // With skip 1 and count 2, the first matching request passes and lowers skip to 0, the next
    // two fail and lower count to 0, and the fourth passes again.
    if (me.faultCount > 0 && (!me.faultWritesOnly || isWrite(op)) && me.faultSkip > 0) {
        --me.faultSkip;
    } else if (me.faultCount > 0 && (!me.faultWritesOnly || isWrite(op))) {
        --me.faultCount;
        reply.status = me.faultError;
        return;
    }

    // Every other request names a key: root and the handle's path.
    const std::uint32_t rootId = in.u32();
    const std::u16string keyText = in.str16();
    if (!in.ok()) {
        reply.status = ERROR_INVALID_PARAMETER;
        return;
    }
    if (!validRoot(rootId)) {
        reply.status = ERROR_INVALID_HANDLE;
        return;
    }
    const Root root = static_cast<Root>(rootId);
    Path keyPath;
    if (parsePath(keyText, keyPath) != ERROR_SUCCESS) {
        reply.status = ERROR_INVALID_PARAMETER;
        return;
    }
    // This pointer is good only while the tree is unchanged; the cases that call mutate() do not
    // use it afterwards.
    const Key* key = store_.tree().find(root, keyPath);
    if (!key) {
        reply.status = ERROR_KEY_DELETED;
        return;
    }
    // Reads the rest of a request and joins a subkey path onto the key's.
    auto subPath = [&](Path& full) -> bool {
        const std::u16string sub = in.str16();
        Path tail;
        if (!in.ok() || parsePath(sub, tail) != ERROR_SUCCESS) return false;
        full = keyPath;
        full.insert(full.end(), tail.begin(), tail.end());
        // Both halves may be within the depth limit while the joined path is not.
        return full.size() <= regwire::kMaxKeyDepth;
    };
    // Has to run after a case has read its last field: leftover bytes are an error, and no change
    // may be made before that is known.
    auto finished = [&] {
        if (in.ok() && in.atEnd()) return true;
        reply.status = ERROR_INVALID_PARAMETER;
        return false;
    };

    // Cases that break send out as the payload; those that return leave the payload untouched and
    // answer by status alone.
    switch (op) {
    case Op::CreateKey: {
        Mutation m;
        m.kind = Mutation::Kind::CreateKey;
        m.root = root;
        if (!subPath(m.path)) {
            reply.status = ERROR_INVALID_PARAMETER;
            return;
        }
        if (!finished()) return;
        // Has to come before the lookup below: this very request may have created the key already,
        // and the client would then be told that it was opened instead of created.
        if (const Store::Done* done = store_.done(client.token(), request.id)) {
            out.u32(done->applied.disposition);  // sent again after a lost reply
            break;
        }
        if (store_.tree().find(root, m.path)) {  // nothing to journal
            out.u32(REG_OPENED_EXISTING_KEY);
            break;
        }
        Applied applied;
        tag(m, client, request);
        reply.status = store_.mutate(m, &applied);
        if (reply.status != ERROR_SUCCESS) return;
        // Signals the key under which the new ones begin: for a\b\c with firstNew 1, that is a.
        if (applied.disposition == REG_CREATED_NEW_KEY)
            notify(root, Path(m.path.begin(), m.path.begin() + static_cast<std::ptrdiff_t>(applied.firstNew)),
                   REG_NOTIFY_CHANGE_NAME);
        out.u32(applied.disposition);
        break;
    }
    case Op::OpenKey: {
        Path full;
        if (!subPath(full)) {
            reply.status = ERROR_INVALID_PARAMETER;
            return;
        }
        if (!finished()) return;
        if (!store_.tree().find(root, full)) reply.status = ERROR_FILE_NOT_FOUND;
        return;
    }
    case Op::QueryValue: {
        const std::u16string name = in.str16();
        if (!finished()) return;
        if (!validValueName(name)) {
            reply.status = ERROR_INVALID_PARAMETER;
            return;
        }
        const Value* v = key->findValue(name);
        if (!v) {
            reply.status = ERROR_FILE_NOT_FOUND;
            return;
        }
        out.u32(v->type).bytes(v->data);
        break;
    }
    case Op::SetValue: {
        Mutation m;
        m.kind = Mutation::Kind::SetValue;
        m.root = root;
        m.path = keyPath;
        m.name = in.str16();
        m.type = in.u32();
        m.data = in.bytes();
        // A repeat returns here without a second journal record or a second signal.
        if (!finished() || answeredBefore(client, request)) return;
        tag(m, client, request);
        reply.status = store_.mutate(m);
        if (reply.status == ERROR_SUCCESS) notify(root, keyPath, REG_NOTIFY_CHANGE_LAST_SET);
        return;
    }
    case Op::DeleteValue: {
        Mutation m;
        m.kind = Mutation::Kind::DeleteValue;
        m.root = root;
        m.path = keyPath;
        m.name = in.str16();
        if (!finished() || answeredBefore(client, request)) return;
        tag(m, client, request);
        reply.status = store_.mutate(m);
        if (reply.status == ERROR_SUCCESS) notify(root, keyPath, REG_NOTIFY_CHANGE_LAST_SET);
        return;
    }
    case Op::DeleteKey: {
        Mutation m;
        m.kind = Mutation::Kind::DeleteKey;
        m.root = root;
        if (!subPath(m.path)) {
            reply.status = ERROR_INVALID_PARAMETER;
            return;
        }
        if (!finished() || answeredBefore(client, request)) return;
        tag(m, client, request);
        reply.status = store_.mutate(m);
        if (reply.status != ERROR_SUCCESS) return;
        notifyDeleted(root, m.path);
        // The parent path drops the last component, so m.path must not be empty here.
        // notifyDeleted() covers the deleted key downwards and this call its parent upwards, so no
        // watch is signalled twice.
        notify(root, Path(m.path.begin(), m.path.end() - 1), REG_NOTIFY_CHANGE_NAME);
        return;
    }
    case Op::EnumKey: {
        const std::uint32_t index = in.u32();
        if (!finished()) return;
        if (index >= key->children.size()) {
            reply.status = ERROR_NO_MORE_ITEMS;
            return;
        }
        const Key& child = *std::next(key->children.begin(), index)->second;
        out.str16(child.name).u64(child.lastWrite);
        break;
    }
    case Op::EnumValue: {
        const std::uint32_t index = in.u32();
        if (!finished()) return;
        if (index >= key->values.size()) {
            reply.status = ERROR_NO_MORE_ITEMS;
            return;
        }
        const Value& v = key->values[index];
        out.str16(v.name).u32(v.type).bytes(v.data);
        break;
    }
    case Op::QueryInfo: {
        if (!finished()) return;
        // Name lengths count UTF-16 units without a terminator, data counts bytes; a key with no
        // entries reports zeros.
        std::size_t maxKey = 0, maxName = 0, maxData = 0;
        for (const auto& [folded, child] : key->children) maxKey = std::max(maxKey, child->name.size());
        for (const auto& v : key->values) {
            maxName = std::max(maxName, v.name.size());
            maxData = std::max(maxData, v.data.size());
        }
        out.u32(static_cast<std::uint32_t>(key->children.size())).u32(static_cast<std::uint32_t>(maxKey));
        out.u32(static_cast<std::uint32_t>(key->values.size())).u32(static_cast<std::uint32_t>(maxName));
        out.u32(static_cast<std::uint32_t>(maxData)).u64(key->lastWrite);
        break;
    }
    case Op::Flush:
        if (!finished()) return;
        reply.status = store_.compact();
        return;
    case Op::Watch: {
        Watch w;
        w.root = root;
        w.path = foldedPath(keyPath);
        w.subtree = in.u8() != 0;
        w.filter = in.u32();
        w.oneShot = in.u8() != 0;
        w.id = in.u32();
        if (!finished()) return;
        if (request.fds.size() != 1) {
            reply.status = ERROR_INVALID_PARAMETER;
            return;
        }
        // Registering an id again swaps the old watch for the new one, so the limits are not
        // applied: the count does not grow.
        const bool replaces = std::any_of(me.watches.begin(), me.watches.end(),
                                          [&](const Watch& old) { return old.id == w.id; });
        if (!replaces && (me.watches.size() >= kMaxWatchesPerClient || watchCount() >= maxWatches_)) {
            // Each watch holds a descriptor of the server: without a bound
            // one client could leave none for the others.
            if (!me.refusedWatch)
                logLine("registry: refused a watch of client pid %d: %zu watches of its own, %zu in all",
                        static_cast<int>(client.pid()), me.watches.size(), watchCount());
            me.refusedWatch = true;
            reply.status = ERROR_TOO_MANY_OPEN_FILES;
            return;
        }
        w.fd = std::move(request.fds[0]);
        // A full pipe must never stall the server.
        ::fcntl(w.fd.get(), F_SETFL, ::fcntl(w.fd.get(), F_GETFL) | O_NONBLOCK);
        std::erase_if(me.watches, [&](const Watch& old) { return old.id == w.id; });
        me.watches.push_back(std::move(w));
        watchers_[client.id()] = &me;
        return;
    }
    default:
        reply.status = ERROR_INVALID_FUNCTION;
        return;
    }
    reply.payload = out.take();
}

}  // namespace tvr::plat::server::registry
