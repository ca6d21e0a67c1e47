// The PLL's and the packet filter's parameter rows: registered by their
// modules' Init, with their bounds and defaults, starting at the default, and
// each one's help page rendering whole through PARAM.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "diag/param.h"
#include "discipline/ntp_filter.h"
#include "discipline/pll_std.h"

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
    {"ntp_filter_average", 3, 1000, 20},
    {"ntp_filter_threshold", 0.01, 10, 3},
};

std::vector<param_row*> all_rows() {
  std::vector<param_row*> rows;
  for (param_row* t : {pll_std_param_table, ntp_filter_param_table})
    for (param_row* r = t; r->name != nullptr; r++) rows.push_back(r);
  return rows;
}

std::string read_file(const std::string& path) {
  std::string text;
  if (std::FILE* f = std::fopen(path.c_str(), "r")) {
    char buf[4096];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) text.append(buf, n);
    std::fclose(f);
  }
  return text;
}

std::string words(const std::string& text) {
  std::istringstream in(text);
  std::string w, all;
  while (in >> w) all += w + " ";
  return all;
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

TEST_F(DisciplineParamsTest, EveryHelpPageRendersWhole) {
  const std::string path = "/tmp/veltor_help_" + std::to_string(::getpid()) + ".txt";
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
    const std::string tail = "\n\nFailure: Stopping after parameter query.\n\n";
    ASSERT_EQ(text.substr(0, head.size()), head);
    ASSERT_GE(text.size(), head.size() + tail.size());
    EXPECT_EQ(text.substr(text.size() - tail.size()), tail);
    std::string body = text.substr(head.size(), text.size() - head.size() - tail.size());
    // Every line starts with a tab and grows past 63 characters only by a
    // single word; together the lines hold the whole description.
    std::istringstream lines(body);
    std::string line;
    while (std::getline(lines, line)) {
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
