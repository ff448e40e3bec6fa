// Helpers of the job-document reader tests: documents from text, the errors they raise, and
// the records of model lists.
#pragma once

#include <gtest/gtest.h>
#include <json/value.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "product/core/common/error.h"
#include "product/core/common/text.h"
#include "product/schedule/management/model.h"
#include "product/schedule/utils/http_server/json_text.h"

namespace JobParserTest {

namespace Mgmt = SchedulerVer3::ScheduleManagement;

inline Json::Value JsonOf(const std::string& text) {
  Json::Value root;
  EXPECT_TRUE(Scheduler::ReadJsonStrict(text.data(), text.size(), root, nullptr)) << text;
  return root;
}

struct Raised {
  bool raised = false;
  uint32_t code = 0;
  std::string text;
  std::string function;
  std::string file;
};

inline Raised Catch(const std::function<void()>& body) {
  Raised result;
  try {
    body();
  } catch (const Common::Error& error) {
    result.raised = true;
    result.code = error.Code();
    Common::Utf16ToUtf8(result.text, error.Message().c_str());
    if (error.head() != nullptr) {
      result.function = error.head()->location.function;
      result.file = error.head()->location.file;
    }
  }
  return result;
}

// The references of a list of reference nodes, front to back.
inline std::vector<Mgmt::RefPtr> RefsOf(const Mgmt::List& list) {
  std::vector<Mgmt::RefPtr> refs;
  Mgmt::ForEachNode(list, [&refs](const Mgmt::ListNode* node) { refs.push_back(Mgmt::NodeOf<Mgmt::RefNode>(node)->ref); });
  return refs;
}

template <typename Record>
const Record& As(const Mgmt::RefPtr& ref) {
  return *static_cast<const Record*>(ref.record);
}

// The kind of an alarm or condition record (its second 8 bytes).
inline uint64_t KindOf(const Mgmt::RefPtr& ref) { return static_cast<const uint64_t*>(ref.record)[1]; }

inline std::u16string TextOf(const Mgmt::String& text) { return Mgmt::ToU16String(text); }

// An empty reference list that releases what it holds at the end of the test.
struct OwnedList {
  Mgmt::List list;
  OwnedList() { Mgmt::InitList(list); }
  ~OwnedList() { Mgmt::ClearRefList(list); }
  OwnedList(const OwnedList&) = delete;
  OwnedList& operator=(const OwnedList&) = delete;
};

// A task record in its initial state, released at the end of the test.
struct OwnedTask {
  Mgmt::Task task;
  OwnedTask() { Mgmt::InitManagementTask(task); }
  ~OwnedTask() { Mgmt::ClearManagementTask(task); }
  OwnedTask(const OwnedTask&) = delete;
  OwnedTask& operator=(const OwnedTask&) = delete;
};

}  // namespace JobParserTest
