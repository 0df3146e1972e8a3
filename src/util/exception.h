#pragma once
// The one exception type of the program. Its text is the system's own message
// (UTF-8), shown to people as it stands. It lives at the bottom layer so that
// every library, util included, throws the same type.
#include <stdexcept>
#include <string>

namespace zevo {

class Exception : public std::runtime_error {
 public:
  explicit Exception(const std::string& message) : std::runtime_error(message) {}
};

}  // namespace zevo
