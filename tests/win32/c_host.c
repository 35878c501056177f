/* A host written in C: host.h must serve it as it is (C99, pedantic). */
#include "c_host.h"

DravinkDriver* c_host_new_driver(DravinkGetVM30Fn factory, DravinkPortManager* ports) {
  return factory(DRAVINK_FLAG_SPLIT_NOZZLES, 0, ports);
}

uint8_t c_host_name(DravinkDriver* driver, uint8_t* area) {
  driver->Entries->GetName(area, driver);
  return driver->Entries->GetLinkStatus(driver, 32);
}
