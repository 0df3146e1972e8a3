#include "runtime/escaped_exception.h"

#include <cstdio>

namespace zevo {

std::string DescribeException(std::exception_ptr e) noexcept {
  try {
    if (e) std::rethrow_exception(e);
  } catch (const std::exception& ex) {
    try {
      return ex.what();
    } catch (...) {
      // Copying the text failed (out of memory): fall through to the fixed text.
    }
  } catch (...) {
    // Not a std::exception: it carries no text of its own.
  }
  return "erro desconhecido";
}

void ReportError(const ErrorHook& hook, const char* context, const std::string& text) noexcept {
  if (hook) {
    try {
      hook(text);
      return;
    } catch (...) {
      // A hook that throws must not take its caller down: the text goes to
      // stderr below instead.
    }
  }
  std::fprintf(stderr, "zevo: %s: %s\n", context, text.c_str());
}

void ReportEscapedException(const ErrorHook& hook, const char* context) noexcept {
  ReportError(hook, context, DescribeException(std::current_exception()));
}

}  // namespace zevo
