// The program's entry: registers the exit handler, parses the command line,
// binds the debug channel, opens the libraries and points the socket
// library's error reporting at errno, then goes on with the run sequence.
// clean_exit releases everything on every way out.
#include "driver/main_amiga.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "aros/battclock.h"
#include "aros/bsdsocket.h"
#include "aros/dos.h"
#include "diag/ocx_stdio.h"
#include "diag/param.h"
#include "diag/user_break.h"
#include "discipline/combine_delta.h"
#include "discipline/ntp_filter.h"
#include "discipline/pll_std.h"
#include "driver/keep_files.h"
#include "driver/mem.h"
#include "driver/sync_report.h"
#include "net/udp.h"
#include "ntp/ntp_peerset.h"
#include "time/keep_clock.h"
#include "time/time_amiga.h"
#include "time/todo.h"
#include "time/tz.h"

namespace veltor {

// The version tag, behind a NUL, for the platform's version command; kept in
// the program (also by the linker's removal of unused sections). The release
// comes from the build, which holds the one copy of it (CMakeLists.txt).
AROS_KEEP const char version_tag[] = "\0$VER: veltor " VELTOR_RELEASE;
const char* vers = version_tag;

namespace {

using aros::IPTR;

const char TEMPLATE[] = "P=PARAM/K,T=TRACEFILE/K,Z=TIMEZONE/K,SERVERS/M,SYNC/S,SAVE/S,QUIET/S";

// The slots of the parsed command line, in template order.
enum arg_slot { ARG_PARAM, ARG_TRACEFILE, ARG_TIMEZONE, ARG_SERVERS, ARG_SYNC, ARG_SAVE, ARG_QUIET,
                ARG_COUNT };

IPTR args[ARG_COUNT];
aros::RDArgs* rdargs;

const char USAGE[] =
    "Usage: veltor [PARAM=items] [TRACEFILE=file] [TIMEZONE=zone] [SYNC] [SAVE] [QUIET]\n"
    "              servers...\n"
    "Template: P=PARAM/K,T=TRACEFILE/K,Z=TIMEZONE/K,SERVERS/M,SYNC/S,SAVE/S,QUIET/S\n"
    "  SERVERS    NTP servers: host names or dotted-quad IPv4 addresses\n"
    "  SYNC       set the clock and end after 10 s of waiting (else: until Ctrl-C)\n"
    "  SAVE       after SYNC, also write the time to the hardware clock\n"
    "  QUIET      no progress output\n"
    "  TRACEFILE  write the trace to this file (\"-\": standard output)\n"
    "  TIMEZONE   the zone the clock keeps (\"?\" lists them, \"-\" is UTC)\n"
    "  PARAM      parameter items (\"?\" lists them, a name explains one)\n"
    "\"veltor ?\" shows the template and reads the arguments; --version the version.\n"
    "More: \"man veltor\" on Linux; veltor.txt in the archive on AROS.\n";

// Start-up failures go to the diagnostic channel, so QUIET does not hide them.
[[noreturn]] void startup_failure(const char* message) {
  Put(nullptr, OCX_DIAG, "%s", message);
  std::exit(2);
}

void parse_command_line(const char* program) {
  for (IPTR& slot : args) slot = 0;
  rdargs = aros::ReadArgs(TEMPLATE, args, nullptr);
  if (rdargs == nullptr) {
    Break_Check();  // the user's break at the prompt: the line counts for nothing
    aros::PrintFault(aros::IoErr(), program);
    std::exit(2);
  }
}

// A word that begins with "-" names no server: --help, -h and --version are
// answered, any other is refused as a bad command line, before anything is
// opened or looked up. The first such word decides. The answers are what was
// asked for, so QUIET does not hold them back.
void answer_options(const char* program) {
  char** servers = reinterpret_cast<char**>(args[ARG_SERVERS]);
  for (char** word = servers; word != nullptr && *word != nullptr; word++) {
    if ((*word)[0] != '-') continue;
    if (std::strcmp(*word, "--help") == 0 || std::strcmp(*word, "-h") == 0) {
      EnableDebug();
      Put(nullptr, OCX_DEBUG, "%s", USAGE);
      std::exit(0);
    }
    if (std::strcmp(*word, "--version") == 0) {
      EnableDebug();
      Put(nullptr, OCX_DEBUG, "veltor %s\n", VELTOR_RELEASE);
      std::exit(0);
    }
    Put(nullptr, OCX_DIAG, "%s: unknown option '%s'; \"veltor ?\" shows the template\n",
        program != nullptr ? program : "veltor", *word);
    std::exit(2);
  }
}

// The host-lookup error number, when the socket library has no place of its own
// for it to show: AROS's TCP/IP stack reports none until the program names one.
aros::LONG own_herrno;

// From here on the socket library reports its failures through errno.
void set_up_socket_library() {
  static_assert(sizeof errno == sizeof(aros::LONG), "errno is the library's LONG");
  IPTR herrno_address = 0;
  const aros::TagItem ask[] = {
      {aros::SBTM_GETREF(aros::SBTC_HERRNOLONGPTR), reinterpret_cast<IPTR>(&herrno_address)},
      {aros::TAG_END, 0}};
  // Without the host-lookup number's address the second call would point it
  // at nothing, so a refused question is a refused set-up too.
  if (aros::SocketBaseTagList(ask) != 0) startup_failure("Error initializing bsdsocket.\n");
  if (herrno_address == 0) herrno_address = reinterpret_cast<IPTR>(&own_herrno);
  const aros::TagItem point[] = {
      {aros::SBTM_SETVAL(aros::SBTC_ERRNOLONGPTR), reinterpret_cast<IPTR>(&errno)},
      {aros::SBTM_SETVAL(aros::SBTC_HERRNOLONGPTR), herrno_address},
      {aros::TAG_END, 0}};
  if (aros::SocketBaseTagList(point) != 0) startup_failure("Error initializing bsdsocket.\n");
}

// The driver's own parameters: listed, explained, set and reported like every
// parameter; nothing else reads them.
double param_poll_rate = 64;
double param_foo = 64;
param_row client_param_table[] = {
    {"poll_rate", &param_poll_rate, 16, 4096, 64, "", nullptr},
    {"foo", &param_foo, 16, 4096, 64, "", nullptr},
    {nullptr, nullptr, 0, 0, 0, nullptr, nullptr},
};

// Held for the whole run; the socket is released by the exit handler, the rest
// goes with the tracked memory.
udp_socket* usc;
ntp_peerset* nps;
todolist* tdl;

const char* arg_text(arg_slot slot) { return reinterpret_cast<const char*>(args[slot]); }

void print_timezone() {
  const tz_entry& zone = tza[tzid];
  Put(nullptr, OCX_DEBUG, "Timezone set to %s (UTC%s%.2f) %s\n", zone.abbreviation,
      zone.offset_hours < 0 ? "-" : "+", std::fabs(zone.offset_hours), TZ_Description(tzid));
}

int add_servers(char** servers) {
  int total = 0;
  for (char** name = servers; name != nullptr && *name != nullptr; name++) {
    Break_Check();
    total += NTP_PeerSet_Add(nullptr, nps, *name);
  }
  return total;
}

// The run sequence: assembles the system from the parsed arguments and runs it.
// A break that comes before the polling starts ends the program at the next
// of these steps: nothing after it is looked up, sent or set.
int run_sequence() {
  Break_Check();
  if (args[ARG_TIMEZONE] != 0) ArgTimezone(arg_text(ARG_TIMEZONE));
  if (args[ARG_TRACEFILE] != 0) ArgTracefile(arg_text(ARG_TRACEFILE));
  Break_Check();
  print_timezone();
  tdl = TODO_NewList();
  Time_Amiga(tdl);
  PLL_Init();
  if (args[ARG_SYNC] == 0) PLL_Keep();
  nps = NTP_PeerSet_New(nullptr);
  Param_Register(client_param_table);
  NF_Init();
  if (args[ARG_PARAM] != 0) apply_params(reinterpret_cast<char*>(args[ARG_PARAM]));

  const bool sync = args[ARG_SYNC] != 0;
  if (!sync) NTP_PeerSet_Keep(nps);  // a keeping run waits for the network
  int npeers = add_servers(reinterpret_cast<char**>(args[ARG_SERVERS]));
  if (npeers == 0) {
    Put(nullptr, OCX_DEBUG, "No NTP peers found\n");
    std::exit(1);
  }
  trace_header(npeers);
  usc = open_run_socket();
  combine_delta* cd = wire_peers(nps);

  Put(nullptr, OCX_DEBUG, sync ? "Synchronizing local clock to server(s)\n" : "Synchronizing ...\n");
  if (sync) {
    Sync_Watch();
    amiga_sync_time(10);
  } else {
    Keep_Clock();
    Keep_Files(cd);
  }
  Break_Check();
  NTP_PeerSet_Poll(nullptr, nps, usc, tdl);
  TODO_Run(nullptr, tdl);

  // A SYNC run that never got a usable measurement has set nothing: it must
  // not end as a success, nor save an unsynchronised time.
  if (sync && !PLL_Synchronized())
    Fail(nullptr, 0, "No usable reply from any server");
  if (args[ARG_SAVE] != 0) {
    amiga_save_time();
    Put(nullptr, OCX_DEBUG, "Saved time to hardware clock\n");
  }
  if (sync) Sync_Report(cd);
  return 0;
}

}  // namespace

// PARAM items are split at every "," as strtok does: empty items are skipped.
void apply_params(char* text) {
  for (char* item = std::strtok(text, ","); item != nullptr; item = std::strtok(nullptr, ","))
    Param_Tweak(nullptr, item);
}

void trace_header(int npeers) {
  Put(nullptr, OCX_TRACE, "# VELTOR Format client 1.0\n");
  Put(nullptr, OCX_TRACE, "# Found %d peers\n", npeers);
  Param_Report(nullptr, OCX_TRACE);
}

udp_socket* open_run_socket() {
  udp_socket* socket = UdpTimedSocket(nullptr);
  if (socket == nullptr) {
    Put(nullptr, OCX_DEBUG, "Could not open UDP socket\n");
    std::exit(1);
  }
  return socket;
}

namespace {

void wire_peer(ntp_peer* np, void* priv) {
  NF_New(np);
  np->combiner = CD_AddSource(static_cast<combine_delta*>(priv), np->hostname, np->ip);
}

void unwire_peer(ntp_peer* np, void*) {
  CD_RemoveSource(np->combiner);
  np->combiner = nullptr;
  NF_Free(np);
}

}  // namespace

// Every peer gets its packet filter and, through it, its source in the
// combiner; so does every peer that joins later, and one that leaves gives
// both back.
combine_delta* wire_peers(ntp_peerset* nps) {
  combine_delta* cd = CD_New();
  for (ntp_peer* np = NTP_PeerSet_Iter0(nps); np != nullptr; np = NTP_PeerSet_IterN(nps, np))
    wire_peer(np, cd);
  nps->join_func = wire_peer;
  nps->leave_func = unwire_peer;
  nps->wire_priv = cd;
  return cd;
}

void close_trace_and_socket(udp_socket** socket) {
  ArgTracefile(nullptr);
  if (*socket != nullptr) {
    UDP_Socket_Destroy(*socket);
    *socket = nullptr;
  }
}

void clean_exit() {
  Keep_Files_End();  // while the clock and the loop are still there
  // The socket goes before the socket library is closed.
  close_trace_and_socket(&usc);
  Time_Amiga_Close();
  if (aros::UtilityBase != nullptr) {
    aros::CloseLibrary(aros::UtilityBase);
    aros::UtilityBase = nullptr;
  }
  if (aros::SocketBase != nullptr) {
    aros::CloseLibrary(aros::SocketBase);
    aros::SocketBase = nullptr;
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
  answer_options(argc > 0 ? argv[0] : nullptr);
  aros::UtilityBase = aros::OpenLibrary("utility.library", 33);
  if (aros::UtilityBase == nullptr) startup_failure("Cannot open utility library.\n");
  if (args[ARG_SAVE] != 0) aros::BattClockBase = aros::OpenResource("battclock.resource");
  aros::SocketBase = aros::OpenLibrary("bsdsocket.library", 4);
  if (aros::SocketBase == nullptr) startup_failure("No TCP/IP Stack running.\n");
  set_up_socket_library();
  return run_sequence();
}

}  // namespace veltor
