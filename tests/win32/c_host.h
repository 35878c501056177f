/* The C host's calls, for the tests. */
#ifndef DRAVINK_C_HOST_H
#define DRAVINK_C_HOST_H

#include "dravink/host.h"

#ifdef __cplusplus
extern "C" {
#endif

DravinkDriver* c_host_new_driver(DravinkGetVM30Fn factory, DravinkPortManager* ports);
/* Writes the name into area; answers the link status of line 32. */
uint8_t c_host_name(DravinkDriver* driver, uint8_t* area);

#ifdef __cplusplus
}
#endif

#endif
