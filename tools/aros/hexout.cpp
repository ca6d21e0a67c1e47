// HexOut: writes a file as lines of hexadecimal digits, 32 bytes to a line and
// nothing else, for the tests on AROS to read a file back byte for byte over
// the serial log. DEBUG: garbles every line that holds a byte above 0x7f (and
// Type HEX shows such bytes as they are), so only digits and newlines go out.
//
//   HexOut FILE >DEBUG:
#include <dos/dos.h>
#include <proto/dos.h>

namespace {

constexpr LONG LINE_BYTES = 32;

void put_line(const UBYTE* bytes, LONG count) {
  static const char digits[] = "0123456789abcdef";
  char line[2 * LINE_BYTES + 2];
  LONG n = 0;
  for (LONG i = 0; i < count; i++) {
    line[n++] = digits[bytes[i] >> 4];
    line[n++] = digits[bytes[i] & 0xf];
  }
  line[n++] = '\n';
  line[n] = '\0';
  PutStr(line);
}

}  // namespace

int main() {
  IPTR args[1] = {0};
  struct RDArgs* rdargs = ReadArgs("FILE/A", reinterpret_cast<SIPTR*>(args), nullptr);
  if (rdargs == nullptr) {
    PrintFault(IoErr(), "HexOut");
    return RETURN_FAIL;
  }
  BPTR file = Open(reinterpret_cast<CONST_STRPTR>(args[0]), MODE_OLDFILE);
  LONG rc = RETURN_FAIL;
  if (file != BNULL) {
    UBYTE bytes[LINE_BYTES];
    LONG count;
    // Read takes what the file has, up to the line's bytes.
    while ((count = Read(file, bytes, LINE_BYTES)) > 0) put_line(bytes, count);
    rc = count == 0 ? RETURN_OK : RETURN_FAIL;
    Close(file);
  }
  if (rc != RETURN_OK) PrintFault(IoErr(), "HexOut");
  FreeArgs(rdargs);
  return rc;
}
