/*
 * Sorts the texts given to the settings router and takes them apart, keeping no state between
 * calls. RouteOf looks at the start of a path; CrackConfiglet and SplitRegistryPath then cut up
 * the plug-in and registry forms, with IsPlainConfigletId as a separate check on the id that
 * CrackConfiglet returns. The strict number parsers and IpAddressText share the helper digits and
 * add their own limits, while RegistryNumber is lenient and has no failure result.
 */
#include "router_text.h"

#include "tvr/platform/strings.h"

namespace tvr::router {

Road RouteOf(const char16_t* path) {
    if (path == nullptr) return Road::Registry;
    // An empty path shows its terminator here, matches no digit and ends up on the registry road.
    if (path[0] >= u'0' && path[0] <= u'9') return Road::Snmp;
    if (std::u16string_view(path).starts_with(u"cfg|")) return Road::Configlet;
    return Road::Registry;
}

ValueType ApplyManValueType(const char16_t* name) {
    if (name == nullptr) return ValueType::Unknown;
    const std::u16string_view n(name);
    using tvr::str::equalsIgnoreCase;
    if (equalsIgnoreCase(n, u"Integer")) return ValueType::Integer;
    // Has to come before the test below, which takes "Hex" in whatever case and would turn the
    // exact spelling into OctetString.
    if (n == u"Hex") return ValueType::Hex;
    if (equalsIgnoreCase(n, u"Octet String") || equalsIgnoreCase(n, u"String") || equalsIgnoreCase(n, u"Hex") ||
        n.find(u"ReaderCmd") != std::u16string_view::npos)
        return ValueType::OctetString;
    if (equalsIgnoreCase(n, u"IP Address")) return ValueType::IpAddress;
    if (equalsIgnoreCase(n, u"Counter")) return ValueType::Counter;
    if (equalsIgnoreCase(n, u"Gauge")) return ValueType::Gauge;
    if (equalsIgnoreCase(n, u"TimeTicks")) return ValueType::TimeTicks;
    return ValueType::Unknown;
}

std::optional<ConfigletPath> CrackConfiglet(std::u16string_view path) {
    const std::size_t first = path.find(u'|');
    if (first == std::u16string_view::npos) return std::nullopt;
    // The id may come out empty: "cfg||field" passes here with id "" and is turned down by
    // IsPlainConfigletId.
    const std::size_t second = path.find(u'|', first + 1);
    if (second == std::u16string_view::npos) return std::nullopt;
    ConfigletPath out;
    out.id = path.substr(first + 1, second - first - 1);
    const std::u16string_view rest = path.substr(second + 1);
    const std::size_t hash = rest.find(u'#');
    // Without a "#", hash is npos and substr takes the whole rest. "a#b#c" gives field "a" and
    // instance "b#c"; "colour#" gives an empty instance, the same as none.
    out.field = rest.substr(0, hash);
    if (hash != std::u16string_view::npos) out.instance = rest.substr(hash + 1);
    if (out.field.empty()) return std::nullopt;
    return out;
}

bool IsPlainConfigletId(std::u16string_view id) {
    if (id.empty() || id.size() > kMaxConfigletId) return false;
    for (char16_t c : id) {
        const bool plain = (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') || c == u'_';
        if (!plain) return false;
    }
    return true;
}

namespace {

// Digits only, at least one, as a 64-bit magnitude that stops growing past
// the 32-bit range.
std::optional<std::uint64_t> digits(std::u16string_view text) {
    if (text.empty()) return std::nullopt;
    std::uint64_t value = 0;
    for (char16_t c : text) {
        if (c < u'0' || c > u'9') return std::nullopt;
        value = value * 10 + static_cast<unsigned>(c - u'0');
        // Holds an oversized value at 2^32 + 1, so the next multiplication by 10 cannot overflow
        // 64 bits and the result stays above each caller's limit. The loop still runs on, so a
        // later non-digit is refused.
        if (value > 0xFFFFFFFFull + 1) value = 0xFFFFFFFFull + 2;
    }
    return value;
}

}  // namespace

std::optional<std::int32_t> ParseSigned32(std::u16string_view text) {
    bool negative = false;
    if (!text.empty() && (text[0] == u'-' || text[0] == u'+')) {
        negative = text[0] == u'-';
        text.remove_prefix(1);
    }
    const auto magnitude = digits(text);
    if (!magnitude) return std::nullopt;
    if (negative) {
        // The negative side reaches one further than the positive: -2147483648 passes, and
        // negating in 64 bits keeps that value from overflowing.
        if (*magnitude > 0x80000000ull) return std::nullopt;
        return static_cast<std::int32_t>(-static_cast<std::int64_t>(*magnitude));
    }
    if (*magnitude > 0x7FFFFFFFull) return std::nullopt;
    return static_cast<std::int32_t>(*magnitude);
}

std::optional<std::uint32_t> ParseUnsigned32(std::u16string_view text) {
    const auto magnitude = digits(text);
    if (!magnitude || *magnitude > 0xFFFFFFFFull) return std::nullopt;
    return static_cast<std::uint32_t>(*magnitude);
}

std::optional<std::u16string> IpAddressText(std::u16string_view text) {
    if (const std::size_t slash = text.find(u'/'); slash != std::u16string_view::npos) text = text.substr(slash + 1);
    int parts = 0;
    std::size_t start = 0;
    while (true) {
        const std::size_t dot = text.find(u'.', start);
        const std::u16string_view part = text.substr(start, dot == std::u16string_view::npos ? dot : dot - start);
        const auto value = digits(part);
        // digits refuses an empty part, so "1.2.3." fails. The length test refuses "0010" although
        // its value is in range; "001" passes and is returned as written.
        if (!value || part.size() > 3 || *value > 255) return std::nullopt;
        ++parts;
        if (dot == std::u16string_view::npos) break;
        start = dot + 1;
    }
    if (parts != 4) return std::nullopt;
    return std::u16string(text);
}

std::uint32_t RegistryNumber(std::u16string_view text) {
    bool negative = false;
    std::size_t i = 0;
    if (i < text.size() && (text[i] == u'-' || text[i] == u'+')) negative = text[i++] == u'-';
    std::uint32_t value = 0;
    // Unsigned arithmetic wraps by definition, which gives the modulo 2^32 result without an
    // overflow check.
    for (; i < text.size() && text[i] >= u'0' && text[i] <= u'9'; ++i) value = value * 10u + (text[i] - u'0');
    return negative ? 0u - value : value;
}

std::optional<RegistryPathParts> SplitRegistryPath(std::u16string_view path) {
    // A path that ends in the backslash gives an empty value name, not a failure.
    const std::size_t slash = path.rfind(u'\\');
    if (slash == std::u16string_view::npos) return std::nullopt;
    return RegistryPathParts{path.substr(0, slash), path.substr(slash + 1)};
}

}  // namespace tvr::router
