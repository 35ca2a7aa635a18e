// Packs outgoing XCP messages into datagrams: as many messages per datagram as fit its size
// (or as --pack allows), a batch of datagrams at a time so that they can leave in one sendmmsg.
#ifndef ECUSIM_DATAGRAM_PACKER_H
#define ECUSIM_DATAGRAM_PACKER_H

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace ecusim {

class DatagramPacker {
public:
    // maxMessages 0: no limit but the size. A packet must fit an empty datagram with its header.
    DatagramPacker(size_t datagramSize, size_t maxMessages, size_t batchDatagrams);

    // Writes the header (LEN = size, CTR = ctr) of a new message and returns where its `size`
    // packet bytes go; null when the batch is full or the packet cannot fit any datagram.
    uint8_t* append(size_t size, uint16_t ctr);

    size_t datagramCount() const { return used_ == 0 && lengths_[0] == 0 ? 0 : used_ + 1; }
    std::span<const uint8_t> datagram(size_t index) const;
    size_t messageCount(size_t index) const { return messages_[index]; }
    size_t datagramSize() const { return datagramSize_; }
    void clear();

private:
    size_t datagramSize_;
    size_t maxMessages_;
    std::vector<uint8_t> storage_;
    std::vector<size_t> lengths_;
    std::vector<size_t> messages_;
    size_t used_ = 0;  // index of the datagram being filled
};

}  // namespace ecusim

#endif
