/*
 * Turns a command's Record into one line of text or one JSON object, with the fields in the order
 * they were added. Print walks the fields and hands each Value to Text or Json, whose visitors
 * choose the form by the type held, so a new alternative in Value needs its overload in both.
 */
#include "cli/report.h"

#include <cstdio>

namespace dravink::cli {

namespace {

std::string Fixed2(double v) {
  char text[64];
  std::snprintf(text, sizeof text, "%.2f", v);
  return text;
}

std::string JsonString(const std::string& s) {
  std::string out = "\"";
  for (const char c : s) {
    if (c == '"' || c == '\\') {
      out += '\\';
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
    std::string operator()(Code v) const {
      char hex[8];
      std::snprintf(hex, sizeof hex, "0x%02X", v.value);
      return hex;
    }
    std::string operator()(bool v) const { return v ? "yes" : "no"; }
  } visit;
  return std::visit(visit, value);
}

std::string Json(const Value& value) {
  struct {
    std::string operator()(int64_t v) const { return std::to_string(v); }
    std::string operator()(const std::string& v) const { return JsonString(v); }
    std::string operator()(const Amount& v) const { return v.value ? Fixed2(*v.value) : "null"; }
    // JSON has no hex numbers: a code shown as 0xD0 in text is 208 here.
    std::string operator()(Code v) const { return std::to_string(v.value); }
    std::string operator()(bool v) const { return v ? "true" : "false"; }
  } visit;
  return std::visit(visit, value);
}

}  // namespace

const char* LinkMeaning(uint8_t status) {
  switch (status) {
    case 1:
      return "good";
    case 2:
      return "no answer";
    default:
      return "exchange error";
  }
}

Record& Record::Link(uint8_t status) {
  // Must be held as int64_t: Print reads it back with std::get<int64_t>, which throws for another
  // type.
  Add("link", int64_t{status});
  return Add("valid", status == 1);
}

// With Link(2) on a record named state, text gives "state:  link 2 (no answer)" and JSON
// {"command":"state","link":2,"valid":false}.
void Print(const Record& record, bool json, std::ostream& out) {
  if (json) {
    out << "{\"command\":" << JsonString(record.command);
    for (const auto& [name, value] : record.fields)
      out << "," << JsonString(name) << ":" << Json(value);
    out << "}\n";
    return;
  }
  out << record.command << ":";
  for (const auto& [name, value] : record.fields) {
    if (name == "valid") continue;  // the link's meaning says it
    out << "  " << name << " " << Text(value);
    if (name == "link")
      out << " (" << LinkMeaning(static_cast<uint8_t>(std::get<int64_t>(value))) << ")";
  }
  out << "\n";
}

}  // namespace dravink::cli
