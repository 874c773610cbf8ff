// Fuzzes the value side of the KWAL setting objects. The first byte picks
// the object (of the table) and the part:
//   even: the rest is a KWAL answer (cut to 80 bytes, as the sub-agent reads
//         it), walked and formatted for the object;
//   odd:  the rest, taken as UTF-16 units, is a set text: unescaped, then
//         turned into the object's records.
// Each result is checked against the limits the objects promise.
#include "KwalObjects.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    const auto table = KwalObjectTable();
    const KwalObject& object = table[(data[0] >> 1) % table.size()];
    const KwalFormat format = ParseKwalFormat(object);
    const std::span<const std::uint8_t> rest(data + 1, size - 1);
    if ((data[0] & 1) == 0) {
        const std::span<const std::uint8_t> answer = rest.first(rest.size() < KWAL_ANSWER_BYTES ? rest.size() : KWAL_ANSWER_BYTES);
        for (const KwalItem& item : format.items) {
            const auto record = FindKwalRecord(answer, item);
            if (record && (record->value.data() < answer.data() ||
                           record->value.data() + record->value.size() > answer.data() + answer.size()))
                std::abort();
        }
        const KwalGetValue value = FormatKwalAnswer(answer, format, object.mode, object.marker);
        if (value.text.size() > KWAL_GET_TEXT_CHARS) std::abort();
        // What a get shows, a set reads back to the same characters.
        const std::u16string escaped = EscapeKwalText(value.text);
        if (UnescapeKwalText(escaped) != value.text.substr(0, value.text.find(u'\0'))) std::abort();
    } else {
        std::u16string text;
        for (std::size_t i = 0; i + 1 < rest.size(); i += 2)
            text.push_back(static_cast<char16_t>(rest[i] | rest[i + 1] << 8));
        if (text.size() > KWAL_SET_TEXT_CHARS) text.resize(KWAL_SET_TEXT_CHARS);
        const std::u16string unescaped = UnescapeKwalText(text);
        if (unescaped.size() > text.size()) std::abort();
        const std::vector<std::uint8_t> records = BuildKwalRecords(unescaped, format, object.mode, object.marker);
        // At most every item with the longest value it can have.
        if (records.size() > format.items.size() * 4 + KWAL_SET_TEXT_CHARS) std::abort();
    }
    return 0;
}
