// The stub broker's own reading of the mailbox messages: each message is a
// table of named fields at byte offsets, read and written byte by byte.
// It shares no code with the client's message structs, so that the tests
// that compare both catch a misread layout.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace lbstub {

enum class FieldKind { U32, Text, Bytes };

struct Field {
    const char* name;
    std::size_t offset;
    FieldKind kind;
    std::size_t units;  // characters of a text, bytes of a byte field, 1 otherwise
};

struct Layout {
    std::uint32_t code;
    const char* name;
    std::size_t size;
    std::vector<Field> fields;
};

// The layout of a message code (0 and unknown: none). The three command
// requests share one layout, as do their answers; ERROR_REPLY is read as
// a command answer.
const Layout* layoutOf(std::uint32_t code);
const Layout* layoutNamed(const std::string& name);

// Field values of one message: numbers by name, texts as UTF-16, byte
// fields as bytes. Fields left out are zero.
struct Values {
    std::map<std::string, std::uint32_t> numbers;
    std::map<std::string, std::u16string> texts;
    std::map<std::string, std::vector<std::uint8_t>> bytes;
};

std::vector<std::uint8_t> encode(const Layout& layout, const Values& values);
// Reads what the message holds; missing bytes read as zero. A text field
// without terminator is reported through textsTerminated.
Values decode(const Layout& layout, const std::uint8_t* message, std::size_t length, bool* textsTerminated = nullptr);

std::uint32_t get32(const std::uint8_t* p);
void put32(std::uint8_t* p, std::uint32_t v);

}  // namespace lbstub
