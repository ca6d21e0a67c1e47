// Tunable parameters: tables of rows registered in one list, changed, listed
// and explained through PARAM, and reported into the trace.
#pragma once

#include "diag/ocx_stdio.h"

namespace veltor {

// One tunable number. The module that uses it owns the variable and a static
// table of rows ending in a row whose name is null; the rows themselves are
// the registry's nodes, so a table is registered once (the driver registers
// the PLL's, its own and the filter's, in that order, before the PARAM items)
// and lives as long as the program.
struct param_row {
  const char* name;      // as typed in PARAM (case matters); null ends a table
  double* value;         // the owner's variable, which starts at default_value
  double minimum;        // the smallest value PARAM may set
  double maximum;        // the largest value PARAM may set
  double default_value;  // shown in the help and the report; never copied here
  const char* description;  // help text, "" for none: spaces, tabs and "\n" only
  param_row* next;          // registry link, set by Param_Register
};

// Adds the table's rows to the list; a table already there stays as it is.
void Param_Register(param_row* table);
// Applies one PARAM item: "?" lists, a bare name explains (both then end the
// program, status 1), "name=value" sets within the row's bounds or fails.
void Param_Tweak(ocx* o, const char* item);
// Writes one "# param" line per registered row on chan.
void Param_Report(ocx* o, int chan);

}  // namespace veltor
