// The task program's DAQ handler on datagrams of 32 DAQ messages of 8 values (25 bytes), as
// the end-to-end benchmark's list sends them: baseline, a slave in the decoder's layout (counted
// and passed on as received); against it, a slave that identifies its lists by an aligned WORD,
// and a Motorola slave whose timestamps are most significant byte first: the handler rewrites
// every message of both. The decoder is left out (its push is a no-op), so
// the ratio is that of the handler alone; compare with the decoder's cost per message in
// bench/measurement_path.
//
// The `planned` families give the handler the plan, as xcp_task does before DAQ starts (the CTR
// plausibility checks and the count by the DAQ data): once without and once with the length
// rule of the messages, so that their ratio is the rule's cost where datagrams pass on as
// received (checked in place, no copy).
#include <benchmark/benchmark.h>

#include <vector>

#include "xcp_master/daq_intake.h"
#include "xcp_master/daq_message_length.h"
#include "xcp_master/daq_message_rewriter.h"

namespace {

using namespace xcptask;

constexpr int kMessages = 32;
// Datagrams prepared ahead: together they take every CTR value once, so the CTR sequence runs on
// without a gap when they are handed in again and again.
constexpr int kDatagrams = 65536 / kMessages;
constexpr int kValueBytes = 25;

void pushNothing(const uint8_t* datagram, uint64_t length) {
    benchmark::DoNotOptimize(datagram);
    benchmark::DoNotOptimize(length);
}

enum class Slave { DecoderLayout, AlignedWord, Motorola };
enum class Plan { None, WithoutLengthRule, WithLengthRule };

std::vector<uint8_t> datagram(int headerBytes, bool motorola, uint16_t firstCtr,
                              uint32_t firstStamp) {
    std::vector<uint8_t> d;
    for (int m = 0; m < kMessages; ++m) {
        const int len = headerBytes + 4 + kValueBytes;
        const auto ctr = static_cast<uint16_t>(firstCtr + m);
        const uint32_t stamp = firstStamp + static_cast<uint32_t>(m) * 3333;
        d.insert(d.end(), {static_cast<uint8_t>(len), 0, static_cast<uint8_t>(ctr),
                           static_cast<uint8_t>(ctr >> 8)});
        d.push_back(0);                                        // ODT 0
        for (int i = 1; i < headerBytes; ++i) d.push_back(0);  // list 0 (and fill)
        for (int b = 0; b < 4; ++b) {
            d.push_back(static_cast<uint8_t>(stamp >> (8 * (motorola ? 3 - b : b))));
        }
        for (int v = 0; v < kValueBytes; ++v) d.push_back(static_cast<uint8_t>(v + m));
    }
    return d;
}

MeasurementPlan benchPlan() {
    MeasurementPlan plan;
    PlannedList list;
    list.daqList = 0;
    list.odts = {PackedOdt{{0, 1, 2, 3, 4, 5, 6, 7}, kValueBytes}};
    plan.lists = {list};
    return plan;
}

void runHandler(benchmark::State& state, Slave slave, Plan plan = Plan::None) {
    SlaveDaqLayout layout;
    if (slave == Slave::AlignedWord) {
        layout.idField = xcp::IdentificationField::RelativeOdtAbsoluteDaqWordAligned;
    }
    if (slave == Slave::Motorola) layout.byteOrder = xcp::ByteOrder::Motorola;
    DaqMessageRewriter rewriter(layout, benchPlan(), {0});
    DaqIntake intake(&pushNothing);
    if (!layout.isDecoderLayout()) intake.setRewriter(&rewriter);
    if (plan != Plan::None) {
        intake.expect({{0, 1, 0}},
                      plan == Plan::WithLengthRule
                          ? DaqMessageLengths(benchPlan(), kDaqHeaderBytes, kTimestampBytes)
                          : DaqMessageLengths());
    }
    const int header = layout.headerBytes();
    std::vector<std::vector<uint8_t>> datagrams;
    for (int i = 0; i < kDatagrams; ++i) {
        datagrams.push_back(datagram(header, slave == Slave::Motorola,
                                     static_cast<uint16_t>(i * kMessages),
                                     1000 + static_cast<uint32_t>(i * kMessages) * 3333));
    }
    size_t next = 0;
    for (auto _ : state) {
        const std::vector<uint8_t>& d = datagrams[next];
        intake.handle(d.data(), d.size());
        next = next + 1 == datagrams.size() ? 0 : next + 1;
    }
    state.SetItemsProcessed(state.iterations() * kMessages);
}

void BM_baseline_decoder_layout(benchmark::State& state) {
    runHandler(state, Slave::DecoderLayout);
}
void BM_rewritten_aligned_word(benchmark::State& state) { runHandler(state, Slave::AlignedWord); }
void BM_rewritten_motorola_timestamps(benchmark::State& state) {
    runHandler(state, Slave::Motorola);
}

void BM_planned_decoder_layout_without_length_rule(benchmark::State& state) {
    runHandler(state, Slave::DecoderLayout, Plan::WithoutLengthRule);
}
void BM_planned_decoder_layout_with_length_rule(benchmark::State& state) {
    runHandler(state, Slave::DecoderLayout, Plan::WithLengthRule);
}
void BM_planned_rewritten_aligned_word(benchmark::State& state) {
    runHandler(state, Slave::AlignedWord, Plan::WithLengthRule);
}

BENCHMARK(BM_baseline_decoder_layout);
BENCHMARK(BM_planned_decoder_layout_without_length_rule);
BENCHMARK(BM_planned_decoder_layout_with_length_rule);
BENCHMARK(BM_planned_rewritten_aligned_word);
BENCHMARK(BM_rewritten_aligned_word);
BENCHMARK(BM_rewritten_motorola_timestamps);

}  // namespace

BENCHMARK_MAIN();
