// exec.library: library handles, memory, signals, message ports and device
// input/output, with the link-library helpers that build ports and requests.
#pragma once

#include "aros/types.h"

namespace aros {

// The records below are laid out as exec lays them out on 32-bit x86, so that
// on AROS the system's view of them is the real thing (the AROS mapping checks
// each offset against AROS's own headers).
struct Node {
  Node* ln_Succ;
  Node* ln_Pred;
  UBYTE ln_Type;
  BYTE ln_Pri;
  char* ln_Name;
};

struct List {
  Node* lh_Head;
  Node* lh_Tail;
  Node* lh_TailPred;
  UBYTE lh_Type;
  UBYTE l_pad;
};

struct Library {
  Node lib_Node;  // ln_Name is the library's name
  UBYTE lib_Flags;
  UBYTE lib_pad;
  UWORD lib_NegSize;
  UWORD lib_PosSize;
  UWORD lib_Version;
  UWORD lib_Revision;
  APTR lib_IdString;
  ULONG lib_Sum;
  UWORD lib_OpenCnt;
};

// Set up by the platform start-up before the program's entry runs.
extern Library* SysBase;
extern Library* DOSBase;
// Opened by the program at start-up; nothing calls into it.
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
  Node mn_Node;
  struct MsgPort* mn_ReplyPort;
  UWORD mn_Length;  // of the whole request
};

// A reply port: the system reads only its signal bit.
struct MsgPort {
  Node mp_Node;
  UBYTE mp_Flags;
  UBYTE mp_SigBit;  // the signal raised when a message arrives
  APTR mp_SigTask;
  List mp_MsgList;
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
