// What the ReadArgs tests show of a parse: a template's slots as text.
#pragma once

#include <cstdint>
#include <string>

#include "aros/dos.h"

namespace aros::testing {

inline const char CLIENT[] = "P=PARAM/K,T=TRACEFILE/K,Z=TIMEZONE/K,SERVERS/M,SYNC/S,SAVE/S,QUIET/S";
inline const char CLIENT_KINDS[] = "tttmsss";

// One slot as text, by its kind: t text, s switch, n number, m texts, M numbers.
inline std::string show_slot(char kind, IPTR slot) {
  if (slot == 0) return "-";
  switch (kind) {
    case 't': return "'" + std::string(reinterpret_cast<const char*>(slot)) + "'";
    case 's': return slot == static_cast<IPTR>(static_cast<std::intptr_t>(DOSTRUE)) ? "S" : "?";
    case 'n': return std::to_string(*reinterpret_cast<const LONG*>(slot));
    case 'm': {
      std::string out = "[";
      for (auto* t = reinterpret_cast<const char* const*>(slot); *t != nullptr; t++)
        out += std::string(out.size() > 1 ? " '" : "'") + *t + "'";
      return out + "]";
    }
    case 'M': {
      std::string out = "[";
      for (auto* n = reinterpret_cast<const LONG* const*>(slot); *n != nullptr; n++)
        out += (out.size() > 1 ? " " : "") + std::to_string(**n);
      return out + "]";
    }
    default: return "bad kind";
  }
}

inline std::string show_slots(const char* kinds, const IPTR* slots) {
  std::string out;
  for (std::size_t i = 0; kinds[i] != '\0'; i++) out += (i ? " " : "") + show_slot(kinds[i], slots[i]);
  return out;
}

}  // namespace aros::testing
