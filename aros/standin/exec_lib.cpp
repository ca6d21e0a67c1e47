// exec.library: library handles, resources and zero-filled memory.
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "aros/exec.h"
#include "aros/standin/device.h"
#include "aros/standin/machine.h"

namespace aros {

Library* SysBase;
Library* DOSBase;
Library* UtilityBase;

namespace {

// The libraries this machine offers, with their versions.
Library exec_library = stand_in_library("exec.library", 41);
Library dos_library = stand_in_library("dos.library", 41);
Library utility_library = stand_in_library("utility.library", 41);
Library socket_library = stand_in_library("bsdsocket.library", 4);

// The socket library runs over the host's sockets: it is there when the host
// lets the program open a UDP socket.
bool host_has_udp() {
  int fd = ::socket(PF_INET, SOCK_DGRAM, 0);
  if (fd < 0) return false;
  ::close(fd);
  return true;
}

Library* find_library(CONST_STRPTR name) {
  if (std::strcmp(name, "utility.library") == 0) return &utility_library;
  if (std::strcmp(name, "bsdsocket.library") == 0) return host_has_udp() ? &socket_library : nullptr;
  if (std::strcmp(name, "dos.library") == 0) return &dos_library;
  if (std::strcmp(name, "exec.library") == 0) return &exec_library;
  return nullptr;
}

int battclock_resource;  // the handle's target; its address is the handle

}  // namespace

Library* OpenLibrary(CONST_STRPTR name, ULONG version) {
  if (name == nullptr) return nullptr;
  Library* lib = find_library(name);
  if (lib == nullptr || lib->lib_Version < version) return nullptr;
  lib->lib_OpenCnt++;
  return lib;
}

void CloseLibrary(Library* library) {
  if (library != nullptr && library->lib_OpenCnt > 0) library->lib_OpenCnt--;
}

APTR OpenResource(CONST_STRPTR name) {
  if (name != nullptr && std::strcmp(name, "battclock.resource") == 0 &&
      machine::battclock_present())
    return &battclock_resource;
  return nullptr;
}

APTR AllocVec(ULONG size, ULONG flags) {
  if (size == 0) return nullptr;
  return (flags & MEMF_CLEAR) ? std::calloc(1, size) : std::malloc(size);
}

void FreeVec(APTR block) { std::free(block); }

}  // namespace aros
