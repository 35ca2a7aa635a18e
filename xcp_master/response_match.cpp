#include "xcp_master/response_match.h"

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
        return packet.size() >= 2 ? ResponseFit::Answers : ResponseFit::TooShort;
    }
    if (packet[0] != xcp::PID_RESPONSE) return ResponseFit::NotAResponse;
    return packet.size() >= positiveResponseLength(command) ? ResponseFit::Answers
                                                            : ResponseFit::TooShort;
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
