#include "tools/task_program/transport_channel.h"

#include <algorithm>
#include <mutex>

#include "transport_udp/transport_udp.h"

namespace xcptask {

CommandChannel::Result TransportChannel::exchange(const std::vector<uint8_t>& command,
                                                  std::vector<uint8_t>& response) {
    Transport_udp& transport = Transport_udp::instance();
    transport.writeFrame(command);
    {
        std::unique_lock<std::mutex> lock(Transport_udp::respCv_m[0]);
        const bool counted = Transport_udp::respCv[0].wait_for(
            lock, timeout_, [] { return Transport_udp::respCv_count[0].load() != 0; });
        if (!counted) return {Status::TimedOut, 0};
    }
    responseFrameData* slot = nullptr;
    const int code = transport.getReceivedResponseFromQueue(0, &slot);
    if (code == Transport_udp::kNoResponse) return {Status::TimedOut, code};
    if (code != 0 || slot == nullptr) return {Status::Failed, code};
    if (slot->length == 0) return {Status::Failed, 0};
    const size_t length = std::min<size_t>(slot->length, sizeof slot->data);
    response.assign(slot->data, slot->data + length);
    return {Status::Answered, 0};
}

}  // namespace xcptask
