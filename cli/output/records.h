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
// A state code with its words; absent when no good reply brought it.
struct Code {
  std::optional<uint8_t> value;
};
// A whole number; absent when not valid.
struct Count {
  std::optional<int64_t> value;
};

using Value = std::variant<int64_t, std::string, Amount, Code, Count, bool>;

struct Record {
  explicit Record(std::string name) : command(std::move(name)) {}

  struct Field {
    std::string name;
    Value value;
    bool inText;  // false: JSON only, where the text says it otherwise
  };
  std::string command;
  std::vector<Field> fields;

  Record& Add(std::string name, Value value, bool inText = true) {
    fields.push_back({std::move(name), std::move(value), inText});
    return *this;
  }
  // The link status and what it means; readings taken with it are valid only at 1.
  Record& Link(uint8_t status);
};

// From now on every JSON record says "simulator":true after its command:
// the built-in simulator answers, not a dispenser.
void TagSimulated();

// Text: "command:  name value  …"; JSON: one object on one line. A Code
// field brings a "state" field beside it in JSON: the same words as the text.
void Print(const Record& record, bool json, std::ostream& out);

// A reading with its two decimals: "12.34".
std::string Fixed2(double value);

// Text of a link status: "good", "no answer", "exchange error".
const char* LinkMeaning(uint8_t status);

// What a state code means, from its class (bits 7 to 3) and nozzle (bits 2
// to 0): "dose reached or stopped, nozzle 2 lifted" for 0xDA.
std::string StateWords(uint8_t code);

// "0xDA: dose reached or stopped, nozzle 2 lifted".
std::string StateText(uint8_t code);

}  // namespace dravink::cli
