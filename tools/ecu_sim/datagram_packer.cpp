#include "tools/ecu_sim/datagram_packer.h"

#include "tools/ecu_sim/byte_order.h"
#include "tools/ecu_sim/eth_frame.h"

namespace ecusim {

DatagramPacker::DatagramPacker(size_t datagramSize, size_t maxMessages, size_t batchDatagrams)
    : datagramSize_(datagramSize),
      maxMessages_(maxMessages),
      storage_(datagramSize * batchDatagrams),
      lengths_(batchDatagrams, 0),
      messages_(batchDatagrams, 0) {}

uint8_t* DatagramPacker::append(size_t size, uint16_t ctr) {
    const size_t needed = ETH_HEADER_SIZE + size;
    if (needed > datagramSize_ || size > 0xFFFF) return nullptr;
    const bool full = lengths_[used_] + needed > datagramSize_ ||
                      (maxMessages_ != 0 && messages_[used_] == maxMessages_);
    if (full) {
        if (used_ + 1 == lengths_.size()) return nullptr;
        ++used_;
    }
    uint8_t* header = storage_.data() + used_ * datagramSize_ + lengths_[used_];
    putLittleEndian16(header, static_cast<uint16_t>(size));
    putLittleEndian16(header + 2, ctr);
    lengths_[used_] += needed;
    ++messages_[used_];
    return header + ETH_HEADER_SIZE;
}

std::span<const uint8_t> DatagramPacker::datagram(size_t index) const {
    return {storage_.data() + index * datagramSize_, lengths_[index]};
}

void DatagramPacker::clear() {
    for (size_t i = 0; i <= used_; ++i) {
        lengths_[i] = 0;
        messages_[i] = 0;
    }
    used_ = 0;
}

}  // namespace ecusim
