// The assigns of the virtual machine: ENVARC: and ENV: are the folders that
// veltor-vm's --envarc and --env name, and none without them, so that a run
// on it keeps nothing of the host's.
#include <strings.h>

#include "aros/standin/machine.h"
#include "aros/standin/vm/vm.h"

namespace aros::vm {
namespace {

const char* envarc_folder;
const char* env_folder;

}  // namespace

void set_assign_folders(const char* envarc, const char* env) {
  envarc_folder = envarc;
  env_folder = env;
}

}  // namespace aros::vm

namespace aros::machine {

const char* assign_folder(const char* name, std::size_t length) {
  if (length == 6 && ::strncasecmp(name, "ENVARC", 6) == 0) return vm::envarc_folder;
  if (length == 3 && ::strncasecmp(name, "ENV", 3) == 0) return vm::env_folder;
  return nullptr;
}

}  // namespace aros::machine
