// The built-in time zone table and the TIMEZONE argument.
#pragma once

namespace veltor {

struct tz_entry {
  // Held in the row, as every abbreviation is short: a pointer would cost the
  // AROS program a relocation per row, some 1.6 KB in all.
  char abbreviation[6];
  float offset_hours;  // positive east of Greenwich
};

constexpr int TZ_COUNT = 204;
extern const tz_entry tza[TZ_COUNT];
extern int tzid;          // the selected row
extern float utcoffset;   // its offset_hours

// The row's description (UTF-8).
const char* TZ_Description(int id);
void ArgTimezone(const char* text);
[[noreturn]] void PrintTimeZones();

}  // namespace veltor
