/*
 * Checks which kind a Value takes from its constructor argument, when two values are equal, and
 * what the conversions to bool, integer, double and text give, including input that has no number
 * in it.
 */
#include "identity/value.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace taliq {
namespace {

TEST(ValueTest, KindsAndEquality) {
  EXPECT_TRUE(Value().is_null());
  EXPECT_TRUE(Value(true).is_bool());
  EXPECT_TRUE(Value(7).is_int());
  EXPECT_TRUE(Value(uint16_t{7}).is_int());
  EXPECT_TRUE(Value(int64_t{1} << 40).is_int());
  EXPECT_TRUE(Value(1.5).is_double());
  EXPECT_TRUE(Value("x").is_text());
  EXPECT_TRUE(Value(std::string("x")).is_text());
  // Integers of different widths are stored as one kind and compare equal; across kinds nothing is
  // equal, not even 1 and true.
  EXPECT_EQ(Value(7), Value(int64_t{7}));
  EXPECT_NE(Value(1), Value(true));
  EXPECT_NE(Value("1"), Value(1));
  EXPECT_NE(Value(), Value(false));
  EXPECT_NE(Value(""), Value());
}

TEST(ValueTest, Conversions) {
  struct Case {
    Value v;
    bool as_bool;
    std::optional<int64_t> as_int;
    std::string as_text;
  };
  // Fractions are cut toward zero, so -0.5 gives integer 0 and yet counts as true. Twenty nines
  // are true as well but exceed 64 bits, so they have no integer.
  const Case kCases[] = {
      {Value(), false, std::nullopt, ""},
      {Value(true), true, 1, "true"},
      {Value(false), false, 0, "false"},
      {Value(96), true, 96, "96"},
      {Value(-3), true, -3, "-3"},
      {Value(0), false, 0, "0"},
      {Value(2.5), true, 2, "2.5"},
      {Value(-0.5), true, 0, "-0.5"},
      {Value("True"), true, 1, "True"},
      {Value("false"), false, 0, "false"},
      {Value("42"), true, 42, "42"},
      {Value("-7"), true, -7, "-7"},
      {Value("0"), false, 0, "0"},
      {Value("4x"), false, std::nullopt, "4x"},
      {Value(" 4"), false, std::nullopt, " 4"},
      {Value(""), false, std::nullopt, ""},
      {Value("99999999999999999999"), true, std::nullopt, "99999999999999999999"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.as_text);
    EXPECT_EQ(c.v.AsBool(), c.as_bool);
    EXPECT_EQ(c.v.ToInt(), c.as_int);
    // AsInt hides a failed conversion behind 0, whereas ToInt reports it.
    EXPECT_EQ(c.v.AsInt(), c.as_int.value_or(0));
    EXPECT_EQ(c.v.AsText(), c.as_text);
  }
  // Far beyond the 64-bit range, so there is no result.
  EXPECT_EQ(Value(1e300).ToInt(), std::nullopt);
  EXPECT_EQ(Value("0.25").ToDouble(), 0.25);
  EXPECT_EQ(Value("0,25").ToDouble(), std::nullopt);
}

}  // namespace
}  // namespace taliq
