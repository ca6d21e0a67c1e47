// dos.library's files by name on the stand-in: Open, Read, Write, Close,
// DeleteFile, Rename, CreateDir and UnLock over the host's files, with
// AROS's semantics. A name "ASSIGN:path" is the path within the folder that
// the machine gives the assign (aros::machine::assign_folder); a name without
// a colon is a path from the current folder. Every failure sets IoErr to the
// fault AROS gives for it.
#include <cerrno>
#include <cstdio>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "aros/dos.h"
#include "aros/standin/dos_files.h"
#include "aros/standin/machine.h"

namespace aros {
namespace {

// A handle is the host's descriptor, above the standard streams' handles.
constexpr int FIRST_HANDLE = 16;
constexpr std::size_t PATH_MAX_LEN = 1024;

int fd_of(BPTR handle) { return static_cast<int>(handle) - FIRST_HANDLE; }
BPTR handle_of(int fd) { return static_cast<BPTR>(fd + FIRST_HANDLE); }

LONG fail(LONG fault) {
  SetIoErr(fault);
  return 0;
}

// The fault AROS gives for what the host's call said.
LONG fault_of(int err, bool writing) {
  switch (err) {
    case ENOENT: return ERROR_OBJECT_NOT_FOUND;
    case EEXIST: return ERROR_OBJECT_EXISTS;
    case EISDIR:
    case ENOTDIR: return ERROR_OBJECT_WRONG_TYPE;
    case EACCES:
    case EPERM:
    case EROFS: return writing ? ERROR_WRITE_PROTECTED : ERROR_READ_PROTECTED;
    case ENOSPC:
    case EDQUOT: return ERROR_DISK_FULL;
    case ENOTEMPTY: return ERROR_DIRECTORY_NOT_EMPTY;
    default: return ERROR_ACTION_NOT_KNOWN;
  }
}

// The host's path of name into path; false (IoErr set) when its assign is
// not there or the path is too long.
bool host_path(CONST_STRPTR name, char* path, std::size_t size) {
  if (name == nullptr) return fail(ERROR_OBJECT_NOT_FOUND);
  const char* colon = std::strchr(name, ':');
  int n;
  if (colon == nullptr) {
    n = std::snprintf(path, size, "%s", name);
  } else {
    const char* folder = machine::assign_folder(name, static_cast<std::size_t>(colon - name));
    if (folder == nullptr) return fail(ERROR_DEVICE_NOT_MOUNTED);
    n = std::snprintf(path, size, "%s/%s", folder, colon + 1);
  }
  if (n < 0 || static_cast<std::size_t>(n) >= size) return fail(ERROR_LINE_TOO_LONG);
  return true;
}

// A file opens to read; a folder is no file.
int open_old(const char* path) {
  int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  struct stat st;
  if (fd >= 0 && (::fstat(fd, &st) != 0 || S_ISDIR(st.st_mode))) {
    ::close(fd);
    errno = EISDIR;
    return -1;
  }
  return fd;
}

}  // namespace

namespace files {

LONG write(BPTR file, const void* buffer, LONG length) {
  const char* p = static_cast<const char*>(buffer);
  LONG done = 0;
  while (done < length) {
    ssize_t n = ::write(fd_of(file), p + done, static_cast<std::size_t>(length - done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (n == 0) errno = ENOSPC;
      SetIoErr(fault_of(errno, true));
      return -1;
    }
    done += static_cast<LONG>(n);
  }
  return done;
}

}  // namespace files

BPTR Open(CONST_STRPTR name, LONG mode) {
  char path[PATH_MAX_LEN];
  if (!host_path(name, path, sizeof path)) return 0;
  const bool fresh = mode == MODE_NEWFILE;
  int fd = fresh ? ::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644) : open_old(path);
  if (fd < 0) return fail(fault_of(errno, fresh));
  return handle_of(fd);
}

// On AROS a file's data is on its volume once Close returns; so here.
BOOL Close(BPTR file) {
  int fd = fd_of(file);
  bool ok = ::fsync(fd) == 0 || errno == EINVAL;
  int err = errno;
  if (::close(fd) != 0 && ok) {
    ok = false;
    err = errno;
  }
  if (!ok) return static_cast<BOOL>(fail(fault_of(err, true)));
  return DOSTRUE;
}

LONG Read(BPTR file, void* buffer, LONG length) {
  ssize_t n;
  do {
    n = ::read(fd_of(file), buffer, static_cast<std::size_t>(length));
  } while (n < 0 && errno == EINTR);
  if (n < 0) {
    SetIoErr(fault_of(errno, false));
    return -1;
  }
  return static_cast<LONG>(n);
}

BOOL DeleteFile(CONST_STRPTR name) {
  char path[PATH_MAX_LEN];
  if (!host_path(name, path, sizeof path)) return FALSE;
  if (::unlink(path) == 0) return DOSTRUE;
  if (errno == EISDIR && ::rmdir(path) == 0) return DOSTRUE;
  return static_cast<BOOL>(fail(fault_of(errno, true)));
}

LONG Rename(CONST_STRPTR old_name, CONST_STRPTR new_name) {
  char from[PATH_MAX_LEN], to[PATH_MAX_LEN];
  if (!host_path(old_name, from, sizeof from) || !host_path(new_name, to, sizeof to)) return 0;
  if (::renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) != 0)
    return fail(fault_of(errno, true));
  return DOSTRUE;
}

// The lock is a descriptor of the folder.
BPTR CreateDir(CONST_STRPTR name) {
  char path[PATH_MAX_LEN];
  if (!host_path(name, path, sizeof path)) return 0;
  if (::mkdir(path, 0755) != 0) return fail(fault_of(errno, true));
  int fd = ::open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return fail(fault_of(errno, false));
  return handle_of(fd);
}

BOOL UnLock(BPTR lock) { return ::close(fd_of(lock)) == 0 ? DOSTRUE : FALSE; }

}  // namespace aros
