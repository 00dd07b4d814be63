/* What the consumer programs need from the system, one file per platform:
 * the socket library, a pause, and the version of the QVNetTrans library
 * that the process actually loaded. */
#ifndef QVNT_CONSUMER_PLATFORM_H_
#define QVNT_CONSUMER_PLATFORM_H_

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

int ConsumerStartSockets(void);
void ConsumerStopSockets(void);
void ConsumerSleepMs(unsigned milliseconds);
/* 127.0.0.1 and a port, both in network byte order. */
uint32_t ConsumerLoopback(void);
uint32_t ConsumerPort(uint16_t port);
/* The loaded library's own version as "MAJOR.MINOR.PATCH": from its file
 * name on Linux (libQVNetTrans.so.1.2.0), from its version resource on
 * Windows. 0 when it cannot be told. */
int ConsumerLoadedLibraryVersion(char* text, size_t size);

#ifdef __cplusplus
}
#endif

#endif /* QVNT_CONSUMER_PLATFORM_H_ */
