// ReadArgs on the process's own arguments and the "?" prompt, PrintFault on
// standard error, and writes to the standard streams: the stand-in's own ways
// (the lines of a caller's own are in dos_lines_test.cpp).
// Not on AROS: the stand-in's own ReadArgs on the process's arguments and its prompt.
#include "aros/dos.h"

#include <gtest/gtest.h>

#include "tests/support/files.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "aros/exec.h"
#include "aros/standin/startup.h"
#include "tests/aros/readargs_show.h"

namespace aros {
namespace {

using testing::CLIENT;
using testing::CLIENT_KINDS;
using testing::show_slots;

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

// The stand-in parses into fixed tables, sized so that every line the "?"
// prompt takes fits, with the most words such a line can have (once its
// "KEY=value" words are split) and a /F value of the whole line; a line
// beyond the tables, or a template of more items, is refused.
struct line_parse {
  std::string text;
  RDArgs source = {};
  RDArgs* result;
  line_parse(const char* tmpl, std::string line, IPTR* slots) : text(std::move(line)) {
    source.RDA_Source.CS_Buffer = text.data();
    source.RDA_Source.CS_Length = static_cast<LONG>(text.size());
    result = ReadArgs(tmpl, slots, &source);
  }
  ~line_parse() { FreeArgs(result); }
  LONG fault() const { return result != nullptr ? 0 : IoErr(); }
};

std::string repeated(const char* word, std::size_t count) {
  std::string line;
  for (std::size_t i = 0; i < count; i++) line += (i ? " " : "") + std::string(word);
  return line;
}

std::size_t entries(IPTR slot) {
  std::size_t n = 0;
  for (auto* t = reinterpret_cast<const char* const*>(slot); t != nullptr && *t != nullptr; t++) n++;
  return n;
}

std::string items(std::size_t count) {
  std::string tmpl;
  for (std::size_t i = 0; i < count; i++) tmpl += (i ? ",I" : "I") + std::to_string(i);
  return tmpl;
}

TEST(ReadArgs, TablesHoldThePromptsLongestLinesAndRefuseMore) {
  IPTR slots[66] = {};
  ASSERT_EQ(repeated("a", 512).size(), 1023u);
  {
    line_parse p("X/M", repeated("a", 512), slots);
    ASSERT_EQ(p.fault(), 0);
    EXPECT_EQ(entries(slots[0]), 512u);
  }
  {
    line_parse p("X/M", repeated("X=a", 256), slots);  // 512 words once split
    ASSERT_EQ(p.fault(), 0);
    EXPECT_EQ(entries(slots[0]), 256u);
  }
  {
    line_parse p("X/M,REST/F", "REST " + repeated("a", 509), slots);
    ASSERT_EQ(p.fault(), 0);
    EXPECT_EQ(reinterpret_cast<const char*>(slots[1]), repeated("a", 509));
  }
  EXPECT_EQ(line_parse("X/M", repeated("a", 513), slots).fault(), ERROR_LINE_TOO_LONG);
  EXPECT_EQ(line_parse("X/M", std::string(5000, 'x'), slots).fault(), ERROR_LINE_TOO_LONG);
  EXPECT_EQ(line_parse(items(64).c_str(), "", slots).fault(), 0);
  EXPECT_EQ(line_parse(items(65).c_str(), "", slots).fault(), ERROR_BAD_TEMPLATE);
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
}

// Each write goes to its stream whole; a handle that is none, or a length
// below zero, takes nothing.
TEST(Write, StandardStreamsTakeWholeWrites) {
  ::testing::internal::CaptureStdout();
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(Write(StandardOutput(), "out\n", 4), 4);
  EXPECT_EQ(Write(StandardError(), "err", 3), 3);
  EXPECT_EQ(Write(StandardOutput(), nullptr, 0), 0);
  const struct {
    BPTR file;
    LONG length;
    int error;
  } refused[] = {{0, 1, EBADF}, {3, 1, EBADF}, {StandardOutput(), -1, EINVAL}};
  for (const auto& r : refused) {
    errno = 0;
    EXPECT_EQ(Write(r.file, "x", r.length), -1) << r.file << " " << r.length;
    EXPECT_EQ(errno, r.error) << r.file << " " << r.length;
  }
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "err");
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "out\n");
}

}  // namespace
}  // namespace aros
