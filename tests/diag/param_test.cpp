#include "diag/param.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "tests/support/on_aros.h"

namespace veltor {
namespace {

using ::testing::Eq;
using ::testing::ExitedWithCode;

const std::string LONG_WORD(70, 'W');
const std::string WRAPPED_TEXT =
    "The quick brown fox jumps over the lazy dog and keeps running x yz " +
    std::string(58, 'a') + " ab\n\tIndented  twice!\tend\n" + LONG_WORD + " end x " +
    LONG_WORD + "\n";

double alpha_beta, alpha, wrapped, gamma_value, bad_ws, no_desc;

// alpha_beta comes first so that a prefix match would find it for "alpha".
param_row first_table[] = {
    {"alpha_beta", &alpha_beta, 1, 2, 1.5, "Two words.", nullptr},
    {"alpha", &alpha, 0.5, 64, 16, "", nullptr},
    {"wrapped", &wrapped, 1, 2, 1, WRAPPED_TEXT.c_str(), nullptr},
    {nullptr, nullptr, 0, 0, 0, nullptr, nullptr},
};
param_row second_table[] = {
    {"gamma", &gamma_value, 1e-3, 1e3, 0.25, "x", nullptr},
    {"bad_ws", &bad_ws, 0, 1, 0, "carriage\rreturn", nullptr},
    {"no_desc", &no_desc, 0, 1, 0, nullptr, nullptr},
    {nullptr, nullptr, 0, 0, 0, nullptr, nullptr},
};

// The registry only grows, so both tables are registered once per process and
// every test starts from the defaults.
class Param : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    Param_Register(first_table);
    Param_Register(second_table);
  }
  void SetUp() override {
    for (param_row* table : {first_table, second_table})
      for (param_row* pp = table; pp->name != nullptr; pp++) *pp->value = pp->default_value;
  }
};

// Listings, help texts and refusals end the program: death tests, which run
// where a second process can be made.
using ParamDeathTest = Param;

const char STOP[] = "Failure: Stopping after parameter query.\n";

// The listing of both tables, in the order they were registered.
const char LISTING[] =
    "List of available parameters:\n"
    "\talpha_beta\n\talpha\n\twrapped\n"
    "\tgamma\n\tbad_ws\n\tno_desc\n";

TEST_F(ParamDeathTest, QueryListsEveryNameInRegistrationOrder) {
  EXPECT_EXIT(Param_Tweak(nullptr, "?"), ExitedWithCode(1), Eq(std::string(LISTING) + STOP));
}

// As PLL_Init and NF_Init do when a test calls them again.
TEST_F(ParamDeathTest, ATableRegisteredAgainStaysWhereItWas) {
  Param_Register(first_table);
  Param_Register(second_table);
  Param_Register(first_table);
  EXPECT_EXIT(Param_Tweak(nullptr, "?"), ExitedWithCode(1), Eq(std::string(LISTING) + STOP));
}

TEST_F(ParamDeathTest, HelpWithEmptyDescription) {
  EXPECT_EXIT(Param_Tweak(nullptr, "alpha"), ExitedWithCode(1),
              Eq(std::string("Parameter:\n\talpha\n"
                             "Minimum:\n\t5.000e-01\n"
                             "Maximum:\n\t6.400e+01\n"
                             "Default:\n\t1.600e+01\n"
                             "Description:\n\t\n\n") +
                 STOP));
}

// Lines stop at 63 characters after the tab: "x" lands exactly on 63 and
// stays, " ab" would reach 64 and wraps; a tab pads to one past a multiple of
// 8 (here 17 -> 25); a word longer than a line is written whole.
TEST_F(ParamDeathTest, HelpWrapsTheDescription) {
  const std::string line1 = "The quick brown fox jumps over the lazy dog and keeps running x";
  const std::string line2 = "yz " + std::string(58, 'a');
  ASSERT_EQ(line1.size(), 63u);
  ASSERT_EQ(line2.size(), 61u);
  const std::string description = "\t" + line1 + "\n\t" + line2 + "\n\tab\n" +
                                  "\t Indented  twice!        end\n" + "\t" + LONG_WORD +
                                  "\n\tend x\n\t" + LONG_WORD + "\n\t";
  EXPECT_EXIT(Param_Tweak(nullptr, "wrapped"), ExitedWithCode(1),
              Eq("Parameter:\n\twrapped\n"
                 "Minimum:\n\t1.000e+00\n"
                 "Maximum:\n\t2.000e+00\n"
                 "Default:\n\t1.000e+00\n"
                 "Description:\n" +
                 description + "\n\n" + STOP));
}

TEST_F(ParamDeathTest, HelpRejectsOddWhiteSpaceAndMissingDescription) {
  EXPECT_DEATH(Param_Tweak(nullptr, "bad_ws"),
               ::testing::HasSubstr("white space other than space, tab and newline"));
  EXPECT_DEATH(Param_Tweak(nullptr, "no_desc"), ::testing::HasSubstr("text != nullptr"));
}

TEST_F(ParamDeathTest, Refusals) {
  struct row {
    const char* item;
    const char* message;
  };
  const row rows[] = {
      {"alpha=0.49", "PARAM 'alpha' below min value (0.5)\n"},
      {"alpha=64.01", "PARAM 'alpha' above max value (64)\n"},
      {"gamma=0.00099", "PARAM 'gamma' below min value (0.001)\n"},
      {"gamma=1e999", "PARAM 'gamma' above max value (1000)\n"},
      {"alpha=", "PARAM 'alpha' below min value (0.5)\n"},
      {"alpha=12abc", "PARAM 'alpha' bad value '12abc'\n"},
      {"alpha=2 ", "PARAM 'alpha' bad value '2 '\n"},
      {"alpha=nan", "PARAM 'alpha' bad value 'nan'\n"},
      {"alpha=3=4", "PARAM 'alpha' bad value '3=4'\n"},
      {"Alpha=3", "unknown parameter 'Alpha' (try PARAM=?)\n"},
      {"alph=3", "unknown parameter 'alph' (try PARAM=?)\n"},
      {"alpha_b=1", "unknown parameter 'alpha_b' (try PARAM=?)\n"},
      {"=3", "unknown parameter '' (try PARAM=?)\n"},
      {"ALPHA", "unknown parameter 'ALPHA' (try PARAM=?)\n"},
      {"alph", "unknown parameter 'alph' (try PARAM=?)\n"},
      {"", "unknown parameter '' (try PARAM=?)\n"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.item);
    EXPECT_EXIT(Param_Tweak(nullptr, r.item), ExitedWithCode(1),
                Eq(std::string("Failure: ") + r.message));
  }
}

TEST_F(Param, AcceptedValuesAreStoredAndTraced) {
  struct row {
    const char* item;
    double* variable;
    double value;
    const char* trace;
  };
  const row rows[] = {
      {"alpha=0.5", &alpha, 0.5, "# Tweak(alpha=0.5 -> 5.000e-01)\n"},
      {"alpha=64", &alpha, 64, "# Tweak(alpha=64 -> 6.400e+01)\n"},
      {"gamma=1e2", &gamma_value, 100, "# Tweak(gamma=1e2 -> 1.000e+02)\n"},
      {"gamma=0.001", &gamma_value, 0.001, "# Tweak(gamma=0.001 -> 1.000e-03)\n"},
      {"alpha_beta=2", &alpha_beta, 2, "# Tweak(alpha_beta=2 -> 2.000e+00)\n"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.item);
    SetUp();
    ::testing::internal::CaptureStderr();
    Param_Tweak(nullptr, r.item);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), r.trace);
    if (veltor::testing::ON_AROS) {
      EXPECT_DOUBLE_EQ(*r.variable, r.value);  // AROS's strtod may miss the last bit
    } else {
      EXPECT_EQ(*r.variable, r.value);
    }
  }
  // Only the named row changed: alpha_beta's change left alpha alone.
  EXPECT_EQ(alpha, 16);
}

TEST_F(Param, ReportShowsEveryRowWithItsCurrentValue) {
  ::testing::internal::CaptureStderr();
  Param_Tweak(nullptr, "gamma=12.5");
  Param_Report(nullptr, OCX_DIAG);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "# Tweak(gamma=12.5 -> 1.250e+01)\n"
            "# param alpha_beta 1.5 # min 1, max 2, default 1.5\n"
            "# param alpha 16 # min 0.5, max 64, default 16\n"
            "# param wrapped 1 # min 1, max 2, default 1\n"
            "# param gamma 12.5 # min 0.001, max 1000, default 0.25\n"
            "# param bad_ws 0 # min 0, max 1, default 0\n"
            "# param no_desc 0 # min 0, max 1, default 0\n");
}

}  // namespace
}  // namespace veltor
