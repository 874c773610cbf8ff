/*
 * Drives the HHP decode kit, a library loaded at run time, behind the common engine interface. The
 * constructor binds the entry points and puts the kit into a known state; if one is missing, Bound
 * stays false and the engine reports failure instead of calling the kit. SetConfig and GetConfig
 * find a handler for each record in the hhp tables, and the handlers update the members and the
 * kit. DecodeBuffer uses those members to build one label in the result buffer. One process-wide
 * lock guards the kit and these members.
 */
#include "DecodeEngine.h"
#include "HdiLabelRecord.h"
#include "KwalRouting.h"
#include "engine_lock.h"
#include "hhp_tables.h"

#include "kwal_command.h"

#include "TVREventLog.h"

#include "tvr/platform/debug.h"
#include "tvr/platform/errors.h"
#include "tvr/platform/module.h"

#include <algorithm>
#include <cstring>

namespace tvr::drv {

// One lock serves all CHHPDecodeDLL objects, since they share the same loaded library. It is
// recursive, so a method that holds it may call another that takes it.
std::recursive_mutex& HhpKitLock() {
    static std::recursive_mutex lock;
    return lock;
}

namespace {

constexpr std::uint32_t kReplyBytes = 3;
constexpr std::uint8_t kEnableFunction = 0x40;
constexpr std::uint32_t kAllBytesOne = 0x01010101;
// Where the message starts in the label data by message format: room for
// a four-character prefix (format 1) or "]", letter and modifier (format 2).
constexpr std::uint32_t MessageOffset(std::uint8_t format) { return format == 1 ? 8 : format == 2 ? 6 : 0; }
// Must stay the largest value MessageOffset can return: both the minimum result size and the limit
// on characters are computed from it.
constexpr std::uint32_t kLargestMessageOffset = 8;

// The first byte is the low one: 0x10 followed by 0x53 gives 0x5310.
std::uint16_t KeyOf(const std::uint8_t* bytes) { return static_cast<std::uint16_t>(bytes[0] + 256 * bytes[1]); }

// A {group, function, value} reply; false (with the log line) when the
// reply area holds fewer than three bytes.
bool Reply3(const std::uint8_t* request, std::uint8_t* reply, std::uint32_t capacity, std::uint8_t value,
            std::uint32_t* bytes, const char* tooSmall) {
    if (capacity < kReplyBytes) {
        TVRLogString(kLogError, "%s", tooSmall);
        return false;
    }
    reply[0] = request[0];
    reply[1] = request[1];
    reply[2] = value;
    *bytes = kReplyBytes;
    return true;
}

// Writes the low byte first: u']' is stored as 0x5D, 0x00.
void PutChar16(std::uint8_t* at, char16_t c) {
    at[0] = static_cast<std::uint8_t>(c & 0xFF);
    at[1] = static_cast<std::uint8_t>(c >> 8);
}

}  // namespace

// Returns early when the library or an entry point is missing. The object still exists then, and
// callers find out through IsLoaded.
CHHPDecodeDLL::CHHPDecodeDLL(const char16_t* libraryName) {
    module_ = LoadLibraryW(libraryName);
    if (!module_) {
        TVRLogString(kLogError, "CHHPDecodeDLL. Error Loading oemdecodece.dll: %x", GetLastError());
        return;
    }
    auto bind = [&](auto& slot, const char16_t* name) {
        slot = reinterpret_cast<std::remove_reference_t<decltype(slot)>>(
            BindEntryPoint(module_, u"TVRHHP_DllWrapper.dll", name));
    };
    bind(getMaxMessageChars_, u"GetMaxMessageChars");
    bind(disableSymbology_, u"DisableSymbology");
    bind(decode_, u"Decode");
    bind(defaultSymbology_, u"DefaultSymbology");
    bind(enableSymbology_, u"EnableSymbology");
    bind(enableSymbologyAll_, u"EnableSymbologyAll");
    bind(setupCode128_, u"SetupCode128");
    bind(disableSymbologyAll_, u"DisableSymbologyAll");
    bind(getSetupCode128_, u"GetSetupCode128");
    bind(getImageData_, u"GetImageData");
    bind(startIntellImgXfer_, u"StartIntellImgXfer");
    if (!Bound()) return;
    std::lock_guard lock(HhpKitLock());
    // Starts the kit with everything off, so that it agrees with enable_, which is all zero. The
    // disable table is sent once more after the defaults have been loaded.
    disableSymbologyAll_(0, 0, 0, 0);
    std::fill(std::begin(enable_), std::end(enable_), 0u);
    std::fill(std::begin(disable_), std::end(disable_), kAllBytesOne);
    enableSymbology_(W(enable_), 0, 0, 0);
    std::uint32_t defaults[kKitSymbologies];
    std::fill(std::begin(defaults), std::end(defaults), kAllBytesOne);
    defaultSymbology_(W(defaults), 0, 0, 0);
    disableSymbology_(W(disable_), 0, 0, 0);
    std::uint16_t maxChars = 0;
    getMaxMessageChars_(W(&maxChars), 0, 0, 0);
    // The label header and the room before the message come on top of the
    // message itself.
    minResult_ = qdx::result::kLabel + qdx::label::kData + kLargestMessageOffset + 2u * maxChars;
}

bool CHHPDecodeDLL::Bound() const {
    return module_ && getMaxMessageChars_ && disableSymbology_ && decode_ && defaultSymbology_ && enableSymbology_ &&
           enableSymbologyAll_ && setupCode128_ && disableSymbologyAll_ && getSetupCode128_ && getImageData_ &&
           startIntellImgXfer_;
}

// DecodeBufferSelect in the container turns an engine away when this is negative.
std::int32_t CHHPDecodeDLL::IsLoaded() { return Bound() ? 0 : kENotImpl; }

std::uint32_t CHHPDecodeDLL::EnableFlag(std::uint32_t kitNumber) const {
    std::lock_guard lock(HhpKitLock());
    return kitNumber < kKitSymbologies ? enable_[kitNumber] : 0;
}

std::int32_t CHHPDecodeDLL::Initialize(const char16_t*) {
    TVRLogString(kLogInfo, "CHHPDecodeDLL::Initialize Entry");
    std::int32_t result = kEngineFailed;
    if (Bound()) {
        for (const AcceptanceRow& row : EngineAcceptanceTable()) {
            // The rows become ordinary three-byte commands and go through SetConfig, so they take
            // the same path as commands from outside.
            const std::uint8_t command[3] = {row.group, kEnableFunction, row.accepts[kEngineHhp]};
            SetConfig(command, sizeof command);
        }
        result = 0;
    }
    TVRLogString(kLogInfo, "CHHPDecodeDLL::Initialize Exit: 0x%x", result);
    return result;
}

// Lets the kit write the message straight into the label, then adds the symbology, an optional
// prefix and the length around it. The raw frame and the result buffer are required; the reply
// buffer, session and options are not used by this engine.
std::int32_t CHHPDecodeDLL::DecodeBuffer(const RawDesc* raw, std::uint8_t* result, std::uint32_t resultBytes,
                                         KwalReplyBuffer*, const std::uint8_t*, const DecodeOptions*) {
    if (!Bound() || !raw || !result) return kEngineFailed;
    // The kit is not told how large the buffer is, so there must be room for its longest message
    // before it is called.
    if (resultBytes < minResult_) {
        TVRLogString(kLogError, "CHHPDecodeDLL::DecodeBuffer Buffer too small");
        return kEngineFailed;
    }
    try {
        std::lock_guard lock(HhpKitLock());
        namespace lr = qdx::label;
        const std::uint8_t format = format_;
        std::uint8_t* label = result + qdx::result::kLabel;
        std::uint8_t* data = label + lr::kData;
        // The message goes behind the room for the prefix, so that in most cases it need not be
        // moved afterwards.
        std::uint8_t* message = data + MessageOffset(format);
        hdi::PutU32(result + qdx::result::kLabelCount, 1);
        hdi::PutU32(result + qdx::result::kStatus, qdx::kStatusLabel);
        hdi::PutU32(label + lr::kKind, qdx::kKindWide);
        data[0] = data[1] = 0;
        // With no symbology enabled the kit is not called at all.
        if (std::none_of(std::begin(enable_), std::end(enable_), [](std::uint32_t f) { return f != 0; }))
            return kEngineFailed;
        std::uint16_t letter = 0, modifier = 0, aim = 0;
        std::uint32_t chars = 0;
        const std::int32_t r = decode_(raw->nWidth, raw->nHeight, W(raw->pRawData), 8, W(message), W(&letter),
                                       W(&modifier), W(&aim), W(&chars));
        // Only the value 10 ends the decode here; other return values go on to build a label.
        if (r == 10) return kEngineFailed;
        // A kit that reports more than it may write is cut to its maximum.
        chars = std::min<std::uint32_t>(chars, (resultBytes - qdx::result::kLabel - lr::kData -
                                                kLargestMessageOffset) / 2);
        const std::uint16_t id = hhp::SymbologyIdOf(letter);
        label[lr::kSymbology] = static_cast<std::uint8_t>(id & 0xFF);
        label[lr::kSymbology + 1] = static_cast<std::uint8_t>(id >> 8);
        // Clears the fields from kGeometry up to kKind, as this engine fills in no position. kKind
        // itself was written above and lies outside the range.
        std::memset(label + lr::kGeometry, 0, lr::kKind - lr::kGeometry);
        std::uint32_t length = 2 * chars;
        if (format == 1) {
            const hhp::PrefixRow* row = hhp::FindPrefixByLetter(letter);
            const std::uint32_t n = row ? std::min<std::uint32_t>(row->length, 4) : 0;
            // A four-character prefix fills its 8 bytes exactly. With two characters the message
            // moves from byte 8 to byte 4 to close the gap; memmove is needed as the areas may
            // overlap.
            if (2 * n != MessageOffset(1)) std::memmove(data + 2 * n, message, length);
            for (std::uint32_t i = 0; i < n; ++i) PutChar16(data + 2 * i, row->text[i]);
            // Ten message characters and a prefix of two give 20 + 4 = 24 bytes.
            length += 2 * n;
        } else if (format == 2) {
            // The three characters take 6 bytes, which is just what MessageOffset leaves free for
            // format 2, so the message stays in place.
            PutChar16(data, u']');
            PutChar16(data + 2, aim);
            PutChar16(data + 4, modifier);
            length += 6;
        }
        hdi::PutU32(label + lr::kLength, length);
        return 0;
    } catch (...) {
        OutputDebugStringA("Img: HHP Decode Engine generated an exception\r\n");
        return kEngineFailed;
    }
}

// Walks a chain of records and hands each to its handler. Records without a handler are skipped,
// and the return value is that of the last handler that ran, so an earlier failure can be followed
// by a 0.
std::int32_t CHHPDecodeDLL::SetConfig(const std::uint8_t* commands, std::uint32_t length) {
    if (!Bound()) return kEngineFailed;
    if (!commands) return 0;
    std::lock_guard lock(HhpKitLock());
    std::int32_t result = 0;
    for (std::uint32_t at = 0; at < length;) {
        const std::size_t size = kwal::RecordSize({commands + at, length - at});
        // A size of 0 would loop forever and one beyond the rest would read past the input, so
        // either ends the walk. Records already applied stay in force.
        if (size == 0 || size > length - at) break;
        const std::uint8_t* command = commands + at;
        const auto n = static_cast<std::uint32_t>(size);
        // The full two-byte key is tried first; the row for the group alone is used when no such
        // key exists.
        if (const hhp::SettingRow* row = hhp::FindSetting(KeyOf(command))) {
            result = (this->*row->set)(command, n);
        } else if (const hhp::MapRow* map = hhp::FindMapRow(command[0]); map && map->set) {
            result = (this->*map->set)(command, n);
        }
        at += n;
    }
    return result;
}

// Only the first request is answered: the container hands one request at
// a time, and the key of a later one must not be answered with the first.
std::int32_t CHHPDecodeDLL::GetConfig(const std::uint8_t* requests, std::uint32_t length, std::uint8_t* reply,
                                      std::uint32_t capacity, std::uint32_t* bytesWritten) {
    if (!Bound()) return kEngineFailed;
    if (!bytesWritten) return kEngineFailed;
    *bytesWritten = 0;
    if (!requests || length < 2 || !reply) return kEngineFailed;
    std::lock_guard lock(HhpKitLock());
    // Stays null when no row matches or the row has no getter, and the request then fails.
    GetHandler get = nullptr;
    if (const hhp::SettingRow* row = hhp::FindSetting(KeyOf(requests))) {
        get = row->get;
    } else if (const hhp::MapRow* map = hhp::FindMapRow(requests[0])) {
        get = map->get;
    }
    if (!get) return kEngineFailed;
    std::uint32_t bytes = 0;
    const std::int32_t r = (this->*get)(requests, reply, capacity, &bytes);
    *bytesWritten += std::min(bytes, capacity);
    return r;
}

// Sends both complete tables to the kit, so callers change their entries first and call this once
// at the end.
void CHHPDecodeDLL::ApplySwitches() {
    enableSymbology_(W(enable_), 0, 0, 0);
    disableSymbology_(W(disable_), 0, 0, 0);
}

std::int32_t CHHPDecodeDLL::SetSymbologyEnable(const std::uint8_t* command, std::uint32_t length) {
    if (length < 3) return kEngineFailed;
    // Only the value 1 switches on; any other value switches off.
    const bool on = command[2] == 1;
    // Several rows may share a group, and all of them are switched. Rows without a kit number have
    // no entry in the tables and must be skipped before indexing.
    for (const hhp::MapRow& row : hhp::SymbologyMap()) {
        if (row.group != command[0] || row.kitNumber == hhp::kNoKitNumber) continue;
        // The two tables are set as opposites, so the kit is not asked to enable and disable the
        // same entry.
        enable_[row.kitNumber] = on ? 1 : 0;
        disable_[row.kitNumber] = on ? 0 : 1;
    }
    ApplySwitches();
    return 0;
}

std::int32_t CHHPDecodeDLL::GetSymbologyEnable(const std::uint8_t* request, std::uint8_t* reply,
                                               std::uint32_t capacity, std::uint32_t* bytes) {
    if (capacity < kReplyBytes) {
        TVRLogString(kLogError, "%s", "Config Buff too small");
        return kEngineFailed;
    }
    const hhp::MapRow* row = hhp::FindMapRow(request[0]);
    if (!row) return kEngineFailed;
    // A group without a kit number is answered as off.
    const std::uint8_t on = row->kitNumber != hhp::kNoKitNumber && enable_[row->kitNumber] == 1 ? 1 : 0;
    // The size was checked above, so Reply3 cannot fail here and its result and message are not
    // needed.
    Reply3(request, reply, capacity, on, bytes, "");
    return 0;
}

std::int32_t CHHPDecodeDLL::SetCode128(const std::uint8_t* command, std::uint32_t length) {
    if (length < 3) return 0;  // a read-style record carries no value to apply
    std::uint32_t value = 0, second = 0, reserved = 0;
    // Fetches the current setup first, so that second can be handed back unchanged when just the
    // first value is to be replaced.
    getSetupCode128_(1, W(&value), W(&second), W(&reserved));
    const std::uint8_t v = command[2];
    switch (command[1]) {
    case 0x50:
        // Kept even if the kit does not get it now: function 0x53 with value 0 sends the kept
        // value later.
        code128Setup_ = v;
        if (code128Switch_ == 0) setupCode128_(v, second, 0, 0);
        break;
    case 0x53:
        if (v == 0) {
            setupCode128_(code128Setup_, second, 0, 0);
        } else {
            code128Switch_ = v;
            setupCode128_(0, 80, 0, 0);
        }
        break;
    default: break;
    }
    return 0;
}

std::int32_t CHHPDecodeDLL::GetCode128(const std::uint8_t* request, std::uint8_t* reply, std::uint32_t capacity,
                                       std::uint32_t* bytes) {
    if (capacity < kReplyBytes) {
        TVRLogString(kLogError, "%s", "HHP Config: Config Buff too small");
        return kEngineFailed;
    }
    // The answers come from the members or are fixed, 0 for 0x4C and 1 for 0x58; the kit is not
    // asked.
    std::uint8_t value = 0;
    switch (request[1]) {
    case 0x4C: value = 0; break;
    case 0x50: value = code128Setup_; break;
    case 0x53: value = code128Switch_; break;
    case 0x58: value = 1; break;
    default:
        TVRLogString(kLogError, "HHP Config: Invalid Code128 Config. KWAL: 0x%x", KeyOf(request));
        return kEngineFailed;
    }
    Reply3(request, reply, capacity, value, bytes, "");
    return 0;
}

std::int32_t CHHPDecodeDLL::SetMessageFormat(const std::uint8_t* command, std::uint32_t length) {
    if (length < 3) return 0;
    // Any byte is accepted. Values other than 1 and 2 make DecodeBuffer store the plain message at
    // offset 0.
    format_ = command[2];
    return 0;
}

std::int32_t CHHPDecodeDLL::GetMessageFormat(const std::uint8_t* request, std::uint8_t* reply,
                                             std::uint32_t capacity, std::uint32_t* bytes) {
    return Reply3(request, reply, capacity, format_, bytes, "Config Buff too small") ? 0 : kEngineFailed;
}

// The record holds the key, a two-byte length with the high byte first, and the text. A length of
// 00 02 followed by "AB" stores length 2 and the text A, B, 0, 0.
std::int32_t CHHPDecodeDLL::SetPrefix(const std::uint8_t* command, std::uint32_t length) {
    hhp::PrefixRow* row = hhp::FindPrefixByKey(KeyOf(command));
    if (!row || length < 4) return kEngineFailed;
    const std::uint32_t n = static_cast<std::uint32_t>(command[2]) << 8 | command[3];
    // At most four characters, because DecodeBuffer leaves 8 bytes of room for the prefix. The
    // second test makes sure the record really contains the text.
    if (n >= 5 || length < 4 + n) return kEngineFailed;
    row->length = static_cast<std::uint16_t>(n);
    for (std::uint32_t i = 0; i < 4; ++i) row->text[i] = i < n ? command[4 + i] : 0;
    return 0;
}

std::int32_t CHHPDecodeDLL::GetPrefix(const std::uint8_t* request, std::uint8_t* reply, std::uint32_t capacity,
                                      std::uint32_t* bytes) {
    const hhp::PrefixRow* row = hhp::FindPrefixByKey(KeyOf(request));
    if (!row) return kEngineFailed;
    const std::uint32_t n = std::min<std::uint32_t>(row->length, 4);
    // The reply has the same layout as the record SetPrefix takes, so a prefix of two characters
    // needs 6 bytes.
    if (capacity < 4 + n) {
        TVRLogString(kLogError, "Config Buff too small");
        return kEngineFailed;
    }
    reply[0] = request[0];
    reply[1] = request[1];
    reply[2] = static_cast<std::uint8_t>(n >> 8);
    reply[3] = static_cast<std::uint8_t>(n & 0xFF);
    for (std::uint32_t i = 0; i < n; ++i) reply[4 + i] = static_cast<std::uint8_t>(row->text[i] & 0xFF);
    *bytes = 4 + n;
    return 0;
}

// Asks the kit to prepare an image and then fetches it, so the RawDesc argument is not used. The
// caller must set output->capacity beforehand and provide that many bytes after the image header.
std::int32_t CHHPDecodeDLL::GetSignatureImage(const RawDesc*, const TVR_IMAGE_SPEC* request,
                                              TVR_IMAGE_SPEC* output) {
    if (!getImageData_ || !startIntellImgXfer_) {
        TVRLogString(kLogError, "CHHPDecodesDll not initialized");
        return kEFail;
    }
    if (!request || !output) return kEFail;
    std::uint32_t block[7];
    for (std::uint32_t i = 0; i < 6; ++i) block[i] = SignatureRequestWord(request, i);
    // The last word is the reverse of request word 8: 1 becomes 0, and any other value becomes 1.
    block[6] = SignatureRequestWord(request, 8) == 1 ? 0 : 1;
    // Held over both kit calls, so that no decode can come between starting the transfer and
    // reading the image.
    std::lock_guard lock(HhpKitLock());
    const std::int32_t started = startIntellImgXfer_(W(block), 0, 0, 0);
    if (started != 0) {
        TVRLogString(kLogError, "oemStartIntellImgXfer returned error: %d", started);
        return kEFail;
    }
    auto* pixels = reinterpret_cast<std::uint8_t*>(output) + kImageHeaderBytes;
    const std::int32_t got = getImageData_(output->capacity, W(pixels), W(&output->imageBytes), 0);
    if (got != 0) {
        TVRLogString(kLogError, "oemGetImageData returned error: %d", got);
        return kEFail;
    }
    return 0;
}

}  // namespace tvr::drv
