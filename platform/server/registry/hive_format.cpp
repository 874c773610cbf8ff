/*
 * Turns the registry tree into one checksummed image and back, and single changes into journal
 * payloads and back. Encoding walks each root depth first, with a header before the body and a CRC
 * after it. Decoding goes from the outside in: header, size, checksum, then key records, so no
 * record is parsed from an image whose checksum fails. The store uses the image pair to load and
 * compact, and the change pair to append and replay.
 */
#include "hive_format.h"

#include "crc32.h"

#include "tvr/platform/errors.h"
#include "tvr/platform/server_protocol.h"

#include <cstring>

namespace tvr::plat::server::registry {
namespace {

constexpr char kMagic[8] = {'T', 'V', 'R', 'H', 'I', 'V', 'E', '1'};
// Magic 8 + sequence 8 + body size 4 = 20 bytes; with the closing checksum the smallest file
// accepted is larger than 24, as the roots need room too.
constexpr std::size_t kPreamble = 20;

// Recurses through the subkeys. The folded map key is not written; decodeKey computes it again
// from the name.
void encodeKey(wire::WireWriter& out, const Key& key) {
    out.str16(key.name).u64(key.lastWrite);
    out.u32(static_cast<std::uint32_t>(key.values.size()));
    for (const auto& v : key.values) out.str16(v.name).u32(v.type).bytes(v.data);
    out.u32(static_cast<std::uint32_t>(key.children.size()));
    for (const auto& [folded, child] : key.children) encodeKey(out, *child);
}

// Reads one key record; false (with reason) when it breaks the bounds.
bool decodeKey(wire::WireReader& in, Key& key, std::size_t depth, bool isRoot, std::string& reason) {
    // Checked before anything is read, which bounds the recursion. The roots are at depth 0.
    if (depth > regwire::kMaxKeyDepth) {
        reason = "keys nested too deep";
        return false;
    }
    key.name = in.str16();
    key.lastWrite = in.u64();
    if (!in.ok()) {
        reason = "truncated key record";
        return false;
    }
    // Roots skip this check because decodeHive compares their names itself. A backslash separates
    // path components, so a name holding one could not be reached by a path.
    if (!isRoot && (key.name.empty() || key.name.size() > regwire::kMaxKeyNameChars ||
                    key.name.find(u'\\') != std::u16string::npos)) {
        reason = "invalid key name";
        return false;
    }
    const std::uint32_t values = in.u32();
    // The count comes from the file; testing in.ok() ends the loop as soon as the data runs out,
    // however large the count is.
    for (std::uint32_t i = 0; i < values && in.ok(); ++i) {
        Value v;
        v.name = in.str16();
        v.type = in.u32();
        v.data = in.bytes();
        if (!in.ok()) break;
        if (!validValueName(v.name) || !validData(v.type, v.data.size())) {
            reason = "invalid value record";
            return false;
        }
        if (!key.addValue(std::move(v))) {
            reason = "duplicate value name";
            return false;
        }
    }
    const std::uint32_t children = in.u32();
    if (!in.ok()) {
        reason = "truncated value list";
        return false;
    }
    for (std::uint32_t i = 0; i < children; ++i) {
        auto child = std::make_unique<Key>();
        if (!decodeKey(in, *child, depth + 1, false, reason)) return false;
        // operator[] leaves a null slot for a new name, so a filled one means that a sibling with
        // the same folded name was read before.
        auto& slot = key.children[foldName(child->name)];
        if (slot) {
            reason = "duplicate key name";
            return false;
        }
        slot = std::move(child);
    }
    return true;
}

}  // namespace

std::vector<std::uint8_t> encodeHive(const Tree& tree, std::uint64_t sequence) {
    wire::WireWriter body;
    for (std::uint32_t r = 0; r < regwire::kRootCount; ++r) encodeKey(body, tree.root(static_cast<Root>(r)));
    wire::WireWriter out;
    for (char c : kMagic) out.u8(static_cast<std::uint8_t>(c));
    auto& bytes = out.data();
    out.u64(sequence).u32(static_cast<std::uint32_t>(body.data().size()));
    bytes.insert(bytes.end(), body.data().begin(), body.data().end());
    out.u32(crc32(bytes));
    return out.take();
}

bool decodeHive(std::span<const std::uint8_t> file, Tree& tree, std::uint64_t& sequence, std::string& reason) {
    // The size test comes first: it keeps the reads and subtractions below within the file.
    if (file.size() < kPreamble + 4 || std::memcmp(file.data(), kMagic, 8) != 0) {
        reason = "not a hive file (bad header)";
        return false;
    }
    wire::WireReader head(file.subspan(8, 12));
    sequence = head.u64();
    const std::uint32_t bodyBytes = head.u32();
    if (bodyBytes != file.size() - kPreamble - 4) {
        reason = "size in header does not match the file (truncated?)";
        return false;
    }
    wire::WireReader tail(file.subspan(file.size() - 4));
    if (crc32(file.first(file.size() - 4)) != tail.u32()) {
        reason = "checksum mismatch";
        return false;
    }
    // Parsed into a tree of its own, so the caller's tree stays as it was when a record is
    // refused.
    Tree loaded;
    wire::WireReader in(file.subspan(kPreamble, bodyBytes));
    for (std::uint32_t r = 0; r < regwire::kRootCount; ++r) {
        Key& root = loaded.root(static_cast<Root>(r));
        // A fresh Tree names its roots; the name is kept across the reset to check that the
        // records come in root order.
        const std::u16string expected = root.name;
        root = Key{};
        if (!decodeKey(in, root, 0, true, reason)) return false;
        if (root.name != expected) {
            reason = "roots out of order";
            return false;
        }
    }
    if (!in.ok() || !in.atEnd()) {
        reason = "bytes after the last key";
        return false;
    }
    tree = std::move(loaded);
    return true;
}

std::vector<std::uint8_t> encodeMutation(const Mutation& m) {
    wire::WireWriter out;
    out.u8(static_cast<std::uint8_t>(m.kind)).u32(static_cast<std::uint32_t>(m.root)).u64(m.time);
    out.u32(static_cast<std::uint32_t>(m.path.size()));
    for (const auto& part : m.path) out.str16(part);
    if (m.kind == Mutation::Kind::SetValue || m.kind == Mutation::Kind::DeleteValue) out.str16(m.name);
    if (m.kind == Mutation::Kind::SetValue) out.u32(m.type).bytes(m.data);
    // The token and request id are an optional trailer: a change without a token ends at its own
    // fields, and decodeMutation then reports both as 0.
    if (m.clientToken != 0) out.u64(m.clientToken).u32(m.requestId);
    return out.take();
}

bool decodeMutation(std::span<const std::uint8_t> payload, Mutation& m) {
    wire::WireReader in(payload);
    const std::uint8_t kind = in.u8();
    if (kind < 1 || kind > 4) return false;
    m.kind = static_cast<Mutation::Kind>(kind);
    const std::uint32_t root = in.u32();
    if (!validRoot(root)) return false;
    m.root = static_cast<Root>(root);
    m.time = in.u64();
    const std::uint32_t parts = in.u32();
    if (!in.ok() || parts > regwire::kMaxKeyDepth) return false;
    m.path.clear();
    for (std::uint32_t i = 0; i < parts && in.ok(); ++i) m.path.push_back(in.str16());
    if (m.kind == Mutation::Kind::SetValue || m.kind == Mutation::Kind::DeleteValue) m.name = in.str16();
    if (m.kind == Mutation::Kind::SetValue) {
        m.type = in.u32();
        m.data = in.bytes();
    }
    m.clientToken = 0;
    m.requestId = 0;
    if (in.ok() && !in.atEnd()) {
        m.clientToken = in.u64();
        m.requestId = in.u32();
    }
    // Leftover bytes are refused too. After a false return m may be partly filled.
    return in.ok() && in.atEnd();
}

}  // namespace tvr::plat::server::registry
