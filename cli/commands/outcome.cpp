/*
 * Turns the end of a command into a printed record, a message on the error stream and an exit
 * status. RunReported runs the action and turns the exceptions it catches into a call of Failed; a
 * refused nozzle and, under JSON, a bad link end there too, so these failures share one form.
 * Report prints a finished record and takes its status from the session's link.
 */
#include "cli/commands/outcome.h"

#include "cli/errors.h"
#include "cli/output/trace.h"
#include "commands/request.h"

namespace dravink::cli {

// At address 5, asking for nozzle 3 gives slot 5, which differs from 3, so the text names nozzles
// 5 to 6 as the ones left.
std::string NozzleRule(int32_t addr, int32_t nozzle) {
  const int32_t slot = commands::SelectedNozzle(addr, nozzle);
  if (slot == nozzle) return {};
  const std::string a = std::to_string(addr);
  return "nozzle " + std::to_string(nozzle) + " at address " + a + " would be nozzle " + a +
         ": the driver takes the larger of address and nozzle, so at address " + a +
         (IsPriceSlot(slot) ? " only nozzles " + a + " to 6 can be named"
                            : " no nozzle 1 to 6 can be named") +
         "; nothing was sent";
}

// No value means the caller may go on; a value is the status of a failure already printed, to be
// returned at once, as Total does.
std::optional<int> OtherNozzle(Session& s, Record& r, int32_t nozzle) {
  const std::string why = NozzleRule(s.Config().addr, nozzle);
  if (why.empty()) return std::nullopt;
  return Failed(s, r, why, kExitUsage);
}

int Report(Session& s, Record& record, bool withLink) {
  const uint8_t link = s.Link();
  if (withLink) record.Link(link);
  // Under --json no good reply is a failure as any other: its error and
  // status in the record, its message on stderr too. The text's record says
  // it already ("link 2 (no answer)").
  if (withLink && link != link::kStatusGood && s.Config().json)
    return Failed(
        s, record,
        "no good reply (link status " + std::to_string(link) + ", " + LinkMeaning(link) + ")",
        ExitFor(link));
  Print(record, s.Config().json, s.Out());
  return withLink ? ExitFor(link) : kExitOk;
}

int ExitFor(uint8_t link) {
  return link == link::kStatusGood ? kExitOk : kExitLink;
}

Amount Reading(uint8_t link, double value) {
  return link == link::kStatusGood ? Amount{value} : Amount{};
}

Record& AddState(Record& r, const TrkState& state, uint8_t link) {
  const bool good = link == link::kStatusGood;
  return r.Add("code", good ? Code{static_cast<uint8_t>(state.StateCode)} : Code{})
      .Add("nozzle", good ? Count{state.StateNozzle} : Count{}, false);  // the words say it
}

// The record comes by value, so the fields added here stay out of the caller's. A text record
// without fields is not printed: for RunReported's bare one the message stands alone.
int Failed(Session& session, Record record, const std::string& why, int status,
           const std::string& lead) {
  if (session.Config().json) {
    record.Add("error", why).Add("status", int64_t{status});
    Print(record, true, session.Out());
  } else if (!record.fields.empty()) {
    Print(record, false, session.Out());
  }
  session.Err() << (lead.empty() ? record.command : lead) << ": " << why << "\n";
  return status;
}

// The numbers do not rise with gravity, hence the ranks: for 3 and 1 these are 1 and 2, so 1 wins.
// On equal ranks a stays.
int Worst(int a, int b) {
  const auto rank = [](int status) {
    switch (status) {
      case kExitOk:
        return 0;
      case kExitLink:
        return 1;
      case kExitFailed:
        return 2;
      default:
        return 3;  // a usage error, or anything unknown
    }
  };
  return rank(b) > rank(a) ? b : a;
}

int RunReported(Session& session, const std::string& command, const Action& action) {
  std::string why;
  try {
    return action(session);
  } catch (const ESerialIO& e) {
    why = session.Explain(e, session.Config().line);
  } catch (const HostError& e) {
    why = e.what();
  } catch (const ports::SerialError& e) {
    why = e.what();
  }
  return Failed(session, Record{command}, why, kExitFailed, "error");
}

Record Timed(const char* command, std::string time) {
  Record r{command};
  r.Add("time", std::move(time));
  return r;
}

Record Timed(const char* command) {
  return Timed(command, Timestamp());
}

}  // namespace dravink::cli
