#include "tools/ecu_sim/trouble.h"

namespace ecusim {

bool TroubleShaper::draw(double share) {
    if (share <= 0) return false;
    // 53 random bits: a uniform double in [0, 1).
    const double u = static_cast<double>(random_() >> 11) * 0x1.0p-53;
    return u < share;
}

DatagramFate TroubleShaper::fateOf(size_t length) {
    DatagramFate fate;
    fate.length = length;
    if (!options_.any()) return fate;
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
