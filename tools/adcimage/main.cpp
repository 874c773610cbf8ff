// adcimage: what the imager sees, saved as a JPEG through the reader object.
//   adcimage [--size full|half|quarter] [--timeout MS] [--switch] OUT.jpg
//   adcimage --device NAME --signature W1,W2,W3,W4,W5,W6 [--depth 1|8]
//            [--timeout MS] OUT.jpg
// The first form takes image access, starts image capture, takes one image
// (GetImage) and converts it with TVR_ImageSpecToJpeg; --switch moves Code
// 128 to the imager while access is held. The second opens the reader on
// NAME through the label broker, waits for one label and saves the signature
// area around it (the six region words go to the imager driver as they are)
// with SaveSignatureJpeg. OUT.jpg is a path of the device's file system.
// Prints "image W H" (first form) and "saved OUT.jpg"; exit code 0, or 1
// with the failing step and its code on stderr, 64 for a bad command line.
#include "K7PKWALPH.h"
#include "TVRImageJpeg.h"

#include "tvr/platform/com.h"
#include "tvr/platform/module.h"
#include "tvr/platform/strings.h"
#include "usage.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr const char* kUsage =
    "usage: adcimage [--size full|half|quarter] [--timeout MS] [--switch] OUT.jpg\n"
    "       adcimage --device NAME --signature W1,W2,W3,W4,W5,W6 [--depth 1|8] [--timeout MS] OUT.jpg\n";

int usage() {
    std::fputs(kUsage, stderr);
    return 64;
}

int failed(const char* step, HRESULT hr) {
    std::fprintf(stderr, "adcimage: %s failed: 0x%08X\n", step, static_cast<unsigned>(hr));
    return 1;
}

void put32(BYTE* p, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = BYTE(v >> (8 * i));
}
std::uint32_t get32(const BYTE* p) {
    return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[3]) << 24;
}

bool parseWords(const char* text, std::vector<std::uint32_t>& words) {
    words.clear();
    const char* at = text;
    while (*at != 0) {
        char* end = nullptr;
        const unsigned long v = std::strtoul(at, &end, 0);
        if (end == at || v > 0xFFFFFFFFul) return false;
        words.push_back(std::uint32_t(v));
        at = *end == ',' ? end + 1 : end;
        if (*end != ',' && *end != 0) return false;
    }
    return words.size() == 6;
}

struct Options {
    DWORD type = 4;
    DWORD timeout = 5000;
    DWORD depth = 8;
    bool switchCode128 = false;
    std::string device;
    std::vector<std::uint32_t> region;
    std::string out;
    bool help = false;
    std::string unknownOption;
};

bool parse(int argc, char** argv, Options& o) {
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        const bool more = i + 1 < argc;
        if (a == "--size" && more) {
            const std::string s = argv[++i];
            if (s == "full") o.type = 4;
            else if (s == "half") o.type = 5;
            else if (s == "quarter") o.type = 6;
            else return false;
        } else if (a == "--timeout" && more) {
            o.timeout = DWORD(std::strtoul(argv[++i], nullptr, 0));
        } else if (a == "--depth" && more) {
            o.depth = DWORD(std::strtoul(argv[++i], nullptr, 0));
        } else if (a == "--switch") {
            o.switchCode128 = true;
        } else if (a == "--device" && more) {
            o.device = argv[++i];
        } else if (a == "--signature" && more) {
            if (!parseWords(argv[++i], o.region)) return false;
        } else if (!a.empty() && a[0] != '-' && o.out.empty()) {
            o.out = a;
        } else if (tvr::tools::isHelpOption(a)) {
            o.help = true;
            return true;
        } else {
            if (a.size() > 1 && a[0] == '-') o.unknownOption = a;
            return false;
        }
    }
    if (o.out.empty()) return false;
    return o.region.empty() ? o.device.empty() : !o.device.empty();
}

// One image: capture on, GetImage, capture off; then the JPEG.
int saveImage(IK7PImager* reader, const Options& o, const std::u16string& out) {
    constexpr DWORD kCapacity = 640 * 480;
    std::vector<BYTE> record(kCapacity + 32, 0);
    put32(record.data(), 32);
    put32(record.data() + 24, kCapacity);
    HRESULT hr = reader->ImagerControl2C();
    if (hr != S_OK) return failed("starting image capture", hr);
    hr = reader->GetImage(o.type, 8, record.data(), o.timeout);
    reader->ImagerControl30();
    if (hr != S_OK) return failed("GetImage", hr);
    std::printf("image %u %u\n", get32(record.data() + 4), get32(record.data() + 8));
    HMODULE module = LoadLibraryW(u"K7PKWALPH.dll");
    auto convert =
        module != nullptr ? reinterpret_cast<ImageSpecToJpegFn>(GetProcAddress(module, kImageSpecToJpegExport)) : nullptr;
    if (convert == nullptr) return failed("finding TVR_ImageSpecToJpeg", E_FAIL);
    const int r = convert(record.data(), DWORD(record.size()), const_cast<char16_t*>(out.c_str()), nullptr,
                          TVR_JPEG_SOURCE_MEMORY, 30);
    FreeLibrary(module);
    if (r != TVR_JPEG_OK) return failed("TVR_ImageSpecToJpeg", HRESULT(r));
    return 0;
}

int saveSignature(IK7PImager* reader, const Options& o, const std::u16string& out) {
    BYTE label[4096];
    DWORD bytes = 0;
    HRESULT hr = reader->Read(label, sizeof label, &bytes, nullptr, o.timeout);
    if (hr != S_OK) return failed("reading a label", hr);
    BYTE request[36] = {};
    for (int i = 0; i < 6; ++i) put32(request + 4 + 4 * i, o.region[i]);
    put32(request + 28, 4);
    put32(request + 32, o.depth);
    hr = reader->SaveSignatureJpeg(request, out.c_str());
    if (hr != S_OK) return failed("SaveSignatureJpeg", hr);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    Options o;
    if (!parse(argc, argv, o)) return o.unknownOption.empty() ? usage() : tvr::tools::unknownOption(kUsage, o.unknownOption);
    if (o.help) return tvr::tools::printHelp(kUsage);
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    IK7PImager* reader = nullptr;
    HRESULT hr = CoCreateInstance(CLSID_KWALPH, nullptr, CLSCTX_INPROC_SERVER, IID_IK7PImager,
                                  reinterpret_cast<void**>(&reader));
    int code = 0;
    if (FAILED(hr)) {
        code = failed("creating the reader object (is K7PKWALPH registered?)", hr);
    } else if (!o.device.empty() && (hr = reader->Initialize(tvr::str::fromUtf8(o.device).c_str(), 1)) != S_OK) {
        code = failed("opening the reader", hr);
    } else if ((hr = reader->OpenImager(o.switchCode128 ? 1 : 0)) != S_OK) {
        code = failed("OpenImager", hr);
    } else {
        const std::u16string out = tvr::str::fromUtf8(o.out);
        code = o.region.empty() ? saveImage(reader, o, out) : saveSignature(reader, o, out);
        reader->CloseImager();
        if (code == 0) std::printf("saved %s\n", o.out.c_str());
    }
    if (reader != nullptr) reader->Release();
    CoUninitialize();
    return code;
}
