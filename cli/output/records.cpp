/*
 * Turns records into output, either a line of text or a one-line JSON object. Print walks the
 * fields in the order they were added and sends each value through Text or Json, which pick the
 * form by the variant's type. State codes are put into words by StateWords from one table, so both
 * forms say the same. The simulated flag is shared by the whole process and affects JSON only.
 */
#include "cli/output/records.h"

#include <atomic>
#include <cstdio>

#include "link/line_facts.h"
#include "link/port_manager.h"

namespace dravink::cli {

namespace {

// Set by TagSimulated and never cleared. It is atomic because watch prints from its polling
// threads.
std::atomic<bool> simulated{false};

// The driver's state classes, in the words of the status characters that
// produce them (sim/README.md): one table for the text and for JSON.
struct StateClass {
  uint8_t base;
  const char* words;       // nozzle bits 0, or a class that carries no nozzle
  const char* withNozzle;  // '#' stands for the nozzle; null: none carried
};
constexpr StateClass kStateClasses[] = {
    {link::kStateFree, "free", nullptr},
    {link::kStateDoseTaken, "dose taken, waiting for start", nullptr},
    {link::kStateFuelling, "fuelling", "fuelling on nozzle #"},
    {link::kStateDoseEnded, "dose reached or stopped", "dose reached or stopped, nozzle # lifted"},
    {link::kStateNozzleLifted, "a nozzle lifted, no dose", "nozzle # lifted, no dose"},
    {link::kStateStarted, "started, waiting for a nozzle",
     "started, fuelling begins when nozzle # is lifted"},
};

std::string JsonString(const std::string& s) {
  std::string out = "\"";
  for (const char c : s) {
    if (c == '"' || c == '\\') {
      out += '\\';
      // Bytes from 0x80 up pass unchanged, which keeps UTF-8 text whole. The cast to unsigned char
      // below matters where char is signed: such bytes would be negative there and be escaped as
      // control characters.
      out += c;
    } else if (static_cast<unsigned char>(c) < 0x20) {
      char esc[8];
      std::snprintf(esc, sizeof esc, "\\u%04x", c);
      out += esc;
    } else {
      out += c;
    }
  }
  return out + "\"";
}

std::string Text(const Value& value) {
  struct {
    std::string operator()(int64_t v) const { return std::to_string(v); }
    std::string operator()(const std::string& v) const { return v; }
    std::string operator()(const Amount& v) const {
      return v.value ? Fixed2(*v.value) : "-- (not valid)";
    }
    std::string operator()(Code v) const { return v.value ? StateText(*v.value) : "--"; }
    std::string operator()(Count v) const { return v.value ? std::to_string(*v.value) : "--"; }
    std::string operator()(bool v) const { return v ? "yes" : "no"; }
  } visit;
  return std::visit(visit, value);
}

std::string Json(const Value& value) {
  struct {
    std::string operator()(int64_t v) const { return std::to_string(v); }
    std::string operator()(const std::string& v) const { return JsonString(v); }
    std::string operator()(const Amount& v) const { return v.value ? Fixed2(*v.value) : "null"; }
    std::string operator()(Code v) const {
      // Writes more than one value: Print has already put out the field's name, and this adds a
      // second member after the number, as in 218,"state":"...". A record with two Code fields
      // would therefore repeat the state key.
      if (!v.value) return "null,\"state\":null";
      return std::to_string(*v.value) + ",\"state\":" + JsonString(StateWords(*v.value));
    }
    std::string operator()(Count v) const { return v.value ? std::to_string(*v.value) : "null"; }
    std::string operator()(bool v) const { return v ? "true" : "false"; }
  } visit;
  return std::visit(visit, value);
}

}  // namespace

std::string Fixed2(double v) {
  char text[64];
  std::snprintf(text, sizeof text, "%.2f", v);
  return text;
}

const char* LinkMeaning(uint8_t status) {
  switch (status) {
    case link::kStatusGood:
      return "good";
    case link::kStatusNoAnswer:
      return "no answer";
    default:
      return "exchange error";
  }
}

std::string StateWords(uint8_t code) {
  for (const auto& c : kStateClasses) {
    if (link::StateClass(code) != c.base) continue;
    // For 0xDA the class is 0xD8 and the nozzle 2, so the # in that row's text becomes 2. Nozzle 0
    // gives the plain words.
    const int nozzle = link::StateNozzle(code);
    if (nozzle == 0 || !c.withNozzle) return c.words;
    const std::string_view words = c.withNozzle;
    // Every withNozzle text needs its #. Without one, mark + 1 wraps to 0 and the whole text would
    // be appended again.
    const std::size_t mark = words.find('#');
    std::string text(words.substr(0, mark));
    text.append(std::to_string(nozzle)).append(words.substr(mark + 1));
    return text;
  }
  return "unknown state";
}

std::string StateText(uint8_t code) {
  char hex[8];
  std::snprintf(hex, sizeof hex, "0x%02X", code);
  return hex + (": " + StateWords(code));
}

Record& Record::Link(uint8_t status) {
  Add("link", int64_t{status});
  // Kept out of the text, where Print puts the meaning in brackets after the status.
  return Add("valid", status == link::kStatusGood, false);
}

void TagSimulated() {
  simulated = true;
}

void Print(const Record& record, bool json, std::ostream& out) {
  if (json) {
    out << "{\"command\":" << JsonString(record.command);
    if (simulated) out << ",\"simulator\":true";
    for (const auto& f : record.fields) out << "," << JsonString(f.name) << ":" << Json(f.value);
    out << "}\n";
    return;
  }
  out << record.command << ":";
  for (const auto& f : record.fields) {
    if (!f.inText) continue;
    out << "  " << f.name << " " << Text(f.value);
    // A field named link must hold an int64_t, as Record::Link adds it; with another type std::get
    // throws.
    if (f.name == "link")
      out << " (" << LinkMeaning(static_cast<uint8_t>(std::get<int64_t>(f.value))) << ")";
  }
  out << "\n";
}

}  // namespace dravink::cli
