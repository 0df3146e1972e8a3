#pragma once
// Reporting an exception that escaped a handler: an event, a timer tick, a
// coroutine. The owner of the handler offers a hook named OnErro that receives
// the exception's text; without a hook (or when the hook throws itself) the
// text goes to stderr as "zevo: <context>: <text>".
//
// Any thread; the hook runs on the calling thread. Never throws.
#include <exception>
#include <functional>
#include <string>

namespace zevo {

using ErrorHook = std::function<void(const std::string&)>;

// The text of e: what() for a std::exception, "erro desconhecido" otherwise.
std::string DescribeException(std::exception_ptr e) noexcept;

// Hands text to hook, or writes it to stderr (see above).
void ReportError(const ErrorHook& hook, const char* context, const std::string& text) noexcept;

// Inside a catch block: reports the exception being handled.
void ReportEscapedException(const ErrorHook& hook, const char* context) noexcept;

}  // namespace zevo
