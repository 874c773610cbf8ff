// An application process for the reader object's tests: opens a reader
// through IADCConnection::OpenDevice and reads labels with their details.
//   k7p_reader_app DEVICE COUNT [TIMEOUT_MS]
// Prints "open=0x%08X", then per label
//   "label sym=S type=T idbytes=N id=HEX time=HEX data=HEX"
// or "read=0x%08X" (and stops), then "DONE".
#include "IADCConnection.h"
#include "K7PKWALPH.h"
#include "TVRComServer.h"

#include "tvr/platform/strings.h"

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

// Two digits per byte, high half first, so 0x5D gives "5D". A length of 0 gives an empty string
// and data is not read.
std::string hex(const BYTE* data, DWORD length) {
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    for (DWORD i = 0; i < length; ++i) {
        out += digits[data[i] >> 4];
        out += digits[data[i] & 15];
    }
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fputs("usage: k7p_reader_app DEVICE COUNT [TIMEOUT_MS]\n", stderr);
        return 64;
    }
    const int count = std::atoi(argv[2]);
    // Base 0 accepts hexadecimal as well as decimal, so 0x4E20 and 20000 are the same timeout.
    const DWORD timeout = argc > 3 ? static_cast<DWORD>(std::strtoul(argv[3], nullptr, 0)) : 20000;
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    IADCConnection* connection = nullptr;
    HRESULT hr = CoCreateInstance(CLSID_ADCConnection, nullptr, CLSCTX_INPROC_SERVER, IID_IADCConnection,
                                  reinterpret_cast<void**>(&connection));
    IBarCodeReaderControl* reader = nullptr;
    // hr ends up as the failure from creating the connection or as the result of OpenDevice, so
    // the one "open=" line reports either.
    if (SUCCEEDED(hr)) {
        const std::u16string device = tvr::str::fromUtf8(argv[1]);
        hr = connection->OpenDevice(IID_IBarCodeReaderControl, 0, device.c_str(), 1, reinterpret_cast<void**>(&reader));
    }
    std::printf("open=0x%08X\n", static_cast<unsigned>(hr));
    // Output to a pipe is buffered in blocks. Without the flush, a parent waiting for this line
    // before it sends a label would wait in vain.
    std::fflush(stdout);
    // Testing hr here keeps the loop from using a null reader after a failed open.
    for (int n = 0; n < count && SUCCEEDED(hr); ++n) {
        BYTE buffer[1024] = {};
        DWORD bytes = 0;
        tagTVRBarCodeDetails details{};
        // Set afresh before each Read, since details is a new zeroed structure each time round.
        details.wStructSize = 50;
        const HRESULT r = reader->Read(buffer, sizeof(buffer), &bytes, &details, timeout);
        if (FAILED(r)) {
            std::printf("read=0x%08X\n", static_cast<unsigned>(r));
            break;
        }
        std::printf("label sym=%u type=%u idbytes=%u id=%s time=%s data=%s\n", details.eSymbology, details.eDataType,
                    details.dwSymbologyIdBytes, hex(details.rgbSymbologyId, details.dwSymbologyIdBytes).c_str(),
                    hex(details.stTimeStamp, 16).c_str(), hex(buffer, bytes).c_str());
        std::fflush(stdout);
    }
    // Both interfaces are released before CoUninitialize. A failed open or read also comes through
    // here and exits with 0, so a caller must judge by the printed lines.
    if (reader != nullptr) reader->Release();
    if (connection != nullptr) connection->Release();
    std::puts("DONE");
    std::fflush(stdout);
    CoUninitialize();
    return 0;
}
