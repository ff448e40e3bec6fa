// Fixture of the tests that talk to the fake service. The test program must also say
// SCHEDULE_TEST_PRIVATE_SERVICE_DIR(); once at namespace scope (service_namespace.h).
//
// SetUp skips the test when no private /var/lib could be made, makes a catalogue with the
// English texts current (its slots 0 and 279 name the socket directory), empties the private /var/lib, forgets
// the socket address the previous test built, starts the service and connects a handle.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "product/schedule/ver2/lib/socket_address.h"
#include "schedule.h"
#include "support/error_record.h"
#include "support/fake_service.h"
#include "support/service_catalogue.h"
#include "support/service_namespace.h"

namespace ScheduleTest {

class ServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SCHEDULE_REQUIRE_PRIVATE_SERVICE_DIR();
    ASSERT_TRUE(EnsureServiceCatalogue()) << "no catalogue texts for the socket directory";
    ClearPrivateServiceDir();
    SchedulerVer3::detail::ResetSocketAddress();
    if (StartService()) {
      std::string problem;
      ASSERT_TRUE(service.Start(&problem)) << problem;
    }
    ASSERT_EQ(ScheduleConnectLocal(&connection, nullptr, 0), 1);
  }

  void TearDown() override {
    ScheduleDisconnect(&connection, nullptr);
    service.Stop();
  }

  // Fixtures of tests without a listening service answer false.
  virtual bool StartService() const { return true; }

  ScheduleConnection** handle() { return &connection; }

  FakeService service;
  ScheduleConnection* connection = nullptr;
};

}  // namespace ScheduleTest
