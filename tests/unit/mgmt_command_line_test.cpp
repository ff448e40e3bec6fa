// The command line of a deployed task through the export: a long command line (255 units or
// more, stored one byte per unit by the service) holding a character above U+00FF is refused
// before anything is stored, whatever the task's records; up to U+00FF it comes back unchanged.
#include <gtest/gtest.h>

#include <string>

#include "product/schedule/management/management_errors.h"
#include "product/schedule/management/model.h"
#include "support/error_record.h"
#include "support/mgmt_write_fixture.h"

SCHEDULE_TEST_PRIVATE_SERVICE_DIR();

namespace {

using namespace ScheduleTest;
using namespace SchedulerVer3::ScheduleManagement;

class CommandLineTest : public TaskWriterTest {
 protected:
  void SetCommand(const std::u16string& line) {
    FreeString(task.application);
    FreeString(task.command_line);
    task.application = NewText(u"/usr/bin/backup");
    task.command_line = NewText(line);
  }
};

TEST_F(CommandLineTest, ALongCommandLineAboveU00FFIsRefusedAndNothingIsStored) {
  for (bool with_alarm : {false, true}) {
    SCOPED_TRACE(with_alarm ? "one record per alarm" : "one record");
    if (with_alarm) AddStartupAlarm(5);
    SetCommand(std::u16string(300, u'a') + u"\u20ac");
    ErrorRecord error;
    EXPECT_EQ(ScheduleManagementDeploy(&handle, &task, error.get()), 0);
    EXPECT_EQ(error.code(), kErrorDeployCannotConvertTask);
    EXPECT_TRUE(TaskRecords().empty());
  }
}

TEST_F(CommandLineTest, ALongCommandLineUpToU00FFIsListedUnchanged) {
  const std::u16string line = std::u16string(300, u'\u00ff') + u" \u00e9";
  SetCommand(line);
  ErrorRecord error;
  ASSERT_EQ(ScheduleManagementDeploy(&handle, &task, error.get()), 1) << std::hex << error.code();

  ScheduleManagementGuidList ids;
  InitList(ids);
  GuidListPushFront(ids, task.task_guid);
  ScheduleManagementTaskList tasks;
  InitList(tasks);
  ErrorRecord list_error;
  ASSERT_EQ(ScheduleManagementGetList(&handle, &ids, &tasks, list_error.get()), 1);
  ASSERT_EQ(tasks.count, 1u);
  const String& read = NodeOf<TaskNode>(tasks.head.next)->task.command_line;
  EXPECT_EQ(std::u16string(read.data, read.length), line);
  ClearTaskList(tasks);
  ClearGuidList(ids);
}

}  // namespace
