// The assigns of the host: ENVARC: is /var/lib and ENV: is /run, so that a
// program's ENVARC:veltor/ is /var/lib/veltor (kept across reboots, a
// service's state folder) and ENV:veltor/ is /run/veltor (gone at a reboot,
// as AROS's ENV: in RAM is).
#include <strings.h>

#include "aros/standin/machine.h"

namespace aros::machine {

const char* assign_folder(const char* name, std::size_t length) {
  if (length == 6 && ::strncasecmp(name, "ENVARC", 6) == 0) return "/var/lib";
  if (length == 3 && ::strncasecmp(name, "ENV", 3) == 0) return "/run";
  return nullptr;
}

}  // namespace aros::machine
