// Which CTR jumps count as lost messages: the plausibility of a jump, the DAQ data's own count of
// missing messages, and the two together in the intake.
#include <gtest/gtest.h>

#include <vector>

#include "xcp_master/ctr_sequence.h"
#include "xcp_master/daq_continuity.h"
#include "xcp_master/daq_intake.h"

namespace {

using namespace xcptask;
constexpr int64_t kMsec = 1'000'000;

struct Arrival {
    uint16_t ctr;
    int64_t atNs;
};

// `count` counters from `first`, one every `stepNs` from `startNs`.
std::vector<Arrival> steady(uint16_t first, int count, int64_t startNs, int64_t stepNs) {
    std::vector<Arrival> a;
    for (int i = 0; i < count; ++i) {
        a.push_back({static_cast<uint16_t>(first + i), startNs + i * stepNs});
    }
    return a;
}

std::vector<Arrival> join(std::vector<std::vector<Arrival>> parts) {
    std::vector<Arrival> all;
    for (auto& p : parts) all.insert(all.end(), p.begin(), p.end());
    return all;
}

TEST(CtrPlausibility, jumps_that_no_loss_explains_are_counted_apart) {
    struct Case {
        const char* what;
        std::vector<Arrival> arrivals;
        uint64_t lost;
        uint64_t implausible;
    };
    // 1000 messages a second planned: one a millisecond.
    const Case cases[] = {
        {"steady flow", steady(100, 500, 0, kMsec), 0, 0},
        {"a stray counter far ahead",
         join({steady(100, 300, 0, kMsec),
               {{30000, 300 * kMsec}},
               steady(400, 200, 301 * kMsec, kMsec)}),
         0, 1},
        {"a stray counter far behind",
         join({steady(100, 300, 0, kMsec),
               {{60000, 300 * kMsec}},
               steady(400, 200, 301 * kMsec, kMsec)}),
         0, 1},
        {"many strays between the real messages",
         [] {
             std::vector<Arrival> a;
             for (int i = 0; i < 400; ++i) {
                 a.push_back({static_cast<uint16_t>(1000 + i), i * kMsec});
                 a.push_back({static_cast<uint16_t>(20000 + 97 * i), i * kMsec});
             }
             return a;
         }(),
         0, 400},
        {"a datagram lost in a burst",
         join({steady(100, 50, 0, kMsec), steady(200, 50, 50 * kMsec, 0)}), 50, 0},
        {"two seconds of silence, then the counter two seconds on",
         join({steady(100, 500, 0, kMsec), steady(2600, 100, 2500 * kMsec, kMsec)}), 2000, 0},
        {"the receiver stalled: the kernel dropped what came after the first 100 ms",
         join({steady(100, 500, 0, kMsec), steady(600, 100, 900 * kMsec, 1000),
               steady(1000, 100, 900 * kMsec + 100 * 1000, 1000)}),
         300, 0},
        // Followed, the step back is the counter passing its wrap: what it passed is lost, once.
        {"the counter moved on for good: the sequence follows it there",
         join({steady(100, 100, 0, kMsec), steady(40000, 100, 100 * kMsec, kMsec)}), 39800, 0},
        {"the first counter was a stray one", join({{{50000, 0}}, steady(100, 200, kMsec, kMsec)}),
         0, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CtrSequence s;
        s.setPlannedRate(1000);
        for (const Arrival& a : c.arrivals) s.observe(a.ctr, a.atNs);
        EXPECT_EQ(s.lost(), c.lost);
        EXPECT_EQ(s.implausible(), c.implausible);
        EXPECT_EQ(s.observed(), c.arrivals.size());
    }
}

TEST(CtrPlausibility, without_a_known_rate_jumps_are_held_until_one_is) {
    CtrSequence s;
    s.setPlannedRate(0);
    // 10 messages a millisecond for 300 ms, then a gap of 100 ms worth of them after 100 ms.
    for (int i = 0; i < 3000; ++i) s.observe(static_cast<uint16_t>(i), i * kMsec / 10);
    for (int i = 0; i < 100; ++i)
        s.observe(static_cast<uint16_t>(4000 + i), 400 * kMsec + i * kMsec / 10);
    EXPECT_EQ(s.lost(), 1000u) << "followed, the jump is loss without a rate";
    // A stray far ahead: it may be loss until a rate tells that the slave cannot have sent it.
    EXPECT_EQ(s.observe(static_cast<uint16_t>(4100 + 30000), 410 * kMsec),
              CtrSequence::Verdict::Held);
    EXPECT_EQ(s.implausible(), 0u);
    s.setMeasuredRate(10000);
    EXPECT_EQ(s.implausible(), 1u);
    EXPECT_EQ(s.lost(), 1000u);
}

// The sequence as xcp_task follows it: from the slave's last answer before DAQ started (CTR 40),
// the answer to START (41) and to the commands during DAQ marked as they are taken.
TEST(CtrSequence, loss_is_counted_from_the_last_answer_before_daq_on) {
    struct Case {
        const char* what;
        double plannedRate;  // 0: the events declare no cycle
        std::vector<Arrival> arrivals;
        std::vector<uint16_t> answers;  // marked after the arrivals
        uint64_t lost;
        uint64_t implausible;
        bool apart;
    };
    // Datagrams of 47 messages every 10 ms from CTR 42 on.
    const auto datagrams = [](int from, int to) {
        std::vector<Arrival> a;
        for (int d = from; d < to; ++d) {
            for (int m = 0; m < 47; ++m)
                a.push_back({static_cast<uint16_t>(42 + 47 * d + m), 10 * kMsec * (d + 1)});
        }
        return a;
    };
    const Case cases[] = {
        {"nothing lost", 0, datagrams(0, 20), {}, 0, 0, false},
        {"the first datagram lost", 0, datagrams(1, 20), {}, 47, 0, false},
        {"the second datagram lost",
         0,
         join({datagrams(0, 1), datagrams(2, 20)}),
         {},
         47,
         0,
         false},
        {"a run of 12 datagrams lost",
         0,
         join({datagrams(0, 3), datagrams(15, 30)}),
         {},
         564,
         0,
         false},
        {"the first datagram lost, with a planned rate", 4700, datagrams(1, 20), {}, 47, 0, false},
        {"an answer during DAQ is no loss",
         0,
         join({datagrams(0, 2), steady(42 + 94 + 1, 47, 30 * kMsec, 0)}),
         {42 + 94},
         0,
         0,
         false},
        {"DAQ counted apart from the answers", 0, steady(30000, 500, kMsec, 10000), {}, 0, 0, true},
        {"DAQ counted apart, from below the answers",
         4700,
         steady(0, 500, kMsec, 10000),
         {},
         0,
         0,
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CtrSequence s;
        s.setPlannedRate(c.plannedRate);
        s.seed(40, 0);
        s.markKnown(41, 0);
        for (const Arrival& a : c.arrivals) s.observe(a.ctr, a.atNs);
        for (uint16_t answer : c.answers) s.markKnown(answer, 40 * kMsec);
        EXPECT_EQ(s.lost(), c.lost);
        EXPECT_EQ(s.implausible(), c.implausible);
        EXPECT_EQ(s.countsApart(), c.apart);
    }
}

// An answer taken before a DAQ message with the same counter arrived (junk in the slave's place
// that reused its next counter, or an answer taken while the DAQ message sent before it was
// still on its way): the message is new data, not a repeat, and only a second one is.
TEST(CtrSequence, a_message_with_a_counter_an_answer_took_first_is_no_repeat) {
    CtrSequence s;
    s.setPlannedRate(0);
    s.seed(40, 0);
    for (uint16_t c = 41; c <= 50; ++c) s.observe(c, c * kMsec);
    s.markKnown(51, 51 * kMsec);  // at the top
    s.markKnown(53, 53 * kMsec);  // ahead, over 52
    EXPECT_EQ(s.observe(52, 53 * kMsec), CtrSequence::Verdict::Late);
    EXPECT_EQ(s.observe(53, 53 * kMsec), CtrSequence::Verdict::Ahead);
    EXPECT_EQ(s.observe(51, 54 * kMsec), CtrSequence::Verdict::Late);
    EXPECT_EQ(s.observe(53, 54 * kMsec), CtrSequence::Verdict::Duplicate);
    EXPECT_EQ(s.observe(54, 54 * kMsec), CtrSequence::Verdict::Ahead);
    EXPECT_EQ(s.duplicates(), 1u);
    EXPECT_EQ(s.lost(), 0u);
}

TEST(CtrSequence, random_junk_with_nothing_lost_is_implausible_not_lost) {
    CtrSequence s;
    s.setPlannedRate(0);
    s.seed(40, 0);
    uint64_t state = 12345;
    int junk = 0;
    for (int i = 1; i <= 20010; ++i) {
        const int64_t at = i * kMsec / 10;
        s.observe(static_cast<uint16_t>(40 + i), at);
        if (i % 4 == 0 && i <= 20000) {
            state = state * 6364136223846793005ULL + 1442695040888963407ULL;
            s.observe(static_cast<uint16_t>(state >> 48), at);
            ++junk;
        }
        // The DAQ timestamps tell the slave's rate once they span enough of its time.
        if (i == 200) s.setMeasuredRate(10000);
    }
    EXPECT_EQ(s.lost(), 0u);
    // Junk that lands on a counter already seen cannot be told from a repeated message.
    EXPECT_LE(s.implausible(), static_cast<uint64_t>(junk));
    EXPECT_GE(s.implausible(), static_cast<uint64_t>(junk) * 3 / 4);
}

TEST(CtrSequence, a_step_back_that_the_sequence_follows_counts_what_it_passed_once) {
    CtrSequence s;
    s.setPlannedRate(1000);
    s.seed(100, 0);
    for (int i = 1; i <= 100; ++i) s.observe(static_cast<uint16_t>(100 + i), i * kMsec);
    // Back by 1000: the counter went on by 64536 (or its sender started again): followed, the
    // messages it passed are lost, and the counters after it are neither duplicates nor lost.
    for (int i = 0; i < 200; ++i)
        s.observe(static_cast<uint16_t>(200 - 1000 + i), (101 + i) * kMsec);
    EXPECT_EQ(s.lost(), 65536u - 1000u - 1u);
    EXPECT_EQ(s.duplicates(), 0u);
    EXPECT_EQ(s.implausible(), 0u);
}

// A DAQ message in the decoder's layout: ODT, list, and in ODT 0 a 32-bit timestamp.
std::vector<uint8_t> daqPacket(int odt, int list, uint32_t stamp = 0) {
    std::vector<uint8_t> p = {static_cast<uint8_t>(odt), static_cast<uint8_t>(list)};
    if (odt == 0) {
        for (int i = 0; i < 4; ++i) p.push_back(static_cast<uint8_t>(stamp >> (8 * i)));
    }
    p.push_back(0xAA);
    return p;
}

struct Message {
    int odt;
    int list;
    uint64_t stampNs;  // of the cycle, for ODT 0
    int64_t hostNs;
};

// Cycles `from` to `to` of a list of `odts` ODTs every `periodNs`, arriving in time.
std::vector<Message> cycles(int list, int odts, uint64_t periodNs, uint64_t from, uint64_t to,
                            uint64_t startNs = 0) {
    std::vector<Message> m;
    for (uint64_t c = from; c < to; ++c) {
        const uint64_t t = startNs + c * periodNs;
        for (int o = 0; o < odts; ++o) m.push_back({o, list, t, static_cast<int64_t>(t)});
    }
    return m;
}

std::vector<Message> joinMessages(std::vector<Message> a, const std::vector<Message>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

std::vector<Message> without(std::vector<Message> m, std::vector<size_t> indices) {
    for (auto it = indices.rbegin(); it != indices.rend(); ++it) {
        m.erase(m.begin() + static_cast<long>(*it));
    }
    return m;
}

TEST(DaqContinuity, missing_messages_by_odt_order_and_cycle_timestamps) {
    struct Case {
        const char* what;
        uint64_t periodNs;
        std::vector<Message> messages;
        std::optional<uint64_t> missing;
    };
    const uint64_t p = 10 * kMsec;
    const Case cases[] = {
        {"complete cycles", p, cycles(0, 3, p, 0, 50), 0},
        {"an ODT within a cycle", p, without(cycles(0, 3, p, 0, 50), {31}), 1},
        {"the last ODT of a cycle", p, without(cycles(0, 3, p, 0, 50), {32}), 1},
        {"two whole cycles", p, without(cycles(0, 3, p, 0, 50), {30, 31, 32, 33, 34, 35}), 6},
        {"the first ODT of a cycle: the cycles around it cannot be told", p,
         without(cycles(0, 3, p, 0, 50), {30}), std::nullopt},
        {"across the 32-bit timestamp's turn", p,
         cycles(0, 2, p, 0, 100, 4294967296ULL - 500 * kMsec), 0},
        {"a silence longer than a turn of the timestamp", p,
         joinMessages(cycles(0, 1, p, 0, 10), cycles(0, 1, p, 1000, 1010)), 990},
        {"an event without a period", 0, cycles(0, 2, p, 0, 10), std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        DaqContinuity d;
        int odts = 0;
        for (const Message& m : c.messages) odts = std::max(odts, m.odt + 1);
        d.setList(0, odts, c.periodNs);
        for (const Message& m : c.messages) {
            const auto packet = daqPacket(m.odt, m.list, static_cast<uint32_t>(m.stampNs));
            d.observe(packet.data(), packet.size(), m.hostNs);
        }
        EXPECT_EQ(d.missing(), c.missing);
    }
}

TEST(DaqContinuity, messages_no_list_can_have_sent_are_foreign) {
    DaqContinuity d;
    d.setList(0, 2, 10 * kMsec);
    for (const auto& packet : {daqPacket(0, 3, 0), daqPacket(2, 0, 0), daqPacket(0, 0, 5)}) {
        d.observe(packet.data(), packet.size(), 0);
    }
    const uint8_t shortFirst[] = {0x00, 0x00, 1};  // ODT 0 without its timestamp
    d.observe(shortFirst, sizeof shortFirst, 0);
    EXPECT_EQ(d.foreign(), 3u);
    EXPECT_EQ(d.missing(), 0u);
}

std::vector<uint8_t> ethMessage(uint16_t ctr, const std::vector<uint8_t>& packet) {
    std::vector<uint8_t> m = {static_cast<uint8_t>(packet.size()), 0, static_cast<uint8_t>(ctr),
                              static_cast<uint8_t>(ctr >> 8)};
    m.insert(m.end(), packet.begin(), packet.end());
    return m;
}

void ignorePush(const uint8_t*, uint64_t) {}

TEST(DaqIntakeLoss, a_counter_taken_by_an_answer_to_another_master_is_no_loss) {
    struct Case {
        const char* what;
        bool cycleLost;  // cycle 50 is missing from the DAQ data as well
        uint64_t byCtr;
        uint64_t lost;
    };
    const Case cases[] = {
        {"the slave answered another master with counter 50", false, 1, 0},
        {"the datagram of counter 50 was lost", true, 1, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        DaqIntake intake(&ignorePush);
        intake.expect({{0, 1, 1 * kMsec}});
        uint16_t ctr = 0;
        for (uint32_t cycle = 0; cycle < 100; ++cycle) {
            if (ctr == 50) ++ctr;  // counter 50 went elsewhere, or with the lost datagram
            if (c.cycleLost && cycle == 50) continue;
            const auto datagram = ethMessage(ctr++, daqPacket(0, 0, cycle * 1000000u));
            intake.handle(datagram.data(), datagram.size());
        }
        EXPECT_EQ(intake.sequence().lost(), c.byCtr);
        EXPECT_EQ(intake.lostMessages(), c.lost);
        EXPECT_EQ(intake.lostSoFar(), c.lost);
    }
}

}  // namespace
