// DeviceLib: identifying a 20-byte label by its AIM identifier, and the
// on-board handler's whole body build (identification, preamble,
// identifier, data, postamble and header fields) of the same label.
#include "bench_main.h"
#include "CodeMark.h"
#include "MsgFormat.h"

#include "tvr/platform/testing/platform_server.h"
#include "tvr/platform/testing/scoped_device_root.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// "]A0" and 17 data bytes: a Code 39 label as the decoder sends it.
const std::string kLabel = "]A0TVR-0123456789ABC";

void allRowsAim(CCodeMark& marks) {
    marks.SetTransmitMode(2);
    for (const SymbologyRow& r : kSymbologyTable) {
        const BYTE item[3] = {r.group, r.enableFunction, 1};
        marks.SetSymbologyEnable(item, 3);
    }
}

std::vector<BYTE> labelRecord(const std::string& text) {
    std::vector<BYTE> r(devicelib::kHdiHeaderSize + text.size() + devicelib::kHdiTrailerSize);
    r[1] = 1;
    devicelib::writeLe32(r.data() + 4, devicelib::kHdiKindText);
    devicelib::writeLe32(r.data() + 8, static_cast<DWORD>(text.size()));
    std::memcpy(r.data() + devicelib::kHdiHeaderSize, text.data(), text.size());
    return r;
}

void identifyLabel(benchmark::State& state) {
    CCodeMark marks;
    allRowsAim(marks);
    const std::string& label = kLabel;
    for (auto _ : state) {
        LabelIdentity id;
        marks.IdentifyLabel(reinterpret_cast<const BYTE*>(label.data()), static_cast<DWORD>(label.size()), 0, false, id);
        benchmark::DoNotOptimize(id);
    }
}
BENCHMARK(identifyLabel)->Repetitions(5)->ReportAggregatesOnly(true)->Unit(benchmark::kNanosecond);

void formatMessage(benchmark::State& state) {
    CCodeMark marks;
    allRowsAim(marks);
    devicelib::CMsgFormat format(&marks);
    const std::vector<BYTE> record = labelRecord(kLabel);
    devicelib::HdiLabelView view;
    if (!devicelib::parseHdiLabelRecord(record.data(), static_cast<DWORD>(record.size()), view)) {
        state.SkipWithError("record refused");
        return;
    }
    std::vector<BYTE> buffer(512);
    devicelib::AdcPacket packet(buffer.data(), static_cast<DWORD>(buffer.size()));
    for (auto _ : state) {
        packet.initialise();
        benchmark::DoNotOptimize(format.FormatMessage(packet, view));
    }
}
BENCHMARK(formatMessage)->Repetitions(5)->ReportAggregatesOnly(true)->Unit(benchmark::kNanosecond);

}  // namespace

int main(int argc, char** argv) {
    if (const int answered = tvr::bench::Initialize(&argc, argv); answered >= 0) return answered;
    tvr::plat::testing::useShortServerGrace();
    {
        // The message format's save at its end goes to a root of its own.
        tvr::plat::testing::ScopedDeviceRoot root;
        benchmark::RunSpecifiedBenchmarks();
    }
    benchmark::Shutdown();
    return 0;
}
