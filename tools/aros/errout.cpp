// ErrOut: runs the rest of its command line with the error stream joined to
// the output stream, and ends with the command's own return code. The boot
// shell of a headless AROS cannot redirect a program's error stream, so the
// tests run the client through this to see its failure reports and listings.
//
//   ErrOut command [arguments] >DEBUG:
#include <dos/dostags.h>
#include <proto/dos.h>

int main() {
  STRPTR line = GetArgStr();
  while (*line == ' ' || *line == '\t') line++;
  BPTR out = Output();
  struct TagItem tags[] = {{SYS_Output, reinterpret_cast<IPTR>(out)},
                           {SYS_Error, reinterpret_cast<IPTR>(out)},
                           {SYS_Asynch, FALSE},
                           {TAG_END, 0}};
  LONG rc = SystemTagList(line, tags);
  return rc < 0 ? RETURN_FAIL : rc;
}
