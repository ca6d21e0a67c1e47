// Tunable parameters: tables of rows registered in one list, changed, listed
// and explained through PARAM, and reported into the trace.
#pragma once

#include "diag/ocx_stdio.h"

namespace veltor {

struct param_row {
  const char* name;  // null ends a table
  double* value;
  double minimum;
  double maximum;
  double default_value;
  const char* description;
  param_row* next;  // registry link
};

// Adds the table's rows to the list; a table already there stays as it is.
void Param_Register(param_row* table);
void Param_Tweak(ocx* o, const char* item);
void Param_Report(ocx* o, int chan);

}  // namespace veltor
