// Fixture of the tests that send requests to the REST job routes against the fake service: a
// connected manager with the extension handlers, the in-process server emulator with the REST job
// service on it, and a sender that answers the response's status and body.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "http/http.h"
#include "product/schedule/utils/http_server/server_emulator.h"
#include "product/schedule/utils/tolvik_client/tolvik_client.h"
#include "product/schedule/ver2/rest/sch_rest.h"
#include "support/fake_service_extensions.h"
#include "support/http_messages.h"
#include "support/mgmt_ops_fixture.h"

namespace ScheduleTest {

// The token the emulator's agent-core client accepts, and the routes' common path.
constexpr const char* kRestToken = "QWERTYUI";
constexpr const char* kJobsPath = "/api/scheduler/jobs";

// What a route answered: 0 with an empty body when it gave no response.
struct RestAnswer {
  uint16_t status = 0;
  std::string body;
};

class RestRoutesTest : public ManagementServiceTest {
 protected:
  void SetUp() override {
    ManagementServiceTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    InstallExtensionHandlers(service, extensions);
    emulator = Scheduler::Http::CreateServerEmulator();
    rest = SchedulerVer3::CreateSchedulerRest(emulator, Scheduler::Tolvik::CreateTolvikSimpleClient(kRestToken), 0);
  }
  void TearDown() override {
    rest.reset();
    ManagementServiceTest::TearDown();
  }

  // A request with the emulator's token.
  static std::unique_ptr<Http::SimpleRequest> Request(Http::HttpMethod method, const std::string& path,
                                                      const std::string& body) {
    return testing_support::MakeRequest(method, path, body,
                                        {{"Authorization", std::string("BEARER ") + kRestToken}});
  }
  static RestAnswer AnswerOf(std::unique_ptr<Http::Response> response) {
    RestAnswer answer;
    if (!response) return answer;
    answer.status = response->GetStatus();
    answer.body = testing_support::BodyText(*response->GetBody());
    return answer;
  }
  RestAnswer Send(Http::HttpMethod method, const std::string& path, const std::string& body = std::string()) {
    return AnswerOf(emulator->HandleRequest(Request(method, path, body)));
  }

  std::shared_ptr<ExtensionState> extensions = std::make_shared<ExtensionState>();
  std::shared_ptr<Scheduler::Http::ServerEmulator> emulator;
  std::unique_ptr<SchedulerVer3::SchedulerRest> rest;
};

}  // namespace ScheduleTest
