/* A host written in C: host.h must serve it as it is (C99, pedantic). */
#include "c_host.h"

DravinkDriver* c_host_new_driver(DravinkGetVM30Fn factory, DravinkPortManager* ports) {
  return factory(DRAVINK_FLAG_SPLIT_NOZZLES, 0, ports);
}

uint8_t c_host_name(DravinkDriver* driver, uint8_t* area) {
  driver->Entries->GetName(area, driver);
  return driver->Entries->GetLinkStatus(driver, 32);
}

/* The state defines and their macros are constant expressions in C99. */
DRAVINK_CHECK_(c_state_class, DRAVINK_STATE_CLASS(0xDAu) == DRAVINK_STATE_DOSE_ENDED &&
                                  DRAVINK_STATE_NOZZLE(0xDAu) == 2u);
DRAVINK_CHECK_(c_state_preset, DRAVINK_STATE_ACCEPTS_PRESET(DRAVINK_STATE_FREE) &&
                                   !DRAVINK_STATE_ACCEPTS_PRESET(DRAVINK_STATE_NOZZLE_LIFTED) &&
                                   DRAVINK_STATE_ACCEPTS_PRESET(0xE5u) &&
                                   !DRAVINK_STATE_ACCEPTS_PRESET(0xE6u));
DRAVINK_CHECK_(c_state_running, DRAVINK_STATE_READS_RUNNING(0xD1u) &&
                                    !DRAVINK_STATE_READS_RUNNING(DRAVINK_STATE_FUELLING) &&
                                    !DRAVINK_STATE_READS_RUNNING(0xD6u));
