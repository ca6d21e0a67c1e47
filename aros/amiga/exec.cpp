// exec.library on AROS: the interface's calls forwarded to the real library.
// The interface's records are laid out as exec's own, which the checks below
// prove against AROS's headers, so a request passes through as it is.
#include "aros/exec.h"
#include "aros/timer.h"

// What the checks compare, taken before AROS's headers define the same names
// as macros.
namespace ours {
constexpr aros::ULONG memf_clear = aros::MEMF_CLEAR;
constexpr aros::ULONG memf_any = aros::MEMF_ANY;
constexpr aros::ULONG ctrl_c = aros::SIGBREAKF_CTRL_C;
constexpr aros::ULONG unit_microhz = aros::UNIT_MICROHZ;
constexpr aros::UWORD tr_addrequest = aros::TR_ADDREQUEST;
constexpr aros::UWORD tr_getsystime = aros::TR_GETSYSTIME;
constexpr aros::UWORD tr_setsystime = aros::TR_SETSYSTIME;
// BYTE has to be signed for this to match: IOERR_OPENFAIL is -1, which an unsigned byte would
// widen to 255 in the comparison below.
constexpr aros::BYTE ioerr_openfail = aros::IOERR_OPENFAIL;
constexpr aros::BYTE ioerr_aborted = aros::IOERR_ABORTED;
}  // namespace ours

#include <devices/timer.h>
#include <dos/dos.h>
#include <exec/errors.h>
#include <exec/memory.h>
#include <proto/exec.h>

#include <cstddef>

#include "aros/amiga/layout.h"

static_assert(ours::memf_clear == MEMF_CLEAR && ours::memf_any == MEMF_ANY);
static_assert(ours::ctrl_c == SIGBREAKF_CTRL_C);
static_assert(ours::unit_microhz == UNIT_MICROHZ);
static_assert(ours::tr_addrequest == TR_ADDREQUEST && ours::tr_getsystime == TR_GETSYSTIME &&
              ours::tr_setsystime == TR_SETSYSTIME);
static_assert(ours::ioerr_openfail == IOERR_OPENFAIL && ours::ioerr_aborted == IOERR_ABORTED);

// Node is the first part of Library, Message and MsgPort, so a difference here would shift all
// that follows in them.
SAME_SIZE(Node);
SAME_FIELD(Node, ln_Succ);
SAME_FIELD(Node, ln_Pred);
SAME_FIELD(Node, ln_Type);
SAME_FIELD(Node, ln_Pri);
SAME_FIELD(Node, ln_Name);
SAME_SIZE(List);
SAME_FIELD(List, lh_Head);
SAME_FIELD(List, lh_Tail);
SAME_FIELD(List, lh_TailPred);
SAME_FIELD(List, lh_Type);
SAME_FIELD(List, l_pad);
// Only the fields are compared, not the size: the code here gets pointers to libraries from exec
// and never allocates or copies one. The same holds for MsgPort below.
SAME_FIELD(Library, lib_Node);
SAME_FIELD(Library, lib_Flags);
SAME_FIELD(Library, lib_NegSize);
SAME_FIELD(Library, lib_PosSize);
SAME_FIELD(Library, lib_Version);
SAME_FIELD(Library, lib_Revision);
SAME_FIELD(Library, lib_IdString);
SAME_FIELD(Library, lib_Sum);
SAME_FIELD(Library, lib_OpenCnt);
SAME_SIZE(Message);
SAME_FIELD(Message, mn_Node);
SAME_FIELD(Message, mn_ReplyPort);
SAME_FIELD(Message, mn_Length);
SAME_FIELD(MsgPort, mp_Node);
SAME_FIELD(MsgPort, mp_Flags);
SAME_FIELD(MsgPort, mp_SigBit);
SAME_FIELD(MsgPort, mp_SigTask);
SAME_FIELD(MsgPort, mp_MsgList);
// The size counts here, because CreateExtIO measures requests against it and timerequest begins
// with this record.
SAME_SIZE(IORequest);
SAME_FIELD(IORequest, io_Message);
SAME_FIELD(IORequest, io_Device);
SAME_FIELD(IORequest, io_Unit);
SAME_FIELD(IORequest, io_Command);
SAME_FIELD(IORequest, io_Flags);
SAME_FIELD(IORequest, io_Error);
// WaitSelect in aros/amiga/bsdsocket.cpp passes its time-out on the strength of these checks too.
SAME_SIZE(timeval);
SAME_FIELD(timeval, tv_secs);
SAME_FIELD(timeval, tv_micro);
// The timer device reads and writes tr_time inside the caller's request, so a request allocated
// with the interface's size must be as large as the device expects.
SAME_SIZE(timerequest);
SAME_FIELD(timerequest, tr_node);
SAME_FIELD(timerequest, tr_time);

// AROS's own calls, made outside namespace aros so that the record names in
// their macros mean AROS's records. (The interface's functions are defined
// with their names in parentheses, which keeps the macros of the same names
// from expanding there.)
namespace {

// One overload for each record type, rather than a template, means that a record without an
// overload here fails to compile instead of being cast unchecked.
aros::Library* ours_of(::Library* library) { return reinterpret_cast<aros::Library*>(library); }
::Library* real(aros::Library* library) { return reinterpret_cast<::Library*>(library); }
::MsgPort* real(aros::MsgPort* port) { return reinterpret_cast<::MsgPort*>(port); }
::IORequest* real(aros::IORequest* request) { return reinterpret_cast<::IORequest*>(request); }

aros::Library* open_library(CONST_STRPTR name, ULONG version) {
  return ours_of(OpenLibrary(name, version));
}
void close_library(aros::Library* library) { CloseLibrary(real(library)); }
aros::MsgPort* create_port() { return reinterpret_cast<aros::MsgPort*>(CreateMsgPort()); }
void delete_port(aros::MsgPort* port) { DeleteMsgPort(real(port)); }
aros::IORequest* create_request(aros::MsgPort* port, ULONG size) {
  return reinterpret_cast<aros::IORequest*>(CreateIORequest(real(port), size));
}
void delete_request(aros::IORequest* request) { DeleteIORequest(real(request)); }
BYTE open_device(CONST_STRPTR name, ULONG unit, aros::IORequest* request, ULONG flags) {
  return OpenDevice(name, unit, real(request), flags);
}
void close_device(aros::IORequest* request) { CloseDevice(real(request)); }
// Returns only when the request is finished, with its error as the result, where 0 means success.
BYTE do_io(aros::IORequest* request) { return DoIO(real(request)); }
// Returns without waiting for completion. Until WaitIO has returned, the request belongs to the
// device and must not be reused, changed or freed.
void send_io(aros::IORequest* request) { SendIO(real(request)); }
// Only asks the device to stop. The request still has to be collected with WaitIO, which then
// gives IOERR_ABORTED if the abort took effect.
LONG abort_io(aros::IORequest* request) { return AbortIO(real(request)); }
BYTE wait_io(aros::IORequest* request) { return WaitIO(real(request)); }

APTR open_resource(CONST_STRPTR name) { return OpenResource(name); }
APTR alloc_vec(ULONG size, ULONG flags) { return AllocVec(size, flags); }
void free_vec(APTR block) { FreeVec(block); }
ULONG wait_signals(ULONG mask) { return Wait(mask); }
// Replaces just the bits in mask and returns the signals as they were before. With 0x3000 pending,
// values 0 and mask 0x1000 leave 0x2000 and return 0x3000; a mask of 0 only reads.
ULONG set_signal(ULONG values, ULONG mask) { return SetSignal(values, mask); }

}  // namespace

namespace aros {

Library* UtilityBase;

Library*(OpenLibrary)(CONST_STRPTR name, ULONG version) { return open_library(name, version); }

// Null is let through, so clean-up code can pass on whatever OpenLibrary returned.
void(CloseLibrary)(Library* library) {
  if (library != nullptr) close_library(library);
}

APTR(OpenResource)(CONST_STRPTR name) { return open_resource(name); }

APTR(AllocVec)(ULONG size, ULONG flags) { return alloc_vec(size, flags); }
void(FreeVec)(APTR block) { free_vec(block); }

ULONG(Wait)(ULONG mask) { return wait_signals(mask); }
ULONG(SetSignal)(ULONG values, ULONG mask) { return set_signal(values, mask); }

// The link library's port and request helpers are exec's own calls on AROS.
MsgPort*(CreatePort)(CONST_STRPTR, LONG) { return create_port(); }
// No request that replies to this port may still be under way, since its reply would arrive at
// freed memory.
void(DeletePort)(MsgPort* port) {
  if (port != nullptr) delete_port(port);
}

IORequest*(CreateExtIO)(MsgPort* port, LONG size) {
  // The comparison is kept signed on purpose. Against a plain sizeof, a size of -1 would turn into
  // a huge unsigned number and pass; here it is below the minimum and gives null. A size smaller
  // than an IORequest is refused because exec fills in that header.
  if (port == nullptr || size < static_cast<LONG>(sizeof(IORequest))) return nullptr;
  return create_request(port, static_cast<ULONG>(size));
}
void(DeleteExtIO)(IORequest* request) {
  if (request != nullptr) delete_request(request);
}

// Returns 0 on success. The order is port, request, device, and it is undone in reverse: finish
// any pending request, then CloseDevice, DeleteExtIO and DeletePort.
BYTE(OpenDevice)(CONST_STRPTR name, ULONG unit, IORequest* request, ULONG flags) {
  return open_device(name, unit, request, flags);
}
void(CloseDevice)(IORequest* request) { close_device(request); }
// Unlike the delete calls, the I/O calls from here on do not test for null, so they need a request
// that OpenDevice has accepted.
BYTE(DoIO)(IORequest* request) { return do_io(request); }
void(SendIO)(IORequest* request) { send_io(request); }
LONG(AbortIO)(IORequest* request) { return abort_io(request); }
// Also takes the finished request off its reply port, so it is needed after each SendIO before the
// request is used again.
BYTE(WaitIO)(IORequest* request) { return wait_io(request); }

}  // namespace aros
