// The reader-configuration script run: patterns, files, blocks, objects.
#include "ReaderConfigScripts.h"

#include "CRegistry.h"
#include "TVREventLog.h"

#include "tvr/platform/clock.h"
#include "tvr/platform/codepage.h"
#include "tvr/platform/com.h"
#include "tvr/platform/device_root.h"
#include "tvr/platform/find_file.h"
#include "tvr/platform/registry.h"
#include "tvr/platform/seh.h"
#include "tvr/platform/strings.h"

#include <cstring>
#include <fstream>
#include <iterator>
#include <mutex>
#include <vector>

namespace {

// Turns the files matched by the registry's search patterns into calls on two COM objects. The
// pattern list is read at most once per process and shared by later runs. A run waits, walks the
// patterns and their matches, reads a file into memory and hands it to ParseScript, which finds
// blocks through FindBlock and calls back into the run. Both objects are created only once a
// pattern has matched something, are then kept for the following patterns, and are released at the
// end. Failures raised with RaiseException leave the pattern loop and are logged before that
// release.
constexpr DWORD kBegin = 0x415E0000, kEnd = 0x415E0001, kCommand = 0x415E0002, kSetting = 0x415E0003;
constexpr DWORD kOpened = 0x015E0000, kOpenFailed = 0x815E0000, kSetFailed = 0x815E0002;
constexpr DWORD kNoOid = 0x815E0003, kNoType = 0x815E0004, kNoValue = 0x815E0005;

// The pattern list, read once per process.
std::once_flag patternsRead;
std::vector<std::u16string> patterns;

// Any early return leaves the list empty, and call_once still counts it as done, so a later run in
// the same process does not try again.
void readPatterns() {
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, RCS_REGISTRY_KEY, 0, KEY_READ, &key) != ERROR_SUCCESS) return;
    // The four bytes beyond the size offered to the query stay zero. A value larger than
    // RCS_PATTERN_BYTES makes the query fail, so an oversized list gives no patterns instead of a
    // cut one.
    std::vector<BYTE> buffer(RCS_PATTERN_BYTES + 4, 0);
    DWORD size = RCS_PATTERN_BYTES, type = 0;
    const LONG r = RegQueryValueExW(key, u"SRSearchStrings", nullptr, &type, buffer.data(), &size);
    RegCloseKey(key);
    if (r != ERROR_SUCCESS) return;
    // The value's type is not checked; the list ends at an empty string or
    // at the end of what was read.
    const std::size_t units = size / 2;
    const auto* text = reinterpret_cast<const char16_t*>(buffer.data());
    std::size_t at = 0;
    // The bound is tested before the character, so a list without terminators ends cleanly. A
    // value of 29 bytes gives 14 units, the odd byte is dropped, and one pattern of 14 characters
    // results.
    while (at < units && text[at] != 0) {
        std::size_t end = at;
        while (end < units && text[end] != 0) ++end;
        patterns.emplace_back(text + at, end - at);
        // Steps over the terminator. When the pattern ran to the end of the value, this lands one
        // past units and the loop stops.
        at = end + 1;
    }
}

std::u16string wide(const std::string& bytes) {
    // MultiByteToWideChar fails on a source length of zero, so an empty element is answered here.
    if (bytes.empty()) return {};
    // The first call only measures. As the source length is given explicitly, n counts no
    // terminator; the string supplies its own after the last character.
    const int n = MultiByteToWideChar(CP_ACP, 0, bytes.data(), static_cast<int>(bytes.size()), nullptr, 0);
    std::u16string out;
    try {
        out.resize(static_cast<std::size_t>(n > 0 ? n : 0));
    } catch (const std::bad_alloc&) {
        // Raised as a structured exception because that is the kind the run catches and logs.
        RaiseException(RCS_E_NO_MEMORY, 0, 0, nullptr);
    }
    if (n > 0) MultiByteToWideChar(CP_ACP, 0, bytes.data(), static_cast<int>(bytes.size()), out.data(), n);
    return out;
}

// Keeps absent and empty apart: missing tags give nullopt, while <VALUE></VALUE> gives an empty
// string, which is still a value to set.
std::optional<std::string> element(const char* text, std::size_t from, std::size_t end, const char* open,
                                   const char* close) {
    std::size_t start = 0, stop = 0;
    if (!FindBlock(text, from, end, open, close, &start, &stop)) return std::nullopt;
    return std::string(text + start, stop - start);
}

// The bytes of a file, terminated right after what was actually read.
bool readFile(const std::u16string& path, std::vector<char>& bytes) {
    // Binary mode keeps the bytes as stored, so block lengths match the file.
    std::ifstream in(tvr::plat::toHostPath(path), std::ios::binary);
    if (!in) return false;
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    bytes.push_back(0);
    return true;
}

}  // namespace

bool FindBlock(const char* text, std::size_t from, std::size_t end, const char* open, const char* close,
               std::size_t* start, std::size_t* stop) {
    // A NUL shortens the area, so a block must open and close before it. The guard keeps end -
    // from from wrapping when from has passed end.
    const void* nul = from < end ? std::memchr(text + from, 0, end - from) : nullptr;
    if (nul != nullptr) end = static_cast<std::size_t>(static_cast<const char*>(nul) - text);
    // The view begins at text, not at from, so the positions found are already offsets into text.
    const std::string_view area(text, end);
    const std::size_t o = area.find(open, from);
    if (o == std::string_view::npos) return false;
    const std::size_t s = o + std::strlen(open);
    // Looking for the close tag only after the open one ignores stray close tags before it. For
    // <TVRRC>a</TVRRC> the open tag is at 0, start is 7 and stop is 8. An open tag inside the
    // block is plain text, and the first close tag ends it.
    const std::size_t c = area.find(close, s);
    if (c == std::string_view::npos) return false;
    *start = s;
    *stop = c;
    return true;
}

void ParseScript(const char* text, std::size_t length, const std::function<void(const char*, std::size_t)>& command,
                 const std::function<void(const ScriptSetting&)>& setting) {
    std::size_t start = 0, stop = 0;
    // Resuming at the close tag always moves forward, even for an empty block, and cannot match
    // the same open tag twice. An open tag without a close ends this loop only.
    for (std::size_t at = 0; FindBlock(text, at, length, "<TVRRC>", "</TVRRC>", &start, &stop); at = stop)
        command(text + start, stop - start);
    // Starts again from the beginning, so setting blocks that stand before or between command
    // blocks are found as well.
    for (std::size_t at = 0; FindBlock(text, at, length, "<TVROIDC>", "</TVROIDC>", &start, &stop); at = stop) {
        ScriptSetting s;
        // Each element is searched from the start of the block, which is why their order is free
        // and the first of two equal tags wins.
        s.oid = element(text, start, stop, "<OID>", "</OID>");
        s.type = element(text, start, stop, "<TYPE>", "</TYPE>");
        s.value = element(text, start, stop, "<VALUE>", "</VALUE>");
        setting(s);
    }
}

IReaderCommand* ScriptObjects::createReaderCommand(HRESULT* hr) {
    CLSID cls{};
    IReaderCommand* object = nullptr;
    *hr = CLSIDFromProgID(u"Travenor.ReaderCommand", &cls);
    // The object is created only if the ProgID was resolved, so *hr holds the failure of whichever
    // step stopped.
    if (SUCCEEDED(*hr))
        *hr = CoCreateInstance(cls, nullptr, CLSCTX_INPROC_SERVER, IID_IReaderCommand, reinterpret_cast<void**>(&object));
    return SUCCEEDED(*hr) ? object : nullptr;
}

IApplyMan* ScriptObjects::createApplyMan(HRESULT* hr) {
    CLSID cls{};
    IApplyMan* object = nullptr;
    *hr = CLSIDFromProgID(u"AtlApply.ApplyMan", &cls);
    if (SUCCEEDED(*hr))
        *hr = CoCreateInstance(cls, nullptr, CLSCTX_INPROC_SERVER, IID_IApplyMan, reinterpret_cast<void**>(&object));
    return SUCCEEDED(*hr) ? object : nullptr;
}

void RunReaderConfigScripts(ScriptObjects& objects, DWORD waitMs) {
    TVRLogEvent(kBegin, 0, 0);
    IReaderCommand* reader = nullptr;
    IApplyMan* router = nullptr;
    try {
        Sleep(waitMs);
        // Comes after the wait, so values written to the registry during the pause are still seen.
        // Later runs keep the first list.
        std::call_once(patternsRead, readPatterns);
        for (const std::u16string& pattern : patterns) {
            if (pattern.size() >= RCS_PATH_MAX) {
                TVRLogString(kOpenFailed, "RunReaderConfigScripts - pattern of %d characters skipped",
                             static_cast<int>(pattern.size()));
                continue;
            }
            WIN32_FIND_DATAW found{};
            HANDLE search = FindFirstFileW(pattern.c_str(), &found);
            // No match is not an error; with no match for any pattern neither object is created.
            if (search == INVALID_HANDLE_VALUE) continue;
            const std::size_t cut = pattern.find_last_of(u'\\');
            // Found names carry no folder, so the pattern's own is put back, backslash included:
            // \Scripts\*.cfg gives \Scripts\.
            const std::u16string folder = cut == std::u16string::npos ? u"" : pattern.substr(0, cut + 1);
            try {
                if (reader == nullptr) {
                    HRESULT hr = S_OK;
                    reader = objects.createReaderCommand(&hr);
                    if (reader == nullptr) RaiseException(RCS_E_READER_COMMAND, 0, 0, nullptr);
                    if (FAILED(reader->Initialize(1, 0, 0))) {
                        reader->Release();
                        // Cleared after its release, or the release at the end of the run would
                        // drop the same reference again.
                        reader = nullptr;
                        RaiseException(RCS_E_READER_COMMAND, 0, 0, nullptr);
                    }
                }
                if (router == nullptr) {
                    HRESULT hr = S_OK;
                    router = objects.createApplyMan(&hr);
                    if (router == nullptr) RaiseException(RCS_E_ROUTER, 0, 0, nullptr);
                }
                do {
                    const std::u16string path = folder + found.cFileName;
                    if (path.size() >= RCS_PATH_MAX) {
                        TVRLogString(kOpenFailed, "RunReaderConfigScripts - path of %d characters skipped",
                                     static_cast<int>(path.size()));
                        // In a do-while loop this goes on to FindNextFileW, so the search still
                        // advances to the next file.
                        continue;
                    }
                    std::vector<char> bytes;
                    if (!readFile(path, bytes)) {
                        TVRLogEvent(kOpenFailed, 0, 0);
                        continue;
                    }
                    TVRLogEvent(kOpened, 0, 0);
                    ParseScript(
                        bytes.data(), bytes.size() - 1,
                        [&](const char* text, std::size_t length) {
                            TVRLogEvent(kCommand, static_cast<DWORD>(length), 0);
                            // ProcessReaderCommand takes a writable pointer, so it gets a copy.
                            // The added NUL is not counted in the length passed.
                            std::vector<BYTE> input(text, text + length);
                            input.push_back(0);
                            DWORD consumed = 0;
                            // The result is not examined, so a failing command does not hold back
                            // the blocks after it.
                            reader->ProcessReaderCommand(input.data(), static_cast<DWORD>(length), &consumed);
                        },
                        [&](const ScriptSetting& s) {
                            // Each missing element is logged on its own before the block is
                            // dropped; a block with none of the three gives three events.
                            if (!s.oid) TVRLogEvent(kNoOid, 0, 0);
                            if (!s.type) TVRLogEvent(kNoType, 0, 0);
                            if (!s.value) TVRLogEvent(kNoValue, 0, 0);
                            if (!s.oid || !s.type || !s.value) return;
                            std::u16string oid = wide(*s.oid), type = wide(*s.type), value = wide(*s.value);
                            TVRLogEvent(kSetting, 0, 0);
                            const HRESULT hr = router->SnmpSet(oid.data(), type.data(), value.data());
                            // A refused set is only logged, and the next block follows.
                            if (hr < 0) TVRLogEvent(kSetFailed, static_cast<DWORD>(hr), 0);
                        });
                } while (FindNextFileW(search, &found));
            } catch (...) {
                // The search handle has to be closed here, since the rethrow skips the FindClose
                // after the loop.
                FindClose(search);
                throw;
            }
            FindClose(search);
        }
    } catch (const tvr::plat::StructuredException& e) {
        TVRLogException(e);
    }
    // Reached after a normal end and after a logged structured exception alike; an object that was
    // never created is still null.
    if (router != nullptr) router->Release();
    if (reader != nullptr) reader->Release();
    TVRLogEvent(kEnd, 0, 0);
}

void RunReaderConfigScripts() {
    ScriptObjects objects;
    RunReaderConfigScripts(objects);
}
