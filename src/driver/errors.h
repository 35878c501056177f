// Errors the driver raises to the host. Messages are static Windows-1251
// texts, so raising one never copies or allocates a string.
#pragma once

#include <exception>
#include <string_view>

namespace dravink {

// The runtime's base error class, which ESerialIO derives from.
class Exception : public std::exception {
 public:
  explicit Exception(std::string_view message) noexcept : message_(message) {}
  // Windows-1251 bytes; NUL-terminated, static.
  std::string_view Message() const noexcept { return message_; }
  const char* what() const noexcept override { return message_.data(); }

 private:
  std::string_view message_;
};

// A dispenser request that failed; one fixed message per request.
class ESerialIO : public Exception {
 public:
  using Exception::Exception;
};

// An operation without implementation (entry 0).
class EAbstractError : public Exception {
 public:
  EAbstractError() noexcept;
};

}  // namespace dravink
