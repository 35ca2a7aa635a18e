#include "tools/ecu_sim/trouble.h"

namespace ecusim {

bool TroubleShaper::draw(double share) {
    if (share <= 0) return false;
    // 53 random bits: a uniform double in [0, 1).
    const double u = static_cast<double>(random_() >> 11) * 0x1.0p-53;
    return u < share;
}

std::optional<std::vector<std::pair<uint64_t, uint64_t>>> parseDatagramNumbers(
    std::string_view text) {
    std::vector<std::pair<uint64_t, uint64_t>> ranges;
    const auto number = [](std::string_view digits) -> std::optional<uint64_t> {
        if (digits.empty() || digits.size() > 18) return std::nullopt;
        uint64_t value = 0;
        for (const char c : digits) {
            if (c < '0' || c > '9') return std::nullopt;
            value = value * 10 + static_cast<uint64_t>(c - '0');
        }
        if (value == 0) return std::nullopt;
        return value;
    };
    while (!text.empty()) {
        const size_t comma = text.find(',');
        const std::string_view item = text.substr(0, comma);
        const size_t dash = item.find('-');
        const std::optional<uint64_t> first = number(item.substr(0, dash));
        const std::optional<uint64_t> last =
            dash == std::string_view::npos ? first : number(item.substr(dash + 1));
        if (!first || !last || *last < *first) return std::nullopt;
        ranges.emplace_back(*first, *last);
        if (comma == std::string_view::npos) break;
        text.remove_prefix(comma + 1);
        if (text.empty()) return std::nullopt;
    }
    if (ranges.empty()) return std::nullopt;
    return ranges;
}

DatagramFate TroubleShaper::fateOf(size_t length) {
    DatagramFate fate;
    fate.length = length;
    if (!options_.any()) return fate;
    ++datagrams_;
    for (const auto& [first, last] : options_.dropDatagrams) {
        if (datagrams_ >= first && datagrams_ <= last) {
            fate.drop = true;
            return fate;
        }
    }
    if (draw(options_.dropShare)) {
        fate.drop = true;
        return fate;
    }
    if (draw(options_.truncateShare) && length > 1) {
        fate.length = 1 + static_cast<size_t>(random_() % (length - 1));
    }
    fate.duplicate = draw(options_.duplicateShare);
    fate.reorder = draw(options_.reorderShare);
    return fate;
}

}  // namespace ecusim
