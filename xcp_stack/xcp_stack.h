/*
 * What libdgramlink calls of the XCP protocol stack.
 *
 * The stack is an outside platform delivered as four shared libraries (libxcp_protocol,
 * libxcp_transport, libxcp_platform, librtiostreamtcpip) exporting plain C functions under their
 * bare names. Frames and packets are XCP packets, PID first, without the XCP-on-Ethernet header.
 */
#ifndef XCP_STACK_H
#define XCP_STACK_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Bring-up. argv holds argc option texts ("-hostname", host, "-port", port, ...); there is no
   program name in front and no null pointer behind: the stack goes by the count. 0 = ready. */
int xcpReset(void);
int xcpTransportReset(void);
int xcpTransportInit(int argc, char** argv);
int xcpInit(int argc, char** argv);

/* Driver: send one packet; receive one packet into a caller's buffer (0 = one packet read). */
int xcpDrvSend(const uint8_t* packet, uint32_t length);
int xcpDrvRecvUnknownSize(uint8_t* buffer, uint32_t* length, uint32_t capacity);
int XcpTransportFlushInput(void);
int XcpTransportFlushOutput(void);

/* Receive one packet into the stack; 0 = a packet was received and its PID written. */
int xcpTransportRx(uint8_t* pid);

/* Hand over the oldest kept packet of a channel. 0, -4 and -5 let the caller go on with the
   buffer; any other value is an error code. The buffer, when given, belongs to the caller and is
   released with xcpMemFree. The packet is at buffer + packetOffset, packetLength bytes. */
int xcpTransportRxPacketGet(int channel, uint8_t** buffer, uint64_t* bufferLength,
                            uint64_t* reserved1, uint64_t* reserved2, uint64_t* packetOffset,
                            uint64_t* packetLength);

/* Classify a packet: returns its group and writes its PID. Group 0 with PID 0xFC is a service
   request; group 5 packets are not passed on to callers. */
int xcpIndentifyPacketGroupId(const uint8_t* packet, uint64_t length, uint8_t* pid);

/* Hand over one assembled frame; 0 = a frame was handed over. */
int xcpGetFrame(uint8_t** buffer, uint64_t* length);

/* Release a buffer that the stack handed over. */
void xcpMemFree(void* buffer);

#ifdef __cplusplus
}
#endif

#endif
