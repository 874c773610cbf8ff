// SNMP value classes: OID ordering, OID text parsing and a binding's deep
// copy, the three steps every table lookup and request answer repeats.
#include "bench_main.h"
#include "tvr_SnmpOID.h"
#include "tvr_SnmpVarBind.h"

#include <benchmark/benchmark.h>

#include <memory>

namespace {

// Two 12-sub-id OIDs of one table that differ only in the last sub-id: the
// whole length is walked.
void OidCompare12(benchmark::State& state) {
    const tvr_SnmpOID a(u"1.3.6.1.4.1.32473.15.3.3.1.1");
    const tvr_SnmpOID b(u"1.3.6.1.4.1.32473.15.3.3.1.2");
    for (auto _ : state) {
        benchmark::DoNotOptimize(tvr_SnmpOID::compare(&a, &b));
    }
}
BENCHMARK(OidCompare12);

void OidParse(benchmark::State& state) {
    tvr_SnmpOID oid;
    for (auto _ : state) {
        oid.setValue(u"1.3.6.1.4.1.32473.15.3.3.1.1.7.1");
        benchmark::DoNotOptimize(oid.data());
    }
}
BENCHMARK(OidParse);

// A binding named by a 14-sub-id OID with an INTEGER value.
void BindingClone(benchmark::State& state) {
    tvr_SnmpVarBind binding(std::make_unique<tvr_SnmpOID>(u"1.3.6.1.4.1.32473.15.3.3.1.1.7.1"));
    binding.bindInt32(42);
    for (auto _ : state) {
        auto copy = binding.clone();
        benchmark::DoNotOptimize(copy.get());
    }
}
BENCHMARK(BindingClone);

}  // namespace

TVR_BENCHMARK_MAIN()
