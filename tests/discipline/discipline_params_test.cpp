// The PLL's, the keeping loop's and the packet filter's parameter rows:
// registered by their modules' Init (the keeping loop's by PLL_Keep), with
// their bounds and defaults, starting at the default, and each one's help
// page rendering whole through PARAM.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include "diag/param.h"
#include "discipline/ntp_filter.h"
#include "discipline/pll_keep.h"
#include "discipline/pll_std.h"
#include "tests/support/files.h"

namespace veltor {
namespace {

struct row_case {
  const char* name;
  double minimum, maximum, def;
};

const row_case expected_rows[] = {
    {"pll_std_p_init", 0.001, 0.5, 0.33},
    {"pll_std_i_init", 10, 1000, 60},
    {"pll_std_capture_time", 20, 1000000, 300},
    {"pll_std_stiffen_rate", 0.5, 1.0, 0.999},
    {"pll_std_p_limit", 0.000001, 0.5, 0.03},
    {"pll_keep_window", 16, 100000, 4800},
    {"pll_keep_phase_time", 1, 10000, 1200},
    {"pll_keep_step_after", 0, 86400, 60},
    {"pll_keep_sample_age", 10, 100000, 200},
    {"pll_keep_rate_noise", 1e-9, 1e-4, 0.5e-6},
    {"ntp_filter_average", 3, 1000, 20},
    {"ntp_filter_threshold", 0.01, 10, 3},
};

std::vector<param_row*> all_rows() {
  std::vector<param_row*> rows;
  for (param_row* t : {pll_std_param_table, pll_keep_param_table, ntp_filter_param_table})
    for (param_row* r = t; r->name != nullptr; r++) rows.push_back(r);
  return rows;
}

using veltor::testing::read_file;

// The text's words, each followed by one space.
std::string words(const std::string& text) {
  std::string all;
  bool in_word = false;
  for (char c : text) {
    bool space = c == ' ' || c == '\t' || c == '\n';
    if (space && in_word) all += ' ';
    if (!space) all += c;
    in_word = !space;
  }
  if (in_word) all += ' ';
  return all;
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t at = 0;
  while (at <= text.size()) {
    std::size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(at, end - at));
    at = end + 1;
  }
  return lines;
}

std::string sci(double v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.3e", v);
  return buf;
}

class DisciplineParamsTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    PLL_Init();
    PLL_Keep();  // the keeping loop's rows, as a run without SYNC has them
    NF_Init();
  }
};

TEST_F(DisciplineParamsTest, RowsHoldTheirBoundsAndStartAtTheDefault) {
  std::vector<param_row*> rows = all_rows();
  ASSERT_EQ(rows.size(), std::size(expected_rows));
  for (std::size_t k = 0; k < rows.size(); k++) {
    SCOPED_TRACE(expected_rows[k].name);
    EXPECT_STREQ(rows[k]->name, expected_rows[k].name);
    EXPECT_EQ(rows[k]->minimum, expected_rows[k].minimum);
    EXPECT_EQ(rows[k]->maximum, expected_rows[k].maximum);
    EXPECT_EQ(rows[k]->default_value, expected_rows[k].def);
    EXPECT_EQ(*rows[k]->value, rows[k]->default_value);
    EXPECT_NE(rows[k]->description, nullptr);
  }
  EXPECT_NE(PLL, nullptr);
}

TEST_F(DisciplineParamsTest, DescriptionsKeepTheSystemsOwnSpelling) {
  // These texts are shown to users as they are, odd spellings included.
  struct fragment {
    const param_row* row;
    const char* text;
  };
  const fragment fragments[] = {
      {&pll_std_param_table[0], "Proportional term when PLL starts.\n\nReducing"},
      {&pll_std_param_table[0], "more resistant to measurement noise"},
      {&pll_std_param_table[3], "stiffening per second of D and I terms.  Decreasing"},
      {&pll_std_param_table[4], "more resistent to noise"},
      {&ntp_filter_param_table[0], "delays.  The value"},
      {&ntp_filter_param_table[0], "gliding through congestionof common"},
      {&ntp_filter_param_table[0], "routing changesin a timely manner.  In reality"},
      {&ntp_filter_param_table[1], "congestion.  Setting it too low"},
  };
  for (const fragment& f : fragments)
    EXPECT_NE(std::strstr(f.row->description, f.text), nullptr) << f.text;
}

// Each help page ends the program, so this runs as a death test, by the name
// GoogleTest gives death tests.
using DisciplineParamsDeathTest = DisciplineParamsTest;

TEST_F(DisciplineParamsDeathTest, EveryHelpPageRendersWhole) {
  const std::string path = testing::temp_path("help.txt");
  for (param_row* r : all_rows()) {
    SCOPED_TRACE(r->name);
    EXPECT_EXIT(
        {
          int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
          ::dup2(fd, 2);
          Param_Tweak(nullptr, r->name);
        },
        ::testing::ExitedWithCode(1), "");
    std::string text = read_file(path);
    std::string head = std::string("Parameter:\n\t") + r->name + "\nMinimum:\n\t" +
                       sci(r->minimum) + "\nMaximum:\n\t" + sci(r->maximum) +
                       "\nDefault:\n\t" + sci(r->default_value) + "\nDescription:\n";
    const std::string tail = "\n\nFailure: Stopping after parameter query.\n";
    ASSERT_EQ(text.substr(0, head.size()), head);
    ASSERT_GE(text.size(), head.size() + tail.size());
    EXPECT_EQ(text.substr(text.size() - tail.size()), tail);
    std::string body = text.substr(head.size(), text.size() - head.size() - tail.size());
    // Every line starts with a tab and grows past 63 characters only by a
    // single word; together the lines hold the whole description.
    for (const std::string& line : lines_of(body)) {
      ASSERT_FALSE(line.empty());
      EXPECT_EQ(line[0], '\t') << line;
      EXPECT_TRUE(line.size() <= 64 || line.find(' ', 1) == std::string::npos) << line;
    }
    EXPECT_EQ(words(body), words(r->description));
  }
  std::remove(path.c_str());
}

}  // namespace
}  // namespace veltor
