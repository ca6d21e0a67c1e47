// Tunable parameters. The rows of every registered table are linked into one
// registry in registration order; PARAM items list, explain or change them.
#include "diag/param.h"

#include <cctype>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "diag/check.h"

namespace veltor {
namespace {

// Help text lines stay within this many characters after their tab, except
// for a first word that is longer on its own.
constexpr int WRAP_COLUMN = 63;

struct param_registry {
  param_row* first = nullptr;
  param_row** last = &first;  // the last row's next field, or first when empty
};

param_registry param_tbl;

const param_row* param_find(const char* name, std::size_t len) {
  for (const param_row* pp = param_tbl.first; pp != nullptr; pp = pp->next)
    if (std::strlen(pp->name) == len && std::strncmp(pp->name, name, len) == 0) return pp;
  return nullptr;
}

// The length of the word that starts at s: up to the next white space or the end.
std::size_t param_wordlen(const char* s) {
  std::size_t n = 0;
  while (s[n] != '\0' && !std::isspace(static_cast<unsigned char>(s[n]))) n++;
  return n;
}

// Writes a description as lines that each begin with a tab. A space and the
// word after it go on the current line only while it stays within
// WRAP_COLUMN; a tab pads to the column after the next multiple of 8.
void param_wrap(ocx* o, const char* text) {
  CHECK(text != nullptr);
  Put(o, OCX_DIAG, "\t");
  int col = 0;
  for (const char* s = text; *s != '\0'; s++) {
    if (*s == '\n') {
      Put(o, OCX_DIAG, "\n\t");
      col = 0;
    } else if (*s == '\t') {
      do {
        Put(o, OCX_DIAG, " ");
        col++;
      } while (col % 8 != 1);
    } else if (*s == ' ') {
      int len = 1 + static_cast<int>(param_wordlen(s + 1));
      if (col + len > WRAP_COLUMN) {
        Put(o, OCX_DIAG, "\n\t");  // the space is dropped, the word starts the line
        col = 0;
      } else {
        Put(o, OCX_DIAG, "%.*s", len, s);
        col += len;
        s += len - 1;
      }
    } else if (std::isspace(static_cast<unsigned char>(*s))) {
      INTERNAL_ERROR("Description holds white space other than space, tab and newline");
    } else {
      Put(o, OCX_DIAG, "%c", *s);
      col++;
    }
  }
}

[[noreturn]] void param_help(ocx* o, const param_row* pp) {
  Put(o, OCX_DIAG, "Parameter:\n\t%s\n", pp->name);
  Put(o, OCX_DIAG, "Minimum:\n\t%.3e\n", pp->minimum);
  Put(o, OCX_DIAG, "Maximum:\n\t%.3e\n", pp->maximum);
  Put(o, OCX_DIAG, "Default:\n\t%.3e\n", pp->default_value);
  Put(o, OCX_DIAG, "Description:\n");
  param_wrap(o, pp->description);
  Put(o, OCX_DIAG, "\n\n");
  Fail(o, 0, "Stopping after parameter query.\n");
}

[[noreturn]] void param_list(ocx* o) {
  Put(o, OCX_DIAG, "List of available parameters:\n");
  for (const param_row* pp = param_tbl.first; pp != nullptr; pp = pp->next)
    Put(o, OCX_DIAG, "\t%s\n", pp->name);
  Fail(o, 0, "Stopping after parameter query.\n");
}

// name=value: the whole value text must be one number within the row's bounds.
void param_set(ocx* o, const char* item, const char* eq) {
  int nlen = static_cast<int>(eq - item);
  const param_row* pp = param_find(item, static_cast<std::size_t>(nlen));
  if (pp == nullptr) Fail(o, 0, "unknown parameter '%.*s' (try PARAM=?)", nlen, item);
  const char* text = eq + 1;
  char* end;
  double v = std::strtod(text, &end);
  // A NaN passes both bound tests, so "nan" is refused as a bad value.
  if (*end != '\0' || std::isnan(v))
    Fail(o, 0, "PARAM '%.*s' bad value '%s'\n", nlen, item, text);
  if (v < pp->minimum) Fail(o, 0, "PARAM '%.*s' below min value (%g)\n", nlen, item, pp->minimum);
  if (v > pp->maximum) Fail(o, 0, "PARAM '%.*s' above max value (%g)\n", nlen, item, pp->maximum);
  Put(o, OCX_DIAG, "# Tweak(%s -> %.3e)\n", item, v);
  *pp->value = v;
}

}  // namespace

void Param_Register(param_row* table) {
  CHECK(table != nullptr);
  for (const param_row* pp = param_tbl.first; pp != nullptr; pp = pp->next)
    if (pp == table) return;
  for (param_row* pp = table; pp->name != nullptr; pp++) {
    CHECK(pp->value != nullptr);
    pp->next = nullptr;
    *param_tbl.last = pp;
    param_tbl.last = &pp->next;
  }
}

void Param_Tweak(ocx* o, const char* item) {
  CHECK(item != nullptr);
  if (std::strcmp(item, "?") == 0) param_list(o);
  if (const char* eq = std::strchr(item, '=')) {
    param_set(o, item, eq);
    return;
  }
  const param_row* pp = param_find(item, std::strlen(item));
  if (pp == nullptr) Fail(o, 0, "unknown parameter '%s' (try PARAM=?)", item);
  param_help(o, pp);
}

void Param_Report(ocx* o, int chan) {
  for (const param_row* pp = param_tbl.first; pp != nullptr; pp = pp->next)
    Put(o, chan, "# param %s %g # min %g, max %g, default %g\n", pp->name, *pp->value,
        pp->minimum, pp->maximum, pp->default_value);
}

}  // namespace veltor
