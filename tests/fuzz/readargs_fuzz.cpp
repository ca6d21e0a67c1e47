// Any command line, as a line or as the process's own words, parsed against
// the client's template, a few others, or a template taken from the input;
// every value handed out is read, and FreeArgs must give all of it back.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "aros/dos.h"
#include "aros/standin/startup.h"

namespace {

using aros::IPTR;

struct known_template {
  const char* tmpl;
  const char* kinds;  // t text, s switch, n number, m texts, M numbers
};

const known_template TEMPLATES[] = {
    {"P=PARAM/K,T=TRACEFILE/K,Z=TIMEZONE/K,SERVERS/M,SYNC/S,SAVE/S,QUIET/S", "tttmsss"},
    {"NAME/A,COUNT/N,FILES/M,ALL/S", "tnms"},
    {"FROM/M/A,TO/A,N=NUM/K/N", "mtn"},
    {"WHAT,NUMS/N/M,REST/F/K", "tMt"},
};

// Touches every value of a slot, so that ASan sees a value that is not there.
std::size_t read_slot(char kind, IPTR slot) {
  if (slot == 0) return 0;
  switch (kind) {
    case 't': return std::strlen(reinterpret_cast<const char*>(slot));
    case 'n': return static_cast<std::size_t>(*reinterpret_cast<const aros::LONG*>(slot));
    case 'm': {
      std::size_t n = 0;
      for (auto* t = reinterpret_cast<const char* const*>(slot); *t != nullptr; t++) n += std::strlen(*t);
      return n;
    }
    case 'M': {
      std::size_t n = 0;
      for (auto* v = reinterpret_cast<const aros::LONG* const*>(slot); *v != nullptr; v++)
        n += static_cast<std::size_t>(**v);
      return n;
    }
    default: return 0;
  }
}

void parse(const char* tmpl, const char* kinds, std::vector<IPTR>& slots, aros::RDArgs* source) {
  aros::RDArgs* rd = aros::ReadArgs(tmpl, slots.data(), source);
  if (rd == nullptr) {
    char text[16];
    aros::Fault(aros::IoErr(), "fuzz", text, sizeof text);
    return;
  }
  volatile std::size_t sink = 0;
  for (std::size_t i = 0; kinds != nullptr && kinds[i] != '\0'; i++) sink = sink + read_slot(kinds[i], slots[i]);
  aros::FreeArgs(rd);
}

// The words of the process, split at NUL bytes.
void parse_words(const known_template& t, const std::string& input) {
  std::vector<std::string> words = {"veltor"};
  std::size_t start = 0;
  for (std::size_t end; (end = input.find('\0', start)) != std::string::npos; start = end + 1)
    words.push_back(input.substr(start, end - start));
  words.push_back(input.substr(start));
  std::vector<char*> argv;
  for (std::string& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  aros::platform::record_arguments(static_cast<int>(words.size()), argv.data());
  std::vector<IPTR> slots(std::strlen(t.kinds));
  parse(t.tmpl, t.kinds, slots, nullptr);
  aros::platform::record_arguments(0, nullptr);
}

void parse_line(const char* tmpl, const char* kinds, std::size_t slot_count, std::string line) {
  aros::RDArgs source = {};
  source.RDA_Source.CS_Buffer = line.data();
  source.RDA_Source.CS_Length = static_cast<aros::LONG>(line.size());
  std::vector<IPTR> slots(slot_count);
  parse(tmpl, kinds, slots, &source);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // A lone "?" reads its answer from standard input: let it find the end.
  if (std::freopen("/dev/null", "r", stdin) == nullptr) return 1;
  return 0;
}

// The first byte chooses the template and the form; the rest is the command
// line. With a template from the input, it is the text before the first line
// end, and the slots are exactly as many as it has items at most.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0 || size > 4096) return 0;
  std::string input(reinterpret_cast<const char*>(data) + 1, size - 1);
  unsigned choice = data[0];
  const known_template& t = TEMPLATES[(choice >> 2) % (sizeof TEMPLATES / sizeof TEMPLATES[0])];
  switch (choice & 3) {
    case 0: parse_line(t.tmpl, t.kinds, std::strlen(t.kinds), input); break;
    case 1: parse_words(t, input); break;
    default: {
      std::size_t cut = input.find('\n');
      std::string tmpl = input.substr(0, cut);
      tmpl = tmpl.c_str();  // up to a NUL, as ReadArgs sees it
      std::string line = cut == std::string::npos ? "" : input.substr(cut + 1);
      std::size_t items = 1;
      for (char c : tmpl) items += c == ',';
      parse_line(tmpl.c_str(), nullptr, items, line);
      break;
    }
  }
  return 0;
}
