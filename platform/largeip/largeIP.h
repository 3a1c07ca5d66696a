/* Large imaging-plate reader: plate files (layout in docs/ip-format.md) read
 * from and written to Tcl channels. */
#ifndef LARGEIP_H
#define LARGEIP_H

#include <stdint.h>
#include <tcl.h>

#ifdef __cplusplus
extern "C" {
#endif

#define LARGE_IP_HEADER_BYTES 32
#define LARGE_IP_MAX_AXIS 65536
#define LARGE_IP_VERSION 1
#define LARGE_IP_LITTLE_ENDIAN 'L'
#define LARGE_IP_BIG_ENDIAN 'B'

/* Flags for the reader's and writer's mode argument; 0 reports faults only
 * through the record's Message. */
#define LARGE_IP_VERBOSE 1 /* also write each fault to standard error */

typedef struct largeIPHeader {
    char Magic[4];           /* "IPLT" */
    char ByteOrder;          /* LARGE_IP_LITTLE_ENDIAN or LARGE_IP_BIG_ENDIAN */
    unsigned char Version;   /* LARGE_IP_VERSION */
    uint32_t Width;          /* columns, x */
    uint32_t Height;         /* rows, y; row 0 is the bottom row */
    float PixelSize;         /* scan step in micrometres */
} largeIPHeader;

typedef struct largeIP {
    largeIPHeader Header;
    /* One pointer per column x, each to Height values by row y; NULL while
     * the record holds no samples. */
    uint16_t** Pixel;
    /* Text of the last fault, "" when the last call succeeded. */
    char Message[256];
} largeIP;

/* The reading calls start a record afresh: a record holding samples must be
 * released with largeIPFree first. They switch the channel to binary. */

/* Reads and checks the header at the channel's position; takes no storage
 * and leaves Pixel NULL. Returns 0, or -1 with Message set. */
int largeIPHeaderRead(largeIP* ip, Tcl_Channel chan, int mode);

/* Reads header and samples at the channel's position into Pixel. Storage is
 * taken only for samples that are there, also on a channel that cannot seek.
 * Returns 0, or -1 with Message set, Pixel NULL and nothing left allocated. */
int largeIPRead(largeIP* ip, Tcl_Channel chan, int mode);

/* Makes a zero-filled plate of width x height in the machine's byte order.
 * Returns 0, or -1 with Message set and Pixel NULL. */
int largeIPInit(largeIP* ip, uint32_t width, uint32_t height, float pixelSize);

/* Writes the plate in its header's byte order. Returns 0, or -1 with Message
 * set. */
int largeIPWrite(largeIP* ip, Tcl_Channel chan, int mode);

/* Releases the samples; harmless on a record holding none. */
void largeIPFree(largeIP* ip);

#ifdef __cplusplus
}
#endif

#endif
