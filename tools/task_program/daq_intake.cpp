#include "tools/task_program/daq_intake.h"

#include <chrono>

#include "tools/task_program/daq_message_rewriter.h"

namespace xcptask {

void DaqIntake::handle(const uint8_t* datagram, uint64_t length) {
    if (datagram == nullptr) return;
    const bool counting = counting_.load(std::memory_order_relaxed);
    uint64_t daq = 0;
    uint64_t pos = 0;
    while (pos < length) {
        if (length - pos < 4) {
            ++cut_;
            break;
        }
        const uint16_t len = static_cast<uint16_t>(datagram[pos] | (datagram[pos + 1] << 8));
        const uint16_t ctr = static_cast<uint16_t>(datagram[pos + 2] | (datagram[pos + 3] << 8));
        if (length - pos - 4 < len) {
            ++cut_;
            break;
        }
        if (len > 0) {
            if (datagram[pos + 4] <= 0xBF) {
                ++daq;
            } else if (counting) {
                ++other_;
            }
        }
        if (counting) sequence_.observe(ctr);
        pos += 4 + static_cast<uint64_t>(len);
    }
    datagrams_.fetch_add(1, std::memory_order_relaxed);
    daqMessages_.fetch_add(daq, std::memory_order_relaxed);
    if (counting) lost_.store(sequence_.lost(), std::memory_order_relaxed);
    const int64_t nowNs = std::chrono::duration_cast<std::chrono::nanoseconds>(
                              std::chrono::steady_clock::now().time_since_epoch())
                              .count();
    lastDatagramNs_.store(nowNs, std::memory_order_relaxed);
    if (DaqMessageRewriter* rewriter = rewriter_.load(std::memory_order_acquire)) {
        const std::span<const uint8_t> rewritten = rewriter->rewrite(datagram, length, nowNs);
        if (!rewritten.empty()) push_(rewritten.data(), rewritten.size());
        return;
    }
    push_(datagram, length);
}

}  // namespace xcptask
