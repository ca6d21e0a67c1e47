// dos.library on AROS: template parsing, fault texts, writes to the
// process's standard streams and files by name, forwarded to the real
// library. The interface's RDArgs is laid out as dos's own.
#include "aros/dos.h"

namespace ours {
constexpr aros::LONG dostrue = aros::DOSTRUE;
constexpr aros::LONG faults[] = {aros::ERROR_NO_FREE_STORE,      aros::ERROR_BAD_TEMPLATE,
                                 aros::ERROR_BAD_NUMBER,         aros::ERROR_REQUIRED_ARG_MISSING,
                                 aros::ERROR_KEY_NEEDS_ARG,      aros::ERROR_TOO_MANY_ARGS,
                                 aros::ERROR_UNMATCHED_QUOTES,   aros::ERROR_LINE_TOO_LONG,
                                 aros::ERROR_BREAK};
constexpr aros::LONG file_faults[] = {
    aros::ERROR_OBJECT_EXISTS,      aros::ERROR_OBJECT_NOT_FOUND,  aros::ERROR_ACTION_NOT_KNOWN,
    aros::ERROR_OBJECT_WRONG_TYPE,  aros::ERROR_DIRECTORY_NOT_EMPTY, aros::ERROR_DEVICE_NOT_MOUNTED,
    aros::ERROR_DISK_FULL,          aros::ERROR_WRITE_PROTECTED,   aros::ERROR_READ_PROTECTED};
constexpr aros::LONG modes[] = {aros::MODE_OLDFILE, aros::MODE_NEWFILE};
}  // namespace ours

#include <dos/dos.h>
#include <dos/rdargs.h>
#include <proto/dos.h>
#include <proto/exec.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "aros/amiga/layout.h"

static_assert(ours::dostrue == DOSTRUE);
static_assert(sizeof(aros::BPTR) == sizeof(::BPTR), "a file handle is dos's BPTR");
static_assert(ours::faults[0] == ERROR_NO_FREE_STORE && ours::faults[1] == ERROR_BAD_TEMPLATE &&
              ours::faults[2] == ERROR_BAD_NUMBER && ours::faults[3] == ERROR_REQUIRED_ARG_MISSING &&
              ours::faults[4] == ERROR_KEY_NEEDS_ARG && ours::faults[5] == ERROR_TOO_MANY_ARGS &&
              ours::faults[6] == ERROR_UNMATCHED_QUOTES && ours::faults[7] == ERROR_LINE_TOO_LONG &&
              ours::faults[8] == ERROR_BREAK);
static_assert(ours::file_faults[0] == ERROR_OBJECT_EXISTS &&
              ours::file_faults[1] == ERROR_OBJECT_NOT_FOUND &&
              ours::file_faults[2] == ERROR_ACTION_NOT_KNOWN &&
              ours::file_faults[3] == ERROR_OBJECT_WRONG_TYPE &&
              ours::file_faults[4] == ERROR_DIRECTORY_NOT_EMPTY &&
              ours::file_faults[5] == ERROR_DEVICE_NOT_MOUNTED &&
              ours::file_faults[6] == ERROR_DISK_FULL &&
              ours::file_faults[7] == ERROR_WRITE_PROTECTED &&
              ours::file_faults[8] == ERROR_READ_PROTECTED);
static_assert(ours::modes[0] == MODE_OLDFILE && ours::modes[1] == MODE_NEWFILE);

SAME_SIZE(CSource);
SAME_FIELD(CSource, CS_Buffer);
SAME_FIELD(CSource, CS_Length);
SAME_FIELD(CSource, CS_CurChr);
SAME_SIZE(RDArgs);
SAME_FIELD(RDArgs, RDA_Source);
SAME_FIELD(RDArgs, RDA_DAList);
SAME_FIELD(RDArgs, RDA_Buffer);
SAME_FIELD(RDArgs, RDA_BufSiz);
SAME_FIELD(RDArgs, RDA_ExtHelp);
SAME_FIELD(RDArgs, RDA_Flags);

// AROS's own calls, outside namespace aros (see aros/amiga/exec.cpp).
namespace {

LONG io_err() { return IoErr(); }
LONG set_io_err(LONG code) { return SetIoErr(code); }
LONG fault(LONG code, CONST_STRPTR header, STRPTR buffer, LONG length) {
  return Fault(code, header, buffer, length);
}

// The handle behind one of the C library's descriptors. Only the descriptor
// is looked at: the C library's stream of the same number, and the buffer it
// would allocate, stay untouched.
aros::BPTR handle_of(int descriptor) {
  long handle = 0;
  if (__get_default_file(descriptor, &handle) != 0) return 0;
  return static_cast<aros::BPTR>(handle);
}
LONG write_stream(aros::BPTR file, const void* buffer, LONG length) {
  if (file == 0) {
    errno = EBADF;
    return -1;
  }
  const LONG written = Write(reinterpret_cast<::BPTR>(file), buffer, length);
  if (written < 0) errno = ioerr2errno(IoErr());
  return written;
}
void write_text(aros::BPTR file, const char* text) {
  write_stream(file, text, static_cast<LONG>(std::strlen(text)));
}

// "header: fault text" on standard error, unbuffered. dos's own PrintFault
// writes through a buffer of the stream's, which in a program of the C library
// outlives the process (4 KB a run); and it would cut a long header short.
BOOL print_fault(LONG code, CONST_STRPTR header) {
  if (code == 0) return FALSE;
  char text[128];
  Fault(code, nullptr, reinterpret_cast<STRPTR>(text), sizeof text);
  const aros::BPTR stream = handle_of(2);
  if (header != nullptr) {
    write_text(stream, reinterpret_cast<const char*>(header));
    write_text(stream, ": ");
  }
  write_text(stream, text);
  write_text(stream, "\n");
  return TRUE;
}

// The "?" prompt. dos's own ReadArgs shows the template and reads the answer
// through buffers of the process's streams, which in a program of the C
// library outlive the process (4 KB a run): so the template is shown and the
// answer read here, unbuffered, and ReadArgs parses the answer as its line.
constexpr LONG ANSWER_MAX = 1024;  // the longest answer taken
char answer[ANSWER_MAX + 1];       // and its line end
::RDArgs* prompted;                // the parse of the answer, with its record

// Whether the process's own arguments are "?" alone.
bool asks() {
  const char* p = reinterpret_cast<const char*>(GetArgStr());
  if (p == nullptr) return false;
  while (*p == ' ' || *p == '\t') p++;
  if (*p++ != '?') return false;
  while (*p == ' ' || *p == '\t' || *p == '\r' || *p == '\n') p++;
  return *p == '\0';
}

// The answer's line into answer, ended by a line end; 0, or the fault.
LONG read_answer(LONG* length) {
  const ::BPTR input = reinterpret_cast<::BPTR>(handle_of(0));
  LONG n = 0;
  bool too_long = false;
  char c;
  while (input != nullptr && Read(input, &c, 1) == 1 && c != '\n') {
    if (n == ANSWER_MAX)
      too_long = true;  // read on to the line end, so the rest is not taken for input
    else
      answer[n++] = c;
  }
  if (SetSignal(0, 0) & SIGBREAKF_CTRL_C) return ERROR_BREAK;  // left for the caller to see
  if (too_long) return ERROR_LINE_TOO_LONG;
  answer[n++] = '\n';
  *length = n;
  return 0;
}

::RDArgs* read_answer_args(CONST_STRPTR tmpl, SIPTR* array) {
  const aros::BPTR output = handle_of(1);
  write_text(output, reinterpret_cast<const char*>(tmpl));
  write_text(output, ": ");
  LONG length = 0;
  if (const LONG fault = read_answer(&length)) {
    SetIoErr(fault);
    return nullptr;
  }
  auto* own = static_cast<::RDArgs*>(AllocDosObject(DOS_RDARGS, nullptr));
  if (own == nullptr) {
    SetIoErr(ERROR_NO_FREE_STORE);
    return nullptr;
  }
  own->RDA_Source.CS_Buffer = reinterpret_cast<UBYTE*>(answer);
  own->RDA_Source.CS_Length = length;
  own->RDA_Source.CS_CurChr = 0;
  own->RDA_Flags |= RDAF_NOPROMPT;  // an answer of "?" asks no more
  if (ReadArgs(tmpl, array, own) == nullptr) {
    const LONG fault = IoErr();
    FreeArgs(own);
    FreeDosObject(DOS_RDARGS, own);
    SetIoErr(fault);
    return nullptr;
  }
  prompted = own;
  return own;
}

aros::RDArgs* read_args(CONST_STRPTR tmpl, aros::IPTR* array, aros::RDArgs* args) {
  auto* slots = reinterpret_cast<SIPTR*>(array);
  ::RDArgs* parse = args == nullptr && asks()
                        ? read_answer_args(tmpl, slots)
                        : ReadArgs(tmpl, slots, reinterpret_cast<::RDArgs*>(args));
  return reinterpret_cast<aros::RDArgs*>(parse);
}
void free_args(aros::RDArgs* args) {
  auto* parse = reinterpret_cast<::RDArgs*>(args);
  FreeArgs(parse);
  if (parse != prompted) return;
  FreeDosObject(DOS_RDARGS, parse);
  prompted = nullptr;
}

::BPTR dos_handle(aros::BPTR handle) { return reinterpret_cast<::BPTR>(handle); }
aros::BPTR our_handle(::BPTR handle) { return reinterpret_cast<aros::BPTR>(handle); }

aros::BPTR open_file(CONST_STRPTR name, LONG mode) { return our_handle(Open(name, mode)); }
BOOL close_file(aros::BPTR file) { return Close(dos_handle(file)); }
LONG read_file(aros::BPTR file, void* buffer, LONG length) {
  return Read(dos_handle(file), buffer, length);
}
BOOL delete_file(CONST_STRPTR name) { return DeleteFile(name); }
LONG rename_file(CONST_STRPTR old_name, CONST_STRPTR new_name) {
  return Rename(old_name, new_name);
}
aros::BPTR create_dir(CONST_STRPTR name) { return our_handle(CreateDir(name)); }
BOOL unlock(aros::BPTR lock) { return UnLock(dos_handle(lock)); }

}  // namespace

namespace aros {

RDArgs*(ReadArgs)(CONST_STRPTR tmpl, IPTR* array, RDArgs* args) {
  return read_args(tmpl, array, args);
}
void(FreeArgs)(RDArgs* args) {
  if (args != nullptr) free_args(args);
}
LONG(IoErr)() { return io_err(); }
LONG(SetIoErr)(LONG code) { return set_io_err(code); }
BOOL(PrintFault)(LONG code, CONST_STRPTR header) { return print_fault(code, header); }
LONG(Fault)(LONG code, CONST_STRPTR header, STRPTR buffer, LONG length) {
  return fault(code, header, buffer, length);
}

BPTR(StandardOutput)() { return handle_of(1); }
BPTR(StandardError)() { return handle_of(2); }
LONG(Write)(BPTR file, const void* buffer, LONG length) {
  return write_stream(file, buffer, length);
}

BPTR(Open)(CONST_STRPTR name, LONG mode) { return open_file(name, mode); }
BOOL(Close)(BPTR file) { return close_file(file); }
LONG(Read)(BPTR file, void* buffer, LONG length) { return read_file(file, buffer, length); }
BOOL(DeleteFile)(CONST_STRPTR name) { return delete_file(name); }
LONG(Rename)(CONST_STRPTR old_name, CONST_STRPTR new_name) { return rename_file(old_name, new_name); }
BPTR(CreateDir)(CONST_STRPTR name) { return create_dir(name); }
BOOL(UnLock)(BPTR lock) { return unlock(lock); }

}  // namespace aros
