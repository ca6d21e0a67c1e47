// ReadArgs on lines of the caller's own: command lines into slots or fault
// codes, and the fault texts. These run on the stand-in and on AROS alike, so
// they hold both to the same parse.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "aros/dos.h"
#include "tests/aros/readargs_show.h"
#include "tests/support/on_aros.h"

namespace aros {
namespace {

using testing::CLIENT;
using testing::CLIENT_KINDS;
using testing::show_slot;
using testing::show_slots;
using veltor::testing::ON_AROS;

// Parses line against tmpl; the slots as text, or "fault N".
std::string parse_line(const char* tmpl, const char* kinds, const char* line) {
  std::string buffer = std::string(line) + "\n";
  RDArgs source = {};
  source.RDA_Source.CS_Buffer = buffer.data();
  source.RDA_Source.CS_Length = static_cast<LONG>(buffer.size());
  std::vector<IPTR> slots(std::strlen(kinds) + 1, 0);
  SetIoErr(0);
  RDArgs* result = ReadArgs(tmpl, slots.data(), &source);
  if (result == nullptr) {
    // AROS's own ReadArgs may have filled slots before it failed.
    if (!ON_AROS) {
      for (IPTR slot : slots) EXPECT_EQ(slot, 0u) << "a failed parse leaves the slots alone";
    }
    return "fault " + std::to_string(IoErr());
  }
  EXPECT_EQ(result, &source);
  EXPECT_EQ(slots.back(), 0u) << "nothing written beyond the template's slots";
  std::string shown = show_slots(kinds, slots.data());
  FreeArgs(result);
  EXPECT_EQ(source.RDA_DAList, 0u);
  return shown;
}

struct line_case {
  const char* tmpl;
  const char* kinds;
  const char* line;
  const char* expected;  // the slots, or "fault N"
  // Where AROS's own dos.library parses otherwise: what it gives, or NOT_ON_AROS.
  const char* on_aros = nullptr;
};

// A case AROS's ReadArgs cannot be asked: it takes an empty template for one
// item and fills a slot the caller does not have.
const char NOT_ON_AROS[] = "not on AROS";


const line_case LINES[] = {
    // The client's template.
    {CLIENT, CLIENT_KINDS, "", "- - - - - - -"},
    {CLIENT, CLIENT_KINDS, "   \t ", "- - - - - - -"},
    {CLIENT, CLIENT_KINDS, "a.example 127.0.0.2 SYNC", "- - - ['a.example' '127.0.0.2'] S - -"},
    // AROS ends a value at its next "=": PARAM items with one are quoted there.
    {CLIENT, CLIENT_KINDS, "PARAM=x=1,y=2 sync Quiet", "'x=1,y=2' - - - S - S",
     "'x' - - ['1,y' '2'] S - S"},
    {CLIENT, CLIENT_KINDS, "PARAM=\"x=1,y=2\" sync", "'x=1,y=2' - - - S - -"},
    {CLIENT, CLIENT_KINDS, "p x T=- z CET save", "'x' '-' 'CET' - - S -"},
    {CLIENT, CLIENT_KINDS, "tracefile /tmp/t a TRACEFILE2", "- '/tmp/t' - ['a' 'TRACEFILE2'] - - -"},
    {CLIENT, CLIENT_KINDS, "a SERVERS b c", "- - - ['a' 'b' 'c'] - - -"},
    {CLIENT, CLIENT_KINDS, "P SYNC", "'SYNC' - - - - - -"},  // a keyword's value is taken as it is
    {CLIENT, CLIENT_KINDS, "P= x", "'x' - - - - - -"},
    {CLIENT, CLIENT_KINDS, "P=\"\"", "'' - - - - - -"},
    {CLIENT, CLIENT_KINDS, "P \"a b\" \"SYNC\"", "'a b' - - ['SYNC'] - - -"},
    {CLIENT, CLIENT_KINDS, "P=\"a b\" x", "'a b' - - ['x'] - - -"},
    {CLIENT, CLIENT_KINDS, "\"a*\"b*nc**d*x\"", "- - - ['a\"b\nc*d*x'] - - -",
     "- - - ['a\"b\nc*dx'] - - -"},  // AROS drops the * of an unknown escape
    {CLIENT, CLIENT_KINDS, "x=y SYNC=z", "- - - ['x=y' 'z'] S - -", "fault 117"},
    {CLIENT, CLIENT_KINDS, "a\"b", "- - - ['a\"b'] - - -"},
    {CLIENT, CLIENT_KINDS, "SYNC SYNC", "- - - - S - -", "- - - ['SYNC'] S - -"},
    {CLIENT, CLIENT_KINDS, "PARAM", "fault 117"},
    {CLIENT, CLIENT_KINDS, "SYNC T", "fault 117"},
    {CLIENT, CLIENT_KINDS, "P=", "fault 117", "- - - - - - -"},
    {CLIENT, CLIENT_KINDS, "P=a P=b", "fault 118", "'a' - - ['P' 'b'] - - -"},
    {CLIENT, CLIENT_KINDS, "\"abc", "fault 119", "fault 120"},
    {CLIENT, CLIENT_KINDS, "P=\"abc", "fault 119", "fault 117"},
    // Required items, numbers, and a list with a required item after it.
    {"NAME/A,COUNT/N,FILES/M", "tnm", "x 5 a b", "'x' 5 ['a' 'b']"},
    {"NAME/A,COUNT/N,FILES/M", "tnm", "COUNT=-7 x", "'x' -7 -"},
    {"NAME/A,COUNT/N,FILES/M", "tnm", "x +12", "'x' 12 -"},
    {"NAME/A,COUNT/N,FILES/M", "tnm", "x 2147483647", "'x' 2147483647 -"},
    {"NAME/A,COUNT/N,FILES/M", "tnm", "", "fault 116"},
    {"NAME/A,COUNT/N,FILES/M", "tnm", "COUNT 3", "fault 116"},
    {"NAME/A,COUNT/N,FILES/M", "tnm", "x abc", "fault 115"},
    {"NAME/A,COUNT/N,FILES/M", "tnm", "x COUNT=12x", "fault 115"},
    // AROS's ReadArgs lets a number past 2^31 wrap.
    {"NAME/A,COUNT/N,FILES/M", "tnm", "x 2147483648", "fault 115", "'x' -2147483648 -"},
    {"NAME/A,COUNT/N,FILES/M", "tnm", "x +-1", "fault 115"},
    {"FROM/M/A,TO/A", "mt", "a b c", "['a' 'b'] 'c'"},
    {"FROM/M/A,TO/A", "mt", "TO c a b", "['a' 'b'] 'c'"},
    {"FROM/M/A,TO/A", "mt", "a", "fault 116"},
    {"N/N/M", "M", "1 -2 3", "[1 -2 3]"},
    {"N/N/M", "M", "1 x", "fault 115"},
    {"Q=QU=QUIET/S,K/K", "st", "qU k=v", "S 'v'"},
    {"A/S,B/K", "st", "x", "fault 118"},
    {"A/K/A,B", "tt", "x", "fault 116", "fault 118"},
    {"A/K/A,B", "tt", "b", "fault 117"},  // B is a keyword too
    {"WHAT,REST/F", "tt", "a b  SYNC c", "'a' 'b SYNC c'", "'a' 'b  SYNC c'"},
    {"WHAT,REST/F/K", "tt", "a REST b WHAT c", "'a' 'b WHAT c'"},
    {"", "", "", ""},
    {"", "", "x", "fault 118", NOT_ON_AROS},
    // Bad templates. AROS's own dos.library takes every one of them.
    {"A/X", "t", "", "fault 114", "-"},
    {"A,,B", "tt", "", "fault 114", "- -"},
    {"A,", "t", "", "fault 114", "-"},
    {"=A", "t", "", "fault 114", "-"},
    {"A/", "t", "", "fault 114", "-"},
    {"A/M,B/M", "mm", "", "fault 114", "- -"},
    {"A/S/K", "s", "", "fault 114", "-"},
    {"A/M/F", "m", "", "fault 114", "-"},
};

TEST(ReadArgs, LinesIntoSlotsOrFaults) {
  for (const line_case& c : LINES) {
    const char* expected = ON_AROS && c.on_aros != nullptr ? c.on_aros : c.expected;
    if (expected == NOT_ON_AROS) continue;
    EXPECT_EQ(parse_line(c.tmpl, c.kinds, c.line), expected)
        << "template \"" << c.tmpl << "\" line \"" << c.line << "\"";
  }
}

TEST(ReadArgs, LineEndsAtItsLengthOrNewline) {
  char line[] = "a b\nc";
  RDArgs source = {};
  source.RDA_Source.CS_Buffer = line;
  source.RDA_Source.CS_Length = 1;  // only "a"
  IPTR slots[1] = {};
  ASSERT_NE(ReadArgs("X/M", slots, &source), nullptr);
  EXPECT_EQ(show_slot('m', slots[0]), "['a']");
  FreeArgs(&source);
  source.RDA_Source.CS_Length = sizeof line - 1;
  source.RDA_Source.CS_CurChr = 2;  // from "b" to the line end
  ASSERT_NE(ReadArgs("X/M", slots, &source), nullptr);
  EXPECT_EQ(show_slot('m', slots[0]), "['b']");
  FreeArgs(&source);
}

// A slot the line does not give keeps the caller's default.
TEST(ReadArgs, SlotsNotGivenKeepTheirDefaults) {
  char line[] = "x\n";
  RDArgs source = {};
  source.RDA_Source.CS_Buffer = line;
  source.RDA_Source.CS_Length = 2;
  char fallback[] = "default";
  IPTR slots[2] = {0, reinterpret_cast<IPTR>(fallback)};
  ASSERT_NE(ReadArgs("A,B", slots, &source), nullptr);
  EXPECT_STREQ(reinterpret_cast<const char*>(slots[0]), "x");
  EXPECT_EQ(slots[1], reinterpret_cast<IPTR>(fallback));
  FreeArgs(&source);
}

TEST(Fault, TextCutToTheBuffer) {
  char buffer[12];
  // AROS's own Fault says only that it wrote a text, not how long it is.
  EXPECT_EQ(Fault(ERROR_BAD_NUMBER, "hdr", buffer, sizeof buffer), ON_AROS ? 1 : 11);
  EXPECT_STREQ(buffer, "hdr: bad nu");  // cut to the buffer, ended by a NUL
  EXPECT_EQ(Fault(0, "hdr", buffer, sizeof buffer), 0);
  EXPECT_STREQ(buffer, "");
  EXPECT_EQ(Fault(ERROR_BAD_NUMBER, nullptr, buffer, 0), 0);
}

TEST(IoErr, SetIoErrReturnsTheOldCode) {
  SetIoErr(5);
  EXPECT_EQ(SetIoErr(7), 5);
  EXPECT_EQ(IoErr(), 7);
}

}  // namespace
}  // namespace aros
