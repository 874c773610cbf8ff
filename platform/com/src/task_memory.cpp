// Task memory and BSTRs.
#include "tvr/platform/com.h"
#include "tvr/platform/oleauto.h"

#include <cstdlib>
#include <cstring>
#include <limits>

// Allocates task memory and BSTRs on the C heap. A BSTR points at its text, while its heap block
// starts four bytes earlier with the byte length, so SysFreeString and the length functions step
// back over that prefix. Task memory has no prefix, so neither kind may be freed with the other's
// function. A request for zero bytes of task memory still allocates one, so a null result means
// failure.
void* CoTaskMemAlloc(std::size_t size) { return std::malloc(size == 0 ? 1 : size); }

void CoTaskMemFree(void* block) { std::free(block); }

namespace {

// The block of a BSTR: the byte length, the text, a NUL.
constexpr std::size_t kPrefix = sizeof(std::uint32_t);

std::uint32_t* prefixOf(BSTR text) {
    return reinterpret_cast<std::uint32_t*>(reinterpret_cast<char*>(text) - kPrefix);
}

}  // namespace

BSTR SysAllocStringLen(const char16_t* text, UINT length) {
    // The byte length must fit its 32-bit prefix.
    if (length > (std::numeric_limits<std::uint32_t>::max() - kPrefix - sizeof(char16_t)) / sizeof(char16_t))
        return nullptr;
    // For a length of 3 this is 6 bytes of text in a block of 4 + 6 + 2 = 12, with 6 in the
    // prefix.
    const std::size_t bytes = std::size_t{length} * sizeof(char16_t);
    char* block = static_cast<char*>(std::malloc(kPrefix + bytes + sizeof(char16_t)));
    if (block == nullptr) return nullptr;
    const auto byteLength = static_cast<std::uint32_t>(bytes);
    std::memcpy(block, &byteLength, kPrefix);
    auto* chars = reinterpret_cast<char16_t*>(block + kPrefix);
    if (text != nullptr) std::memcpy(chars, text, bytes);
    else std::memset(chars, 0, bytes);
    chars[length] = 0;
    return chars;
}

BSTR SysAllocString(const char16_t* text) {
    if (text == nullptr) return nullptr;
    std::size_t length = 0;
    while (text[length] != 0) ++length;
    if (length > std::numeric_limits<UINT>::max()) return nullptr;
    return SysAllocStringLen(text, static_cast<UINT>(length));
}

void SysFreeString(BSTR text) {
    if (text != nullptr) std::free(prefixOf(text));
}

UINT SysStringByteLen(BSTR text) {
    if (text == nullptr) return 0;
    std::uint32_t bytes = 0;
    std::memcpy(&bytes, prefixOf(text), kPrefix);
    return bytes;
}

UINT SysStringLen(BSTR text) { return SysStringByteLen(text) / sizeof(char16_t); }
