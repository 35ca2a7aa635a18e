/*
 * Our stand-in for the XCP protocol stack: what it adds to xcp_stack/xcp_stack.h.
 *
 * libxcp_stack_standin implements every operation of xcp_stack/xcp_stack.h over one connected UDP
 * socket, speaking XCP on Ethernet: each datagram holds one or more messages, each a 16-bit
 * little-endian LEN, a 16-bit little-endian CTR and LEN packet bytes, PID first. libdgramlink never
 * includes this header; task programs, tools and tests do.
 *
 * Received datagrams are split into messages with a position and an end: a message that runs past
 * the datagram ends the walk (it and anything behind it are dropped, counted in messagesCut); a
 * message with LEN 0 has no PID and ends the walk as well (it and anything behind it are dropped,
 * not counted as cut); nothing outside the datagram is read. Datagrams of up to 65535 bytes are
 * received whole.
 *
 * Where packets go:
 * - PID 0xFC and up (responses, errors, events, service requests) are kept, in arrival order,
 *   for xcpTransportRxPacketGet on channel 0 (at most XCP_STANDIN_KEPT_PACKETS_MAX; beyond that
 *   the oldest is discarded and counted in keptPacketsDropped).
 * - A datagram holding at least one DAQ packet (PID 0x00 to 0xFB: with absolute ODT numbers a
 *   DAQ PID may be 0xC0 or more), or ending in a cut message whose PID is a DAQ PID, is handed on
 *   whole and unmodified, once, in arrival order: to the DAQ handler when one is set (called on
 *   the thread that calls xcpTransportRx, normally the transport's receive thread), otherwise
 *   into a queue for xcpGetFrame, which hands over whole datagrams (headers included) for a pump
 *   to pass to measlink_push_frame.
 * - xcpTransportRx reports every kept packet, one per call, with its PID, and a DAQ datagram once,
 *   with the PID of its first DAQ packet, or 0x00 when that is 0xC0 or more (the transport counts
 *   PIDs from 0xC0 up as responses).
 *
 * Packet groups returned by xcpIndentifyPacketGroupId (see the constants below) and the codes of
 * xcpTransportRxPacketGet are chosen so that a task program's command/response exchange stays in
 * step when events and service requests arrive between responses:
 * - a service request (group 0, PID 0xFC) is skipped by the transport without a new wait;
 * - an event (code -4) is of group 5: the transport drops it and makes another attempt, so up
 *   to three of them in front of a response are absorbed within one exchange;
 * - the transport counts events as responses, so after one the count runs ahead of the
 *   responses; xcpTransportRxPacketGet therefore waits (up to XCP_STANDIN_FETCH_WAIT_MS) for a
 *   packet to be kept instead of failing at once when none is.
 *
 * Threads: every operation may be called from any thread. The receive side (xcpTransportRx,
 * xcpDrvRecvUnknownSize, XcpTransportFlushInput, the DAQ handler's registration) shares one lock;
 * the DAQ handler is called while it is held, so a handler replaced or cleared by
 * xcp_standin_set_daq_handler is no longer running when that call returns.
 */
#ifndef XCP_STACK_STANDIN_H
#define XCP_STACK_STANDIN_H

#include <stdint.h>

#include "xcp_stack/xcp_stack.h"

#if defined(__GNUC__)
#define XCP_STANDIN_API __attribute__((visibility("default")))
#else
#define XCP_STANDIN_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Groups of xcpIndentifyPacketGroupId. */
enum {
    XCP_STANDIN_GROUP_SERVICE_REQUEST = 0, /* SERV, PID 0xFC: skipped by the transport */
    XCP_STANDIN_GROUP_RESPONSE = 1,        /* RES, PID 0xFF: the positive response to a command */
    XCP_STANDIN_GROUP_ERROR = 2,           /* ERR, PID 0xFE: the negative response to a command */
    XCP_STANDIN_GROUP_DAQ = 3,             /* PID 0x00 to 0xFB: never kept, never handed over */
    XCP_STANDIN_GROUP_NOT_PASSED_ON = 5    /* events (0xFD), empty packets */
};

/* Result codes of the stack operations. 0 is success everywhere. */
enum {
    XCP_STANDIN_OK = 0,
    XCP_STANDIN_NOTHING = -3,      /* nothing received, kept or queued (within the wait) */
    XCP_STANDIN_EVENT = -4,        /* xcpTransportRxPacketGet: the packet is an event (EV) */
    XCP_STANDIN_OTHER_PACKET = -5, /* not returned: PIDs 0xC0 to 0xFB are DAQ, never kept */
    XCP_STANDIN_NOT_READY = -6,    /* the transport layer is not initialised */
    XCP_STANDIN_BAD_ARGUMENT = -7, /* bad argument vector, null pointer, bad channel, LEN > max */
    XCP_STANDIN_TOO_LONG = -8,     /* a packet larger than the caller's buffer (dropped) */
    XCP_STANDIN_SOCKET_ERROR = -9, /* the socket could not be opened, or send/recv failed */
    XCP_STANDIN_HOST_UNRESOLVED = -10 /* the host name is not valid or cannot be resolved */
};

/* How long xcpTransportRx waits for a datagram before reporting nothing, and how long
   xcpGetFrame waits for a queued datagram. Short, so that a receive loop sees a stop promptly. */
#define XCP_STANDIN_RX_WAIT_MS 5
/* How long xcpTransportRxPacketGet waits for a packet to be kept: the transport's own wait for a
   response, since after an event it is this wait that waits for the response. */
#define XCP_STANDIN_FETCH_WAIT_MS 5000
/* Bounds of what is kept for callers that do not fetch: 1024 packets, and 64 MiB of queued DAQ
   datagrams (about 130 ms of a 500,000 packets/s stream in datagrams of one packet). */
#define XCP_STANDIN_KEPT_PACKETS_MAX 1024
#define XCP_STANDIN_QUEUED_DAQ_BYTES_MAX (64ull * 1024u * 1024u)
/* The largest packet that xcpDrvSend sends: a 65535-byte IPv4 datagram less the 20-byte IP
   header, the 8-byte UDP header and the 4-byte message header. */
#define XCP_STANDIN_MAX_SEND_PACKET 65503u

/* The DAQ datagram route. The handler gets each received datagram holding a DAQ packet, whole and
   unmodified (the buffer is valid only during the call), in arrival order, exactly once, on the
   thread that calls xcpTransportRx. It must not call back into the stand-in's receive side.
   Setting either form replaces the other; null clears it, and datagrams are then queued for
   xcpGetFrame. The handler survives xcpReset and xcpTransportReset. */
typedef void (*xcp_standin_daq_handler)(const uint8_t* datagram, uint64_t length, void* context);
XCP_STANDIN_API void xcp_standin_set_daq_handler(xcp_standin_daq_handler handler, void* context);
/* The same without a context, so that measlink_push_frame can be registered as it is. */
XCP_STANDIN_API void xcp_standin_set_daq_push(void (*push)(const uint8_t* datagram,
                                                           uint64_t length));

/* What the stand-in has done since the last reset. */
typedef struct xcp_standin_counters {
    uint64_t messagesSent;        /* by xcpDrvSend */
    uint64_t datagramsReceived;   /* by xcpTransportRx */
    uint64_t messagesCut;         /* walks ended by a message running past its datagram */
    uint64_t datagramsTooLarge;   /* larger than 65535 bytes: dropped unread */
    uint64_t packetsKept;         /* for xcpTransportRxPacketGet */
    uint64_t keptPacketsDropped;  /* discarded because XCP_STANDIN_KEPT_PACKETS_MAX were kept */
    uint64_t daqDatagramsHandled; /* given to the DAQ handler */
    uint64_t daqDatagramsQueued;  /* queued for xcpGetFrame */
    uint64_t daqDatagramsDropped; /* not queued: XCP_STANDIN_QUEUED_DAQ_BYTES_MAX reached */
    uint64_t buffersHandedOver;   /* by xcpTransportRxPacketGet and xcpGetFrame */
    uint64_t buffersReleased;     /* by xcpMemFree */
    uint64_t driverReceiveCalls;  /* calls of xcpDrvRecvUnknownSize */
    uint64_t inputFlushes;        /* calls of XcpTransportFlushInput */
    uint64_t outputFlushes;       /* calls of XcpTransportFlushOutput */
    uint64_t packetsFlushed;      /* thrown away by XcpTransportFlushInput before being kept:
                                     in datagrams it took from the socket, or left unread in
                                     the driver's datagram */
} xcp_standin_counters;
XCP_STANDIN_API void xcp_standin_get_counters(xcp_standin_counters* out);

/* The argument vector of the last xcpTransportInit call, as received (count, then entry i, valid
   until the next xcpTransportInit or reset; null for an index outside the count). */
XCP_STANDIN_API int xcp_standin_init_argument_count(void);
XCP_STANDIN_API const char* xcp_standin_init_argument(int index);

/* Takes `datagram` as if xcpTransportRx had just received it, without a socket: walks it, keeps
   its packets of PID 0xFC and up, routes it when it holds a DAQ packet, and leaves its PIDs for
   the following xcpTransportRx calls (PIDs of an earlier datagram not yet reported are dropped).
   Returns XCP_STANDIN_TOO_LONG, counted in datagramsTooLarge, for more than a datagram can hold.
   For tests and fuzz targets. */
XCP_STANDIN_API int xcp_standin_receive_datagram(const uint8_t* datagram, uint64_t length);

/* The CTR of the message whose packet the calling thread's last xcpTransportRxPacketGet handed
   over (the packet that the transport copies for its caller): 1 with *ctr set, 0 when that
   thread's fetches have handed over nothing yet. A master matches an answer to its command by
   it: a repeated answer repeats its CTR. */
XCP_STANDIN_API int xcp_standin_last_fetched_counter(uint16_t* ctr);

/* Back to the state at load: socket closed, everything kept or queued released, handler cleared,
   counters and the recorded argument vector cleared, CTR 0. For tests; call it while no thread
   is inside an operation of the stand-in. */
XCP_STANDIN_API void xcp_standin_reset(void);

#ifdef __cplusplus
}
#endif

#endif
