/*
 * Checks that a message goes to the installed hook, and to stderr when there is none or the hook
 * throws.
 */
#include "platform/message_box.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace taliq::platform {
namespace {

TEST(MessageBoxTest, HookReceivesTextAndWithoutOneItGoesToTheLog) {
  std::vector<std::string> shown;
  // The earlier hook is kept and put back at the end, since the hook outlives this test.
  MessageBoxHook previous = SetMessageBoxHook([&](const std::string& t) { shown.push_back(t); });
  ShowMessageBox("Can not load x error:y");
  EXPECT_EQ(shown, std::vector<std::string>{"Can not load x error:y"});

  SetMessageBoxHook(nullptr);
  testing::internal::CaptureStderr();
  ShowMessageBox("to the log");
  EXPECT_NE(testing::internal::GetCapturedStderr().find("to the log"), std::string::npos);

  // A failing hook does not pass its failure to the caller; the text is logged.
  SetMessageBoxHook([](const std::string&) { throw std::runtime_error("no window"); });
  testing::internal::CaptureStderr();
  ShowMessageBox("still logged");
  EXPECT_NE(testing::internal::GetCapturedStderr().find("still logged"), std::string::npos);
  SetMessageBoxHook(previous);
  // Still one entry: the later messages did not reach the replaced hook.
  EXPECT_EQ(shown.size(), 1u);
}

}  // namespace
}  // namespace taliq::platform
