// The kept rate's text: a rate in ppm on a whole first line, within the rate
// limit, is taken; anything else is passed over, and says why.
#include "driver/keep_files.h"

#include <gtest/gtest.h>

#include <string>

namespace veltor {
namespace {

struct parse_case {
  const char* text;
  const char* why;  // null: taken
  double ppm;
};

TEST(KeptRateText, TakesARateAndSaysWhatIsWrongWithAnyOther) {
  const parse_case cases[] = {
      {"-99.874\n", nullptr, -99.874},
      {"-99.874\nwritten 2027-01-04 10:12:03 UTC\n", nullptr, -99.874},
      {"12.5\r\n", nullptr, 12.5},
      {"+1000\n", nullptr, 1000},
      {"-1000.000\n", nullptr, -1000},
      {"0\n", nullptr, 0},
      {"", "empty", 0},
      {"-99.874", "no whole first line", 0},  // cut short
      {"-99.8", "no whole first line", 0},
      {"garbage\n", "not a number", 0},
      {"\n-99.874\n", "not a number", 0},
      {"-99.874 ppm\n", "not a number", 0},
      {"nan\n", "not a number", 0},
      {"1e9\n", "beyond 1000 ppm", 0},
      {"-1000.001\n", "beyond 1000 ppm", 0},
      {"inf\n", "beyond 1000 ppm", 0},
  };
  for (const parse_case& c : cases) {
    SCOPED_TRACE(std::string("text '") + c.text + "'");
    double ppm = 12345;
    const char* why = Keep_Files_Parse(c.text, &ppm);
    if (c.why == nullptr) {
      EXPECT_EQ(why, nullptr) << why;
      EXPECT_DOUBLE_EQ(ppm, c.ppm);
    } else {
      ASSERT_NE(why, nullptr);
      EXPECT_STREQ(why, c.why);
      EXPECT_EQ(ppm, 12345) << "a rate passed over is not taken";
    }
  }
}

}  // namespace
}  // namespace veltor
