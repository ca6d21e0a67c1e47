// exec.library: library handles, memory, signals, message ports and device
// input/output, with the link-library helpers that build ports and requests.
#pragma once

#include "aros/types.h"

namespace aros {

struct Library {
  CONST_STRPTR lib_Name;
  UWORD lib_Version;
  UWORD lib_OpenCnt;
};

// Set up by the platform start-up before the program's entry runs.
extern Library* SysBase;
extern Library* DOSBase;
// Opened by the program itself.
extern Library* UtilityBase;

// Returns a handle, or null when the library or that version is missing.
Library* OpenLibrary(CONST_STRPTR name, ULONG version);
void CloseLibrary(Library* library);
// Returns a handle, or null when the resource does not exist on this machine.
APTR OpenResource(CONST_STRPTR name);

constexpr ULONG MEMF_ANY = 0;
constexpr ULONG MEMF_CLEAR = 1u << 16;
APTR AllocVec(ULONG size, ULONG flags);
void FreeVec(APTR block);

// Signals of the program's one task. The break signal (Ctrl-C) is raised by
// the platform when the process receives SIGINT or SIGTERM.
constexpr ULONG SIGBREAKB_CTRL_C = 12;
constexpr ULONG SIGBREAKF_CTRL_C = 1u << SIGBREAKB_CTRL_C;

// Blocks until one of the signals in mask is set; returns and clears the
// signals of mask that were set.
ULONG Wait(ULONG mask);
// Returns the current signals and sets the bits of mask to those of values.
ULONG SetSignal(ULONG values, ULONG mask);

struct Message {
  struct MsgPort* mn_ReplyPort;
  UWORD mn_Length;
};

struct MsgPort {
  BYTE mp_SigBit;  // the signal raised when a message arrives
  ULONG mp_Pending;  // messages queued at the port
};

struct Device;
struct Unit;

struct IORequest {
  Message io_Message;
  Device* io_Device;
  Unit* io_Unit;
  UWORD io_Command;
  UBYTE io_Flags;
  BYTE io_Error;  // 0 when the command succeeded
};

constexpr BYTE IOERR_OPENFAIL = -1;
constexpr BYTE IOERR_ABORTED = -2;
constexpr BYTE IOERR_NOCMD = -3;

MsgPort* CreatePort(CONST_STRPTR name, LONG priority);
void DeletePort(MsgPort* port);
IORequest* CreateExtIO(MsgPort* port, LONG size);
void DeleteExtIO(IORequest* request);

BYTE OpenDevice(CONST_STRPTR name, ULONG unit, IORequest* request, ULONG flags);
void CloseDevice(IORequest* request);
BYTE DoIO(IORequest* request);
void SendIO(IORequest* request);
LONG AbortIO(IORequest* request);
BYTE WaitIO(IORequest* request);

}  // namespace aros
