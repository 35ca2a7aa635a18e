// The trouble options: what happens to a share of the DAQ datagrams on their way out, so that a
// master's handling of loss, repetition, disorder and cut datagrams can be tested. Responses
// are never touched.
//
// Each DAQ datagram draws, from a generator seeded with --seed, whether it is dropped (its CTR
// values are then missing at the master); if not, whether it is cut to a random length of 1 to
// length - 1 bytes, sent twice, and held back to follow the next datagram sent. Chosen DAQ
// datagrams (--drop-datagrams, numbered from 1 in the order they are packed) are dropped
// without a draw.
#ifndef ECUSIM_TROUBLE_H
#define ECUSIM_TROUBLE_H

#include <cstddef>
#include <cstdint>
#include <optional>
#include <random>
#include <string_view>
#include <utility>
#include <vector>

namespace ecusim {

struct TroubleOptions {
    double dropShare = 0;
    double duplicateShare = 0;
    double reorderShare = 0;
    double truncateShare = 0;
    uint64_t seed = 1;
    // DAQ datagrams dropped by their number (from 1), as ranges first to last.
    std::vector<std::pair<uint64_t, uint64_t>> dropDatagrams;

    bool any() const {
        return dropShare > 0 || duplicateShare > 0 || reorderShare > 0 || truncateShare > 0 ||
               !dropDatagrams.empty();
    }
};

// "2", "1,5-16": DAQ datagram numbers and ranges of them; nothing for a text that is not such a
// list (a number 0, a range that runs backwards, anything else).
std::optional<std::vector<std::pair<uint64_t, uint64_t>>> parseDatagramNumbers(
    std::string_view text);

struct DatagramFate {
    bool drop = false;
    bool duplicate = false;
    bool reorder = false;
    size_t length = 0;  // bytes sent: the whole datagram, or fewer when cut
};

class TroubleShaper {
public:
    explicit TroubleShaper(const TroubleOptions& options)
        : options_(options), random_(options.seed) {}

    DatagramFate fateOf(size_t length);

private:
    bool draw(double share);

    TroubleOptions options_;
    std::mt19937_64 random_;
    uint64_t datagrams_ = 0;
};

}  // namespace ecusim

#endif
