// TvrHdiTestDriver: a stream driver standing in for the imager behind the
// on-board handler. Reads take scripted records in order and block until
// one comes or their context closes; the main decoder's KWAL exports answer
// TVR_HDI_SET_CONFIG and TVR_HDI_GET_CONFIG, so settings land in its own
// setup blocks; second-engine items (group 0xFF) are kept here. Every call
// is journaled. The same entry points under the prefixes Q0X .. Q6X each
// lack one of the seven the handler's direct access looks up.
// TVR_HDI_GET_IMAGE and TVR_HDI_GET_SIGNATURE_IMAGE answer from the PGM file
// that the test names in the registry (kImageFileKey, value kImageFileValue).
#include "hdi_test_driver.h"

#include "TvrHdi.h"
#include "qdx/decoder_interface.h"

#include "tvr/platform/device_root.h"
#include "tvr/platform/errors.h"
#include "tvr/platform/file.h"
#include "tvr/platform/module.h"
#include "tvr/platform/registry.h"
#include "tvr/platform/stream_driver.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <deque>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace {

using namespace tvr::hdi;
using namespace hditest;

// The single device context: init returns it and open refuses any other value. It is nonzero
// because 0 from init means failure.
constexpr DRIVER_CONTEXT kDevice = 0x1D0;

// Guards all the mutable state below. The control, init, deinit, open, close and read functions
// each take it, so entry points called from several threads run one at a time. The helpers take no
// lock of their own and rely on the caller holding it.
std::mutex g_m;
// Paired with g_m. Signalled when a record is queued and when contexts are closed, the two events
// that can end a blocked read.
std::condition_variable g_cv;
std::deque<std::vector<BYTE>> g_records;
// Contexts opened and not yet closed. Removing a context from here is what makes its blocked read
// give up.
std::set<DRIVER_CONTEXT> g_open;
std::set<DRIVER_CONTEXT> g_quiet;  // the tests' own control handles, not journaled
// Starts at 1 and only counts up, so 0 stays free as the failure result of open.
DRIVER_CONTEXT g_nextOpen = 1;
std::string g_journal;
// Bit mask of the kFail* flags and kEmptySignature, tested by the individual requests. It stays in
// force until kSetFailures replaces it.
DWORD g_failures = 0;
DWORD g_lastAccess = 0, g_lastShare = 0;  // of the last journaled open
std::uint64_t g_lastRecordStamp = 0;      // steady_clock ns at which the last record left a read
bool g_failOpen = false;
std::map<BYTE, BYTE> g_secondEngine;  // function -> value
BYTE g_window[window::kSize] = {};
DWORD g_aimer = 100, g_sticky = 0, g_triggerMode = 0, g_scannerMode = 0;
BYTE g_lighting = 0, g_lightGoal = 0, g_aimerMode = 0;
// Loaded by the first init that finds the library and kept across deinit, so the decoder's setup
// blocks outlive a deinit and init cycle.
HMODULE g_qdx = nullptr;
// Null until init has loaded the decoder and found the exports; setConfig and getConfig check for
// that before calling.
KwalExportFn g_setupWrite = nullptr, g_setupRead = nullptr;

// Two upper-case digits per byte without separators: the bytes 1 and 255 give "01FF". A null
// pointer gives an empty string, whatever the length.
std::string hex(const BYTE* p, DWORD n) {
    std::string s;
    char b[4];
    for (DWORD i = 0; p != nullptr && i < n; ++i) {
        std::snprintf(b, sizeof b, "%02X", p[i]);
        s += b;
    }
    return s;
}

// Appends to shared state, so the caller must already hold g_m.
void note(const std::string& line) { g_journal += line + "\n"; }

// The largest DWORD, 4294967295, takes ten digits and the terminator, which fits the buffer.
std::string num(DWORD v) {
    char b[16];
    std::snprintf(b, sizeof b, "%u", unsigned(v));
    return b;
}

// Gives the journal name of a handler request, or null for a code not in the table, which control
// then writes as a hexadecimal number. A new request needs an entry here to appear by name.
const char* codeName(DWORD code) {
    struct Name {
        DWORD code;
        const char* name;
    };
    static const Name names[] = {
        {TVR_HDI_SOFT_TRIGGER_ON, "SOFT_TRIGGER_ON"},
        {TVR_HDI_SOFT_TRIGGER_OFF, "SOFT_TRIGGER_OFF"},
        {TVR_HDI_SET_CONFIG, "SET_CONFIG"},
        {TVR_HDI_GET_CONFIG, "GET_CONFIG"},
        {TVR_HDI_SET_CENTERING_WINDOW, "SET_CENTERING_WINDOW"},
        {TVR_HDI_GET_CENTERING_WINDOW, "GET_CENTERING_WINDOW"},
        {TVR_HDI_SET_TRIGGER_ENABLE, "SET_TRIGGER_ENABLE"},
        {TVR_HDI_SET_AIMER_DURATION, "SET_AIMER_DURATION"},
        {TVR_HDI_GET_AIMER_DURATION, "GET_AIMER_DURATION"},
        {TVR_HDI_SET_AIMER_STICKY_DURATION, "SET_AIMER_STICKY_DURATION"},
        {TVR_HDI_GET_AIMER_STICKY_DURATION, "GET_AIMER_STICKY_DURATION"},
        {TVR_HDI_SET_AIMER_MODE, "SET_AIMER_MODE"},
        {TVR_HDI_SET_TRIGGER_MODE, "SET_TRIGGER_MODE"},
        {TVR_HDI_GET_TRIGGER_MODE, "GET_TRIGGER_MODE"},
        {TVR_HDI_SET_SCANNER_MODE, "SET_SCANNER_MODE"},
        {TVR_HDI_GET_SCANNER_MODE, "GET_SCANNER_MODE"},
        {TVR_HDI_SET_LIGHTINGMODE, "SET_LIGHTINGMODE"},
        {TVR_HDI_GET_LIGHTINGMODE, "GET_LIGHTINGMODE"},
        {TVR_HDI_SET_LIGHT_GOAL, "SET_LIGHT_GOAL"},
        {TVR_HDI_GET_LIGHT_GOAL, "GET_LIGHT_GOAL"},
        {TVR_HDI_SET_ENABLE, "SET_ENABLE"},
        {TVR_HDI_GET_IMAGE, "GET_IMAGE"},
        {TVR_HDI_SET_IMAGE_TIMEOUT, "SET_IMAGE_TIMEOUT"},
        {TVR_HDI_CANCEL_IMAGE_WAIT, "CANCEL_IMAGE_WAIT"},
        {TVR_HDI_START_IMAGE_CAPTURE, "START_IMAGE_CAPTURE"},
        {TVR_HDI_STOP_IMAGE_CAPTURE, "STOP_IMAGE_CAPTURE"},
        {TVR_HDI_GET_SIGNATURE_IMAGE, "GET_SIGNATURE_IMAGE"},
        {TVR_HDI_SET_DECODER_ROUTE, "SET_DECODER_ROUTE"},
    };
    for (const Name& n : names)
        if (n.code == code) return n.name;
    return nullptr;
}

// True only for a REG_DWORD that exists and is not zero. A null or missing key, a missing value,
// another type, or data longer than four bytes all count as not set.
bool regFlag(LPCWSTR key, LPCWSTR name) {
    HKEY k = nullptr;
    if (key == nullptr || RegOpenKeyExW(HKEY_LOCAL_MACHINE, key, 0, KEY_READ, &k) != ERROR_SUCCESS) return false;
    DWORD v = 0, type = 0, size = sizeof v;
    const bool set = RegQueryValueExW(k, name, nullptr, &type, reinterpret_cast<BYTE*>(&v), &size) == ERROR_SUCCESS &&
                     type == REG_DWORD && v != 0;
    RegCloseKey(k);
    return set;
}

// Lets a request set its error and leave in one return statement.
BOOL fail(DWORD error) {
    SetLastError(error);
    return FALSE;
}

// The engines' part of a SET_CONFIG: group 0xFF here, the rest to the decoder.
BOOL setConfig(const BYTE* in, DWORD n) {
    // Two bytes, group and function, are the least that names an item; a second-engine item needs
    // a third for its value.
    if (in == nullptr || n < 2) return fail(ERROR_INVALID_PARAMETER);
    if (in[0] == 0xFF) {
        if (n < 3) return fail(ERROR_INVALID_PARAMETER);
        // The bytes FF 05 01 store value 1 for function 5. A later write of the same function
        // replaces the value, and bytes after the third are ignored.
        g_secondEngine[in[1]] = in[2];
        return TRUE;
    }
    // No decoder was loaded, or it lacks the export. Second-engine items were handled above and
    // work without it.
    if (g_setupWrite == nullptr) return fail(ERROR_NOT_READY);
    BYTE reply[512];
    std::uint32_t got = 0;
    // Runs with g_m held, so decoder calls made through this driver never overlap.
    const std::uint32_t status = g_setupWrite(in, n, reply, sizeof reply, &got);
    // Nothing refused: an empty answer or the decoder's single 0 byte.
    const bool accepted = status == 0 && (got == 0 || (got == 1 && reply[0] == 0));
    return accepted ? TRUE : fail(ERROR_INVALID_DATA);
}

// Returns the number of bytes written to out, with 0 for every kind of failure; control turns that
// 0 into ERROR_INVALID_DATA.
DWORD getConfig(const BYTE* in, DWORD n, BYTE* out, DWORD cap) {
    if (in == nullptr || n < 2 || out == nullptr) return 0;
    if (in[0] == 0xFF) {
        const auto it = g_secondEngine.find(in[1]);
        // An item that was never set has no default here, so reading it fails.
        if (it == g_secondEngine.end() || cap < 3) return 0;
        // The answer repeats group and function before the value, the same three-byte layout that
        // setConfig takes.
        out[0] = 0xFF;
        out[1] = in[1];
        out[2] = it->second;
        return 3;
    }
    if (g_setupRead == nullptr) return 0;
    std::uint32_t got = 0;
    g_setupRead(in, n, out, cap, &got);
    // The status is not looked at; the length alone decides. A length above the capacity cannot
    // describe bytes in the buffer, so it counts as no answer.
    return got <= cap ? got : 0;
}

// The scene: a binary PGM (P5, maxval 255) named by the test.
struct Scene {
    // One byte per pixel, row after row without padding, so pixel (x, y) is at y * width + x.
    DWORD width = 0, height = 0;
    std::vector<BYTE> pixels;
};

// False with the error when there is no scene to give.
bool loadScene(Scene& scene, DWORD& error) {
    HKEY k = nullptr;
    char16_t name[260] = {};
    // One character less than the array: 260 characters of two bytes give 518 bytes for the query.
    // The last character keeps its initial zero, so the name is terminated even if the stored
    // string is not.
    DWORD type = 0, size = sizeof name - sizeof name[0];
    const bool named = RegOpenKeyExW(HKEY_LOCAL_MACHINE, kImageFileKey, 0, KEY_READ, &k) == ERROR_SUCCESS &&
                       RegQueryValueExW(k, kImageFileValue, nullptr, &type, reinterpret_cast<BYTE*>(name), &size) ==
                           ERROR_SUCCESS &&
                       type == REG_SZ && name[0] != 0;
    // Still null when the key could not be opened; otherwise it is closed here whether or not the
    // value was found.
    if (k != nullptr) RegCloseKey(k);
    if (!named) {
        // ERROR_NOT_READY is kept for "no scene named", because getImage treats that case
        // differently from a bad file.
        error = ERROR_NOT_READY;
        return false;
    }
    std::ifstream in(tvr::plat::toHostPath(name), std::ios::binary);
    std::string magic;
    unsigned maxval = 0;
    in >> magic >> scene.width >> scene.height >> maxval;
    // Takes the single whitespace byte that ends the header, so that the next read starts at the
    // first pixel. Skipping all whitespace would be wrong, as a pixel may have such a value.
    in.get();
    // A file that cannot be opened ends here too, since its extractions fail, and so does a header
    // with comment lines, which are not parsed. The size limit keeps the pixel buffer within 4096
    // * 4096 bytes, 16 MiB.
    if (!in || magic != "P5" || maxval != 255 || scene.width == 0 || scene.height == 0 || scene.width > 4096 ||
        scene.height > 4096) {
        error = ERROR_INVALID_DATA;
        return false;
    }
    scene.pixels.resize(std::size_t(scene.width) * scene.height);
    in.read(reinterpret_cast<char*>(scene.pixels.data()), std::streamsize(scene.pixels.size()));
    // A file with fewer pixels than its header promises is refused rather than padded.
    if (!in) {
        error = ERROR_INVALID_DATA;
        return false;
    }
    return true;
}

// The scene as an image record, every step-th pixel of every step-th row,
// checked against both the record's capacity word and the real buffer.
BOOL putImage(const Scene& scene, DWORD step, BYTE* out, DWORD outSize, DWORD* returned) {
    // Comes first because the capacity word is read from the record's header, and because the
    // subtraction of kPixels below would wrap around for a smaller buffer.
    if (out == nullptr || outSize < image_spec::kPixels) return fail(ERROR_INVALID_PARAMETER);
    // Division drops incomplete steps: a 640 x 480 scene with step 4 gives 160 x 120, need 19200,
    // and a width of 641 with step 2 gives 320. The source index x * step therefore stays inside
    // its row.
    const DWORD w = scene.width / step, h = scene.height / step, need = w * h;
    if (GetU32(out + image_spec::kCapacity) < need || outSize - image_spec::kPixels < need)
        return fail(ERROR_INVALID_PARAMETER);
    PutU32(out + image_spec::kWidth, w);
    PutU32(out + image_spec::kHeight, h);
    PutU16(out + image_spec::kBitsPerPixel, 8);
    PutU32(out + image_spec::kFour, 4);
    PutU32(out + image_spec::kPixelBytes, need);
    BYTE* p = out + image_spec::kPixels;
    for (DWORD y = 0; y < h; ++y)
        for (DWORD x = 0; x < w; ++x) *p++ = scene.pixels[std::size_t(y) * step * scene.width + x * step];
    // The reported count is the pixel bytes plus a fixed extra, not the plain pixel count; the
    // pixel count itself is in the kPixelBytes field.
    if (returned != nullptr) *returned = need + image_spec::kReturnedExtra;
    return TRUE;
}

// Serves both image requests. Forced failures are looked at before the input, so they take effect
// even for a malformed request.
BOOL getImage(DWORD code, const BYTE* in, DWORD inSize, BYTE* out, DWORD outSize, DWORD* returned) {
    DWORD step = 1;
    if (code == TVR_HDI_GET_IMAGE) {
        if (g_failures & kFailImage) return fail(ERROR_NOT_READY);
        if (in == nullptr || inSize < 1 || in[0] > 2) return fail(ERROR_INVALID_PARAMETER);
        // Input 0, 1 or 2 selects step 1, 2 or 4. A signature image keeps step 1 and always gives
        // the whole scene.
        step = in[0] == 0 ? 1 : (in[0] == 1 ? 2 : 4);
    } else {
        if (g_failures & kFailSignature) return fail(ERROR_NOT_READY);
        // Reached only if kFailSignature is not set, so the failure wins when both flags are on.
        // The byte count stays at the 0 that control stored.
        if (g_failures & kEmptySignature) {
            SetLastError(0);
            return TRUE;
        }
        if (in == nullptr || inSize != 36) return fail(ERROR_INVALID_PARAMETER);
    }
    // Loaded anew for each request, so a test can change the file or the registry value between
    // two images.
    Scene scene;
    DWORD error = 0;
    if (!loadScene(scene, error)) {
        // No scene: the image wait ends without a picture, as on a time-out.
        if (code == TVR_HDI_GET_IMAGE && error == ERROR_NOT_READY) {
            // The call succeeds with a byte count of 0, so a caller has to look at the count or
            // the last error to see that no picture came.
            SetLastError(258);
            return TRUE;
        }
        return fail(error);
    }
    return putImage(scene, step, out, outSize, returned);
}

// Answers a request whose result is one DWORD. A buffer that is too small fails and leaves the
// byte count at the 0 set by control.
BOOL putU32(BYTE* out, DWORD size, DWORD v, DWORD* returned) {
    if (out == nullptr || size < 4) return fail(ERROR_INVALID_PARAMETER);
    PutU32(out, v);
    if (returned != nullptr) *returned = 4;
    return TRUE;
}

BOOL putByte(BYTE* out, DWORD size, BYTE v, DWORD* returned) {
    if (out == nullptr || size < 1) return fail(ERROR_INVALID_PARAMETER);
    out[0] = v;
    if (returned != nullptr) *returned = 1;
    return TRUE;
}

// Handles every control code in three steps: the tests' own codes return at once, a handler
// request is then written to the journal, and only after that is it checked and carried out.
// Rejected and unknown requests thus appear in the journal as well. The lock is held throughout,
// so the journal order is the order in which requests ran.
BOOL control(DWORD code, const BYTE* in, DWORD inSize, BYTE* out, DWORD outSize, DWORD* returned) {
    // Set before anything can fail, so each error return below reports 0 bytes without doing so
    // itself.
    if (returned != nullptr) *returned = 0;
    std::unique_lock lock(g_m);
    switch (code) {
    case kQueueRecord:
        if (in == nullptr) return fail(ERROR_INVALID_PARAMETER);
        // The bytes are copied, so the caller may reuse its buffer at once.
        g_records.emplace_back(in, in + inSize);
        // Wakes every waiting read; each looks at the queue again under the lock, so one record
        // goes to one reader and the others wait on.
        g_cv.notify_all();
        return TRUE;
    case kReadJournal: {
        // Gives the start of the journal, cut to the buffer and without a terminating zero, so the
        // caller must use the returned count. Reading does not clear it.
        const DWORD n = DWORD(std::min<std::size_t>(g_journal.size(), outSize));
        if (out != nullptr) std::memcpy(out, g_journal.data(), n);
        if (returned != nullptr) *returned = n;
        return TRUE;
    }
    case kClearJournal: g_journal.clear(); return TRUE;
    case kQueuedRecords: return putU32(out, outSize, DWORD(g_records.size()), returned);
    case kLastOpenModes:
        if (out == nullptr || outSize < 8) return fail(ERROR_INVALID_PARAMETER);
        PutU32(out, g_lastAccess);
        PutU32(out + 4, g_lastShare);
        if (returned != nullptr) *returned = 8;
        return TRUE;
    case kLastRecordStamp:
        if (out == nullptr || outSize < 8) return fail(ERROR_INVALID_PARAMETER);
        // The 64-bit stamp goes out as two DWORDs, the low half first.
        PutU32(out, DWORD(g_lastRecordStamp));
        PutU32(out + 4, DWORD(g_lastRecordStamp >> 32));
        if (returned != nullptr) *returned = 8;
        return TRUE;
    case kSetFailures:
        if (in == nullptr || inSize < 4) return fail(ERROR_INVALID_PARAMETER);
        // Replaces the whole mask: 9 makes SET_ENABLE (1) and GET_IMAGE (8) fail, and a later 0
        // lets both succeed again.
        g_failures = GetU32(in);
        return TRUE;
    default: break;
    }
    // From here on the code is a handler request. The tests' own codes have returned, so looking
    // at the journal does not add to it.
    const char* name = codeName(code);
    char unknown[16];
    std::snprintf(unknown, sizeof unknown, "0x%08X", unsigned(code));
    const std::string label = name != nullptr ? name : unknown;
    switch (code) {
    case TVR_HDI_SET_TRIGGER_MODE:
    // These two carry the mode as the input length, so the length is journaled in decimal: an
    // input of 3 bytes gives "SET_TRIGGER_MODE 3".
    case TVR_HDI_SET_SCANNER_MODE: note(label + " " + num(inSize)); break;
    case TVR_HDI_SET_ENABLE:
        // The first DWORD is written as a number ahead of the raw bytes, or "?" when the input is
        // too short to hold one.
        note(label + " " + (in != nullptr && inSize >= 4 ? num(GetU32(in)) : "?") + " " + hex(in, inSize));
        break;
    default: note(in != nullptr && inSize > 0 ? label + " " + hex(in, inSize) : label); break;
    }
    switch (code) {
    case TVR_HDI_SOFT_TRIGGER_ON:
    case TVR_HDI_SOFT_TRIGGER_OFF: return TRUE;
    case TVR_HDI_SET_CONFIG: return setConfig(in, inSize);
    case TVR_HDI_GET_CONFIG: {
        // Zero bytes is the only sign of failure getConfig gives.
        const DWORD n = getConfig(in, inSize, out, outSize);
        if (returned != nullptr) *returned = n;
        return n > 0 ? TRUE : fail(ERROR_INVALID_DATA);
    }
    case TVR_HDI_SET_CENTERING_WINDOW:
        if (in == nullptr || inSize != window::kSize) return fail(ERROR_INVALID_PARAMETER);
        std::memcpy(g_window, in, window::kSize);
        return TRUE;
    case TVR_HDI_GET_CENTERING_WINDOW:
        if (g_failures & kFailWindow) return fail(ERROR_NOT_READY);
        if (out == nullptr || outSize < window::kSize) return fail(ERROR_INVALID_PARAMETER);
        std::memcpy(out, g_window, window::kSize);
        if (returned != nullptr) *returned = window::kSize;
        return TRUE;
    // The value is checked for size but not stored; a test finds it in the journal.
    case TVR_HDI_SET_TRIGGER_ENABLE: return in != nullptr && inSize >= 4 ? TRUE : fail(ERROR_INVALID_PARAMETER);
    case TVR_HDI_SET_AIMER_DURATION:
    case TVR_HDI_SET_AIMER_STICKY_DURATION:
        if (in == nullptr || inSize != 4) return fail(ERROR_INVALID_PARAMETER);
        (code == TVR_HDI_SET_AIMER_DURATION ? g_aimer : g_sticky) = GetU32(in);
        return TRUE;
    case TVR_HDI_GET_AIMER_DURATION: return putU32(out, outSize, g_aimer, returned);
    case TVR_HDI_GET_AIMER_STICKY_DURATION: return putU32(out, outSize, g_sticky, returned);
    case TVR_HDI_SET_AIMER_MODE:
        if (g_failures & kFailAimerMode) return fail(ERROR_NOT_READY);
        if (in == nullptr || inSize != 1) return fail(ERROR_INVALID_PARAMETER);
        g_aimerMode = in[0];
        return TRUE;
    // Keeps the input length as the mode and does not look at the input bytes, so a length of 0 is
    // a valid mode too.
    case TVR_HDI_SET_TRIGGER_MODE: g_triggerMode = inSize; return TRUE;
    case TVR_HDI_SET_SCANNER_MODE: g_scannerMode = inSize; return TRUE;
    case TVR_HDI_GET_TRIGGER_MODE:
    case TVR_HDI_GET_SCANNER_MODE:
        // The mode comes back as the byte count.
        if (returned != nullptr) *returned = code == TVR_HDI_GET_TRIGGER_MODE ? g_triggerMode : g_scannerMode;
        return TRUE;
    case TVR_HDI_SET_LIGHTINGMODE:
    case TVR_HDI_SET_LIGHT_GOAL:
        if (in == nullptr || inSize != 1) return fail(ERROR_INVALID_PARAMETER);
        (code == TVR_HDI_SET_LIGHTINGMODE ? g_lighting : g_lightGoal) = in[0];
        return TRUE;
    case TVR_HDI_GET_LIGHTINGMODE: return putByte(out, outSize, g_lighting, returned);
    case TVR_HDI_GET_LIGHT_GOAL: return putByte(out, outSize, g_lightGoal, returned);
    case TVR_HDI_SET_ENABLE:
        if (g_failures & kFailSetEnable) return fail(ERROR_NOT_READY);
        // The size must match exactly, unlike the trigger enable above, which accepts longer
        // input.
        if (in == nullptr || inSize != scm_port_info::kSize) return fail(ERROR_INVALID_PARAMETER);
        return putU32(out, outSize, 0, returned);
    case TVR_HDI_GET_IMAGE:
    case TVR_HDI_GET_SIGNATURE_IMAGE: return getImage(code, in, inSize, out, outSize, returned);
    case TVR_HDI_SET_IMAGE_TIMEOUT: return in != nullptr && inSize == 4 ? TRUE : fail(ERROR_INVALID_PARAMETER);
    case TVR_HDI_CANCEL_IMAGE_WAIT:
    case TVR_HDI_START_IMAGE_CAPTURE:
    case TVR_HDI_STOP_IMAGE_CAPTURE: return TRUE;
    // Only the size is checked; the route has no effect on which decoder answers here.
    case TVR_HDI_SET_DECODER_ROUTE: return in != nullptr && inSize == route::kSize ? TRUE : fail(ERROR_INVALID_PARAMETER);
    default: return fail(ERROR_NOT_SUPPORTED);
    }
}

// Returns the device context, or 0 when the FailInit value is set. That case leaves before the
// lock, so it writes no journal line and loads no decoder.
DRIVER_CONTEXT init(LPCWSTR activeKey) {
    if (regFlag(activeKey, u"FailInit")) {
        SetLastError(ERROR_NOT_READY);
        return 0;
    }
    std::lock_guard lock(g_m);
    // Read once here, so a change of the registry value takes effect at the next init, not at the
    // next open.
    g_failOpen = regFlag(activeKey, u"FailOpen");
    // A load that failed is tried again at the next init. After a successful one, this block is
    // skipped and Initialize is not called a second time.
    if (g_qdx == nullptr) {
        g_qdx = LoadLibraryW(u"QDXDecodeCE.dll");
        if (g_qdx != nullptr) {
            auto initialize = reinterpret_cast<InitializeFn>(GetProcAddress(g_qdx, "Initialize"));
            g_setupWrite = reinterpret_cast<KwalExportFn>(GetProcAddress(g_qdx, "SetupWrite"));
            g_setupRead = reinterpret_cast<KwalExportFn>(GetProcAddress(g_qdx, "SetupRead"));
            std::uint8_t matched = 0;
            if (initialize != nullptr) initialize(u"Software\\Travenor\\HdiTest\\ID1Config", &matched);
        }
    }
    // The window is the one setting put back at each init; aimer, lighting, modes and
    // second-engine items keep what earlier calls left.
    PutU32(g_window + window::kLeft, 0);
    PutU32(g_window + window::kTop, 0);
    PutU32(g_window + window::kRight, 639);
    PutU32(g_window + window::kBottom, 479);
    note("INIT");
    return kDevice;
}

// Closes all contexts at once, so blocked reads wake and return 0. Queued records and the journal
// stay, and a test can still read them afterwards.
BOOL deinit(DRIVER_CONTEXT) {
    std::lock_guard lock(g_m);
    note("DEINIT");
    g_open.clear();
    g_cv.notify_all();
    return TRUE;
}

DRIVER_CONTEXT open(DRIVER_CONTEXT device, DWORD access, DWORD share) {
    std::lock_guard lock(g_m);
    if (device != kDevice || g_failOpen) {
        SetLastError(ERROR_DEV_NOT_EXIST);
        return 0;
    }
    const DRIVER_CONTEXT c = g_nextOpen++;
    g_open.insert(c);
    // An open with no access rights and both share flags marks a test's control handle. It leaves
    // no OPEN line and does not disturb the recorded modes, so the journal shows the handler's
    // opens alone.
    if (access == 0 && share == (FILE_SHARE_READ | FILE_SHARE_WRITE)) g_quiet.insert(c);
    else {
        note("OPEN");
        g_lastAccess = access;
        g_lastShare = share;
    }
    return c;
}

BOOL close(DRIVER_CONTEXT c) {
    std::lock_guard lock(g_m);
    g_open.erase(c);
    // erase returns 1 for a quiet context and forgets it in the same step, so CLOSE is written
    // just for contexts that are not quiet.
    if (g_quiet.erase(c) == 0) note("CLOSE");
    // A read blocked on this context sees that it has gone from g_open and returns 0.
    g_cv.notify_all();
    return TRUE;
}

DWORD read(DRIVER_CONTEXT c, void* buffer, DWORD size) {
    std::unique_lock lock(g_m);
    // Written before the wait, so a test can see in the journal that a read has begun while it is
    // still blocked.
    note("READ " + num(size));
    // Waits are sliced so that nothing hangs for ever if a close is missed.
    while (g_open.count(c) != 0 && g_records.empty()) g_cv.wait_for(lock, std::chrono::milliseconds(200));
    // Looked at before the queue: if the context was closed while a record is waiting, the read
    // returns 0 and the record stays for another context.
    if (g_open.count(c) == 0) return 0;
    const std::vector<BYTE>& r = g_records.front();
    if (r.size() > size) {
        SetLastError(122);  // the record stays queued for a larger buffer
        return STREAM_DRIVER_FAILURE;
    }
    std::memcpy(buffer, r.data(), r.size());
    // Taken before pop_front, which destroys the vector that r refers to.
    const DWORD n = DWORD(r.size());
    g_records.pop_front();
    // Set under the lock just before the return, so the time a test measures from it covers
    // delivery to the handler but not the wait in the queue.
    g_lastRecordStamp = std::uint64_t(
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count());
    return n;
}

DWORD write(DRIVER_CONTEXT, const void*, DWORD) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return STREAM_DRIVER_FAILURE;
}

}  // namespace

// Each macro defines one entry point for a prefix by joining the names: HDITEST_INIT(IMD) defines
// IMD_Init. They are separate so that a prefix can leave one out. All prefixes forward to the same
// functions and so share one set of records, contexts and journal.
#define HDITEST_INIT(P) \
    TVR_DRIVER_EXPORT DRIVER_CONTEXT P##_Init(LPCWSTR key, void*) { return init(key); }
#define HDITEST_DEINIT(P) \
    TVR_DRIVER_EXPORT BOOL P##_Deinit(DRIVER_CONTEXT d) { return deinit(d); }
#define HDITEST_OPEN(P) \
    TVR_DRIVER_EXPORT DRIVER_CONTEXT P##_Open(DRIVER_CONTEXT d, DWORD a, DWORD s) { return open(d, a, s); }
#define HDITEST_CLOSE(P) \
    TVR_DRIVER_EXPORT BOOL P##_Close(DRIVER_CONTEXT c) { return close(c); }
#define HDITEST_READ(P) \
    TVR_DRIVER_EXPORT DWORD P##_Read(DRIVER_CONTEXT c, void* b, DWORD n) { return read(c, b, n); }
#define HDITEST_WRITE(P) \
    TVR_DRIVER_EXPORT DWORD P##_Write(DRIVER_CONTEXT c, const void* b, DWORD n) { return write(c, b, n); }
// The context is ignored, so every context reaches the same state and a request does not depend on
// which one it came through.
#define HDITEST_IOCONTROL(P)                                                                                 \
    TVR_DRIVER_EXPORT BOOL P##_IOControl(DRIVER_CONTEXT, DWORD code, const BYTE* in, DWORD inSize, BYTE* out, \
                                         DWORD outSize, DWORD* returned) {                                   \
        return control(code, in, inSize, out, outSize, returned);                                            \
    }

// The complete set of seven, the prefix for normal use.
HDITEST_INIT(IMD)
HDITEST_DEINIT(IMD)
HDITEST_OPEN(IMD)
HDITEST_CLOSE(IMD)
HDITEST_READ(IMD)
HDITEST_WRITE(IMD)
HDITEST_IOCONTROL(IMD)

// Qn lacks the n-th entry point of the direct access's table (Init,
// Close, Deinit, IOControl, Open, Read, Write).
HDITEST_CLOSE(Q0X) HDITEST_DEINIT(Q0X) HDITEST_IOCONTROL(Q0X) HDITEST_OPEN(Q0X) HDITEST_READ(Q0X) HDITEST_WRITE(Q0X)
HDITEST_INIT(Q1X) HDITEST_DEINIT(Q1X) HDITEST_IOCONTROL(Q1X) HDITEST_OPEN(Q1X) HDITEST_READ(Q1X) HDITEST_WRITE(Q1X)
HDITEST_INIT(Q2X) HDITEST_CLOSE(Q2X) HDITEST_IOCONTROL(Q2X) HDITEST_OPEN(Q2X) HDITEST_READ(Q2X) HDITEST_WRITE(Q2X)
HDITEST_INIT(Q3X) HDITEST_CLOSE(Q3X) HDITEST_DEINIT(Q3X) HDITEST_OPEN(Q3X) HDITEST_READ(Q3X) HDITEST_WRITE(Q3X)
HDITEST_INIT(Q4X) HDITEST_CLOSE(Q4X) HDITEST_DEINIT(Q4X) HDITEST_IOCONTROL(Q4X) HDITEST_READ(Q4X) HDITEST_WRITE(Q4X)
HDITEST_INIT(Q5X) HDITEST_CLOSE(Q5X) HDITEST_DEINIT(Q5X) HDITEST_IOCONTROL(Q5X) HDITEST_OPEN(Q5X) HDITEST_WRITE(Q5X)
HDITEST_INIT(Q6X) HDITEST_CLOSE(Q6X) HDITEST_DEINIT(Q6X) HDITEST_IOCONTROL(Q6X) HDITEST_OPEN(Q6X) HDITEST_READ(Q6X)

TVR_DRIVER_EXPORT BOOL HDITEST_Queue(const BYTE* record, DWORD size) {
    // Goes through control, so it takes the lock and wakes a blocked read just as the control code
    // does.
    return control(kQueueRecord, record, size, nullptr, 0, nullptr);
}

TVR_DRIVER_EXPORT DWORD HDITEST_Journal(char* out, DWORD capacity) {
    DWORD n = 0;
    control(kReadJournal, nullptr, 0, reinterpret_cast<BYTE*>(out), capacity, &n);
    return n;
}
