// What every command ends with: its records, its failures and its exit
// status, the same for the command line and for the lines of `shell`.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "cli/output/records.h"
#include "cli/session/session.h"

namespace dravink::cli {

using Action = std::function<int(Session&)>;

// Runs action, turning the driver's and the devices' errors into messages
// on stderr (UTF-8), objects on stdout with --json, and exit statuses.
int RunReported(Session& session, const std::string& command, const Action& action);

// A failure: why on stderr after lead and ": " (the command's name when lead
// is empty); the record on stdout, with why and the status in it under --json.
int Failed(Session& session, Record record, const std::string& why, int status,
           const std::string& lead = {});

// Prints record, with the session's link status in it unless withLink is
// false; the exit status it tells.
int Report(Session& session, Record& record, bool withLink = true);

// Of two exit statuses, the one that says most: a usage error (2), then a
// failed or refused request (1), then a link status other than 1 (3), then 0.
int Worst(int a, int b);

// Why a request for nozzle at addr would go out for another nozzle (the
// driver takes the larger of the two); empty when it would not.
std::string NozzleRule(int32_t addr, int32_t nozzle);

// A request for nozzle on the session's dispenser: the usage failure when
// the driver would put it on another nozzle.
std::optional<int> OtherNozzle(Session& session, Record& record, int32_t nozzle);

// 0 for link status 1, 3 for any other.
int ExitFor(uint8_t link);
// A reading is shown only when the exchange that brought it was good.
Amount Reading(uint8_t link, double value);
// The polled state: its code and nozzle only when a good reply brought them.
Record& AddState(Record& r, const TrkState& state, uint8_t link);

// A record of scan or watch, which stands alone: it carries its time.
Record Timed(const char* command, std::string time);
Record Timed(const char* command);

}  // namespace dravink::cli
