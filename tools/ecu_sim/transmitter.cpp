#include "tools/ecu_sim/transmitter.h"

#include <algorithm>

#include "tools/ecu_sim/byte_order.h"
#include "tools/ecu_sim/eth_frame.h"
#include "tools/ecu_sim/udp_socket.h"

namespace ecusim {

Transmitter::Transmitter(UdpSocket& socket, size_t datagramSize, size_t maxMessagesPerDatagram,
                         const TroubleOptions& trouble)
    : socket_(socket),
      packers_{DatagramPacker(datagramSize, maxMessagesPerDatagram, BATCH_DATAGRAMS),
               DatagramPacker(datagramSize, maxMessagesPerDatagram, BATCH_DATAGRAMS)},
      sender_(socket),
      trouble_(trouble),
      troubled_(trouble.any()) {
    outgoing_.reserve(2 * BATCH_DATAGRAMS + 1);
}

void Transmitter::setDestination(std::optional<Endpoint> destination) {
    if (destination == destination_) return;
    flush();
    releaseHeld();
    destination_ = destination;
}

uint8_t* Transmitter::reservePacket(size_t size) {
    if (!destination_) return nullptr;
    uint8_t* packet = packers_[filling_].append(size, ctr_);
    if (packet == nullptr) {
        flush();
        packet = packers_[filling_].append(size, ctr_);
        if (packet == nullptr) return nullptr;
    }
    ++ctr_;
    ++counters_.daqMessages;
    return packet;
}

void Transmitter::finishSending() { counters_.sendErrors += sender_.wait(); }

void Transmitter::flush() {
    DatagramPacker& packer = packers_[filling_];
    const size_t count = packer.datagramCount();
    if (count == 0) return;
    if (!troubled_) {
        outgoing_.clear();
        for (size_t i = 0; i < count; ++i) {
            const auto datagram = packer.datagram(i);
            ++counters_.daqDatagrams;
            counters_.daqBytes += datagram.size();
            outgoing_.push_back(datagram);
        }
        if (destination_ && count >= ASYNC_BATCH_DATAGRAMS) {
            counters_.datagrams += outgoing_.size();
            // The other packer's batch has left once the sender takes this one.
            sender_.send(outgoing_, *destination_);
            filling_ = 1 - filling_;
            packers_[filling_].clear();
        } else if (destination_) {
            // A small batch leaves at once from here: handing it over would add the sending
            // thread's wake-up to its way, which on a loaded machine can be milliseconds.
            finishSending();
            counters_.sendErrors += socket_.sendMany(outgoing_, *destination_);
            counters_.datagrams += outgoing_.size();
            packer.clear();
        } else {
            packer.clear();
        }
        return;
    }
    finishSending();
    outgoing_.clear();
    // A datagram held back from an earlier flush follows the first datagram of this one.
    bool releaseAfterNext = holding_;
    bool heldBufferBusy = false;  // held_ is in outgoing_ or filled in this flush
    for (size_t i = 0; i < count; ++i) {
        const auto datagram = packer.datagram(i);
        ++counters_.daqDatagrams;
        counters_.daqBytes += datagram.size();
        const DatagramFate fate = troubled_ ? trouble_.fateOf(datagram.size())
                                            : DatagramFate{false, false, false, datagram.size()};
        if (fate.drop) {
            ++counters_.dropped;
            continue;
        }
        const auto sent = datagram.first(fate.length);
        if (fate.length < datagram.size()) ++counters_.truncated;
        // One datagram is held at a time, and the held buffer is refilled only once the
        // datagram it held has gone out with an earlier sendmmsg.
        if (fate.reorder && !holding_ && !heldBufferBusy) {
            held_.assign(sent.begin(), sent.end());
            holding_ = true;
            heldBufferBusy = true;
            releaseAfterNext = true;
            ++counters_.reordered;
            if (fate.duplicate) {
                ++counters_.duplicated;
                outgoing_.push_back(sent);
            }
            continue;
        }
        outgoing_.push_back(sent);
        if (fate.duplicate) {
            ++counters_.duplicated;
            outgoing_.push_back(sent);
        }
        if (releaseAfterNext && holding_) {
            outgoing_.emplace_back(held_.data(), held_.size());
            releaseAfterNext = false;
            holding_ = false;
            heldBufferBusy = true;
        }
    }
    if (destination_ && !outgoing_.empty()) {
        counters_.sendErrors += socket_.sendMany(outgoing_, *destination_);
        counters_.datagrams += outgoing_.size();
    }
    packer.clear();
}

void Transmitter::releaseHeld() {
    finishSending();
    if (!holding_) return;
    holding_ = false;
    if (!destination_) return;
    if (socket_.sendTo(held_, *destination_)) {
        ++counters_.datagrams;
    } else {
        ++counters_.sendErrors;
    }
}

void Transmitter::sendResponse(std::span<const uint8_t> packet, const Endpoint& to) {
    flush();
    finishSending();
    const size_t length = padToFour_ ? (packet.size() + 3) / 4 * 4 : packet.size();
    response_.assign(ETH_HEADER_SIZE + length, 0);
    putLittleEndian16(response_.data(), static_cast<uint16_t>(length));
    putLittleEndian16(response_.data() + 2, ctr_++);
    std::copy(packet.begin(), packet.end(), response_.begin() + ETH_HEADER_SIZE);
    ++counters_.responses;
    if (socket_.sendTo(response_, to)) {
        ++counters_.datagrams;
    } else {
        ++counters_.sendErrors;
    }
}

}  // namespace ecusim
