// The core validations raise instead of ending the run.

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <nlohmann/json.hpp>

#include "util/core_utils.hpp"

namespace zelko {
namespace {

TEST(CoreUtils, ValidateRaisesValueErrorWithMessage) {
  EXPECT_NO_THROW(CoreUtils::validate(true, "unused"));
  try {
    CoreUtils::validate(false, "Role must be set");
    // Reached only if validate returns normally; without it a validate that does not throw would
    // pass unnoticed.
    ADD_FAILURE() << "no error";
  } catch (const ValueError& e) {
    EXPECT_STREQ(e.what(), "Role must be set");
  }
}

// Turns the outcome into a value: the message when validate_set refuses, nullopt when it accepts.
// Another exception type is not caught and fails the calling test. Taking v by reference keeps a
// literal such as "" an array of char, so the literal cases differ from the null const char* case.
template <typename T>
std::optional<std::string> validate_set_error(const T& v) {
  try {
    CoreUtils::validate_set(v, "Name");
  } catch (const ValueError& e) {
    return std::string(e.what());
  }
  return std::nullopt;
}

TEST(CoreUtils, ValidateSetRejectsAbsentOrEmpty) {
  const std::optional<std::string> expected = "Name was not set and expected.";
  EXPECT_EQ(validate_set_error(std::string()), expected);
  EXPECT_EQ(validate_set_error(std::optional<std::string>()), expected);
  EXPECT_EQ(validate_set_error(std::optional<std::string>("")), expected);
  EXPECT_EQ(validate_set_error(std::vector<int>()), expected);
  EXPECT_EQ(validate_set_error(std::map<std::string, int>()), expected);
  EXPECT_EQ(validate_set_error(std::shared_ptr<int>()), expected);
  EXPECT_EQ(validate_set_error(static_cast<const char*>(nullptr)), expected);
  EXPECT_EQ(validate_set_error(""), expected);
  EXPECT_EQ(validate_set_error(nlohmann::json()), expected);
  EXPECT_EQ(validate_set_error(nlohmann::json::object()), expected);

  EXPECT_EQ(validate_set_error(std::string("x")), std::nullopt);
  EXPECT_EQ(validate_set_error(std::optional<std::string>("x")), std::nullopt);
  // One element is enough for a container to count as set, even if that element is zero. The
  // shared pointer below is likewise judged by being non-null, not by the 0 it points to.
  EXPECT_EQ(validate_set_error(std::vector<int>{0}), std::nullopt);
  EXPECT_EQ(validate_set_error(std::make_shared<int>(0)), std::nullopt);
  EXPECT_EQ(validate_set_error("x"), std::nullopt);
  EXPECT_EQ(validate_set_error(0), std::nullopt) << "zero is a value that was given";
  EXPECT_EQ(validate_set_error(nlohmann::json(0)), std::nullopt);
}

}  // namespace
}  // namespace zelko
