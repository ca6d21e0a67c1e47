// dos.library: command-line parsing by template, fault texts, the process's
// standard output and standard error, and files by name.
#pragma once

#include "aros/types.h"

namespace aros {

// Fault codes set by ReadArgs and read with IoErr.
constexpr LONG ERROR_NO_FREE_STORE = 103;
constexpr LONG ERROR_BAD_TEMPLATE = 114;
constexpr LONG ERROR_BAD_NUMBER = 115;
constexpr LONG ERROR_REQUIRED_ARG_MISSING = 116;
constexpr LONG ERROR_KEY_NEEDS_ARG = 117;
constexpr LONG ERROR_TOO_MANY_ARGS = 118;
constexpr LONG ERROR_UNMATCHED_QUOTES = 119;
constexpr LONG ERROR_LINE_TOO_LONG = 120;
constexpr LONG ERROR_BREAK = 304;  // the user's break came while ReadArgs read its prompt
// And by the calls on files.
constexpr LONG ERROR_OBJECT_EXISTS = 203;
constexpr LONG ERROR_OBJECT_NOT_FOUND = 205;
constexpr LONG ERROR_ACTION_NOT_KNOWN = 209;
constexpr LONG ERROR_OBJECT_WRONG_TYPE = 212;
constexpr LONG ERROR_DIRECTORY_NOT_EMPTY = 216;
constexpr LONG ERROR_DEVICE_NOT_MOUNTED = 218;
constexpr LONG ERROR_DISK_FULL = 221;
constexpr LONG ERROR_WRITE_PROTECTED = 223;
constexpr LONG ERROR_READ_PROTECTED = 224;

// The value ReadArgs stores in the slot of a /S switch that was given.
constexpr LONG DOSTRUE = -1;

struct CSource {
  STRPTR CS_Buffer;  // argument line, or null for the process's own arguments
  LONG CS_Length;
  LONG CS_CurChr;
};

// Laid out as dos lays it out. A caller that parses a line of its own passes a
// zeroed record with only RDA_Source filled in.
struct RDArgs {
  CSource RDA_Source;
  IPTR RDA_DAList;  // the parse's own storage, released by FreeArgs
  UBYTE* RDA_Buffer;
  LONG RDA_BufSiz;
  UBYTE* RDA_ExtHelp;
  LONG RDA_Flags;
};

// Parses the arguments against the template into array, one slot per template
// item (IPTR each: a text pointer, a switch value, a LONG pointer for /N, a
// null-terminated text array for /M). With args null, or with args whose
// RDA_Source.CS_Buffer is null, the process's own arguments are parsed;
// otherwise the given line. Returns the parse (to be given to FreeArgs), or
// null with the fault code in IoErr.
RDArgs* ReadArgs(CONST_STRPTR tmpl, IPTR* array, RDArgs* args);
void FreeArgs(RDArgs* args);

LONG IoErr();
LONG SetIoErr(LONG code);

// A file handle of dos.library's; 0 is none.
using BPTR = IPTR;

// The handles of the process's standard output and standard error: the streams
// behind the C library's descriptors 1 and 2 (the output and error streams the
// shell gave the process, unless a descriptor has been pointed elsewhere), or 0.
// Written through these, the program's output takes nothing of the C library's
// standard streams, whose buffers outlive a process on AROS.
BPTR StandardOutput();
BPTR StandardError();

// Writes length bytes unbuffered, straight to the stream or file: returns the
// number written, or -1 with errno (as the C library would set it) saying why,
// and for a file of Open's also the fault in IoErr. A handle of 0 takes
// nothing (-1, EBADF).
LONG Write(BPTR file, const void* buffer, LONG length);

// --- Files by name ---------------------------------------------------------------
// A name is "ASSIGN:path" (an assign such as ENV: or ENVARC:, then folders
// and the file, parted by "/"), or a path from the current folder. Every call
// that fails says why in IoErr: ERROR_OBJECT_NOT_FOUND for a name that is not
// there, ERROR_DEVICE_NOT_MOUNTED for an assign that is not, and so on.
constexpr LONG MODE_OLDFILE = 1005;  // an existing file, to read
constexpr LONG MODE_NEWFILE = 1006;  // a new, empty file, replacing one of that name

// Opens a file (a folder is ERROR_OBJECT_WRONG_TYPE): its handle, or 0.
BPTR Open(CONST_STRPTR name, LONG mode);
// Closes a file of Open's, its data written out; FALSE when that failed.
BOOL Close(BPTR file);
// Reads up to length bytes: the number read (0 at the end), or -1.
LONG Read(BPTR file, void* buffer, LONG length);
// Deletes a file, or an empty folder.
BOOL DeleteFile(CONST_STRPTR name);
// Renames within one volume. A new name that exists already is not replaced:
// the call fails with ERROR_OBJECT_EXISTS.
LONG Rename(CONST_STRPTR old_name, CONST_STRPTR new_name);
// Creates a folder (ERROR_OBJECT_EXISTS when the name is taken): a lock on it,
// to be given back with UnLock, or 0.
BPTR CreateDir(CONST_STRPTR name);
BOOL UnLock(BPTR lock);

// Writes "header: fault text\n" on standard error; returns FALSE when code is 0.
BOOL PrintFault(LONG code, CONST_STRPTR header);
// Writes the fault text of code into buffer; returns its length.
LONG Fault(LONG code, CONST_STRPTR header, STRPTR buffer, LONG length);

}  // namespace aros
