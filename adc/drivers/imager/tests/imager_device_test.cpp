// IMD1: through the real device host on the simulated imager: labels read
// by hdiread in another process, the trigger from the scan button, the
// control codes from this process with every size, images, the claim,
// reads into small buffers and closes during reads, suspend and resume.
#include "imager_device_fixture.h"

#include "qdx/decoder_interface.h"

#include <thread>

namespace tvr::imager::test {
namespace {

using namespace tvr::hdi;

// Runs whole reads against the simulated imager: a scene is shown, a trigger is pulled by button
// or control code, and the label, image or recorder output is checked. The tests wait for IDLE in
// the log before they trigger, and later follow the read by its logged state changes. Because
// those waits search the log collected so far, a test that needs the same state twice clears the
// log in between. Several tests run hdiread as a second process next to, or in place of, a handle
// of their own.
struct Symbol {
    int zint;
    const char* data;
    double module;
    int zintSize;      // zint's size number, 0 its choice
    const char* kwal;  // switched on by hdiread --kwal-write first, or null
    std::uint8_t symbology;
    // Can differ from the data drawn: the twelve digits 590123412345 come back with the EAN-13
    // check digit. The weighted sum is 17 + 3 * 22 = 83, so the digit is 7.
    const char* text;  // what the label carries
};

// One round for each symbol, with the reader started before the press so that it is already
// waiting for the label.
TEST_F(ImagerDevice, APressGivesTheLabelToAReaderInAnotherProcess) {
    const Symbol symbols[] = {
        {BARCODE_CODE128, "TVR-128 OK", 3.0, 0, nullptr, qdx::kSymCode128, "TVR-128 OK"},
        {BARCODE_EANX, "590123412345", 3.0, 0, nullptr, qdx::kSymEan13, "5901234123457"},
        {BARCODE_PDF417, "TVR PDF417", 3.0, 0, nullptr, qdx::kSymPdf417, "TVR PDF417"},
        {BARCODE_DATAMATRIX, "TVR DATA MATRIX 36", 5.0, 7, nullptr, qdx::kSymDataMatrix, "TVR DATA MATRIX 36"},
        {BARCODE_QRCODE, "TVR QR CODE 36", 5.0, 0, "554001", qdx::kSymQrCode, "TVR QR CODE 36"},
    };
    for (const Symbol& s : symbols) {
        SCOPED_TRACE(s.data);
        Show(s.zint, s.data, s.module, s.zintSize);
        // An auto-reset event that starts unsignalled. It is created before the press, so the pull
        // cannot be signalled before this test holds the event.
        HANDLE pull = CreateEventW(nullptr, FALSE, FALSE, u"ScanTriggerPull");
        ASSERT_NE(pull, nullptr);
        std::vector<std::string> args = {"IMD1:", "--count", "1", "--timeout", "20000"};
        // Inserted behind the device name, which stays the first argument: IMD1: --kwal-write
        // 554001 --count 1 and so on.
        if (s.kwal) args.insert(args.begin() + 1, {"--kwal-write", s.kwal});
        PeerProcess reader(Bin("hdiread"), args);
        ASSERT_TRUE(reader.started());
        if (s.kwal) {
            // The press has to wait for this line, or the frame could be decoded before the
            // symbology is switched on.
            ASSERT_EQ(reader.line(10000), "SetConfig ok ");
        }
        // True for the first element only. Later rounds start with the machine already back in
        // IDLE and the log cleared, so there is no start-up entry to wait for.
        if (&s == symbols) {
            ASSERT_TRUE(WaitState("IDLE", 10000)) << "the imager did not come up";
        }
        ASSERT_EQ(RunTool("simctl", {"press", "left"}), 0);
        EXPECT_EQ(WaitForSingleObject(pull, 5000), WAIT_OBJECT_0) << "no ScanTriggerPull";
        const std::string line = reader.line(15000);
        const std::string want = "\"" + std::string(s.text) + "\"";
        // A search with rfind at position 0 is a prefix test. The rest of the line varies and is
        // searched separately for the engine.
        EXPECT_EQ(line.rfind("label symbology " + std::to_string(s.symbology) + " kind 1 " + want + " ", 0), 0u)
            << line;
        EXPECT_NE(line.find(" engine 0 "), std::string::npos) << line;
        EXPECT_EQ(reader.wait(5000), 0);
        EXPECT_NE(BeepJournal().find("GoodReadBeep"), std::string::npos);
        // The good read stopped the read through the discard capture.
        EXPECT_TRUE(WaitStoppedToIdle(5000));
        // The button is released only after the return to IDLE has been seen, which shows that the
        // good read, not the release, ended the read.
        ASSERT_EQ(RunTool("simctl", {"release", "left"}), 0);
        CloseHandle(pull);
        // Without this the next round's WaitStoppedToIdle would find this round's transition and
        // succeed at once.
        ClearLog();
    }
}

// With nothing to decode on the card, no good read can end the read, so the stop that is waited
// for comes from the release.
TEST_F(ImagerDevice, ReleaseStopsAReadThatFoundNothing) {
    ShowPixels(64, 64, std::vector<std::uint8_t>(64 * 64, 255));  // a white card
    HANDLE h = Open();
    ASSERT_TRUE(WaitState("IDLE", 10000));
    HANDLE release = CreateEventW(nullptr, FALSE, FALSE, u"ScanTriggerRelease");
    ASSERT_EQ(RunTool("simctl", {"press", "left"}), 0);
    // Holds the release back until a frame is being captured, so that it stops a running read.
    ASSERT_TRUE(WaitLogged("SM Exit: WAIT_FOR_ENDFRAME", 5000));
    ASSERT_EQ(RunTool("simctl", {"release", "left"}), 0);
    EXPECT_EQ(WaitForSingleObject(release, 5000), WAIT_OBJECT_0);
    EXPECT_TRUE(WaitStoppedToIdle(5000));
    EXPECT_EQ(LabelCount(h), 0u);
    CloseHandle(release);
}

// First the size rule for one queued record, then which close ends a blocked read.
TEST_F(ImagerDevice, ReadsIntoSmallBuffersAndClosesDuringReads) {
    Show(BARCODE_CODE128, "SIZE");
    HANDLE h = Open();
    ASSERT_TRUE(WaitState("IDLE", 10000));
    Bytes mode(1);
    Control(h, TVR_HDI_SOFT_TRIGGER_ON, {}, mode);
    // Polls for up to 300 * 10 ms = 3 seconds; the assertion after it reports a label that never
    // came.
    for (int i = 0; i < 300 && LabelCount(h) == 0; ++i) Sleep(10);
    ASSERT_EQ(LabelCount(h), 1u);
    // Four data bytes plus 28 bytes for the rest of the record make 32, so the buffer of 31 bytes
    // is the largest that must be refused.
    const DWORD need = 4 + 28;  // "SIZE"
    Bytes small(need - 1);
    DWORD n = 0;
    EXPECT_FALSE(ReadFile(h, small.data(), need - 1, &n, nullptr));
    // 122 is ERROR_INSUFFICIENT_BUFFER.
    EXPECT_EQ(GetLastError(), 122u);
    EXPECT_EQ(LabelCount(h), 1u) << "the record stays queued";
    Bytes exact(need);
    ASSERT_TRUE(ReadFile(h, exact.data(), need, &n, nullptr));
    EXPECT_EQ(n, need);
    const auto label = ReadHdiLabelRecord(exact);
    ASSERT_TRUE(label);
    EXPECT_EQ(std::string(label->data.begin(), label->data.end()), "SIZE");
    EXPECT_EQ(label->symbology, 23);

    // A close ends only its own handle's read.
    HANDLE other = Open();
    // Atomic because the reader thread sets it while this thread polls it.
    std::atomic<int> done{0};
    // The only label has been taken, so this read blocks. Its result is ignored: what counts is
    // when it returns.
    std::thread reader([&] {
        Bytes b(100);
        DWORD got = 0;
        ReadFile(h, b.data(), 100, &got, nullptr);
        done = 1;
    });
    // Gives the thread time to get into ReadFile before the first close.
    Sleep(200);
    CloseHandleOf(other);
    // Time for a wrongly ended read to show itself before the check.
    Sleep(300);
    EXPECT_EQ(done, 0) << "another handle's close ended the read";
    CloseHandleOf(h);
    for (int i = 0; i < 300 && !done; ++i) Sleep(10);
    // An EXPECT, so that join below is still reached on failure; destroying a thread that has not
    // been joined would terminate the program.
    EXPECT_EQ(done, 1) << "the handle's own close did not end its read";
    reader.join();
}

// The second handle is refused with error 5, access denied, while the first holds the claim. The
// same call succeeds after the holder's close, without any explicit release.
TEST_F(ImagerDevice, TheClaimIsExclusiveUntilItsHolderCloses) {
    HANDLE a = Open(), b = Open();
    Bytes none;
    EXPECT_TRUE(Control(a, TVR_HDI_CLAIM_DRIVER, {}, none).ok);
    const Io second = Control(b, TVR_HDI_CLAIM_DRIVER, {}, none);
    EXPECT_FALSE(second.ok);
    EXPECT_EQ(second.error, 5u);
    CloseHandleOf(a);
    EXPECT_TRUE(Control(b, TVR_HDI_CLAIM_DRIVER, {}, none).ok);
}

TEST_F(ImagerDevice, ImagesAreSubsampledAndTheWindowSpansTheWidth) {
    Show(BARCODE_CODE128, "IMAGE");
    HANDLE h = Open();
    ASSERT_TRUE(WaitState("IDLE", 10000));
    Bytes win(16), none;
    PutU32(win.data(), 100);
    PutU32(win.data() + 4, 50);
    PutU32(win.data() + 8, 200);
    PutU32(win.data() + 12, 300);
    EXPECT_TRUE(Control(h, TVR_HDI_SET_CENTERING_WINDOW, win, none).ok);
    Bytes got(16);
    ASSERT_TRUE(Control(h, TVR_HDI_GET_CENTERING_WINDOW, {}, got).ok);
    // Left 100 and right 200 were sent, but 0 and 639 come back: the driver takes only the top and
    // bottom, 50 and 300, from the request.
    EXPECT_EQ(GetU32(got.data()), 0u);
    EXPECT_EQ(GetU32(got.data() + 4), 50u);
    EXPECT_EQ(GetU32(got.data() + 8), 639u);
    EXPECT_EQ(GetU32(got.data() + 12), 300u);
    // Top and bottom both become 60, a window without height, which must be refused.
    PutU32(win.data() + 4, 60);
    PutU32(win.data() + 12, 60);
    EXPECT_FALSE(Control(h, TVR_HDI_SET_CENTERING_WINDOW, win, none).ok);  // top equal to bottom
    // Rows 0 to 479 open the window to the full height before the images are taken.
    PutU32(win.data() + 4, 0);
    PutU32(win.data() + 12, 479);
    ASSERT_TRUE(Control(h, TVR_HDI_SET_CENTERING_WINDOW, win, none).ok);

    ASSERT_TRUE(Control(h, TVR_HDI_START_IMAGE_CAPTURE, {}, none).ok);
    // 28 bytes of header and one byte for each pixel. The request's 2 halves each side twice: 640
    // / 4 = 160 and 480 / 4 = 120, so 160 * 120 = 19200.
    Bytes image(28 + 19200);
    PutU32(image.data(), 32);
    // The word at offset 24 states the room for pixels. One less than needed is refused, although
    // the buffer itself is large enough.
    PutU32(image.data() + 24, 19199);
    Io r = Control(h, TVR_HDI_GET_IMAGE, {2}, image);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error, 87u);
    PutU32(image.data() + 24, 19200);
    r = Control(h, TVR_HDI_GET_IMAGE, {2}, image);
    ASSERT_TRUE(r.ok) << r.error;
    // The count is the pixel bytes plus 31: 19200 + 31 = 19231. The same sum gives hdiread's 76831
    // for 320 * 240 pixels.
    EXPECT_EQ(r.returned, 19231u);
    EXPECT_EQ(GetU32(image.data() + 4), 160u);
    EXPECT_EQ(GetU32(image.data() + 8), 120u);
    EXPECT_EQ(GetU32(image.data() + 20), 19200u);
    // The capacity word cannot claim more than the buffer holds.
    Bytes shortBuffer(28 + 100);
    PutU32(shortBuffer.data() + 24, 19200);
    r = Control(h, TVR_HDI_GET_IMAGE, {2}, shortBuffer);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error, 87u);
    // hdiread writes what a person can look at.
    const std::string pgm = (tvr::sim::simDir() / "seen.pgm").string();
    PeerProcess tool(Bin("hdiread"), {"IMD1:", "--image", pgm, "--sub", "1"});
    EXPECT_EQ(tool.line(10000), "image 320 240 returned 76831");
    EXPECT_EQ(tool.wait(5000), 0);
    ASSERT_TRUE(Control(h, TVR_HDI_STOP_IMAGE_CAPTURE, {}, none).ok);
}

TEST_F(ImagerDevice, APullWhileSuspendedGivesTheBadReadBeepAndResumeReads) {
    Show(BARCODE_CODE128, "AFTER");
    HANDLE h = Open();
    ASSERT_TRUE(WaitState("IDLE", 10000));
    ASSERT_EQ(RunTool("simctl", {"suspend"}), 0);
    Bytes none;
    // The result is left unchecked; the beep awaited below is the evidence that the pull was
    // noticed.
    Control(h, TVR_HDI_SOFT_TRIGGER_ON, {}, none);
    for (int i = 0; i < 200 && BeepJournal().find("ErrorBeep") == std::string::npos; ++i) Sleep(10);
    EXPECT_NE(BeepJournal().find("ErrorBeep"), std::string::npos);
    Control(h, TVR_HDI_SOFT_TRIGGER_OFF, {}, none);
    // Drops the start-up's IDLE entry, so that the wait after the resume can only be met by a new
    // one.
    ClearLog();
    ASSERT_EQ(RunTool("simctl", {"resume"}), 0);
    ASSERT_TRUE(WaitState("IDLE", 10000));
    Control(h, TVR_HDI_SOFT_TRIGGER_ON, {}, none);
    const auto label = ReadLabel(h, 5000);
    ASSERT_TRUE(label);
    const auto l = ReadHdiLabelRecord(*label);
    ASSERT_TRUE(l);
    EXPECT_EQ(std::string(l->data.begin(), l->data.end()), "AFTER");
}

// Signature capture: the outside kit's engine reads the label (Code 128
// routed to it alone) and the box below the symbol, dark on the left and
// light on the right, comes back cut from the frame the label came from.
TEST_F(ImagerDevice, TheSignatureImageComesFromTheFrameOfTheLastLabel) {
    qdx::testing::render::FrameOptions o;
    o.moduleSize = 3;
    o.barHeight = 40;
    auto frame = qdx::testing::render::RenderSymbol(BARCODE_CODE128, "SIG IMD", o);
    // The box below is drawn with a fixed row length of 640 around the centre 320, 240, so any
    // other width would put it in the wrong place.
    ASSERT_EQ(frame.width, 640);
    // At 3 pixels a module the box covers rows 315 to 374 and columns 230 to 409, and changes from
    // dark to light at column 320.
    for (int y = 240 + 25 * 3; y < 240 + 45 * 3; ++y)
        for (int x = 320 - 30 * 3; x < 320 + 30 * 3; ++x)
            frame.pixels[static_cast<std::size_t>(y * 640 + x)] = x < 320 ? 50 : 230;
    ShowPixels(frame.width, frame.height, frame.pixels);
    HANDLE h = Open();
    ASSERT_TRUE(WaitState("IDLE", 10000));
    Bytes none;
    // Two calls, both before the trigger: engine 0 is switched off for this group and engine 2 on.
    // The label's trailer then has to name engine 2.
    ASSERT_TRUE(Control(h, TVR_HDI_SET_DECODER_ROUTE, {0x43, 0, 0}, none).ok);
    ASSERT_TRUE(Control(h, TVR_HDI_SET_DECODER_ROUTE, {0x43, 2, 1}, none).ok);
    ASSERT_TRUE(Control(h, TVR_HDI_SOFT_TRIGGER_ON, {}, none).ok);
    const auto record = ReadLabel(h, 10000);
    ASSERT_TRUE(record);
    const auto label = ReadHdiLabelRecord(*record);
    ASSERT_TRUE(label);
    EXPECT_EQ(label->trailer.engine, 2u);
    // This engine's text arrives as 16-bit units, low byte first, not as the single bytes seen for
    // "SIZE".
    const Bytes wide = {'S', 0, 'I', 0, 'G', 0, ' ', 0, 'I', 0, 'M', 0, 'D', 0};
    EXPECT_EQ(Bytes(label->data.begin(), label->data.end()), wide);

    // Area and scale words, the frame, the request mark and 8 bits.
    std::uint32_t words[9] = {40, static_cast<std::uint32_t>(-30), 25, 60, 20, 2, label->trailer.frame, 0x4F, 8};
    // Captures the words by reference, so the frame number changed further down is picked up by
    // the next call. Nine words give the 36 bytes the code expects.
    auto request = [&] {
        Bytes r(36);
        for (int i = 0; i < 9; ++i) PutU32(r.data() + 4 * i, words[i]);
        return r;
    };
    // The area of 60 by 20 modules at 2 pixels a module gives 120 by 40 pixels.
    Bytes image(28 + 120 * 40, 0xEE);
    PutU32(image.data(), 32);
    PutU32(image.data() + 24, 120 * 40);
    Io r = Control(h, TVR_HDI_GET_SIGNATURE_IMAGE, request(), image);
    ASSERT_TRUE(r.ok) << std::hex << r.error;
    EXPECT_EQ(r.returned, 120u * 40u + 31u);
    EXPECT_EQ(GetU32(image.data() + 4), 120u);
    EXPECT_EQ(GetU32(image.data() + 8), 40u);
    EXPECT_EQ(GetU32(image.data() + 20), 120u * 40u);
    // Both samples lie in row 20, half-way down, at columns 10 and 110, well clear of the edge
    // between dark and light at column 60.
    const std::uint8_t dark = image[28 + 20 * 120 + 10], light = image[28 + 20 * 120 + 110];
    // Compares with a margin of 60 and not with the drawn 50 and 230, as the pixels have been
    // through capture and scaling.
    EXPECT_LT(dark + 60, light) << int(dark) << " " << int(light);
    // A frame other than the last decoded one is refused.
    words[6] = label->trailer.frame + 1;
    r = Control(h, TVR_HDI_GET_SIGNATURE_IMAGE, request(), image);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error, 0xC3E80011u);
}

// hdiread --stats: the recorder switched on from another process, its
// event at the good read, and the records listed.
TEST_F(ImagerDevice, HdireadListsTheRecordersRecordsOfAGoodRead) {
    Show(BARCODE_CODE128, "STATS");
    HANDLE h = Open();
    ASSERT_TRUE(WaitState("IDLE", 10000));
    PeerProcess stats(Bin("hdiread"), {"IMD1:", "--stats", "--timeout", "15000"});
    ASSERT_TRUE(stats.started());
    // The trigger waits for this line, so that the recorder is running when the read takes place.
    ASSERT_EQ(stats.line(10000), "stats recording");
    Bytes none;
    ASSERT_TRUE(Control(h, TVR_HDI_SOFT_TRIGGER_ON, {}, none).ok);
    const std::string summary = stats.line(15000);
    ASSERT_EQ(summary.rfind("stats event fired, ", 0), 0u) << summary;
    // The text before the number, "stats event fired, ", is 19 characters long.
    EXPECT_GT(std::atoi(summary.c_str() + 19), 0) << summary;
    int records = 0;
    // Lists records until a line comes back empty, allowing 5 seconds for the first and 2 for each
    // one after it.
    for (std::string line = stats.line(5000); !line.empty(); line = stats.line(2000)) {
        EXPECT_EQ(line.rfind("stats record type ", 0), 0u) << line;
        ++records;
    }
    EXPECT_GT(records, 0);
    EXPECT_EQ(stats.wait(5000), 0);
    // Listing the records has not used up the label: it is still queued for this handle.
    EXPECT_TRUE(ReadLabel(h, 5000));
}

}  // namespace
}  // namespace tvr::imager::test
