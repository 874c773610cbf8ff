// gridtest: compiles a grid text with the data-grid class and runs label
// texts through it, printing whether each is accepted and its output. The
// classes come from the registry (register RxMatch.dll and
// IAdcFilterGrid.dll with tvrregsvr first), as the label broker gets them.
#include "AdcDataPacket.h"
#include "IAdcFilterGrids.h"

#include "tvr/platform/com.h"
#include "tvr/platform/strings.h"
#include "usage.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr const char* kUsage =
    "usage: gridtest [--] GRIDTEXT [[-a AIM] [-w] LABEL]...\n"
    "  GRIDTEXT  grids separated by ';': [<]Xy>]pattern[=>output], or <FILE>path\n"
    "  -a AIM    the symbology identifier of the following labels (\"]C0\"; \"-a ''\" for none)\n"
    "  -w        send the following labels as UTF-16 (data type 2) instead of 8-bit text\n"
    "  LABEL     label text (UTF-8 on the command line)\n"
    "  --        before a GRIDTEXT that begins with \"-\"\n"
    "Prints \"compiled\" or \"compile failed 0xSTATUS\", then per label \"accept OUTPUT\"\n"
    "or \"reject 0xSTATUS\". Exit status: 0 when the grids compiled, 1 when they did\n"
    "not, 2 when the class cannot be created, 64 for a bad command line. The device\n"
    "root is TVR_DEVICE_ROOT.\n";

using namespace devicelib::packet;

// Builds the input for MatchGrids: a zeroed header of kHeaderSize bytes with the label bytes right
// behind it. The aim text sits inside the header, not in the body. No preamble is written and its
// length field stays 0, so the id-and-data length equals the data length.
std::vector<BYTE> packetFor(const std::u16string& text, const std::u16string& aim, bool wide) {
    std::string body, id;
    if (wide) {
        // Each UTF-16 unit goes out low byte first, so "A" becomes 41 00. The aim is cut to 4
        // units here, which is the same 8-byte limit the 8-bit branch applies.
        for (char16_t c : text) body += {char(c & 0xFF), char(c >> 8)};
        for (char16_t c : aim.substr(0, 4)) id += {char(c & 0xFF), char(c >> 8)};
    } else {
        body = tvr::str::toCp1252(text);
        id = tvr::str::toCp1252(aim).substr(0, 8);
    }
    std::vector<BYTE> p(kHeaderSize + body.size(), 0);
    devicelib::writeLe32(&p[kFormat], 1);
    devicelib::writeLe32(&p[kBodyLength], DWORD(body.size()));
    devicelib::writeLe32(&p[kDataType], wide ? kDataTypeUtf16 : kDataTypeAscii);
    devicelib::writeLe32(&p[kDataLength], DWORD(body.size()));
    devicelib::writeLe32(&p[kIdAndDataLength], DWORD(body.size()));
    // An empty label has no data to point at, so both positions stay 0 instead of naming the end
    // of the header.
    devicelib::writeLe32(&p[kDataPosition], body.empty() ? 0 : DWORD(kHeaderSize));
    devicelib::writeLe32(&p[kAfterPreamblePosition], body.empty() ? 0 : DWORD(kHeaderSize));
    devicelib::writeLe32(&p[kSymbologyIdLength], DWORD(id.size()));
    std::copy(id.begin(), id.end(), p.begin() + kSymbologyId);
    std::copy(body.begin(), body.end(), p.begin() + kHeaderSize);
    return p;
}

// Decodes the text of a packet that MatchGrids returned, starting after the header and whatever
// preamble length it states. The packet's own data type chooses the decoding, not the -w option,
// so output of a different type than the input still prints correctly as UTF-8.
std::string outputText(const std::vector<BYTE>& p) {
    const DWORD pre = devicelib::readLe32(&p[kPreambleLength]);
    const DWORD length = devicelib::readLe32(&p[kIdAndDataLength]);
    const BYTE* t = p.data() + kHeaderSize + pre;
    if (devicelib::readLe32(&p[kDataType]) == kDataTypeUtf16) {
        // The length counts bytes, so halving it gives the units; an odd last byte is dropped.
        std::u16string s(length / 2, u'\0');
        for (std::size_t i = 0; i < s.size(); ++i) s[i] = char16_t(t[2 * i] | (t[2 * i + 1] << 8));
        return tvr::str::toUtf8(s);
    }
    return tvr::str::toUtf8(tvr::str::fromCp1252(std::string_view(reinterpret_cast<const char*>(t), length)));
}

}  // namespace

int main(int argc, char** argv) {
    // A grid text that begins with "-" follows "--".
    int gridArg = 1;
    // This test comes before answerFirstArgument, so the grid text behind "--" is never examined
    // as an option.
    if (argc >= 2 && std::strcmp(argv[1], "--") == 0) {
        gridArg = 2;
    } else if (const int answered = tvr::tools::answerFirstArgument(argc, argv, kUsage); answered >= 0) {
        return answered;
    }
    if (argc <= gridArg) {
        std::fputs(kUsage, stderr);
        return 64;
    }
    CLSID clsid{};
    IAdcFilterGrids* grids = nullptr;
    // The || chain asks for an instance only once the program identifier has resolved to a class,
    // so clsid is set when it is used.
    if (CLSIDFromProgID(u"Travenor.ADCDataGrids", &clsid) != S_OK ||
        CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IAdcFilterGrids,
                         reinterpret_cast<void**>(&grids)) != S_OK) {
        std::fputs("gridtest: Travenor.ADCDataGrids cannot be created (registered with tvrregsvr?)\n", stderr);
        return 2;
    }
    const HRESULT compiled = grids->CompileGrids(tvr::str::fromUtf8(argv[gridArg]).c_str());
    if (compiled == S_OK) std::printf("compiled\n");
    else std::printf("compile failed 0x%08X\n", unsigned(compiled));

    std::u16string aim;
    bool wide = false;
    // A failed compile does not end the run: the labels are still sent and their results printed,
    // while the exit status stays 1.
    int status = compiled == S_OK ? 0 : 1;
    for (int i = gridArg + 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "-a") == 0) {
            // Leaves the loop instead of returning, so that grids is still released below; 64
            // replaces the compile status.
            if (++i == argc) {
                std::fputs(kUsage, stderr);
                status = 64;
                break;
            }
            // The aim and the wide flag persist across labels: each holds until a later -a
            // replaces the aim, while nothing turns wide off again.
            aim = tvr::str::fromUtf8(argv[i]);
            continue;
        }
        if (std::strcmp(argv[i], "-w") == 0) {
            wide = true;
            continue;
        }
        const std::vector<BYTE> in = packetFor(tvr::str::fromUtf8(argv[i]), aim, wide);
        // The output gets four times the size of the input packet. length carries that capacity
        // into the call and, on success, the number of bytes to keep. Since the header is part of
        // the input, the buffer is not empty even for an empty label.
        std::vector<BYTE> out(4 * in.size());
        DWORD length = DWORD(out.size());
        const HRESULT hr = grids->MatchGrids(in.data(), DWORD(in.size()), out.data(), &length);
        // Only S_OK counts as accepted; any other code, including another success code, prints as
        // a reject.
        if (hr == S_OK) {
            out.resize(length);
            std::printf("accept %s\n", outputText(out).c_str());
        } else {
            std::printf("reject 0x%08X\n", unsigned(hr));
        }
    }
    grids->Release();
    return status;
}
