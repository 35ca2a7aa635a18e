#include "xcp_master/response_match.h"

#include <algorithm>
#include <cstdio>

#include "xcp_master/xcp_protocol.h"

namespace xcptask {

std::size_t positiveResponseLength(uint8_t command) {
    switch (command) {
        case xcp::CONNECT:
        case xcp::GET_COMM_MODE_INFO:
        case xcp::GET_DAQ_PROCESSOR_INFO:
        case xcp::GET_DAQ_RESOLUTION_INFO:
        case xcp::GET_DAQ_CLOCK:
        case xcp::GET_ID:
            return 8;
        case xcp::GET_STATUS:
            return 6;
        case xcp::START_STOP_DAQ_LIST:
            return 2;
        default:
            return 1;
    }
}

ResponseFit fitResponse(uint8_t command, std::span<const uint8_t> packet) {
    if (packet.empty()) return ResponseFit::NotAResponse;
    if (packet[0] == xcp::PID_ERROR) {
        if (packet.size() < 2) return ResponseFit::TooShort;
        return xcp::isDefinedError(packet[1]) ? ResponseFit::Answers : ResponseFit::UnknownError;
    }
    if (packet[0] != xcp::PID_RESPONSE) return ResponseFit::NotAResponse;
    return packet.size() >= positiveResponseLength(command) ? ResponseFit::Answers
                                                            : ResponseFit::TooShort;
}

bool answerFollows(uint16_t ctr, uint16_t after, int64_t sinceNs, double messagesPerSecond) {
    const auto step = static_cast<int16_t>(static_cast<uint16_t>(ctr - after));
    if (step < 1) return false;
    const double seconds = static_cast<double>(std::max<int64_t>(0, sinceNs)) / 1e9 + 0.25;
    const double reach = static_cast<double>(kAnswerSlack) + 2.0 * messagesPerSecond * seconds;
    return static_cast<double>(step) <= reach;
}

std::string describePacket(std::span<const uint8_t> packet) {
    std::string text;
    char byte[4];
    for (std::size_t i = 0; i < packet.size() && i < 8; ++i) {
        std::snprintf(byte, sizeof byte, "%02X", packet[i]);
        if (!text.empty()) text += ' ';
        text += byte;
    }
    if (packet.size() > 8) text += " ...";
    if (!text.empty()) text += ' ';
    text += "(" + std::to_string(packet.size()) + (packet.size() == 1 ? " byte)" : " bytes)");
    return text;
}

}  // namespace xcptask
