/*
 * Pins the timezone table and its lookup: ArgTimezone turns a text into the globals tzid and
 * utcoffset, and TZ_Description turns an id back into words. Both globals outlive a test, so a
 * test that reads them first selects a zone itself. Refused texts and the "?" listing end the
 * process, so they run as death tests in a child, and the listing comes back through a file.
 */
#include "time/tz.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/support/files.h"

#include <cstdio>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "diag/ocx_stdio.h"

namespace veltor {
namespace {

TEST(Tz, SelectsTheFirstMatchingRow) {
  struct row {
    const char* text;
    int id;
    float offset;
  };
  // GST and FKST each stand twice in tza, so ids 74 and 63 show which of the two rows wins.
  const row rows[] = {
      {"GST", 74, -2.0f},  {"FKST", 63, -3.0f}, {"UTC", 161, 0.0f},  {"-1", 192, -1.0f},
      {"+12", 191, 12.0f}, {"NPT", 116, 5.75f}, {"MART", 99, -9.5f}, {"ChST", 34, 10.0f},
      {"-", 0, 0.0f},  // after a row with an offset: back to UTC
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.text);
    ArgTimezone(r.text);
    EXPECT_EQ(tzid, r.id);
    EXPECT_EQ(utcoffset, r.offset);
  }
}

TEST(Tz, NullChangesNothing) {
  ArgTimezone("CET");
  // CET goes first because its values are not zero: a null that reset the zone to UTC would show.
  ArgTimezone(nullptr);
  EXPECT_EQ(tzid, 30);
  EXPECT_EQ(utcoffset, 1.0f);
}

TEST(Tz, OnlyFkstAndGstAreRepeated) {
  std::map<std::string, int> seen;
  // The map sorts its keys, so FKST comes before GST below whatever the order of the table.
  for (const tz_entry& tz : tza) seen[tz.abbreviation]++;
  std::vector<std::string> repeated;
  for (const auto& [name, n] : seen)
    if (n > 1) repeated.push_back(name + "*" + std::to_string(n));
  EXPECT_EQ(repeated, (std::vector<std::string>{"FKST*2", "GST*2"}));
}

TEST(Tz, DescribesEachRowByItsOwnText) {
  struct row {
    int id;
    const char* description;
  };
  const row rows[] = {
      {0, "Zulu Time (Coordinated Universal Time)"},
      {1, "Australian Central Daylight Saving Time"},
      {78, "Heure Avancée d'Europe Centrale francised name for CEST"},
      {161, "Coordinated Universal Time"},
      {203, "Coordinated Universal Time -12"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.id);
    EXPECT_STREQ(TZ_Description(r.id), r.description);
  }
}

TEST(TzDeathTest, UnknownAbbreviationFails) {
  // Near misses of real rows: the match takes the whole text, case included, so "+" does not pass
  // as the start of "+12".
  for (const char* text : {"utc", "", "CET ", "Cet", "+13", "+"}) {
    SCOPED_TRACE(text);
    EXPECT_EXIT(ArgTimezone(text), ::testing::ExitedWithCode(1),
                ::testing::Eq("Failure: Unknown timezone. Try TIMEZONE=?\n"));
  }
}

// The listing goes to the debug channel, standard output; the child sends
// that to a file the test reads afterwards.
std::vector<std::string> listing(bool debug_enabled) {
  const std::string path = testing::temp_path("listing.txt");
  std::remove(path.c_str());
  // Redirection and debug switch stay in the child, which has ended before the file is read.
  EXPECT_EXIT(
      {
        if (std::freopen(path.c_str(), "w", stdout) == nullptr) std::abort();
        if (debug_enabled) EnableDebug();
        ArgTimezone("?");
      },
      ::testing::ExitedWithCode(1), ::testing::Eq(""));
  std::ifstream in(path);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

TEST(TzDeathTest, ListingHasEveryRowInOrder) {
  auto lines = listing(true);
  // A line's index is its row's id: NPT is 116 here and in the lookup test.
  ASSERT_EQ(lines.size(), 204u);
  EXPECT_EQ(lines[0], "Z\t+0.00\tZulu Time (Coordinated Universal Time)");
  EXPECT_EQ(lines[57], "EGST\t+0.00\tEastern Greenland Summer Time");
  EXPECT_EQ(lines[78], "HAEC\t+2.00\tHeure Avancée d'Europe Centrale francised name for CEST");
  EXPECT_EQ(lines[99], "MART\t-9.50\tMarquesas Islands Time");
  EXPECT_EQ(lines[116], "NPT\t+5.75\tNepal Time");
  EXPECT_EQ(lines[31], "CHADT\t+13.75\tChatham Daylight Time");
  EXPECT_EQ(lines[180], "+1\t+1.00\tCoordinated Universal Time +1");
  EXPECT_EQ(lines[203], "-12\t-12.00\tCoordinated Universal Time -12");
}

TEST(TzDeathTest, ListingIsSilentWithoutTheDebugChannel) {
  EXPECT_TRUE(listing(false).empty());
}

}  // namespace
}  // namespace veltor
