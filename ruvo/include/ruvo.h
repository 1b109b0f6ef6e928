/* The ruvo control library: mDNS/DNS-SD browsing and Dante device control
 * behind a flat C interface. */
#ifndef RUVO_H
#define RUVO_H
#include <stdint.h>
#ifdef __cplusplus
extern "C" {
#endif

#ifdef __cplusplus
}
#endif
#endif
