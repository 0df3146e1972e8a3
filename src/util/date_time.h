#pragma once
// Local date and time texts in the system's fixed formats. Thread-safe.
#include <chrono>
#include <string>

namespace zevo {

using TimePoint = std::chrono::system_clock::time_point;

TimePoint Now();
// "dd/mm hh:nn:ss:zzz" (local time), the stamp of log lines.
std::string FormatLogStamp(TimePoint tp);
// "hh:nn:ss" (local time).
std::string FormatHora(TimePoint tp);
// "dd/mm/yyyy" (local time).
std::string FormatData(TimePoint tp);

}  // namespace zevo
