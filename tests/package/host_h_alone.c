/* host.h as a host developer gets it from the zip: alone, in strict C99. */
#include <dravink/host.h>

const char *dravink_first_export(void) { return DRAVINK_EXPORT_GETDRIVER25; }
