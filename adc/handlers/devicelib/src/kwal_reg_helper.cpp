// The KWAL settings store of a port, in the registry.
#include "KwalRegHelper.h"

#include "IADCDevice.h"

#include "CRegistry.h"
#include "TVREventLog.h"

#include "tvr/platform/registry.h"
#include "tvr/platform/seh.h"

#include <array>
#include <cstring>
#include <string_view>

using devicelib::kInfoCode;
using devicelib::kStatusNoRoom;

namespace {

// A binary value of the store key, read without raising: a missing value,
// one of another type and one larger than 512 bytes are told apart.
enum class Stored { Present, Missing, WrongType, TooLarge };

// Any result but Present leaves size at 0, so callers can walk the buffer without looking at the
// result first. Query errors other than ERROR_MORE_DATA count as Missing.
Stored readBinary(HKEY key, LPCWSTR name, std::array<BYTE, kKwalValueMax>& buffer, DWORD& size) {
    DWORD type = 0;
    size = kKwalValueMax;
    const LONG r = RegQueryValueExW(key, name, nullptr, &type, buffer.data(), &size);
    if (r == ERROR_MORE_DATA) return size = 0, Stored::TooLarge;
    if (r != ERROR_SUCCESS) return size = 0, Stored::Missing;
    if (type != REG_BINARY) return size = 0, Stored::WrongType;
    return Stored::Present;
}

// One record value of the store key (3-byte or 4-byte records), read on
// the first merge, merged in memory and written once: a run of items costs
// one read and one write per value instead of both for every item.
class RecordValue {
public:
    // Keeps the name pointer without copying the text, so the name must outlive the object.
    RecordValue(LPCWSTR name, DWORD recordSize) : name_(name), recordSize_(recordSize) {}

    // Merges one record; a record that would take the value past 512 bytes
    // and one for a value that is not ours are refused, as they are alone.
    DWORD merge(HKEY key, const BYTE* item) {
        // The flag is set before the read, so a failed read is not repeated for the next item. A
        // missing value has size 0, and merging then starts a new one.
        if (!loaded_) {
            loaded_ = true;
            DWORD size = 0;
            stored_ = readBinary(key, name_, buffer_, size);
            // With 3-byte records, 10 stored bytes count as 9; the next write drops the odd byte.
            size_ = size - size % recordSize_;  // a trailing fragment ends the walk
        }
        if (stored_ == Stored::WrongType || stored_ == Stored::TooLarge) {
            // Not ours to overwrite: what is stored stays as it is.
            TVRLogString(devicelib::kErrorCode, "DeviceLib: stored %ls is not a KWAL record value; item %02X %02X refused",
                         name_, item[0], item[1]);
            return stored_ == Stored::WrongType ? CREG_E_TYPE : kStatusNoRoom;
        }
        DWORD at = 0;
        // The group and function in the first two bytes are the record's key. A hit is overwritten
        // where it stands, so merging adds no second record for a pair; without a hit, at ends
        // equal to size_ and the record is appended.
        for (; at < size_; at += recordSize_)
            if (buffer_[at] == item[0] && buffer_[at + 1] == item[1]) break;
        if (at == size_) {
            // 170 records of 3 bytes take 510 bytes; one more would need 513 and is refused.
            // Replacing an existing record still works when the value is full.
            if (size_ + recordSize_ > kKwalValueMax) {
                TVRLogEvent(kStatusNoRoom, size_ + recordSize_, kKwalValueMax);
                return kStatusNoRoom;
            }
            size_ += recordSize_;
        }
        std::memcpy(buffer_.data() + at, item, recordSize_);
        // Set only after a real merge, so a refused record causes no write.
        changed_ = true;
        return 0;
    }

    void write(HKEY key) {
        if (!changed_) return;
        changed_ = false;
        const LONG r = RegSetValueExW(key, name_, 0, REG_BINARY, buffer_.data(), size_);
        // A failed write is logged but not returned; the status mergeRecord hands back is that of
        // the merge.
        if (r != ERROR_SUCCESS) TVRLogEvent(CREG_E_SET, static_cast<DWORD>(r), 0);
    }

private:
    LPCWSTR name_;
    DWORD recordSize_;
    bool loaded_ = false, changed_ = false;
    Stored stored_ = Stored::Missing;
    std::array<BYTE, kKwalValueMax> buffer_{};
    DWORD size_ = 0;
};

// Merges one record of recordSize bytes into the named value.
DWORD mergeRecord(LPCWSTR path, LPCWSTR valueName, const BYTE* item, DWORD recordSize) {
    CRegistry reg;
    reg.Create(HKEY_LOCAL_MACHINE, path);  // raises 0xC12E000A
    RecordValue value(valueName, recordSize);
    const DWORD status = value.merge(reg.GetKey(), item);
    value.write(reg.GetKey());
    return status;
}

// Turns the pair into four upper-case hex digits and a zero: group 0x41 with function 0xC0 gives
// "41C0". These are the value names under the string subkey.
std::array<char16_t, 5> itemName(BYTE group, BYTE function) {
    std::array<char16_t, 5> name{};
    const BYTE pair[2] = {group, function};
    CKwalRegHelper::FormatItemName(pair, 2, name.data());
    return name;
}

// Ignores case for the letters A to Z only; other characters must be identical.
bool sameText(std::u16string_view a, std::u16string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        const auto lower = [](char16_t c) { return c >= u'A' && c <= u'Z' ? char16_t(c + 32) : c; };
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

void clearLengths(DWORD* answerLength, DWORD* missingLength) {
    if (answerLength != nullptr) *answerLength = 0;
    if (missingLength != nullptr) *missingLength = 0;
}

// Appends a missing pair when there is room for it.
bool addMissing(const BYTE* pair, BYTE* missing, DWORD capacity, DWORD* length) {
    // Also false when the caller passed no list. Callers answer false with kStatusNoRoom, so a
    // missing pair does not go unreported.
    if (missing == nullptr || length == nullptr || *length + 2 > capacity) return false;
    missing[*length] = pair[0];
    missing[*length + 1] = pair[1];
    *length += 2;
    return true;
}

}  // namespace

// The buffer must hold kKwalPathChars characters. It is emptied before the inputs are read, so
// baseKey must not point to it. A null base counts as empty, a null subkey as kDevConfigSubkey.
LPWSTR CKwalRegHelper::BuildDevConfigPath(LPWSTR buffer, LPCWSTR baseKey, LPCWSTR subkey) {
    if (buffer == nullptr) return nullptr;
    buffer[0] = 0;
    const std::u16string_view base = baseKey != nullptr ? baseKey : u"";
    const std::u16string_view sub = subkey != nullptr ? subkey : kDevConfigSubkey;
    // The comparison is >= because the closing zero needs a place too. A path that is too long
    // comes back as an empty string, not as a cut one.
    if (base.size() + 1 + sub.size() >= kKwalPathChars) return buffer;
    std::memcpy(buffer, base.data(), base.size() * 2);
    buffer[base.size()] = u'\\';
    std::memcpy(buffer + base.size() + 1, sub.data(), sub.size() * 2);
    buffer[base.size() + 1 + sub.size()] = 0;
    return buffer;
}

// The kind is the top two bits of the function byte: 0xC1 >> 6 is 3. A fragment without that byte
// gets kind 10, which two bits cannot yield, and the result 0.
DWORD CKwalRegHelper::GetItemValueKind(const BYTE* item, DWORD length, DWORD* kind) {
    if (item == nullptr || length < 2) {
        if (kind != nullptr) *kind = 10;
        return 0;
    }
    if (kind != nullptr) *kind = item[1] >> 6;
    return 2;
}

// Gives the size of the item at the start of the run. Without values an item is just its 2-byte
// pair. The result may exceed length, so the caller has to compare the two before it touches the
// item.
DWORD CKwalRegHelper::GetItemLength(const BYTE* item, DWORD length, bool withValue) {
    if (item == nullptr || length == 0) return 0;
    if (!withValue) return 2;
    if (length < 2) return 2;  // longer than what is left: the caller's walk ends
    switch (item[1] >> 6) {
    case 0: return 2;
    case 1: return 3;
    case 2: return 4;
    // A string item has a 2-byte big-endian length after its pair: 00 05 gives 4 + 5 = 9. When
    // those bytes are not all there, 4 is returned, which is more than what is left and ends the
    // walk.
    default: return length < 4 ? 4 : 4 + (DWORD(item[2]) << 8 | item[3]);
    }
}

// text needs 2 * count + 1 characters, the last for the zero; a count of 0 gives an empty string.
void CKwalRegHelper::FormatItemName(const BYTE* bytes, DWORD count, LPWSTR text) {
    static constexpr char16_t digits[] = u"0123456789ABCDEF";
    for (DWORD i = 0; i < count; ++i) {
        text[2 * i] = digits[bytes[i] >> 4];
        text[2 * i + 1] = digits[bytes[i] & 15];
    }
    text[2 * count] = 0;
}

// Walks a run of KWAL items and stores each by its kind. One-byte and two-byte items are gathered
// in memory and written together at the end, while string items are stored at once. Results of
// single items are not passed on: a refused one is logged, the walk goes on and the function
// returns 0.
DWORD CKwalRegHelper::SaveConfigToReg(LPCWSTR path, const BYTE* items, DWORD length) {
    CRegistry reg;
    bool open = false;
    RecordValue one(kOneByteValue, 3), two(kTwoByteValue, 4);
    // Opens the key at the first item that needs it, so a run with no one-byte or two-byte items
    // does not touch it here.
    const auto key = [&] {
        if (!open) reg.Create(HKEY_LOCAL_MACHINE, path);  // raises 0xC12E000A
        open = true;
        return reg.GetKey();
    };
    DWORD at = 0;
    while (items != nullptr && at + 2 <= length) {
        const BYTE* item = items + at;
        const DWORD n = GetItemLength(item, length - at, true);
        // With 5 bytes left and an item of 9, the walk stops here; the items before it are still
        // saved.
        if (n > length - at) break;  // a fragment ends the run
        switch (item[1] >> 6) {
        case 1: one.merge(key(), item); break;
        case 2: two.merge(key(), item); break;
        // Skips the pair and passes length bytes and string. An item of 9 leaves 7 = 2 + 5, the
        // exact size SaveStringItem insists on.
        case 3: SaveStringItem(path, item[0], item[1], item + 2, n - 2); break;
        default: break;
        }
        at += n;
    }
    if (open) {
        one.write(reg.GetKey());
        two.write(reg.GetKey());
    }
    return 0;
}

// item must have 3 readable bytes, the pair and its value; no length is passed to check this.
DWORD CKwalRegHelper::SaveOneByteItem(LPCWSTR path, const BYTE* item) { return mergeRecord(path, kOneByteValue, item, 3); }

// As above with 4 bytes: the pair and a 2-byte value.
DWORD CKwalRegHelper::SaveTwoByteItem(LPCWSTR path, const BYTE* item) { return mergeRecord(path, kTwoByteValue, item, 4); }

// size covers the 2 length bytes and the string, and must agree with the length they state. The
// length bytes are stored along with the string, and the readers check them again.
DWORD CKwalRegHelper::SaveStringItem(LPCWSTR path, BYTE group, BYTE function, const BYTE* lengthAndString,
                                     DWORD size) {
    if (lengthAndString == nullptr || size < 2 || size != 2 + (DWORD(lengthAndString[0]) << 8 | lengthAndString[1]))
        return kStatusNoRoom;
    // The limit includes the length bytes, so the string itself can have at most 510 bytes.
    if (size > kKwalValueMax) {
        TVRLogEvent(kStatusNoRoom, size, kKwalValueMax);
        return kStatusNoRoom;
    }
    // A raised registry status is logged and becomes the return value, whereas SaveOneByteItem and
    // SaveTwoByteItem let it reach their caller.
    return tvr::plat::callGuarded(
        [&] {
            CRegistry reg;
            reg.CreateSubKey(HKEY_LOCAL_MACHINE, path, kStringSubkey);
            const auto name = itemName(group, function);
            reg.SetValue(name.data(), REG_BINARY, lengthAndString, size);
        },
        [](const tvr::plat::StructuredException& e) { TVRLogException(e); });
}

// Sorts the requested pairs by kind, then answers the one-byte items first and the strings behind
// them, so the answer does not follow the order of the request.
DWORD CKwalRegHelper::GetConfigFromReg(LPCWSTR path, const BYTE* request, DWORD requestLength, BYTE* answer,
                                       DWORD answerCapacity, DWORD* answerLength, BYTE* missing,
                                       DWORD missingCapacity, DWORD* missingLength) {
    std::array<BYTE, 512> lists[3]{};
    DWORD sizes[3] = {0, 0, 0};
    for (DWORD at = 0; request != nullptr && at + 2 <= requestLength; at += 2) {
        const DWORD kind = request[at + 1] >> 6;
        // Kind 0 carries no value, so such a pair is neither answered nor listed as missing.
        if (kind == 0) continue;
        auto& list = lists[kind - 1];
        if (sizes[kind - 1] + 2 > list.size()) continue;
        list[sizes[kind - 1]] = request[at];
        list[sizes[kind - 1] + 1] = request[at + 1];
        sizes[kind - 1] += 2;
    }
    TVRLogString(kInfoCode, "DeviceLib: dwOneByteBuffSize:%d, dwTwoByteBuffSize:%d, dwStringBuffSize", sizes[0],
                 sizes[1], sizes[2]);
    TVRLogBinary(kInfoCode, WORD(sizes[0]), 1, lists[0].data(), "OneByte:");
    TVRLogBinary(kInfoCode, WORD(sizes[1]), 1, lists[1].data(), "TwoByte:");
    TVRLogBinary(kInfoCode, WORD(sizes[2]), 1, lists[2].data(), "StringByte:");

    if (answerLength != nullptr) *answerLength = 0;
    DWORD ownMissing = 0;
    // missingLength is read as well as written: it says how much of the list is already filled,
    // and new pairs go behind that. A caller that passes null starts from 0.
    if (missingLength == nullptr) missingLength = &ownMissing;
    // Without this test, missingCapacity - *missingLength below could wrap to a huge capacity.
    if (*missingLength > missingCapacity) return kStatusNoRoom;
    DWORD status = 0, answered = 0;
    if (sizes[0] != 0) {
        // The format functions reset the lengths they are given, so they get locals that are added
        // to the totals afterwards.
        DWORD a = 0, m = 0;
        status = GetConfigFromRegOneByteFmt(path, lists[0].data(), sizes[0], answer, answerCapacity, &a,
                                            missing == nullptr ? nullptr : missing + *missingLength,
                                            missingCapacity - *missingLength, &m);
        answered = a;
        *missingLength += m;
    }
    if (sizes[2] != 0) {
        DWORD a = 0, m = 0;
        // Continues behind the one-byte answers: after two of them, answered is 6, so the strings
        // start at answer + 6 with 6 bytes less room.
        status = GetConfigFromRegStringFmt(path, lists[2].data(), sizes[2], answer + answered,
                                           answerCapacity - answered, &a,
                                           missing == nullptr ? nullptr : missing + *missingLength,
                                           missingCapacity - *missingLength, &m);
        answered += a;
        *missingLength += m;
    }
    if (answerLength != nullptr) *answerLength = answered;
    if (sizes[1] != 0) {
        DWORD a = 0, m = 0;
        GetConfigFromRegTwoByteFmt(path, lists[1].data(), sizes[1], nullptr, 0, &a, nullptr, 0, &m);
        return 0;
    }
    return status;
}

// Copies the stored 3-byte record for each pair found and lists the others as missing. When the
// stored value is absent or of the wrong kind, its size is 0: the pairs all go to the missing list
// and the status tells why.
DWORD CKwalRegHelper::GetConfigFromRegOneByteFmt(LPCWSTR path, const BYTE* request, DWORD requestLength,
                                                 BYTE* answer, DWORD answerCapacity, DWORD* answerLength,
                                                 BYTE* missing, DWORD missingCapacity, DWORD* missingLength) {
    clearLengths(answerLength, missingLength);
    CRegistry reg;
    reg.Create(HKEY_LOCAL_MACHINE, path);  // raises 0xC12E000A
    std::array<BYTE, kKwalValueMax> stored{};
    DWORD size = 0;
    const Stored kind = readBinary(reg.GetKey(), kOneByteValue, stored, size);
    DWORD status = 0;
    if (kind == Stored::Missing) {
        TVRLogEvent(CREG_E_QUERY, ERROR_FILE_NOT_FOUND, 0);
        status = CREG_E_QUERY;
    } else if (kind != Stored::Present) {
        TVRLogEvent(CREG_E_TYPE, 0, 0);
        status = CREG_E_TYPE;
    }
    // Serves as the end of the search and as the sign for not found, since no record starts there.
    const DWORD whole = size - size % 3;
    for (DWORD at = 0; request != nullptr && at + 2 <= requestLength; at += 2) {
        const BYTE* pair = request + at;
        DWORD found = whole;
        for (DWORD s = 0; s < whole; s += 3)
            if (stored[s] == pair[0] && stored[s + 1] == pair[1]) {
                found = s;
                break;
            }
        if (found == whole) {
            // A full missing list ends the call, but the records copied so far stay in the answer
            // and are counted.
            if (!addMissing(pair, missing, missingCapacity, missingLength)) return kStatusNoRoom;
            continue;
        }
        if (answer == nullptr || answerLength == nullptr || *answerLength + 3 > answerCapacity) {
            TVRLogEvent(kStatusNoRoom, answerLength != nullptr ? *answerLength + 3 : 3, answerCapacity);
            return kStatusNoRoom;
        }
        std::memcpy(answer + *answerLength, stored.data() + found, 3);
        *answerLength += 3;
    }
    return status;
}

// Looks each pair up among the values of the string subkey and answers with whole items: the pair,
// the length bytes and the string. Pairs without a usable value go to the missing list.
DWORD CKwalRegHelper::GetConfigFromRegStringFmt(LPCWSTR path, const BYTE* request, DWORD requestLength,
                                                BYTE* answer, DWORD answerCapacity, DWORD* answerLength,
                                                BYTE* missing, DWORD missingCapacity, DWORD* missingLength) {
    clearLengths(answerLength, missingLength);
    TVRLogString(kInfoCode, "CKwalRegHelper::GetConfigFromRegStringFmt Entry");
    DWORD result = 0;
    const DWORD opened = tvr::plat::callGuarded(
        [&] {
            CRegistry reg;
            reg.OpenSubKey(HKEY_LOCAL_MACHINE, path, kStringSubkey);  // raises 0xC12E000E when missing
            for (DWORD at = 0; request != nullptr && at + 2 <= requestLength; at += 2) {
                const BYTE* pair = request + at;
                const auto wanted = itemName(pair[0], pair[1]);
                std::array<BYTE, kKwalValueMax> data{};
                DWORD dataSize = 0;
                bool found = false;
                for (DWORD index = 0;; ++index) {
                    char16_t name[64];
                    DWORD nameLength = 64, type = 0;
                    // RegEnumValueW overwrites both sizes with what it found, so they must be set
                    // anew for each value or the next one would see a smaller buffer.
                    dataSize = kKwalValueMax;
                    const LONG r = RegEnumValueW(reg.GetKey(), index, name, &nameLength, nullptr, &type,
                                                 data.data(), &dataSize);
                    if (r == ERROR_NO_MORE_ITEMS) break;
                    if (r != ERROR_SUCCESS) continue;  // a value too large for the store is none of its items
                    const std::u16string_view n(name, nameLength);
                    if (sameText(n, u"Default") || type != REG_BINARY) continue;
                    // Only the first four characters are compared, so a longer name that begins
                    // with the pair's digits matches too. The first match settles the pair, even
                    // when its length turns out wrong.
                    if (n.substr(0, 4) != std::u16string_view(wanted.data(), 4)) continue;
                    // The stored length must be the data's: anything else is not an item.
                    found = dataSize >= 2 && dataSize == 2 + (DWORD(data[0]) << 8 | data[1]);
                    break;
                }
                if (!found) {
                    TVRLogString(kInfoCode, "CKwalRegHelper::GetConfigFromRegStringFmt: wConfigToGet.wCmd:%X",
                                 DWORD(pair[1]) << 8 | pair[0]);
                    if (!addMissing(pair, missing, missingCapacity, missingLength)) {
                        result = kStatusNoRoom;
                        // Leaves the loop over the pairs, not the function; the items already
                        // copied remain counted in *answerLength.
                        break;
                    }
                    continue;
                }
                // The stored data lacks the pair, hence 2 more bytes: a string of 5 is stored as 7
                // and answered as 9, the size GetItemLength computes for it.
                const DWORD need = dataSize + 2;
                const DWORD left = answerCapacity - *answerLength;
                if (answer == nullptr || need > left) {
                    TVRLogEvent(kStatusNoRoom, need, left);
                    result = kStatusNoRoom;
                    break;
                }
                answer[*answerLength] = pair[0];
                answer[*answerLength + 1] = pair[1];
                std::memcpy(answer + *answerLength + 2, data.data(), dataSize);
                *answerLength += need;
            }
        },
        [](const tvr::plat::StructuredException& e) { TVRLogException(e); });
    TVRLogString(kInfoCode, "CKwalRegHelper::GetConfigFromRegStringFmt Exit");
    // A raised status goes before result, which is still 0 when opening the key failed.
    return opened != 0 ? opened : result;
}

DWORD CKwalRegHelper::GetConfigFromRegTwoByteFmt(LPCWSTR, const BYTE*, DWORD, BYTE*, DWORD, DWORD* answerLength,
                                                 BYTE*, DWORD, DWORD* missingLength) {
    clearLengths(answerLength, missingLength);
    return 0;
}

DWORD CKwalRegHelper::GetStringItem(LPCWSTR path, BYTE group, BYTE function, BYTE* buffer, DWORD capacity,
                                    DWORD* length) {
    if (length != nullptr) *length = 0;
    CRegistry reg;
    // With raising switched off, a key that cannot be opened is reported through the return value,
    // which the next line hands to the caller.
    reg.SetThrowMode(false);
    if (const DWORD e = reg.OpenSubKey(HKEY_LOCAL_MACHINE, path, kStringSubkey); e != 0) return e;
    std::array<BYTE, kKwalValueMax> data{};
    DWORD size = 0;
    const auto name = itemName(group, function);
    if (readBinary(reg.GetKey(), name.data(), data, size) != Stored::Present || size < 2) return CREG_E_QUERY;
    const DWORD n = DWORD(data[0]) << 8 | data[1];
    if (n != size - 2) return CREG_E_QUERY;  // not a stored item
    // Set before the room test, so a caller whose buffer is null or too small learns the size it
    // needs.
    if (length != nullptr) *length = n;
    if (buffer == nullptr || n > capacity) {
        TVRLogEvent(kStatusNoRoom, n, capacity);
        return kStatusNoRoom;
    }
    // Skips the length bytes; the caller gets the bare string, without a terminator.
    std::memcpy(buffer, data.data() + 2, n);
    return 0;
}

namespace {
// Copies a whole record value, cut to full records. Unlike GetStringItem it leaves *length at 0
// when the buffer is too small; the needed size goes only to the log.
DWORD getWholeValue(LPCWSTR path, const char16_t* name, DWORD recordSize, BYTE* buffer, DWORD capacity,
                    DWORD* length) {
    if (length != nullptr) *length = 0;
    DWORD result = 0;
    const DWORD raised = tvr::plat::callGuarded(
        [&] {
            CRegistry reg;
            reg.Create(HKEY_LOCAL_MACHINE, path);
            std::array<BYTE, kKwalValueMax> data{};
            DWORD size = 0;
            if (readBinary(reg.GetKey(), name, data, size) != Stored::Present) {
                result = CREG_E_QUERY;
                // Leaves only the lambda, which is why the status travels in result.
                return;
            }
            size -= size % recordSize;
            if (buffer == nullptr || size > capacity) {
                TVRLogEvent(kStatusNoRoom, size, capacity);
                result = kStatusNoRoom;
                return;
            }
            std::memcpy(buffer, data.data(), size);
            if (length != nullptr) *length = size;
        },
        [](const tvr::plat::StructuredException& e) { TVRLogException(e); });
    return raised != 0 ? raised : result;
}
}  // namespace

DWORD CKwalRegHelper::GetAllOneByteItems(LPCWSTR path, BYTE* buffer, DWORD capacity, DWORD* length) {
    // Returns the records back to back, 3 bytes each, so *length / 3 is their number.
    return getWholeValue(path, kOneByteValue, 3, buffer, capacity, length);
}

DWORD CKwalRegHelper::GetAllTwoByteItems(LPCWSTR path, BYTE* buffer, DWORD capacity, DWORD* length) {
    // The same with 4-byte records.
    return getWholeValue(path, kTwoByteValue, 4, buffer, capacity, length);
}
