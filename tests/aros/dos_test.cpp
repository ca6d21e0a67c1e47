// ReadArgs against templates: command lines into slots or fault codes, the
// process's own arguments, the "?" prompt, and the fault texts.
#include "aros/dos.h"

#include <gtest/gtest.h>

#include "tests/support/files.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "aros/exec.h"
#include "aros/platform.h"

namespace aros {
namespace {

const char CLIENT[] = "P=PARAM/K,T=TRACEFILE/K,Z=TIMEZONE/K,SERVERS/M,SYNC/S,SAVE/S,QUIET/S";
const char CLIENT_KINDS[] = "tttmsss";

// One slot as text, by its kind: t text, s switch, n number, m texts, M numbers.
std::string show_slot(char kind, IPTR slot) {
  if (slot == 0) return "-";
  switch (kind) {
    case 't': return "'" + std::string(reinterpret_cast<const char*>(slot)) + "'";
    case 's': return slot == static_cast<IPTR>(static_cast<std::intptr_t>(DOSTRUE)) ? "S" : "?";
    case 'n': return std::to_string(*reinterpret_cast<const LONG*>(slot));
    case 'm': {
      std::string out = "[";
      for (auto* t = reinterpret_cast<const char* const*>(slot); *t != nullptr; t++)
        out += std::string(out.size() > 1 ? " '" : "'") + *t + "'";
      return out + "]";
    }
    case 'M': {
      std::string out = "[";
      for (auto* n = reinterpret_cast<const LONG* const*>(slot); *n != nullptr; n++)
        out += (out.size() > 1 ? " " : "") + std::to_string(**n);
      return out + "]";
    }
    default: return "bad kind";
  }
}

std::string show_slots(const char* kinds, const IPTR* slots) {
  std::string out;
  for (std::size_t i = 0; kinds[i] != '\0'; i++) out += (i ? " " : "") + show_slot(kinds[i], slots[i]);
  return out;
}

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
    for (IPTR slot : slots) EXPECT_EQ(slot, 0u) << "a failed parse leaves the slots alone";
    return "fault " + std::to_string(IoErr());
  }
  EXPECT_EQ(result, &source);
  EXPECT_EQ(slots.back(), 0u) << "nothing written beyond the template's slots";
  std::string shown = show_slots(kinds, slots.data());
  FreeArgs(result);
  EXPECT_EQ(source.RDA_Private, nullptr);
  return shown;
}

struct line_case {
  const char* tmpl;
  const char* kinds;
  const char* line;
  const char* expected;  // the slots, or "fault N"
};

const line_case LINES[] = {
    // The client's template.
    {CLIENT, CLIENT_KINDS, "", "- - - - - - -"},
    {CLIENT, CLIENT_KINDS, "   \t ", "- - - - - - -"},
    {CLIENT, CLIENT_KINDS, "a.example 127.0.0.2 SYNC", "- - - ['a.example' '127.0.0.2'] S - -"},
    {CLIENT, CLIENT_KINDS, "PARAM=x=1,y=2 sync Quiet", "'x=1,y=2' - - - S - S"},
    {CLIENT, CLIENT_KINDS, "p x T=- z CET save", "'x' '-' 'CET' - - S -"},
    {CLIENT, CLIENT_KINDS, "tracefile /tmp/t a TRACEFILE2", "- '/tmp/t' - ['a' 'TRACEFILE2'] - - -"},
    {CLIENT, CLIENT_KINDS, "a SERVERS b c", "- - - ['a' 'b' 'c'] - - -"},
    {CLIENT, CLIENT_KINDS, "P SYNC", "'SYNC' - - - - - -"},  // a keyword's value is taken as it is
    {CLIENT, CLIENT_KINDS, "P= x", "'x' - - - - - -"},
    {CLIENT, CLIENT_KINDS, "P=\"\"", "'' - - - - - -"},
    {CLIENT, CLIENT_KINDS, "P \"a b\" \"SYNC\"", "'a b' - - ['SYNC'] - - -"},
    {CLIENT, CLIENT_KINDS, "P=\"a b\" x", "'a b' - - ['x'] - - -"},
    {CLIENT, CLIENT_KINDS, "\"a*\"b*nc**d*x\"", "- - - ['a\"b\nc*d*x'] - - -"},
    {CLIENT, CLIENT_KINDS, "x=y SYNC=z", "- - - ['x=y' 'z'] S - -"},
    {CLIENT, CLIENT_KINDS, "a\"b", "- - - ['a\"b'] - - -"},
    {CLIENT, CLIENT_KINDS, "SYNC SYNC", "- - - - S - -"},
    {CLIENT, CLIENT_KINDS, "PARAM", "fault 117"},
    {CLIENT, CLIENT_KINDS, "SYNC T", "fault 117"},
    {CLIENT, CLIENT_KINDS, "P=", "fault 117"},
    {CLIENT, CLIENT_KINDS, "P=a P=b", "fault 118"},
    {CLIENT, CLIENT_KINDS, "\"abc", "fault 119"},
    {CLIENT, CLIENT_KINDS, "P=\"abc", "fault 119"},
    // Required items, numbers, and a list with a required item after it.
    {"NAME/A,COUNT/N,FILES/M", "tnm", "x 5 a b", "'x' 5 ['a' 'b']"},
    {"NAME/A,COUNT/N,FILES/M", "tnm", "COUNT=-7 x", "'x' -7 -"},
    {"NAME/A,COUNT/N,FILES/M", "tnm", "x +12", "'x' 12 -"},
    {"NAME/A,COUNT/N,FILES/M", "tnm", "x 2147483647", "'x' 2147483647 -"},
    {"NAME/A,COUNT/N,FILES/M", "tnm", "", "fault 116"},
    {"NAME/A,COUNT/N,FILES/M", "tnm", "COUNT 3", "fault 116"},
    {"NAME/A,COUNT/N,FILES/M", "tnm", "x abc", "fault 115"},
    {"NAME/A,COUNT/N,FILES/M", "tnm", "x COUNT=12x", "fault 115"},
    {"NAME/A,COUNT/N,FILES/M", "tnm", "x 2147483648", "fault 115"},
    {"NAME/A,COUNT/N,FILES/M", "tnm", "x +-1", "fault 115"},
    {"FROM/M/A,TO/A", "mt", "a b c", "['a' 'b'] 'c'"},
    {"FROM/M/A,TO/A", "mt", "TO c a b", "['a' 'b'] 'c'"},
    {"FROM/M/A,TO/A", "mt", "a", "fault 116"},
    {"N/N/M", "M", "1 -2 3", "[1 -2 3]"},
    {"N/N/M", "M", "1 x", "fault 115"},
    {"Q=QU=QUIET/S,K/K", "st", "qU k=v", "S 'v'"},
    {"A/S,B/K", "st", "x", "fault 118"},
    {"A/K/A,B", "tt", "x", "fault 116"},
    {"A/K/A,B", "tt", "b", "fault 117"},  // B is a keyword too
    {"WHAT,REST/F", "tt", "a b  SYNC c", "'a' 'b SYNC c'"},
    {"WHAT,REST/F/K", "tt", "a REST b WHAT c", "'a' 'b WHAT c'"},
    {"", "", "", ""},
    {"", "", "x", "fault 118"},
    // Bad templates.
    {"A/X", "t", "", "fault 114"},
    {"A,,B", "tt", "", "fault 114"},
    {"A,", "t", "", "fault 114"},
    {"=A", "t", "", "fault 114"},
    {"A/", "t", "", "fault 114"},
    {"A/M,B/M", "mm", "", "fault 114"},
    {"A/S/K", "s", "", "fault 114"},
    {"A/M/F", "m", "", "fault 114"},
};

TEST(ReadArgs, LinesIntoSlotsOrFaults) {
  for (const line_case& c : LINES)
    EXPECT_EQ(parse_line(c.tmpl, c.kinds, c.line), c.expected)
        << "template \"" << c.tmpl << "\" line \"" << c.line << "\"";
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

// The process's own arguments: every word as given, blanks and quotes included.
TEST(ReadArgs, OwnArgumentsAreWordsAsGiven) {
  std::vector<std::string> words = {"veltor", "P=a b", "\"q\"", "sync", "x y"};
  std::vector<char*> argv;
  for (std::string& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  platform::record_arguments(static_cast<int>(words.size()), argv.data());
  IPTR slots[7] = {};
  RDArgs* rd = ReadArgs(CLIENT, slots, nullptr);
  ASSERT_NE(rd, nullptr);
  EXPECT_EQ(show_slots(CLIENT_KINDS, slots), "'a b' - - ['\"q\"' 'x y'] S - -");
  FreeArgs(rd);
  platform::record_arguments(0, nullptr);
  IPTR none[7] = {};
  rd = ReadArgs(CLIENT, none, nullptr);
  ASSERT_NE(rd, nullptr);
  EXPECT_EQ(show_slots(CLIENT_KINDS, none), "- - - - - - -");
  FreeArgs(rd);
}

// A lone "?" shows the template and parses the line read from standard input.
// Runs in a child, whose standard input and output are files; with broken,
// the user's break has come before the prompt.
void prompt_child(const char* answer, bool broken = false) {
  std::string in = veltor::testing::temp_path("prompt_in"),
              out = veltor::testing::temp_path("prompt_out");
  std::FILE* f = std::fopen(in.c_str(), "w");
  std::fputs(answer, f);
  std::fclose(f);
  if (!std::freopen(in.c_str(), "r", stdin) || !std::freopen(out.c_str(), "w", stdout)) std::exit(3);
  char program[] = "veltor", question[] = "?";
  char* argv[] = {program, question, nullptr};
  platform::record_arguments(2, argv);
  if (broken) SetSignal(SIGBREAKF_CTRL_C, SIGBREAKF_CTRL_C);
  IPTR slots[7] = {};
  RDArgs* rd = ReadArgs(CLIENT, slots, nullptr);
  std::fflush(stdout);
  char prompt[200] = {};
  f = std::fopen(out.c_str(), "r");
  std::size_t got = std::fread(prompt, 1, sizeof prompt - 1, f);
  prompt[got] = '\0';
  std::fprintf(stderr, "prompt<%s>\n", prompt);
  if (rd == nullptr) {
    const bool break_left = (SetSignal(0, 0) & SIGBREAKF_CTRL_C) != 0;
    std::fprintf(stderr, "fault %d%s\n", static_cast<int>(IoErr()), break_left ? " break" : "");
    std::exit(1);
  }
  std::fprintf(stderr, "slots<%s>\n", show_slots(CLIENT_KINDS, slots).c_str());
  FreeArgs(rd);
  std::exit(0);
}

TEST(ReadArgsDeathTest, QuestionMarkPromptsAndReadsALine) {
  EXPECT_EXIT(prompt_child("SYNC QUIET a\nSAVE\n"), ::testing::ExitedWithCode(0),
              "prompt<P=PARAM/K,T=TRACEFILE/K,Z=TIMEZONE/K,SERVERS/M,SYNC/S,SAVE/S,QUIET/S: >\n"
              "slots<- - - \\['a'\\] S - S>");
  EXPECT_EXIT(prompt_child(""), ::testing::ExitedWithCode(0), "slots<- - - - - - ->");
  EXPECT_EXIT(prompt_child("\"x\n"), ::testing::ExitedWithCode(1), "fault 119");
  EXPECT_EXIT(prompt_child((std::string(1025, 'x') + "\n").c_str()), ::testing::ExitedWithCode(1),
              "fault 120");
  // The user's break: the line is not taken, and the break is left for the
  // program to see.
  EXPECT_EXIT(prompt_child("SYNC QUIET a\n", true), ::testing::ExitedWithCode(1), "fault 304 break\n");
}

TEST(ReadArgs, OwnRDArgsIsFreedByFreeArgs) {
  platform::record_arguments(0, nullptr);
  IPTR slots[7] = {};
  RDArgs* rd = ReadArgs(CLIENT, slots, nullptr);  // ASan reports it if FreeArgs leaks it
  ASSERT_NE(rd, nullptr);
  FreeArgs(rd);
  FreeArgs(nullptr);
  EXPECT_EQ(ReadArgs(CLIENT, nullptr, nullptr), nullptr);
  EXPECT_EQ(IoErr(), ERROR_BAD_TEMPLATE);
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

TEST(Fault, TextsHeadedByTheirHeader) {
  const struct {
    LONG code;
    const char* text;
  } texts[] = {
      {ERROR_REQUIRED_ARG_MISSING, "required argument missing"},
      {ERROR_KEY_NEEDS_ARG, "value after keyword missing"},
      {ERROR_TOO_MANY_ARGS, "wrong number of arguments"},
      {ERROR_UNMATCHED_QUOTES, "unmatched quotes"},
      {ERROR_BAD_NUMBER, "bad number"},
      {ERROR_BAD_TEMPLATE, "bad template"},
      {ERROR_LINE_TOO_LONG, "argument line invalid or too long"},
      {ERROR_BREAK, "***Break"},
      {ERROR_NO_FREE_STORE, "not enough memory available"},
      {999, "error code 999"},
  };
  for (const auto& t : texts) {
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(PrintFault(t.code, "veltor"), TRUE);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), std::string("veltor: ") + t.text + "\n");
  }
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(PrintFault(0, "veltor"), FALSE);
  PrintFault(ERROR_BAD_NUMBER, nullptr);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "bad number\n");

  char buffer[12];
  EXPECT_EQ(Fault(ERROR_BAD_NUMBER, "hdr", buffer, sizeof buffer), 11);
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
