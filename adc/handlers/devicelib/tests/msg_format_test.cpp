// The on-board label body: FormatMessage over label records, the packet
// writer's parts and bounds, and the message format in the device key.
#include "MsgFormat.h"

#include "devicelib_fixture.h"

#include "tvr/platform/seh.h"

#include <functional>

namespace devicelib::test {
namespace {

using Bytes = std::vector<BYTE>;
using namespace packet;
constexpr char16_t kDeviceKey[] = u"Software\\Travenor\\ADCDevices\\Imager";

// Builds a label record as parseHdiLabelRecord expects it: kind at offset 4, data length at offset
// 8, both little-endian, the data from offset 12, then 16 zero bytes. "]A0123" therefore gives 12
// + 6 + 16 = 34 bytes.
Bytes record(DWORD kind, const Bytes& data) {
    Bytes r(12 + data.size() + 16);
    r[1] = 7;
    writeLe32(r.data() + 4, kind);
    writeLe32(r.data() + 8, DWORD(data.size()));
    std::memcpy(r.data() + 12, data.data(), data.size());
    return r;
}
Bytes bytesOf(const std::string& s) { return Bytes(s.begin(), s.end()); }
// Low byte first, so U+20AC becomes AC 20. Each char16_t is split on its own, with no care for
// surrogate pairs.
Bytes wide(const std::u16string& s) {
    Bytes b;
    for (char16_t c : s) {
        b.push_back(BYTE(c));
        b.push_back(BYTE(c >> 8));
    }
    return b;
}

// One row of the table below. marks sets up the CCodeMark, kind and data go into record(), and the
// remaining fields are what the packet must hold afterwards. identifier is expected in its header
// field even where the body has it stripped.
struct FormatCase {
    const char* what;
    std::function<void(CCodeMark&)> marks;
    DWORD kind;
    Bytes data;
    Bytes body;
    DWORD symbology, dataClass, dataType;
    std::string identifier;
};

class MsgFormat : public DeviceLibFixture {
protected:
    // The key has to exist before a formatter is pointed at it, since a save to a missing key
    // raises an exception, as the last test here shows.
    void SetUp() override {
        DeviceLibFixture::SetUp();
        HKEY k = nullptr;
        ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, kDeviceKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, nullptr), 0);
        RegCloseKey(k);
    }
    // Returns the raw bytes stored under name. A missing value, a failed open and a value over 512
    // bytes all give an empty vector, so emptiness alone does not tell them apart.
    static Bytes value(const char16_t* name) {
        HKEY k = nullptr;
        RegOpenKeyExW(HKEY_LOCAL_MACHINE, kDeviceKey, 0, KEY_READ, &k);
        Bytes b(512);
        DWORD n = DWORD(b.size()), t = 0;
        const LONG r = RegQueryValueExW(k, name, nullptr, &t, b.data(), &n);
        RegCloseKey(k);
        b.resize(r == 0 ? n : 0);
        return b;
    }
};

// Enables every symbology in the table, so that identifiers can be matched, and leaves only the
// application mode to the caller. In the rows below mode 0 strips the identifier from the body and
// mode 2 keeps it.
void aim(CCodeMark& c, DWORD appMode) {
    c.SetTransmitMode(2);
    c.SetApplicationMode(appMode);
    for (const SymbologyRow& r : kSymbologyTable) {
        const BYTE item[3] = {r.group, r.enableFunction, 1};
        c.SetSymbologyEnable(item, 3);
    }
}

TEST_F(MsgFormat, BodiesOfLabelRecords) {
    const FormatCase cases[] = {
        {"identifier stripped", [](CCodeMark& c) { aim(c, 0); }, 1, bytesOf("]A0123"), bytesOf("<123>"), 1, 1, 1, "]A0"},
        {"identifier kept", [](CCodeMark& c) { aim(c, 2); }, 1, bytesOf("]A0123"), bytesOf("<]A0123>"), 1, 1, 1, "]A0"},
        {"]X", [](CCodeMark& c) { aim(c, 0); }, 1, bytesOf("]X0abc"), bytesOf("<abc>"), 19, 0x40000, 1, "]X0"},
        {"no match", [](CCodeMark& c) { aim(c, 0); }, 1, bytesOf("hello"), bytesOf("<hello>"), 32, 0, 1, ""},
        {"10-byte UTF-16 record", [](CCodeMark& c) { aim(c, 0); }, 2, wide(u"ABCDE"), bytesOf("<ABCDE>"), 32, 0, 1, ""},
        {"UTF-16 in the code page narrowed", [](CCodeMark& c) { aim(c, 0); }, 2, wide(u"]A0caf\u00E9\u20AC"),
         bytesOf("<caf\xE9\x80>"), 1, 1, 1, "]A0"},
        {"UTF-16 outside the code page kept", [](CCodeMark& c) { aim(c, 2); }, 2, wide(u"]A0\u0416\u4E2D"),
         wide(u"<]A0\u0416\u4E2D>"), 1, 1, 2, "]A0"},
    };
    // Each row gets its own CCodeMark and formatter, so no mode or amble carries over to the next.
    for (const FormatCase& c : cases) {
        SCOPED_TRACE(c.what);
        CCodeMark marks;
        c.marks(marks);
        CMsgFormat format(&marks);
        // The ambles are given as single bytes but follow the width of the body. In the last row
        // the text stays UTF-16, so "<" goes out as 3C 00 and the seven characters take 14 bytes.
        ASSERT_EQ(format.SetPreAmble(reinterpret_cast<const BYTE*>("<"), 1), 1u);
        ASSERT_EQ(format.SetPostAmble(reinterpret_cast<const BYTE*>(">"), 1), 1u);
        const Bytes r = record(c.kind, c.data);
        HdiLabelView view;
        ASSERT_TRUE(parseHdiLabelRecord(r.data(), DWORD(r.size()), view));
        Bytes buffer(400);
        AdcPacket p(buffer.data(), 400);
        // FormatMessage works on an initialised header. The "hello" row shows that it also writes
        // the fields when nothing matches: initialise leaves the data class at 0x80000000, while
        // the row expects 0.
        p.initialise();
        const DWORD body = format.FormatMessage(p, view);
        ASSERT_EQ(body, c.body.size());
        EXPECT_EQ(Bytes(p.body(), p.body() + body), c.body);
        EXPECT_EQ(p.get(kSymbology), c.symbology);
        EXPECT_EQ(p.get(kDataClass), c.dataClass);
        EXPECT_EQ(p.get(kDataType), c.dataType);
        // The identifier field has no terminator to rely on, so its length comes from the header.
        // For "]A0123" in mode 0 it holds "]A0" although the body is just "<123>".
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(p.bytes() + kSymbologyId), p.get(kSymbologyIdLength)),
                  c.identifier);
        // The measured size includes the 96-byte header, so "<123>" measures 101.
        EXPECT_EQ(format.MeasureMessage(view), 96 + body);
        DWORD returned = 0;
        // CompleteLabelRead turns the body length into a status and a byte count. The packet check
        // then compares that count with the header, so both must agree on 96 + body.
        EXPECT_EQ(CompleteLabelRead(p, body, format.MeasureMessage(view), &returned), 0);
        EXPECT_EQ(checkAdcPacket(buffer, returned), nullptr) << checkAdcPacket(buffer, returned);
    }
}

TEST_F(MsgFormat, ABodyThatDoesNotFitAsksForTheSizeNeeded) {
    CCodeMark marks;
    CMsgFormat format(&marks);
    // With no postamble set, the body is 2 + 10 = 12 bytes.
    format.SetPreAmble(reinterpret_cast<const BYTE*>("ab"), 2);
    const Bytes r = record(1, bytesOf("0123456789"));
    HdiLabelView view;
    ASSERT_TRUE(parseHdiLabelRecord(r.data(), DWORD(r.size()), view));
    for (DWORD size : {108u, 107u}) {  // 96 + 12 fits exactly; one byte less does not
        // The packet is told of size bytes only. The 16 bytes of 0xCC behind them are a guard that
        // shows a write past the end.
        Bytes buffer(size + 16, 0xCC);
        AdcPacket p(buffer.data(), size);
        p.initialise();
        const DWORD body = format.FormatMessage(p, view);
        DWORD returned = 0;
        // The measured size is passed in because an overflowed body length no longer says how much
        // room was needed.
        const HRESULT hr = CompleteLabelRead(p, body, format.MeasureMessage(view), &returned);
        for (std::size_t i = size; i < buffer.size(); ++i) ASSERT_EQ(buffer[i], 0xCC) << size;
        if (size == 108) {
            EXPECT_EQ(hr, 0);
            EXPECT_EQ(returned, 108u);
            EXPECT_EQ(checkAdcPacket(std::span<const BYTE>(buffer.data(), size), returned), nullptr);
        } else {
            EXPECT_EQ(body, kBodyOverflow);
            EXPECT_EQ(hr, kStatusBufferTooSmall);
            EXPECT_EQ(returned, 108u);  // what the broker's next buffer must hold
        }
    }
    HdiLabelView truncated;
    // The record is 12 + 10 + 16 = 38 bytes long. At 37 all the data is still there, but the
    // record is refused, so the 16 trailing bytes count towards the required length. Eleven bytes
    // cannot even hold the leading fields.
    EXPECT_FALSE(parseHdiLabelRecord(r.data(), DWORD(r.size() - 1), truncated));
    EXPECT_FALSE(parseHdiLabelRecord(r.data(), 11, truncated));
}

TEST_F(MsgFormat, SetADCDataPartsAndBounds) {
    // Room for the 96-byte header and exactly 8 bytes of body.
    Bytes buffer(96 + 8);
    AdcPacket p(buffer.data(), DWORD(buffer.size()));
    p.initialise();
    const BYTE abc[] = {'a', 'b', 'c'};
    EXPECT_EQ(CK7PBCLabelResponse::SetADCData(p, 0, false, kPartPreamble, abc, 0), 0u);  // nothing
    // The second argument is the body length so far and the result is the new one, so each call is
    // fed the result of the one before: 0, 3, 6.
    EXPECT_EQ(CK7PBCLabelResponse::SetADCData(p, 0, false, kPartPreamble, abc, 3), 3u);
    EXPECT_EQ(CK7PBCLabelResponse::SetADCData(p, 3, false, kPartData, abc, 3), 6u);
    // Positions count from the start of the packet, not of the body: 96 + 3 = 99. With no
    // identifier in between, the data begins right after the preamble and both fields agree.
    EXPECT_EQ(p.get(kDataPosition), 99u);
    EXPECT_EQ(p.get(kAfterPreamblePosition), 99u);
    // 6 + 3 = 9 exceeds the 8 bytes of room. The overflow mark is returned and also stored as the
    // body length.
    EXPECT_EQ(CK7PBCLabelResponse::SetADCData(p, 6, false, kPartPostamble, abc, 3), kBodyOverflow);
    EXPECT_EQ(p.get(kBodyLength), kBodyOverflow);
    // Identifiers longer than 8 characters are not recorded.
    const BYTE nine[9] = {'1', '2', '3', '4', '5', '6', '7', '8', '9'};
    // Clears the overflow mark left by the postamble above.
    p.initialise();
    EXPECT_EQ(CK7PBCLabelResponse::SetSymbologyID(p, nine, 9, true, false, 0, 32, 0), 0u);
    EXPECT_EQ(p.get(kSymbologyIdLength), 0u);
    EXPECT_EQ(CK7PBCLabelResponse::SetSymbologyID(p, nine, 8, true, false, 0, 32, 0), 8u);
    EXPECT_EQ(p.get(kSymbologyIdLength), 8u);
    // The last argument is the body length so far. Eight characters filled the body exactly from
    // 0, but from 1 they would end at 9.
    EXPECT_EQ(CK7PBCLabelResponse::SetSymbologyID(p, nine, 8, true, false, 0, 32, 1), kBodyOverflow);
}

TEST_F(MsgFormat, AmblesAndOptionInTheDeviceKey) {
    CCodeMark marks;
    {
        CMsgFormat format(&marks);
        format.SetDeviceKey(kDeviceKey);
        // 127 bytes is the longest amble accepted. At 128 the call returns 0 and leaves both the
        // amble in memory and the stored value as they were.
        const Bytes long127(127, 'p'), long128(128, 'q');
        EXPECT_EQ(format.SetPreAmble(long127.data(), 127), 127u);
        EXPECT_EQ(value(u"PreAmble"), long127);
        EXPECT_EQ(format.SetPreAmble(long128.data(), 128), 0u);
        EXPECT_EQ(value(u"PreAmble"), long127);
        EXPECT_EQ(format.preambleSize(), 127u);
        EXPECT_EQ(format.SetPostAmble(reinterpret_cast<const BYTE*>("\r\n"), 2), 2u);
        // The test never sets this option, yet it is stored along with the ambles, as a
        // little-endian DWORD of 3.
        EXPECT_EQ(value(u"SymIdXmit"), (Bytes{3, 0, 0, 0}));
    }
    CMsgFormat again(&marks);
    again.SetDeviceKey(kDeviceKey);
    again.LoadFromRegistry();
    EXPECT_EQ(again.preambleSize(), 127u);
    EXPECT_EQ(again.postambleSize(), 2u);
    // Clearing returns 0, just as a refused amble does, so the stored value has to be looked at to
    // tell the two apart.
    EXPECT_EQ(again.SetPreAmble(nullptr, 0), 0u);
    EXPECT_TRUE(value(u"PreAmble").empty());  // an empty preamble deletes the value
    EXPECT_EQ(value(u"PostAmble"), bytesOf("\r\n"));
    // A stored value too long for the format is not taken.
    HKEY k = nullptr;
    RegOpenKeyExW(HKEY_LOCAL_MACHINE, kDeviceKey, 0, KEY_ALL_ACCESS, &k);
    const Bytes tooLong(200, 'z');
    // Written straight to the registry, because SetPostAmble would refuse 200 bytes. The load then
    // ends with an empty postamble, neither the earlier two bytes nor the first 127 of the new
    // ones.
    RegSetValueExW(k, u"PostAmble", 0, REG_BINARY, tooLong.data(), 200);
    RegCloseKey(k);
    again.LoadFromRegistry();
    EXPECT_EQ(again.postambleSize(), 0u);
}

TEST_F(MsgFormat, SaveToAMissingDeviceKeyRaisesTheRegistryStatus) {
    CCodeMark marks;
    CMsgFormat format(&marks);
    format.SetDeviceKey(u"Software\\Travenor\\ADCDevices\\Nowhere");
    // SaveToRegistry reports failure by raising a structured exception, not by a result.
    // callGuarded catches it and returns its code.
    const DWORD code = tvr::plat::callGuarded([&] { format.SaveToRegistry(); }, [](const auto&) {});
    EXPECT_EQ(code, 0xC12E000Eu);
    format.SetDeviceKey(nullptr);  // the destructor's save does nothing then
}

}  // namespace
}  // namespace devicelib::test
