// IK7PImager against the test stream driver: the control codes and their
// inputs in the driver's journal, the images it answers, the image mutex
// between objects and processes, and the signature saved as a JPEG.
#include "imager_fixture.h"

#include "TVRImageJpeg.h"

#include "tvr/platform/sync.h"
#include "tvr/platform/testing/peer_process.h"

#include <filesystem>
#include <functional>

namespace k7p::test {
namespace {

using tvr::plat::testing::PeerProcess;

// Two upper-case digits a byte with nothing between them, the form in which the driver's journal
// writes its inputs, so the result can be compared as text.
std::string hexOf(const Bytes& b) {
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    for (BYTE c : b) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

// Lines that name an image control code (the journal also has OPEN and
// CLOSE lines).
std::vector<std::string> imageCodes(const std::vector<std::string>& lines) {
    // Searching backwards from position 0 can match only at the start of a line, so a code with
    // one of these words further on is kept.
    std::vector<std::string> out;
    for (const std::string& l : lines)
        if (l.rfind("OPEN", 0) != 0 && l.rfind("CLOSE", 0) != 0) out.push_back(l);
    return out;
}

TEST_F(ImagerReaderTest, AClosedObjectRefusesEveryDeviceMethod) {
    // Both buffers are well formed, so a refusal can come only from the object being closed and
    // not from its arguments.
    Bytes request = signatureRequest(), record = imageRecord(1000);
    using Call = std::function<HRESULT()>;
    const std::pair<const char*, Call> calls[] = {
        {"GetSignatureImage", [&] { return reader->GetSignatureImage(request.data(), record.data()); }},
        {"SaveSignatureJpeg", [&] { return reader->SaveSignatureJpeg(request.data(), u"\\sig.jpg"); }},
        {"GetImage", [&] { return reader->GetImage(4, 8, record.data(), 0); }},
        {"ImagerControl28", [&] { return reader->ImagerControl28(); }},
        {"ImagerControl2C", [&] { return reader->ImagerControl2C(); }},
        {"ImagerControl30", [&] { return reader->ImagerControl30(); }},
    };
    for (const auto& [name, call] : calls) {
        SCOPED_TRACE(name);
        EXPECT_EQ(call(), E_HANDLE);
    }
    // Closing is the exception: with nothing held it succeeds, and it sends nothing to the device
    // either.
    EXPECT_EQ(reader->CloseImager(), S_OK);
    // The fixture empties the journal after opening its own handle, so a line here could only come
    // from the calls above.
    EXPECT_TRUE(journal().empty());
    EXPECT_FALSE(std::filesystem::exists(tvr::plat::toHostPath(u"\\sig.jpg")));
}

TEST_F(ImagerReaderTest, OpenHoldsTheMutexAndTheDeviceUntilClose) {
    EXPECT_FALSE(mutexExists());
    ASSERT_EQ(reader->OpenImager(0), S_OK);
    EXPECT_TRUE(mutexExists());
    // Share mode 0 makes the open exclusive. The fixture's control handle can exist beside it
    // because it was opened with no access.
    EXPECT_EQ(lastOpenModes(), (std::pair<DWORD, DWORD>{GENERIC_READ | GENERIC_WRITE, 0}));
    // Already holding: no second open.
    EXPECT_EQ(reader->OpenImager(0), S_OK);
    // A single OPEN shows that the repeated call succeeded without reaching the device again.
    EXPECT_EQ(journal(), std::vector<std::string>{"OPEN"});
    // The three bare control codes.
    EXPECT_EQ(reader->ImagerControl2C(), S_OK);
    EXPECT_EQ(reader->ImagerControl30(), S_OK);
    EXPECT_EQ(reader->ImagerControl28(), S_OK);
    EXPECT_EQ(reader->CloseImager(), S_OK);
    EXPECT_FALSE(mutexExists());
    // The first CANCEL_IMAGE_WAIT is ImagerControl28. The second is sent by CloseImager itself,
    // before it closes the handle.
    EXPECT_EQ(journal(), (std::vector<std::string>{"OPEN", "START_IMAGE_CAPTURE", "STOP_IMAGE_CAPTURE",
                                                   "CANCEL_IMAGE_WAIT", "CANCEL_IMAGE_WAIT", "CLOSE"}));
    // Open again after close.
    EXPECT_EQ(reader->OpenImager(0), S_OK);
    EXPECT_EQ(reader->CloseImager(), S_OK);
}

TEST_F(ImagerReaderTest, ASecondObjectIsRefusedAndTheFirstKeepsAccess) {
    show(patternScene(64, 48));
    ASSERT_EQ(reader->OpenImager(0), S_OK);
    IK7PImager* second = nullptr;
    // This object lives in the same process and uses the same client factory, so the refusal below
    // shows that access belongs to one object and not to the process.
    auto* other = new ReaderOuter(nullptr, &factory);
    ASSERT_EQ(other->QueryInterface(IID_IK7PImager, reinterpret_cast<void**>(&second)), S_OK);
    EXPECT_EQ(second->OpenImager(0), E_ACCESSDENIED);
    EXPECT_EQ(second->CloseImager(), S_OK);  // holds nothing, closes nothing
    second->Release();
    other->Release();
    // Another process is refused too.
    PeerProcess peer(K7P_IMAGER_HOLDER, {"try"});
    // E_ACCESSDENIED as the helper prints it. Its exit code is 0 even when refused, so this line
    // is the only sign of the refusal.
    EXPECT_EQ(peer.line(20000), "open=0x80070005");
    EXPECT_EQ(peer.wait(20000), 0);
    // Both refused callers are gone by now, and neither took the first object's mutex with it.
    EXPECT_TRUE(mutexExists());
    Bytes record = imageRecord(64 * 48);
    EXPECT_EQ(reader->GetImage(4, 8, record.data(), 0), S_OK);
    // One OPEN for three attempts: the refused ones stopped before the device. The timeout goes
    // out ahead of the image request even when it is 0.
    EXPECT_EQ(journal(), (std::vector<std::string>{"OPEN", "SET_IMAGE_TIMEOUT 00000000", "GET_IMAGE 00000000"}));
}

TEST_F(ImagerReaderTest, AccessHeldByAKilledProcessIsFreeAgain) {
    PeerProcess holder(K7P_IMAGER_HOLDER, {"hold"});
    // The helper prints this line after OpenImager returns, so reading it first makes sure that
    // access is held before the next call tries for it.
    ASSERT_EQ(holder.line(20000), "open=0x00000000");
    EXPECT_EQ(reader->OpenImager(0), E_ACCESSDENIED);
    ::kill(holder.pid(), SIGKILL);
    // A process ended by a signal is reported as 128 plus the signal's number, here 128 + 9 = 137.
    EXPECT_EQ(holder.wait(20000), 128 + SIGKILL);
    // The platform drops the dead holder's handles; wait for the mark to go.
    HRESULT hr = E_ACCESSDENIED;
    // Up to 500 tries with 20 ms between them, about ten seconds. Only a refusal is retried;
    // another error ends the loop at once and fails the check below.
    for (int i = 0; i < 500 && hr == E_ACCESSDENIED; ++i) {
        hr = reader->OpenImager(0);
        if (hr == E_ACCESSDENIED) Sleep(20);
    }
    EXPECT_EQ(hr, S_OK);
}

TEST_F(ImagerReaderTest, AHolderThatClosesLetsTheNextIn) {
    PeerProcess holder(K7P_IMAGER_HOLDER, {"hold"});
    ASSERT_EQ(holder.line(20000), "open=0x00000000");
    EXPECT_EQ(reader->OpenImager(0), E_ACCESSDENIED);
    // The helper creates this event before it opens the imager, so the call finds the existing one
    // by its name. It is a manual-reset event and stays set until the helper gets to its wait.
    HANDLE release = CreateEventW(nullptr, TRUE, FALSE, u"K7PImagerHolderRelease");
    SetEvent(release);
    // Printed only after the helper's CloseImager has returned, so the open below does not race
    // with it.
    EXPECT_EQ(holder.line(20000), "close=0x00000000");
    EXPECT_EQ(holder.wait(20000), 0);
    CloseHandle(release);
    EXPECT_EQ(reader->OpenImager(0), S_OK);
}

TEST_F(ImagerReaderTest, GetImageReturnsTheSceneAtEachSize) {
    const Scene scene = patternScene(640, 480);
    show(scene);
    ASSERT_EQ(reader->OpenImager(0), S_OK);
    struct Row {
        DWORD type, step;
        std::string input;
    };
    // The input is the type less 4 as a little-endian word, and the step is how many scene pixels
    // lie between two image pixels: type 5 sends 1 and gives 320 x 240.
    const Row rows[] = {{4, 1, "00000000"}, {5, 2, "01000000"}, {6, 4, "02000000"}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.type);
        clearJournal();
        // The capacity is that of the full picture for every row; the smaller sizes leave the rest
        // of the record unused.
        Bytes record = imageRecord(640 * 480);
        ASSERT_EQ(reader->GetImage(row.type, 8, record.data(), 1000), S_OK);
        const DWORD w = 640 / row.step, h = 480 / row.step;
        EXPECT_EQ(le32(record.data() + 4), w);
        EXPECT_EQ(le32(record.data() + 8), h);
        EXPECT_EQ(record[12], 8);
        Bytes wanted;
        // The smaller sizes pick pixels and do not average them. With step 2, image pixel (1, 1)
        // is scene pixel (2, 2), at index 2 * 640 + 2 = 1282, whose value is 2 * 7 + 2 * 3 = 20.
        for (DWORD y = 0; y < h; ++y)
            for (DWORD x = 0; x < w; ++x) wanted.push_back(scene.pixels[std::size_t(y) * row.step * 640 + x * row.step]);
        EXPECT_EQ(Bytes(record.begin() + 28, record.begin() + 28 + w * h), wanted);
        // 1000 ms is 0x3E8, journaled lowest byte first as E8030000. The timeout has to be set
        // before the image is requested.
        EXPECT_EQ(journal(), (std::vector<std::string>{"SET_IMAGE_TIMEOUT E8030000", "GET_IMAGE " + row.input}));
    }
}

TEST_F(ImagerReaderTest, GetImageRefusalsAndFailures) {
    show(patternScene(32, 32));
    ASSERT_EQ(reader->OpenImager(0), S_OK);
    clearJournal();
    // 1024 bytes are exactly the 32 x 32 scene, so this record fits and the refusals below have
    // other causes.
    Bytes record = imageRecord(1024), badSize = imageRecord(1024);
    badSize[0] = 28;
    struct Row {
        const char* name;
        DWORD type, bits;
        BYTE* image;
    };
    // Each row spoils one argument and leaves the others valid, so each check is tested by itself.
    const Row refused[] = {
        {"type 7", 7, 8, record.data()},       {"type 3", 3, 8, record.data()}, {"24 bits", 4, 24, record.data()},
        {"no record", 4, 8, nullptr},          {"size field 28", 4, 8, badSize.data()},
    };
    for (const Row& r : refused) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(reader->GetImage(r.type, r.bits, r.image, 0), K7P_E_IMAGE_REFUSED);
    }
    // Not even the timeout was sent: the arguments are checked before the first control code.
    EXPECT_TRUE(journal().empty());
    // A capacity smaller than the scene: the driver refuses, nothing is written.
    Bytes small = imageRecord(1000);
    // The scene needs 32 * 32 = 1024 bytes and the record offers 1000.
    EXPECT_EQ(reader->GetImage(4, 8, small.data(), 0), K7P_E_IMAGE_REFUSED);
    EXPECT_EQ(le32(small.data() + 4), 0u);
    // The driver fails the capture, or returns nothing.
    failures(hditest::kFailImage);
    EXPECT_EQ(reader->GetImage(4, 8, record.data(), 0), K7P_E_IMAGE_REFUSED);
    // Without this the next call would still meet the failing capture and give the refusal code
    // instead of the empty one.
    failures(0);
    setRegText(hditest::kImageFileKey, hditest::kImageFileValue, u"");
    EXPECT_EQ(reader->GetImage(4, 8, record.data(), 0), K7P_E_IMAGE_EMPTY);
}

TEST_F(ImagerReaderTest, SignatureInputCarriesTheRegionAndTheLastDecodeInformation) {
    init();
    PacketSpec label(Bytes{'S', 'I', 'G'});
    label.decodeFlag = 1;
    fake.packet = packet(label);
    BYTE buffer[256];
    DWORD n = 0;
    // The label has to be read before the signature is requested: the object keeps its decode
    // information and puts four bytes of it into the driver's input.
    ASSERT_EQ(reader->Read(buffer, sizeof buffer, &n, nullptr, 0), S_OK);
    const Scene scene = patternScene(120, 40);
    show(scene);
    ASSERT_EQ(reader->OpenImager(0), S_OK);
    clearJournal();
    Bytes request = signatureRequest(4, 8), record = imageRecord(120 * 40);
    ASSERT_EQ(reader->GetSignatureImage(request.data(), record.data()), S_OK);
    // Six region words, bytes 8-11 of the decode information (D8..DB), 79, 8.
    const Bytes input = cat({le32Bytes(1), le32Bytes(2), le32Bytes(3), le32Bytes(4), le32Bytes(5), le32Bytes(6),
                             Bytes{0xD8, 0xD9, 0xDA, 0xDB}, le32Bytes(79), le32Bytes(8)});
    // The input is 36 bytes, so 72 digits. The caller's 4 at +28 reaches the driver as 79, written
    // 4F000000, while the depth at +32 is passed on unchanged.
    EXPECT_EQ(journal(), std::vector<std::string>{"GET_SIGNATURE_IMAGE " + hexOf(input)});
    EXPECT_EQ(le32(record.data() + 4), 120u);
    EXPECT_EQ(Bytes(record.begin() + 28, record.begin() + 28 + 120 * 40), scene.pixels);

    // A depth of 1 is taken; the driver's own words at +28 and other
    // depths are refused before the device sees them.
    clearJournal();
    Bytes one = signatureRequest(4, 1);
    EXPECT_EQ(reader->GetSignatureImage(one.data(), record.data()), S_OK);
    struct Row {
        const char* name;
        Bytes request;
        bool image;
    };
    // The image record is spoiled in the last row only; the others differ from a valid request in
    // one word.
    const Row refused[] = {
        {"0x4F at +28", signatureRequest(0x4F, 8), true},
        {"2 at +32", signatureRequest(4, 2), true},
        {"0 at +32", signatureRequest(4, 0), true},
        {"no image record", signatureRequest(), false},
    };
    for (const Row& r : refused) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(reader->GetSignatureImage(r.request.data(), r.image ? record.data() : nullptr), E_INVALIDARG);
    }
    EXPECT_EQ(reader->GetSignatureImage(nullptr, record.data()), E_INVALIDARG);
    // The one line belongs to the request with depth 1; the five refused calls added none.
    EXPECT_EQ(journal().size(), 1u);
    // A failed capture gives the system's error; one that returns nothing
    // without an error is still a failure.
    failures(hditest::kFailSignature);
    // The system error comes back as its bare number, 21, and not wrapped into an HRESULT, so the
    // expected value is a plain cast.
    EXPECT_EQ(reader->GetSignatureImage(request.data(), record.data()), static_cast<HRESULT>(ERROR_NOT_READY));
    failures(hditest::kEmptySignature);
    EXPECT_EQ(reader->GetSignatureImage(request.data(), record.data()), E_FAIL);
    EXPECT_EQ(reader->SaveSignatureJpeg(request.data(), u"\\empty.jpg"), E_FAIL);
    EXPECT_FALSE(std::filesystem::exists(tvr::plat::toHostPath(u"\\empty.jpg")));
}

TEST_F(ImagerReaderTest, SaveSignatureJpegWritesTheCaptureOrNothing) {
    show(patternScene(200, 100));
    ASSERT_EQ(reader->OpenImager(0), S_OK);
    Bytes request = signatureRequest();
    const auto path = tvr::plat::toHostPath(u"\\sig.jpg");
    ASSERT_EQ(reader->SaveSignatureJpeg(request.data(), u"\\sig.jpg"), S_OK);
    std::ifstream in(path, std::ios::binary);
    const Bytes jpeg((std::istreambuf_iterator<char>(in)), {});
    // Ends the test on a short file, so that the two index reads below stay inside the vector.
    ASSERT_GT(jpeg.size(), 4u);
    // FF D8 is the marker that starts every JPEG file.
    EXPECT_EQ(jpeg[0], 0xFF);
    EXPECT_EQ(jpeg[1], 0xD8);
    // The file has to go before the failing saves, or the checks that nothing was written would
    // find this one.
    std::filesystem::remove(path);

    failures(hditest::kFailSignature);
    EXPECT_EQ(reader->SaveSignatureJpeg(request.data(), u"\\sig.jpg"), static_cast<HRESULT>(ERROR_NOT_READY));
    EXPECT_FALSE(std::filesystem::exists(path));
    // With the driver working again, the next refusal can come only from the request.
    failures(0);
    Bytes bad = signatureRequest(0x4F, 8);
    EXPECT_EQ(reader->SaveSignatureJpeg(bad.data(), u"\\sig.jpg"), E_INVALIDARG);
    EXPECT_FALSE(std::filesystem::exists(path));
    // A target that cannot be created fails the conversion.
    EXPECT_EQ(reader->SaveSignatureJpeg(request.data(), u"\\no such dir\\sig.jpg"), E_FAIL);
    // A missing path counts as a failed save, E_FAIL, unlike a bad request, which gives
    // E_INVALIDARG.
    EXPECT_EQ(reader->SaveSignatureJpeg(request.data(), nullptr), E_FAIL);
}

TEST_F(ImagerReaderTest, TheCode128SwitchMovesTheDecoderAndKeepsItsSettings) {
    init();
    // The Code 128 settings read at open and at close.
    const Bytes settings{0x00, 0x40, 0x43, 0x40, 0x01, 0x43, 0x58, 0x00, 0x43, 0x50, 0x14};
    // Opening with the flag sends one settings read and one write, and the client hands out its
    // answers in that order, one to each.
    fake.answers = {kwalAnswer(settings), kwalAnswer({0x00, 0x41})};
    ASSERT_EQ(reader->OpenImager(1), S_OK);
    // The first byte is the decoder, the second the engine. The route with a last byte of 0 for
    // engine 0, which is being left, goes out before the one with 1 for engine 2, which takes
    // over.
    EXPECT_EQ(imageCodes(journal()), (std::vector<std::string>{"SET_DECODER_ROUTE 430000", "SET_DECODER_ROUTE 430201"}));
    const Bytes read{0x00, 0x40, 0x43, 0x00};
    const Bytes writeBack{0x00, 0x41, 0x43, 0x40, 0x01, 0x43, 0x58, 0x00, 0x43, 0x50, 0x14, 0x43, 0x53, 0x00};
    // The write repeats the nine setting bytes of the answer after 00 41 and adds 43 53 00. These
    // messages and the route codes are in separate logs, so their order relative to each other is
    // not checked.
    EXPECT_EQ(kwalMessages(), (std::vector<Bytes>{read, writeBack}));
    clearJournal();
    fake.requests.clear();
    // Opening used up both answers, and closing reads and writes the settings once more.
    fake.answers = {kwalAnswer(settings), kwalAnswer({0x00, 0x41})};
    ASSERT_EQ(reader->CloseImager(), S_OK);
    // The reverse of the opening: engine 2 is left first, then engine 0 takes over. Both codes
    // need the device handle, so they come before CLOSE.
    EXPECT_EQ(journal(), (std::vector<std::string>{"CANCEL_IMAGE_WAIT", "SET_DECODER_ROUTE 430200",
                                                   "SET_DECODER_ROUTE 430001", "CLOSE"}));
    EXPECT_EQ(kwalMessages(), (std::vector<Bytes>{read, writeBack}));
    // Without the flag nothing is switched.
    clearJournal();
    fake.requests.clear();
    ASSERT_EQ(reader->OpenImager(0), S_OK);
    ASSERT_EQ(reader->CloseImager(), S_OK);
    // The cancel is part of each close of an open imager, with the flag or without it.
    EXPECT_EQ(imageCodes(journal()), std::vector<std::string>{"CANCEL_IMAGE_WAIT"});
    EXPECT_TRUE(kwalMessages().empty());
}

TEST_F(ImagerReaderTest, ReleasingTheObjectClosesImageAccess) {
    ASSERT_EQ(reader->OpenImager(0), S_OK);
    // The object has two references, this interface and the outer one, and both must go before it
    // is destroyed. CloseImager is left out on purpose.
    reader->Release();
    outer->Release();
    reader = nullptr;
    outer = nullptr;
    EXPECT_FALSE(mutexExists());
    // The journal is read through the fixture's own handle, so it is still available after the
    // object is gone.
    EXPECT_EQ(journal().back(), "CLOSE");
    // The fixture's own release is not repeated.
    outer = new ReaderOuter(nullptr, &factory);
    ASSERT_EQ(outer->QueryInterface(IID_IK7PImager, reinterpret_cast<void**>(&reader)), S_OK);
}

}  // namespace
}  // namespace k7p::test
