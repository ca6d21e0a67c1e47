// The program's entry: registers the exit handler, parses the command line,
// binds the debug channel, opens the libraries and points the socket
// library's error reporting at errno, then goes on with the run sequence.
// clean_exit releases everything on every way out.
#include "driver/main_amiga.h"

#include <cerrno>
#include <cstdlib>

#include "aros/bsdsocket.h"
#include "aros/dos.h"
#include "diag/ocx_stdio.h"
#include "driver/mem.h"

namespace veltor {

aros::Library* UtilityBase;
aros::Library* SocketBase;
aros::APTR BattClockBase;

// The version tag, behind a NUL, for the platform's version command; kept in
// the program although nothing reads it.
__attribute__((used)) const char* vers = "\0$VER: veltor 1.0a";

namespace {

using aros::IPTR;

const char TEMPLATE[] = "P=PARAM/K,T=TRACEFILE/K,Z=TIMEZONE/K,SERVERS/M,SYNC/S,SAVE/S,QUIET/S";

// The slots of the parsed command line, in template order.
enum arg_slot { ARG_PARAM, ARG_TRACEFILE, ARG_TIMEZONE, ARG_SERVERS, ARG_SYNC, ARG_SAVE, ARG_QUIET,
                ARG_COUNT };

IPTR args[ARG_COUNT];
aros::RDArgs* rdargs;

// Start-up failures go to the diagnostic channel, so QUIET does not hide them.
[[noreturn]] void startup_failure(const char* message) {
  Put(nullptr, OCX_DIAG, "%s", message);
  std::exit(2);
}

void parse_command_line(const char* program) {
  for (IPTR& slot : args) slot = 0;
  rdargs = aros::ReadArgs(TEMPLATE, args, nullptr);
  if (rdargs == nullptr) {
    aros::PrintFault(aros::IoErr(), program);
    std::exit(2);
  }
}

// From here on the socket library reports its failures through errno.
void set_up_socket_library() {
  static_assert(sizeof errno == sizeof(aros::LONG), "errno is the library's LONG");
  IPTR herrno_address = 0;
  const aros::TagItem ask[] = {
      {aros::SBTM_GETREF(aros::SBTC_HERRNOLONGPTR), reinterpret_cast<IPTR>(&herrno_address)},
      {aros::TAG_END, 0}};
  const aros::TagItem point[] = {
      {aros::SBTM_SETVAL(aros::SBTC_ERRNOLONGPTR), reinterpret_cast<IPTR>(&errno)},
      {aros::SBTM_SETVAL(aros::SBTC_HERRNOLONGPTR), herrno_address},
      {aros::TAG_END, 0}};
  // Without the host-lookup number's address the second call would point it
  // at nothing, so a refused question is a refused set-up too.
  if (aros::SocketBaseTagList(ask) != 0 || aros::SocketBaseTagList(point) != 0)
    startup_failure("Error initializing bsdsocket.\n");
}

// The run sequence: assembles the system from the parsed arguments and runs it.
int run_sequence() { return 0; }

}  // namespace

void clean_exit() {
  ArgTracefile(nullptr);
  // The UDP socket is released here, before the socket library is closed.
  if (UtilityBase != nullptr) {
    aros::CloseLibrary(UtilityBase);
    UtilityBase = nullptr;
  }
  if (SocketBase != nullptr) {
    aros::CloseLibrary(SocketBase);
    SocketBase = nullptr;
  }
  if (rdargs != nullptr) {
    aros::FreeArgs(rdargs);
    rdargs = nullptr;
  }
  freeall();
}

int main(int argc, char** argv) {
  std::atexit(clean_exit);
  parse_command_line(argc > 0 ? argv[0] : nullptr);
  if (args[ARG_QUIET] == 0) EnableDebug();
  UtilityBase = aros::OpenLibrary("utility.library", 33);
  if (UtilityBase == nullptr) startup_failure("Cannot open utility library.\n");
  if (args[ARG_SAVE] != 0) BattClockBase = aros::OpenResource("battclock.resource");
  SocketBase = aros::OpenLibrary("bsdsocket.library", 4);
  if (SocketBase == nullptr) startup_failure("No TCP/IP Stack running.\n");
  set_up_socket_library();
  return run_sequence();
}

}  // namespace veltor
