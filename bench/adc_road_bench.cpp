// The ADC road from the client libraries' side:
//  - recordToRead: a label record leaving a read of the on-board handler's
//    test stream driver ("IMD1:", which stamps the time each record leaves)
//    through the real OnboardDecodeDH, LabelBroker and label-broker client
//    to IBarCodeReaderControl::Read returning in this process, the reader
//    opened through TVRDeviceOpen (target under 1 ms p99). waiting:1 has
//    the application's Read already waiting when the record comes (queued
//    by a helper 2 ms after the Read began), waiting:0 queues it just
//    before the Read, so that the client's read request races the label.
//    The time from queueing the record (a control call into the device
//    host, whose thread then wakes the blocked read) is reported beside it
//    as queue_us_*;
//  - queryRoundTrip: a "CG$+BV" datagram to CmdDgramServer over UDP on the
//    loopback and its reply, with the recording settings router (target
//    under 200 us median).
//  - frameToRead: a zint Code 128 frame shown to the simulated imager in
//    real-time pace, the left scan button pressed, and IMD1:'s capture and
//    decode, the on-board handler, the broker and the client up to Read
//    returning (the whole road, brought up by tvrdevice). It is timed from
//    the VSync of the frame that is decoded (target: one frame period plus
//    the decoder's own time plus 2 ms at p99); the processes of the road
//    stamp each step of the label (TVR_ROAD_STAMPS), which gives the shares
//    named in the bench; from_press_ms adds the wait for the next frame;
//  - pipeRoundTrip: one byte to a child process (cat) and back over pipes,
//    the machine's own cost of two cross-process wake-ups at its present
//    load, beside which recordToRead's tail is to be read; gap_ms:2 sends
//    each byte after both sides slept 2 ms, as recordToRead/waiting:1 does.
// Each reports median and p99 of its single iterations and the one-minute
// load average at its end (load1). Run with TVR_INSTALL_DIR=build.
#include "bench_main.h"
#include "K7PKWALPH.h"
#include "LabelBrokerProtocol.h"
#include "TVRAdcDevMgmt.h"
#include "hdi_test_driver.h"
#include "qdx/decoder_interface.h"
#include "qdx/exports.h"

#include "tvr/platform/clock.h"
#include "tvr/platform/com.h"
#include "tvr/platform/device.h"
#include "tvr/platform/device_root.h"
#include "tvr/platform/file.h"
#include "tvr/platform/handle.h"
#include "tvr/platform/module.h"
#include "tvr/platform/registry.h"
#include "tvr/platform/sync.h"
#include "tvr/platform/testing/peer_process.h"
#include "tvr/platform/testing/scoped_device_root.h"
#include "tvr/sim/hardware.h"

#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using tvr::plat::testing::PeerProcess;

void setText(const std::u16string& key, const char16_t* name, const std::u16string& value) {
    HKEY k = nullptr;
    RegCreateKeyExW(HKEY_LOCAL_MACHINE, key.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, nullptr);
    RegSetValueExW(k, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                   static_cast<DWORD>((value.size() + 1) * 2));
    RegCloseKey(k);
}
void setDword(const std::u16string& key, const char16_t* name, DWORD value) {
    HKEY k = nullptr;
    RegCreateKeyExW(HKEY_LOCAL_MACHINE, key.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, nullptr);
    RegSetValueExW(k, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), 4);
    RegCloseKey(k);
}

bool registerModule(const char16_t* name) {
    HMODULE m = LoadLibraryW(name);
    auto reg = m != nullptr ? reinterpret_cast<LPFNREGISTERSERVER>(GetProcAddress(m, "DllRegisterServer")) : nullptr;
    const bool ok = reg != nullptr && SUCCEEDED(reg());
    if (m != nullptr) FreeLibrary(m);
    return ok;
}

void report(benchmark::State& state, std::vector<double> times) {
    if (times.empty()) return;
    std::sort(times.begin(), times.end());
    state.counters["median_us"] = times[times.size() / 2];
    state.counters["p90_us"] = times[times.size() * 9 / 10];
    state.counters["p99_us"] = times[std::min(times.size() - 1, times.size() * 99 / 100)];
    state.counters["max_us"] = times.back();
    double load[1] = {0};
    if (::getloadavg(load, 1) == 1) state.counters["load1"] = load[0];
}

// Median and p99 of one share, as <name>_med and <name>_p99.
void reportShare(benchmark::State& state, const std::string& name, std::vector<double> values) {
    if (values.empty()) return;
    std::sort(values.begin(), values.end());
    state.counters[name + "_med"] = values[values.size() / 2];
    state.counters[name + "_p99"] = values[std::min(values.size() - 1, values.size() * 99 / 100)];
}

// Where the tail comes from: over the iterations at or above the p99 of
// totals, the mean of each share, as <name>_tail. Shares run beside totals.
void reportTail(benchmark::State& state, const std::vector<double>& totals,
                const std::vector<std::pair<std::string, const std::vector<double>*>>& shares) {
    if (totals.empty()) return;
    std::vector<double> sorted = totals;
    std::sort(sorted.begin(), sorted.end());
    const double p99 = sorted[std::min(sorted.size() - 1, sorted.size() * 99 / 100)];
    for (const auto& [name, values] : shares) {
        double sum = 0;
        int n = 0;
        for (std::size_t i = 0; i < totals.size() && i < values->size(); ++i)
            if (totals[i] >= p99) {
                sum += (*values)[i];
                ++n;
            }
        if (n > 0) state.counters[name + "_tail"] = sum / n;
    }
}

std::vector<BYTE> record(const std::string& data) {
    std::vector<BYTE> r(12 + data.size() + 16, 0);
    r[3] = 3;
    r[4] = 1;
    r[8] = BYTE(data.size());
    std::copy(data.begin(), data.end(), r.begin() + 12);
    return r;
}

// The stamps of one label's road, read from the stamp file the processes of
// the road append to (tvr/platform/road_stamp.h): "point id ref ns" lines.
struct RoadStamps {
    std::ifstream in;
    struct Line {
        std::string point;
        std::uint64_t id = 0, ref = 0;
        long long ns = 0;
    };
    std::vector<Line> lines;

    std::string partial;  // a line still being written

    void readNew() {
        in.clear();
        char chunk[4096];
        for (;;) {
            in.read(chunk, sizeof chunk);
            const std::streamsize n = in.gcount();
            if (n <= 0) break;
            partial.append(chunk, std::size_t(n));
        }
        in.clear();
        std::size_t begin = 0;
        for (std::size_t nl; (nl = partial.find('\n', begin)) != std::string::npos; begin = nl + 1) {
            std::istringstream text(partial.substr(begin, nl - begin));
            Line l;
            if (text >> l.point >> l.id >> l.ref >> l.ns) lines.push_back(l);
        }
        partial.erase(0, begin);
    }
    // The first line of that point (and id, unless any) at or after index from.
    const Line* find(const char* point, std::size_t from, const std::uint64_t* id = nullptr,
                     std::size_t* at = nullptr) const {
        for (std::size_t i = from; i < lines.size(); ++i)
            if (lines[i].point == point && (id == nullptr || lines[i].id == *id)) {
                if (at != nullptr) *at = i;
                return &lines[i];
            }
        return nullptr;
    }
    // The last line of that point and id before index before.
    const Line* findBack(const char* point, std::uint64_t id, std::size_t before) const {
        for (std::size_t i = std::min(before, lines.size()); i-- > 0;)
            if (lines[i].point == point && lines[i].id == id) return &lines[i];
        return nullptr;
    }
};

// One stamp file for the whole bench process, outside the runs' device
// roots: a process opens the file on its first stamp and keeps it, so this
// process's own stamps of a later run go to the same file.
const std::string& RoadStampFile() {
    static const std::string path = [] {
        const std::string p =
            (std::filesystem::temp_directory_path() / ("adc-road-stamps-" + std::to_string(::getpid()) + ".txt"))
                .string();
        std::ofstream(p, std::ios::trunc).flush();
        return p;
    }();
    static const bool removedAtExit = std::atexit([] { std::remove(path.c_str()); }) == 0;
    (void)removedAtExit;
    return path;
}

void recordToRead(benchmark::State& state) {
    tvr::plat::testing::ScopedDeviceRoot root;
    // The device host and the broker started below stamp the label's steps,
    // and so does the client library in this process.
    const std::string& stampPath = RoadStampFile();
    ::setenv("TVR_ROAD_STAMPS", stampPath.c_str(), 1);
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    for (const char16_t* m : {u"TVRComServer.dll", u"K7PKWALPH.dll", u"OnboardDecodeDH.dll"})
        if (!registerModule(m)) {
            state.SkipWithError("a server did not register");
            return;
        }
    const std::u16string driver = u"Drivers\\Travenor\\IMD";
    setText(driver, u"Dll", u"TvrHdiTestDriver.dll");
    setText(driver, u"Prefix", u"IMD");
    setDword(driver, u"Index", 1);
    HANDLE activation = ActivateDeviceEx(driver.c_str(), nullptr, 0, nullptr);
    const std::u16string device = u"Software\\Travenor\\ADCDevices\\Imager";
    setText(device, u"DH", u"Travenor.InternalHostDecode");
    setDword(device, u"DeviceBufferSize", 8192);
    setDword(device, u"Enum", 1);
    setText(u"Software\\Travenor\\ADCPorts\\1\\Devices", u"Imager", u"IMD1:");
    const std::u16string sequence = std::u16string(u"Imager@1") + u'\0' + u'\0';
    HKEY k = nullptr;
    RegCreateKeyExW(HKEY_LOCAL_MACHINE, kLabelBrokerKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, nullptr);
    RegSetValueExW(k, u"InitSequence", 0, REG_MULTI_SZ, reinterpret_cast<const BYTE*>(sequence.data()),
                   static_cast<DWORD>(sequence.size() * 2));
    RegCloseKey(k);
    auto broker = std::make_unique<PeerProcess>(LABELBROKER_PROGRAM, std::vector<std::string>{});
    RoadStamps stamps;
    stamps.in.open(stampPath);
    stamps.in.seekg(0, std::ios::end);  // the lines of earlier runs are not this one's
    bool ready = false;
    for (int waited = 0; waited < 20000 && !ready; waited += 5) {
        HANDLE e = OpenEventW(SYNCHRONIZE, FALSE, kGenMailboxReadyEvent);
        if (e != nullptr) {
            ready = WaitForSingleObject(e, 0) == WAIT_OBJECT_0;
            CloseHandle(e);
        }
        if (!ready) Sleep(5);
    }
    IBarCodeReaderControl* reader = nullptr;
    HANDLE control = CreateFileW(u"IMD1:", 0, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
    if (!ready || control == INVALID_HANDLE_VALUE ||
        FAILED(TVRDeviceOpen(u"any", IID_IBarCodeReaderControl, 2, reinterpret_cast<void**>(&reader)))) {
        state.SkipWithError("road not up");
    } else {
        std::vector<BYTE> r = record("]C0ROAD-0001"), buffer(1024);
        std::vector<double> times, fromQueue, matched, wire, handler, brokerShare, client;
        std::size_t lastAnswerAt = 0;
        std::vector<double> clientWake, clientWork;  // the client share split at its wake
        std::vector<double> lateAnswer;  // a late request taken to its answer
        int unmatched = 0, lateRequests = 0;
        const bool waiting = state.range(0) != 0;
        // With waiting, a helper queues each record 2 ms after the Read
        // began, so that the client's read request waits in the broker as
        // it does while a person aims; without, the record is queued just
        // before the Read and the request races the label.
        HANDLE go = CreateEventW(nullptr, FALSE, FALSE, nullptr);
        HANDLE queued = CreateEventW(nullptr, FALSE, FALSE, nullptr);
        std::atomic<bool> stop{false}, queueOk{true};
        std::chrono::steady_clock::time_point queuedAt;
        std::thread helper([&] {
            while (WaitForSingleObject(go, INFINITE) == WAIT_OBJECT_0 && !stop) {
                Sleep(2);
                queuedAt = std::chrono::steady_clock::now();
                DWORD n = 0;
                queueOk = DeviceIoControl(control, hditest::kQueueRecord, r.data(), DWORD(r.size()), nullptr, 0,
                                          &n, nullptr) != FALSE;
                SetEvent(queued);
            }
        });
        Sleep(500);  // the handler enabled by the broker
        for (auto _ : state) {
            stamps.readNew();
            const std::size_t from = stamps.lines.size();
            auto start = std::chrono::steady_clock::now();
            DWORD got = 0, bytes = 0;
            if (waiting) {
                SetEvent(go);
            } else if (!DeviceIoControl(control, hditest::kQueueRecord, r.data(), DWORD(r.size()), nullptr, 0, &got,
                                        nullptr)) {
                state.SkipWithError("queue failed");
                break;
            }
            tagTVRBarCodeDetails details{};
            details.wStructSize = 30;
            const HRESULT hr = reader->Read(buffer.data(), DWORD(buffer.size()), &bytes, &details, 5000);
            const auto end = std::chrono::steady_clock::now();
            if (waiting) {
                WaitForSingleObject(queued, INFINITE);
                start = queuedAt;
            }
            if (hr != S_OK || !queueOk) {
                state.SkipWithError("no label");
                break;
            }
            BYTE stamp[8] = {};
            if (!DeviceIoControl(control, hditest::kLastRecordStamp, nullptr, 0, stamp, 8, &got, nullptr) ||
                got != 8) {
                state.SkipWithError("no stamp");
                break;
            }
            std::uint64_t left = 0;
            for (int i = 7; i >= 0; --i) left = (left << 8) | stamp[i];
            const auto leftRead = std::chrono::steady_clock::time_point(std::chrono::nanoseconds(left));
            const double t = std::chrono::duration<double>(end - leftRead).count();
            state.SetIterationTime(t);
            times.push_back(t * 1e6);
            fromQueue.push_back(std::chrono::duration<double, std::micro>(end - start).count());
            stamps.readNew();
            std::size_t at = 0, handedAt = 0;
            const RoadStamps::Line* read = stamps.find("handler-read", from, nullptr, &at);
            const RoadStamps::Line* handed = read ? stamps.find("handler", at, nullptr, &handedAt) : nullptr;
            std::size_t answeredAt = 0;
            const RoadStamps::Line* answered = handed ? stamps.find("answer", handedAt, nullptr, &answeredAt) : nullptr;
            // The request the label answers: one taken since the last answer
            // (the client may ask ahead), else the first one after the label.
            const RoadStamps::Line* asked = nullptr;
            bool late = false;
            for (std::size_t i = lastAnswerAt; handed && i < handedAt; ++i)
                if (stamps.lines[i].point == "request") asked = &stamps.lines[i];
            if (handed && asked == nullptr) {
                asked = stamps.find("request", handedAt);
                late = asked != nullptr;
            }
            if (answered) lastAnswerAt = answeredAt + 1;
            if (!answered || !asked) {
                ++unmatched;
            } else {
                const auto ns = [](std::chrono::steady_clock::time_point p) {
                    return std::chrono::duration_cast<std::chrono::nanoseconds>(p.time_since_epoch()).count();
                };
                const long long leftNs = static_cast<long long>(left);
                matched.push_back(t * 1e6);
                wire.push_back(double(read->ns - leftNs) / 1e3);
                handler.push_back(double(handed->ns - read->ns) / 1e3);
                brokerShare.push_back(double(answered->ns - handed->ns) / 1e3);
                client.push_back(double(ns(end) - answered->ns) / 1e3);
                if (const RoadStamps::Line* woke = stamps.find("client-woke", answeredAt)) {
                    clientWake.push_back(double(woke->ns - answered->ns) / 1e3);
                    clientWork.push_back(double(ns(end) - woke->ns) / 1e3);
                }
                if (late) {
                    ++lateRequests;
                    lateAnswer.push_back(double(answered->ns - asked->ns) / 1e3);
                }
            }
        }
        stop = true;
        SetEvent(go);
        helper.join();
        CloseHandle(go);
        CloseHandle(queued);
        report(state, times);
        reportShare(state, "queue_us", fromQueue);
        // The record leaving the driver's read to the handler's read of it
        // returning in the broker (wire), the handler's formatting up to its
        // Read returning (handler), the handler's Read returning up to the
        // client's answer being signalled (broker) and the answer to Read returning
        // (client). late_requests: the client's read requests the broker's
        // main thread took only after the label had come, late_answer_us
        // from taking such a request to its answer.
        reportShare(state, "wire_us", wire);
        reportShare(state, "handler_us", handler);
        reportShare(state, "broker_us", brokerShare);
        reportShare(state, "client_us", client);
        reportShare(state, "late_answer_us", lateAnswer);
        reportShare(state, "client_wake_us", clientWake);
        reportShare(state, "client_work_us", clientWork);
        reportTail(state, matched,
                   {{"wire_us", &wire}, {"handler_us", &handler}, {"broker_us", &brokerShare}, {"client_us", &client}});
        state.counters["unmatched"] = unmatched;
        state.counters["late_requests"] = lateRequests;
    }
    if (reader != nullptr) reader->Release();
    if (control != INVALID_HANDLE_VALUE) CloseHandle(control);
    ::kill(broker->pid(), SIGTERM);
    broker->wait(10000);
    broker.reset();
    if (activation != nullptr) DeactivateDevice(activation);
    if (const int pid = tvr::plat::deviceHostPid(); pid > 0) ::kill(pid, SIGKILL);
    CoUninitialize();
    ::unsetenv("TVR_ROAD_STAMPS");
}
BENCHMARK(recordToRead)
    ->ArgName("waiting")
    ->Arg(1)
    ->Arg(0)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond)
    ->Iterations(2000);

void queryRoundTrip(benchmark::State& state) {
    tvr::plat::testing::ScopedDeviceRoot root;
    if (!registerModule(u"TVRComServer.dll") || !registerModule(u"TvrFakeApplyMan.dll")) {
        state.SkipWithError("a server did not register");
        return;
    }
    setDword(kLabelBrokerKey, kLabelBrokerTimeoutValue, 1);
    std::ofstream(tvr::plat::deviceRoot() / "applyman-control.txt") << "answer\t1.3.6.1.4.1.32473.15.3.1.3.0\t7\n";
    const int s = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof(a));
    socklen_t n = sizeof(a);
    ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &n);
    const unsigned short serverPort = static_cast<unsigned short>(ntohs(a.sin_port) + 1);
    setDword(u"Software\\Travenor\\CmdDgramServer", u"Port", serverPort);
    PeerProcess server(CMDDGRAM_PROGRAM, {});
    if (server.line(20000).find("listening") == std::string::npos) {
        state.SkipWithError("server did not start");
        ::close(s);
        return;
    }
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    to.sin_port = htons(serverPort);
    std::vector<double> times;
    char reply[1100];
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        ::sendto(s, "CG$+BV", 6, 0, reinterpret_cast<sockaddr*>(&to), sizeof(to));
        pollfd p{s, POLLIN, 0};
        if (::poll(&p, 1, 5000) != 1 || ::recv(s, reply, sizeof(reply), 0) != 7) {
            state.SkipWithError("no reply");
            break;
        }
        const double t = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        state.SetIterationTime(t);
        times.push_back(t * 1e6);
    }
    report(state, times);
    ::close(s);
    ::kill(server.pid(), SIGTERM);
    server.wait(10000);
}
BENCHMARK(queryRoundTrip)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(5000);

int runProgram(const std::string& program, const std::vector<std::string>& args) {
    PeerProcess p(program, args);
    if (!p.started()) return -1;
    p.readAll(60000);
    return p.wait(5000);
}

std::string bin(const char* name) { return (tvr::plat::installDir() / "bin" / name).string(); }

void frameToRead(benchmark::State& state) {
    tvr::plat::testing::ScopedDeviceRoot root;
    const std::string symbol = (tvr::plat::deviceRoot() / "symbol.png").string();
    const std::string frame = (tvr::plat::deviceRoot() / "frame.png").string();
    if (runProgram("/usr/bin/env", {"zint", "-b", "20", "-d", "TVR-0001", "--height=40", "--scale=2", "-o", symbol}) !=
            0 ||
        runProgram("/usr/bin/env", {"convert", "-size", "640x480", "xc:white", symbol, "-gravity", "center",
                                    "-composite", "-colorspace", "Gray", frame}) != 0) {
        state.SkipWithError("zint or ImageMagick missing");
        return;
    }
    const std::string raw = (tvr::plat::deviceRoot() / "frame.gray").string();
    runProgram("/usr/bin/env", {"convert", frame, "-depth", "8", "gray:" + raw});
    std::vector<double> decodeMs;
    int decodeFound = 0;  // of the in-process decodes, those that found the label
    {
        std::ifstream in(raw, std::ios::binary);
        std::vector<std::uint8_t> pixels((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if (pixels.size() == 640u * 480u) {
            std::uint8_t matched = 0;
            ::Initialize(nullptr, &matched);
            RawDesc desc{};
            desc.pRawData = pixels.data();
            desc.nWidth = 640;
            desc.nHeight = 480;
            desc.rawBufferFormat = qdx::kFormatGreyImage;
            std::vector<std::uint8_t> result(4096);
            const std::uint8_t restart = 0;
            const DecodeOptions options{qdx::kModeNoRereadSuppression, nullptr, 0, nullptr};
            for (int i = 0; i < 30; ++i) {
                const auto start = std::chrono::steady_clock::now();
                ::DecodeBuffer(&desc, result.data(), std::uint32_t(result.size()), nullptr, &restart, &options);
                decodeMs.push_back(
                    std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
                if (result[qdx::result::kStatus] == qdx::kStatusLabel) ++decodeFound;
            }
        }
    }
    // Every process of the road (the device host with the sim and IMD1:,
    // the broker with the on-board handler) is started below and inherits
    // the stamp file.
    const std::string& stampPath = RoadStampFile();
    ::setenv("TVR_ROAD_STAMPS", stampPath.c_str(), 1);
    runProgram(bin("simctl"), {"init", "imager"});
    runProgram(bin("simctl"), {"pace", "realtime"});
    if (runProgram(bin("tvrdevice"), {"start"}) != 0) {
        state.SkipWithError("tvrdevice start failed");
        ::unsetenv("TVR_ROAD_STAMPS");
        return;
    }
    ::unsetenv("TVR_ROAD_STAMPS");
    runProgram(bin("simctl"), {"imager", "show", frame});
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    IBarCodeReaderControl* reader = nullptr;
    RoadStamps stamps;
    stamps.in.open(stampPath);
    stamps.in.seekg(0, std::ios::end);  // the lines of earlier runs are not this one's
    if (FAILED(TVRDeviceOpen(u"any", IID_IBarCodeReaderControl, 2, reinterpret_cast<void**>(&reader)))) {
        state.SkipWithError("no reader");
    } else {
        std::vector<BYTE> buffer(4096);
        // Milliseconds of each share: the press to the VSync of the frame
        // that is decoded (wait), the sim's readout of its rows (readout),
        // the end of the readout to the decode thread taking the frame
        // (handoff; captured_ms of it to the state thread's end of frame),
        // the decode with the record queued (decode), the record to the
        // handler's Read returning in the broker (handler; of it wire_ms to
        // the handler's read of IMD1: returning), the handler's Read
        // returning to the client's answer being signalled (broker) and the
        // answer to Read returning (client).
        std::vector<double> times, fromPress, wait, readout, handoff, captured, decode, handler, wire, brokerShare,
            client;
        std::uint64_t gap = 0x9E3779B97F4A7C15ull;
        int unmatched = 0;
        for (auto _ : state) {
            stamps.readNew();
            const std::size_t from = stamps.lines.size();
            const auto start = std::chrono::steady_clock::now();
            tvr::sim::hw::HardwareClient::button("left", true);
            DWORD bytes = 0;
            tagTVRBarCodeDetails details{};
            details.wStructSize = 30;
            const HRESULT hr = reader->Read(buffer.data(), DWORD(buffer.size()), &bytes, &details, 10000);
            const auto end = std::chrono::steady_clock::now();
            tvr::sim::hw::HardwareClient::button("left", false);
            if (hr != S_OK) {
                state.SkipWithError("no label");
                break;
            }
            fromPress.push_back(std::chrono::duration<double, std::milli>(end - start).count());
            stamps.readNew();
            const auto ms = [](long long a, long long b) { return double(b - a) / 1e6; };
            const long long endNs = std::chrono::duration_cast<std::chrono::nanoseconds>(end.time_since_epoch()).count();
            const long long startNs =
                std::chrono::duration_cast<std::chrono::nanoseconds>(start.time_since_epoch()).count();
            std::size_t at = 0;
            const RoadStamps::Line* read = stamps.find("handler-read", from, nullptr, &at);
            const RoadStamps::Line* queued = read ? stamps.findBack("queued", read->id, at) : nullptr;
            const RoadStamps::Line* taken = read ? stamps.findBack("decoding", read->id, at) : nullptr;
            const RoadStamps::Line* cap = read ? stamps.findBack("captured", read->id, at) : nullptr;
            const RoadStamps::Line* vsync = cap ? stamps.findBack("vsync", cap->ref, at) : nullptr;
            const RoadStamps::Line* rows = cap ? stamps.findBack("readout", cap->ref, at) : nullptr;
            std::size_t handlerAt = 0;
            const RoadStamps::Line* handed = read ? stamps.find("handler", at, nullptr, &handlerAt) : nullptr;
            const RoadStamps::Line* offered = handed ? stamps.find("answer", handlerAt) : nullptr;
            if (!queued || !taken || !vsync || !rows || !offered) {
                ++unmatched;  // counted; the iteration's time is from the press
                state.SetIterationTime(fromPress.back() / 1e3);
            } else {
                const double t = ms(vsync->ns, endNs);
                state.SetIterationTime(t / 1e3);
                times.push_back(t * 1e3);
                wait.push_back(ms(startNs, vsync->ns));
                readout.push_back(ms(vsync->ns, rows->ns));
                handoff.push_back(ms(rows->ns, taken->ns));
                captured.push_back(ms(rows->ns, cap->ns));
                decode.push_back(ms(taken->ns, queued->ns));
                handler.push_back(ms(queued->ns, handed->ns));
                wire.push_back(ms(queued->ns, read->ns));
                brokerShare.push_back(ms(handed->ns, offered->ns));
                client.push_back(ms(offered->ns, endNs));
            }
            // The engine off again before the next press, after an uneven
            // gap so that presses do not lock to one phase of the frames.
            gap = gap * 6364136223846793005ull + 1442695040888963407ull;
            Sleep(100 + DWORD(gap >> 33) % 50);
        }
        report(state, times);
        reportShare(state, "from_press_ms", fromPress);
        reportShare(state, "wait_ms", wait);
        reportShare(state, "readout_ms", readout);
        reportShare(state, "handoff_ms", handoff);
        reportShare(state, "captured_ms", captured);
        reportShare(state, "decode_ms", decode);
        reportShare(state, "handler_ms", handler);
        reportShare(state, "wire_ms", wire);
        reportShare(state, "broker_ms", brokerShare);
        reportShare(state, "client_ms", client);
        reportTail(state, times,
                   {{"readout_ms", &readout}, {"handoff_ms", &handoff}, {"decode_ms", &decode},
                    {"handler_ms", &handler}, {"broker_ms", &brokerShare}, {"client_ms", &client}});
        reportShare(state, "decoder_own_ms", decodeMs);
        state.counters["decode_found"] = decodeFound;
        state.counters["unmatched"] = unmatched;
        reader->Release();
    }
    runProgram(bin("tvrdevice"), {"stop"});
    CoUninitialize();
}
BENCHMARK(frameToRead)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(200);

void pipeRoundTrip(benchmark::State& state) {
    int there[2], back[2];
    if (::pipe(there) != 0 || ::pipe(back) != 0) {
        state.SkipWithError("no pipe");
        return;
    }
    // cat echoes each byte as it reads it.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, there[0], 0);
    posix_spawn_file_actions_adddup2(&actions, back[1], 1);
    posix_spawn_file_actions_addclose(&actions, there[1]);
    posix_spawn_file_actions_addclose(&actions, back[0]);
    char cat[] = "/bin/cat";
    char* argv[] = {cat, nullptr};
    pid_t child = 0;
    const int spawned = ::posix_spawn(&child, cat, &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
        state.SkipWithError("no cat");
        return;
    }
    ::close(there[0]);
    ::close(back[1]);
    std::vector<double> times;
    const DWORD gapMs = DWORD(state.range(0));
    for (auto _ : state) {
        if (gapMs > 0) Sleep(gapMs);  // both sides asleep, as the road is while a person aims
        const auto start = std::chrono::steady_clock::now();
        char c = 'x';
        if (::write(there[1], &c, 1) != 1 || ::read(back[0], &c, 1) != 1) {
            state.SkipWithError("pipe broke");
            break;
        }
        const double t = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        state.SetIterationTime(t);
        times.push_back(t * 1e6);
    }
    report(state, times);
    ::close(there[1]);
    ::close(back[0]);
    ::waitpid(child, nullptr, 0);
}
BENCHMARK(pipeRoundTrip)
    ->ArgName("gap_ms")
    ->Arg(0)
    ->Arg(2)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond)
    ->Iterations(2000);

}  // namespace

TVR_BENCHMARK_MAIN()
