// Any text through the packet line reader: it either refuses the text and
// leaves the record alone, or fills a record that the writer can print.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "ntp/ntp_tools.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);  // stops at a NUL
  veltor::ntp_packet p, before;
  std::memset(&p, 0x5a, sizeof p);
  before = p;
  if (veltor::NTP_Tool_Scan(&p, text.c_str()) != 0) {
    if (std::memcmp(&p, &before, sizeof p) != 0) {
      std::fprintf(stderr, "refused line changed the record\n");
      std::abort();
    }
    return 0;
  }
  // The longest line of any record has fewer than 300 characters.
  char line[512];
  veltor::NTP_Tool_Format(line, sizeof line, &p);
  return 0;
}
