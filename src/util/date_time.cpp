/*
 * Formats system_clock time points in the local time zone as log stamps, clock times and dates;
 * each goes through localtime_r and a fixed-width snprintf pattern.
 */
#include "util/date_time.h"

#include <cstdio>
#include <ctime>

namespace zevo {
namespace {

std::tm Local(TimePoint tp) {
  std::time_t t = std::chrono::system_clock::to_time_t(tp);
  std::tm tm{};
  localtime_r(&t, &tm);
  return tm;
}

// The C++ remainder keeps the sign, so a time before the epoch is corrected: -1500 ms gives -500,
// then 500.
int Millis(TimePoint tp) {
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(tp.time_since_epoch()).count();
  int r = static_cast<int>(ms % 1000);
  return r < 0 ? r + 1000 : r;
}

}  // namespace

TimePoint Now() { return std::chrono::system_clock::now(); }

std::string FormatLogStamp(TimePoint tp) {
  std::tm tm = Local(tp);
  char buf[40];
  // Day/month before the time, with milliseconds after a colon; the year is left out.
  std::snprintf(buf, sizeof buf, "%02d/%02d %02d:%02d:%02d:%03d", tm.tm_mday, tm.tm_mon + 1,
                tm.tm_hour, tm.tm_min, tm.tm_sec, Millis(tp));
  return buf;
}

std::string FormatHora(TimePoint tp) {
  std::tm tm = Local(tp);
  char buf[32];
  std::snprintf(buf, sizeof buf, "%02d:%02d:%02d", tm.tm_hour, tm.tm_min, tm.tm_sec);
  return buf;
}

std::string FormatData(TimePoint tp) {
  std::tm tm = Local(tp);
  char buf[32];
  std::snprintf(buf, sizeof buf, "%02d/%02d/%04d", tm.tm_mday, tm.tm_mon + 1, tm.tm_year + 1900);
  return buf;
}

}  // namespace zevo
