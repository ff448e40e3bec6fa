// A first catalogue load that ends with an exception. The program is its own process, so that
// the lookups below are the first of the process.
#include <gtest/gtest.h>

#include <cerrno>
#include <stdexcept>

#include "product/core/common/catalogue.h"
#include "product/core/common/error.h"
#include "product/core/common/message.h"

namespace {

int g_load_attempts = 0;

void FailTheLoad() {
  ++g_load_attempts;
  errno = EIO;
  throw std::runtime_error("the resource archive cannot be read");
}

TEST(MessageFailedFirstLoadTest, LookupAnswersNullKeepsErrnoAndNeverLoadsAgain) {
  Common::detail::SetCatalogueLoadHook(&FailTheLoad);
  errno = EDOM;
  EXPECT_EQ(Common::LookupMessage(Common::Msg::kSchedulingError), nullptr);
  EXPECT_EQ(errno, EDOM);
  EXPECT_EQ(g_load_attempts, 1);

  // The catalogue counts as tried: later lookups answer null without loading again.
  errno = ERANGE;
  EXPECT_EQ(Common::LookupMessage(Common::Msg::kMakerName), nullptr);
  EXPECT_EQ(errno, ERANGE);
  EXPECT_EQ(g_load_attempts, 1);
  Common::detail::SetCatalogueLoadHook(nullptr);
  EXPECT_EQ(Common::LookupMessage(Common::Msg::kSchedulingError), nullptr);
  EXPECT_EQ(g_load_attempts, 1);

  // Errors are still made, with their codes and without texts.
  const Common::Error error = Common::MakeWideTextError(
      0x9FFFF, Common::LookupMessage(Common::Msg::kSchedulingError), ERROR_LOCATION("t", "F", 1));
  EXPECT_EQ(error.Code(), 0x9FFFFu);
  EXPECT_TRUE(error.Message().empty());
}

}  // namespace
