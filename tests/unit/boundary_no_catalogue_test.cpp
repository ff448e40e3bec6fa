// Service errors and error texts when no message catalogue is current.
#include <string>

#include <gtest/gtest.h>

#include "product/core/common/error.h"
#include "product/core/common/message.h"
#include "product/core/common/text.h"
#include "product/schedule/ver2/lib/conv_err.h"

namespace {

class NoCatalogue : public ::testing::Test {
 protected:
  void SetUp() override {
    Common::LookupMessage(0);  // the first lookup has run, whatever it found
    // Has to come after the lookup above, which might otherwise put a catalogue back; the next
    // line marks loading as done, so that later lookups do not try again.
    Common::detail::SetCurrentCatalogue(nullptr);
    Common::detail::SetCatalogueLoaded();
    ASSERT_EQ(Common::LookupMessage(Common::Msg::kAccessDenied), nullptr);
  }
};

// Converts to UTF-8 so that the expected texts can be plain string literals.
std::string Narrow(const Common::WString& text) {
  std::string out;
  Common::Utf16ToUtf8(out, text.c_str(), text.size());
  return out;
}

TEST_F(NoCatalogue, KnownStatusBehavesAsUnknownWithoutText) {
  Common::Error error;
  // Status 5 would have a text of its own; with none to be found, the error falls back to the
  // general code 0x9FFFF.
  SchedulerVer3::ConvertError(error, 5, 0);
  EXPECT_EQ(error.Code(), 0x9FFFFu);
  EXPECT_TRUE(error.Message().empty());
  EXPECT_EQ(SchedulerVer3::ServiceErrorMessage(5), nullptr);
}

TEST_F(NoCatalogue, TextsAreStillProducedWithEmptyLabels) {
  EXPECT_EQ(Narrow(SchedulerVer3::FormatErrorChainText(Common::Error())), "");
  const Common::Error error = Common::MakeCodeError(0x12, Common::ErrorLocation{3, nullptr, "g", 0});
  EXPECT_EQ(Narrow(SchedulerVer3::FormatErrorChainText(error)),
            " 0x12\n| : 0x3\n| : g\n| $module: schedule_glxa64_11523");
}

}  // namespace
