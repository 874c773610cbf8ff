// Both servers registered in a fresh device root, one ADCDataGrids created
// through the registry, and label packets built as DeviceLib lays them out.
#pragma once

#include "com_fixture.h"

#include "AdcDataPacket.h"
#include "IAdcFilterGrids.h"

#include "tvr/platform/strings.h"

#include <string>
#include <vector>

namespace datagrid::test {

using namespace devicelib::packet;

// Body: preamble, text (identifier and data), postamble.
struct Label {
    std::string identifier;  // bytes of the identifier field (UTF-16 LE for type 2)
    std::string text;        // bytes of the label text
    // A label written as {identifier, text} takes this type and an empty preamble and postamble.
    DWORD type = kDataTypeAscii;
    std::string preamble = {};
    std::string postamble = {};
};

// Writes the low byte of each code unit first, so U+00E9 becomes E9 00 and a surrogate pair takes
// four bytes.
inline std::string utf16Bytes(const std::u16string& s) {
    std::string out;
    for (char16_t c : s) {
        out.push_back(char(c & 0xFF));
        out.push_back(char(c >> 8));
    }
    return out;
}

// Lengths are byte counts, for UTF-16 too. "PRE", "12345" and "POSTAMBLE" give a body of 17 bytes
// with the data at kHeaderSize + 3. The identifier goes into its header field, not the body, so it
// has to fit that field.
inline std::vector<BYTE> makePacket(const Label& l) {
    const std::string body = l.preamble + l.text + l.postamble;
    std::vector<BYTE> p(kHeaderSize + body.size(), 0);
    devicelib::writeLe32(&p[kFormat], 1);
    devicelib::writeLe32(&p[kBodyLength], DWORD(body.size()));
    devicelib::writeLe32(&p[kDataType], l.type);
    devicelib::writeLe32(&p[kDataLength], DWORD(l.text.size()));
    // Equal to the data length, because no identifier precedes the data in the body.
    devicelib::writeLe32(&p[kIdAndDataLength], DWORD(l.text.size()));
    devicelib::writeLe32(&p[kAfterPreamblePosition], DWORD(kHeaderSize + l.preamble.size()));
    devicelib::writeLe32(&p[kDataPosition], DWORD(kHeaderSize + l.preamble.size()));
    devicelib::writeLe32(&p[kPreambleLength], DWORD(l.preamble.size()));
    devicelib::writeLe32(&p[kPostambleLength], DWORD(l.postamble.size()));
    devicelib::writeLe32(&p[kSymbologyIdLength], DWORD(l.identifier.size()));
    std::copy(l.identifier.begin(), l.identifier.end(), p.begin() + kSymbologyId);
    std::copy(body.begin(), body.end(), p.begin() + kHeaderSize);
    return p;
}

class GridFixture : public tvr::com::test::ComFixture {
protected:
    void SetUp() override {
        ComFixture::SetUp();
        for (const char16_t* name : {u"RxMatch.dll", u"IAdcFilterGrid.dll"}) {
            HMODULE m = LoadLibraryW(name);
            ASSERT_NE(m, nullptr);
            // Stored before registration is asserted, so TearDown frees the module even if that
            // fails.
            modules_.push_back(m);
            ASSERT_EQ(tvr::com::test::callExport(m, "DllRegisterServer"), S_OK);
        }
        CLSID clsid{};
        // The ProgID resolves only once the servers above have registered.
        ASSERT_EQ(CLSIDFromProgID(u"Travenor.ADCDataGrids", &clsid), S_OK);
        ASSERT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IAdcFilterGrids,
                                   reinterpret_cast<void**>(&grids_)),
                  S_OK);
    }
    void TearDown() override {
        // The object goes before its module, since Release runs code inside the DLL. The pointer
        // is still null when SetUp stopped early.
        if (grids_ != nullptr) grids_->Release();
        for (HMODULE m : modules_) FreeLibrary(m);
        ComFixture::TearDown();
    }

    struct Result {
        HRESULT status;
        std::vector<BYTE> packet;
    };
    // An outputSize of 0 means four times the input, the least MatchGrids takes. Sixteen guard
    // bytes of 0xEE follow the room announced in length and are checked whatever the status. The
    // packet comes back empty unless the status is S_OK.
    Result run(const std::vector<BYTE>& in, DWORD outputSize = 0) {
        if (outputSize == 0) outputSize = DWORD(4 * in.size());
        std::vector<BYTE> out(outputSize + 16, 0xEE);
        DWORD length = outputSize;
        const HRESULT hr = grids_->MatchGrids(in.data(), DWORD(in.size()), out.data(), &length);
        for (std::size_t i = outputSize; i < out.size(); ++i) EXPECT_EQ(out[i], 0xEE) << "written past the buffer";
        if (hr == S_OK) {
            EXPECT_LE(length, outputSize);
            out.resize(length);
        } else {
            out.clear();
        }
        return {hr, out};
    }
    // The text of an output packet, checked as every reader checks it.
    static std::string textOf(const std::vector<BYTE>& p) {
        EXPECT_EQ(devicelib::checkAdcPacket(p, DWORD(p.size())), nullptr);
        const DWORD pre = devicelib::readLe32(&p[kPreambleLength]);
        const DWORD len = devicelib::readLe32(&p[kIdAndDataLength]);
        return std::string(p.begin() + kHeaderSize + pre, p.begin() + kHeaderSize + pre + len);
    }

    std::vector<HMODULE> modules_;
    // Holds one reference, released in TearDown.
    IAdcFilterGrids* grids_ = nullptr;
};

}  // namespace datagrid::test
