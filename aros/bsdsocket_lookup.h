// The socket library's host and service look-ups pass through this table.
// It holds the host's resolver; a test puts table-driven substitutes in its
// place (and the host's back when it is done).
#pragma once

#include "aros/bsdsocket.h"

namespace aros::lookup {

struct functions {
  hostent* (*host_by_name)(const char* name);
  hostent* (*host_by_addr)(const void* addr, LONG len, LONG type);
  servent* (*service_by_name)(const char* name, const char* proto);
  servent* (*service_by_port)(LONG port, const char* proto);
};

extern const functions host;  // the host's resolver
extern functions in_use;      // what gethostbyname and the others call

}  // namespace aros::lookup
