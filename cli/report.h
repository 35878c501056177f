// What a command prints: one record per result, as text or as one JSON object.
#pragma once

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <variant>
#include <vector>

namespace dravink::cli {

// A reading in hundredths-precision units; absent when not valid.
struct Amount {
  std::optional<double> value;
};
struct Code {
  uint16_t value;
};

using Value = std::variant<int64_t, std::string, Amount, Code, bool>;

struct Record {
  explicit Record(std::string name) : command(std::move(name)) {}

  std::string command;
  std::vector<std::pair<std::string, Value>> fields;

  Record& Add(std::string name, Value value) {
    fields.emplace_back(std::move(name), std::move(value));
    return *this;
  }
  // The link status and what it means; readings taken with it are valid only at 1.
  Record& Link(uint8_t status);
};

void Print(const Record& record, bool json, std::ostream& out);

// Text of a link status: "good", "no answer", "exchange error".
const char* LinkMeaning(uint8_t status);

}  // namespace dravink::cli
