// The manager and the export frame against the fake service: creation with its mode flag, the
// connection exports, the checks every export runs, the outcome in the error-out record, the
// pass-through exports with the manager's product, the callback getters and setters, and the
// capability query from the service's capability word.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "product/schedule/management/management_errors.h"
#include "product/schedule/management/schedule_manager.h"
#include "product/schedule/ver2/lib/connection.h"
#include "support/export_checks.h"
#include "support/fake_service_extensions.h"
#include "support/fake_service_run.h"
#include "support/fake_service_service.h"
#include "support/service_fixture.h"
#include "support/service_state_fixture.h"

SCHEDULE_TEST_PRIVATE_SERVICE_DIR();

// Found by argument-dependent lookup, so beside the record's own (global) namespace.
static bool operator==(const ManagementCapabilities& a, const ManagementCapabilities& b) {
  // Compares raw bytes, so a byte still holding the 0xEE that some tests fill the struct with
  // counts as a difference. This is how they notice a field the export did not write.
  return std::memcmp(&a, &b, sizeof a) == 0;
}

// Lets a failed comparison print the masks in the hex form used by the tables below instead of a
// byte dump. All bits set would read {alarms 1d7ff, conditions 1f41bf, 1111}.
static std::ostream& operator<<(std::ostream& os, const ManagementCapabilities& c) {
  // The flag bytes are cast to int because a stream prints a one-byte integer as a character,
  // which for 0 and 1 is not visible.
  return os << std::hex << "{alarms " << c.alarm_kinds << ", conditions " << c.condition_kinds << ", "
            << int(c.wake_up) << int(c.prevent_sleep) << int(c.exec_delay) << int(c.auto_enable) << "}";
}


namespace {

using namespace ScheduleTest;
namespace Management = SchedulerVer3::ScheduleManagement;

// Product of the managers made here unless a test names another. It must not be 0, which the
// pass-through exports take as the manager's own product, and it differs from the 7, 8 and 99
// passed explicitly.
constexpr uint32_t kProduct = 3;

// A manager made and freed by the test.
struct ManagerSlot {
  // Zero marks an empty slot. Init fills a slot in that state alone, so the field has to be zeroed
  // before the constructor's call.
  uint64_t handle = 0;
  explicit ManagerSlot(uint32_t product = kProduct, int32_t mode = 0) {
    ScheduleManagementInit(&handle, product, mode);
  }
  // Also fine when the slot was emptied earlier, since Destroy ignores an empty slot.
  ~ManagerSlot() { ScheduleManagementDestroy(&handle); }
  Management::ScheduleManager* manager() const { return Management::ManagerOf(&handle); }
};

// ---- Creation and destruction (no service needed) ----

TEST(ManagerLifecycle, InitFillsAnEmptySlotAndLeavesAnOccupiedOneAlone) {
  // Product 5 and mode 0 are the values that must survive the second Init below, which passes 9
  // and 1.
  ManagerSlot slot(5, 0);
  ASSERT_NE(slot.handle, 0u);
  Management::ScheduleManager* first = slot.manager();
  // Creating a manager does not connect it; the connection appears with ConnectLocal.
  EXPECT_EQ(first->connection, nullptr);
  EXPECT_EQ(ScheduleManagementGetProduct(&slot.handle), 5u);
  EXPECT_EQ(first->global_callback.load(), nullptr);
  EXPECT_EQ(first->task_callback.load(), nullptr);
  EXPECT_EQ(first->wait_id.load(), 0u);
  EXPECT_EQ(first->observer, nullptr);

  // Mode 1 on a fresh slot would set the flag to 1, so a flag still at 0 shows that this call
  // changed nothing, just as the kept pointer shows that no new manager replaced the first.
  ScheduleManagementInit(&slot.handle, 9, 1);
  EXPECT_EQ(slot.manager(), first);
  EXPECT_EQ(ScheduleManagementGetProduct(&slot.handle), 5u);
  EXPECT_EQ(first->mode_flag, 0);

  ScheduleManagementInit(nullptr, 1, 1);  // ignored
}

// One creation and the mode_flag it must lead to.
struct ModeCase {
  uint32_t product;
  int32_t mode;
  uint8_t flag;
};

// In these cases mode 0 gives flag 0, and 1 and -5 give flag 1 whatever the product. Mode 2 leaves
// the choice to the product: 4 gives 1, while 3 and 0 give 0.
TEST(ManagerLifecycle, ModeFlagFollowsTheModeAndForModeTwoTheProduct) {
  const ModeCase cases[] = {{4, 2, 1}, {3, 2, 0}, {0, 2, 0}, {4, 1, 1}, {3, 1, 1}, {7, -5, 1}, {4, 0, 0}, {3, 0, 0}};
  for (const ModeCase& c : cases) {
    ManagerSlot slot(c.product, c.mode);
    EXPECT_EQ(slot.manager()->mode_flag, c.flag) << "product " << c.product << " mode " << c.mode;
  }
}

TEST(ManagerLifecycle, DestroyEmptiesTheSlotAndIgnoresNullAndEmptySlots) {
  uint64_t handle = 0;
  ScheduleManagementInit(&handle, kProduct, 0);
  ASSERT_NE(handle, 0u);
  ScheduleManagementDestroy(&handle);
  EXPECT_EQ(handle, 0u);
  // The first Destroy wrote 0 into the slot, so this one meets an empty slot and must not free the
  // manager again.
  ScheduleManagementDestroy(&handle);
  ScheduleManagementDestroy(nullptr);
}

TEST(ManagerLifecycle, GettersOfANullOrEmptySlotAnswerNothing) {
  uint64_t empty = 0;
  // The cast gives both list elements the same type; with a bare nullptr the loop's list type
  // could not be deduced.
  for (uint64_t* handle : {static_cast<uint64_t*>(nullptr), &empty}) {
    EXPECT_EQ(ScheduleManagementGetProduct(handle), 0u);
    EXPECT_EQ(ScheduleManagementIsConnected(handle), 0);
    EXPECT_EQ(ScheduleManagementGetGlobalStateChangeCallback(handle), nullptr);
    EXPECT_EQ(ScheduleManagementGetTaskStateChangeCallback(handle), nullptr);
    // The setters have no error record to report through, so on these handles they must simply do
    // nothing. The check after the loop confirms that they did not create a manager in the empty
    // slot.
    ScheduleManagementSetGlobalStateChangeCallback(handle, [](uint32_t) {});
    ScheduleManagementSetTaskStateChangeCallback(handle, [](const ScheduleManagementGuid*, uint8_t,
                                                            ScheduleErrorBlob*, void*) {},
                                                 nullptr);
  }
  EXPECT_EQ(empty, 0u);
}

// Stand as recognisable addresses for the callback tests, which store and compare them without
// calling them.
void GlobalA(uint32_t) {}
void TaskA(const ScheduleManagementGuid*, uint8_t, ScheduleErrorBlob*, void*) {}

TEST(ManagerCallbacks, SettersStoreWhatTheGettersAnswer) {
  ManagerSlot slot;
  int context = 0;
  ScheduleManagementSetGlobalStateChangeCallback(&slot.handle, GlobalA);
  ScheduleManagementSetTaskStateChangeCallback(&slot.handle, TaskA, &context);
  EXPECT_EQ(ScheduleManagementGetGlobalStateChangeCallback(&slot.handle), &GlobalA);
  EXPECT_EQ(ScheduleManagementGetTaskStateChangeCallback(&slot.handle), &TaskA);
  // Read from the manager itself, because the task getter answers the function and not the context
  // that was registered with it.
  EXPECT_EQ(slot.manager()->task_context.load(), &context);

  // Null is a valid value to store and is how a callback is removed. For the task callback the
  // context has to go too, or the manager would keep a pointer to a caller's variable.
  ScheduleManagementSetGlobalStateChangeCallback(&slot.handle, nullptr);
  ScheduleManagementSetTaskStateChangeCallback(&slot.handle, nullptr, nullptr);
  EXPECT_EQ(ScheduleManagementGetGlobalStateChangeCallback(&slot.handle), nullptr);
  EXPECT_EQ(ScheduleManagementGetTaskStateChangeCallback(&slot.handle), nullptr);
  EXPECT_EQ(slot.manager()->task_context.load(), nullptr);
}

// ---- The frame around an operation ----

class OperationFrame : public ::testing::Test {
 protected:
  // Created but not connected. The operations below still run, so the frame asks for a manager and
  // leaves the question of a connection to the operation.
  ManagerSlot slot;
  ErrorRecord record;
  // Counts the operation's calls, to prove that it ran, or that a failed check kept it from
  // running.
  int runs = 0;
};

TEST_F(OperationFrame, SuccessStoresNoErrorAndReturnsOne) {
  // Puts an old error into the record first, so that success has to replace it and cannot pass by
  // leaving the record alone.
  record.FillWithOldError();
  auto succeed = [&](Management::ScheduleManager& manager) {
    ++runs;
    EXPECT_EQ(&manager, slot.manager());
    return Common::Error();
  };
  EXPECT_EQ(Management::RunOperation(&slot.handle, record.get(), true, succeed), 1);
  EXPECT_EQ(record.bytes(), NoErrorBlob());
  // The error record is optional: without one the result is still reported through the return
  // value.
  EXPECT_EQ(Management::RunLockedOperation(&slot.handle, nullptr, true, succeed), 1);
  EXPECT_EQ(runs, 2);
}

// The error an operation returns has to arrive in the caller's record complete: code, file,
// function, line and the nested reason are each read back from the stored bytes.
TEST_F(OperationFrame, FailureStoresTheWholeChainAndReturnsZero) {
  const std::vector<uint8_t> service_error = ServiceErrorBlob(5);
  auto fail = [&](Management::ScheduleManager&) {
    const ScheduleErrorBlob client{const_cast<uint8_t*>(service_error.data()), uint32_t(service_error.size())};
    // Builds a two-level error, 0x9008B outside and the service's status 5 as its reason, so that
    // a frame storing the outer node alone would be caught.
    return Management::ManagementErrorFromClient(
        Management::kErrorDeleteTaskApiFailed,
        ERROR_LOCATION("product/schedule/management/mini_wrapper", "DeleteNativeTask", 77), client);
  };
  EXPECT_EQ(Management::RunLockedOperation(&slot.handle, record.get(), true, fail), 0);
  EXPECT_EQ(record.code(), 0x9008Bu);
  EXPECT_EQ(record.file(), "product/schedule/management/mini_wrapper");
  EXPECT_EQ(record.function(), "DeleteNativeTask");
  EXPECT_EQ(record.line(), 77u);
  EXPECT_EQ(record.error().Reason().Code(), ServiceStatusErrorCode(5));
  EXPECT_EQ(Management::RunOperation(&slot.handle, nullptr, true, fail), 0);
}

TEST_F(OperationFrame, ThrownErrorsAndExhaustedMemoryBecomeTheOutcome) {
  // The return type is spelled out because the body has no return statement; it would otherwise be
  // deduced as void and not match what the frame expects of an operation.
  auto throw_error = [](Management::ScheduleManager&) -> Common::Error {
    throw Common::MakeCodeError(0x90044, ERROR_LOCATION("product/schedule/management/sch_mapi_conversions", "X", 1));
  };
  EXPECT_EQ(Management::RunLockedOperation(&slot.handle, record.get(), true, throw_error), 0);
  EXPECT_EQ(record.code(), 0x90044u);
  // Running out of memory is not a Common::Error, so the frame has to translate it into one, with
  // code 0xFFF2. No exception may leave the frame.
  auto exhaust = [](Management::ScheduleManager&) -> Common::Error { throw std::bad_alloc(); };
  EXPECT_EQ(Management::RunLockedOperation(&slot.handle, record.get(), true, exhaust), 0);
  EXPECT_EQ(record.code(), 0xFFF2u);
  // The lock was released on the way out: the manager can be destroyed and used again.
  EXPECT_EQ(Management::RunLockedOperation(&slot.handle, nullptr, true,
                                           [](Management::ScheduleManager&) { return Common::Error(); }),
            1);
}

// Fixes the order of the checks: a null handle or a missing required pointer first, then the empty
// slot, then the operation. The boolean argument says whether the export's required pointers were
// all given.
TEST_F(OperationFrame, ChecksComeFirstAndKeepTheOperationFromRunning) {
  auto count = [&](Management::ScheduleManager&) {
    ++runs;
    return Common::Error();
  };
  EXPECT_EQ(Management::RunOperation(nullptr, record.get(), true, count), 0);
  ExpectMissingArgument(record);
  // The frame's own errors have a code but no text, unlike the management errors with their
  // catalogue slots.
  EXPECT_EQ(record.error().Message(), u"");
  EXPECT_EQ(Management::RunOperation(&slot.handle, record.get(), false, count), 0);
  ExpectMissingArgument(record);
  uint64_t empty = 0;
  EXPECT_EQ(Management::RunLockedOperation(&empty, record.get(), true, count), 0);
  ExpectNotConnected(record);
  EXPECT_EQ(record.error().Message(), u"");
  // A missing required pointer is reported before the empty slot.
  EXPECT_EQ(Management::RunLockedOperation(&empty, record.get(), false, count), 0);
  ExpectMissingArgument(record);
  // One count covers all four calls above, since a single run would make it nonzero.
  EXPECT_EQ(runs, 0);
}

// ---- Every export's checks ----

struct ExportCall {
  const char* name;
  std::function<int32_t(uint64_t*, ScheduleErrorBlob*)> call;          // with its pointers given
  std::function<int32_t(uint64_t*, ScheduleErrorBlob*)> without_pointer;  // null: it has none
};

// Table of the exports that share the frame's checks, each wrapped to one signature so that a
// single loop can test them. An export that joins the frame needs a row here.
std::vector<ExportCall> FramedExports() {
  // Static because the returned lambdas use these objects after this function has ended. Their
  // contents hardly matter, as the calls made with this table stop at the checks.
  static ScheduleManagementTask task{};
  static ScheduleManagementGuid guid{1, 2, 3, {4}};
  static ScheduleManagementList list{};
  static ScheduleManagementList tasks{};
  static ScheduleWChar sid[SCHEDULE_TEXT_UNITS];
  static ManagementCapabilities capabilities;
  using H = uint64_t*;
  using B = ScheduleErrorBlob*;
  // GetList and GetTaskOwnerSid have two rows each, because they require two pointers and each is
  // left out in turn. The null that SimulateTaskRunning passes in both of its forms is an optional
  // argument, not the one under test.
  return {
      {"GetCapabilities", [](H h, B b) { return ScheduleManagementGetCapabilities(h, &capabilities, b); },
       [](H h, B b) { return ScheduleManagementGetCapabilities(h, nullptr, b); }},
      {"Deploy", [](H h, B b) { return ScheduleManagementDeploy(h, &task, b); },
       [](H h, B b) { return ScheduleManagementDeploy(h, nullptr, b); }},
      {"Modify", [](H h, B b) { return ScheduleManagementModify(h, &task, b); },
       [](H h, B b) { return ScheduleManagementModify(h, nullptr, b); }},
      {"Remove", [](H h, B b) { return ScheduleManagementRemove(h, &guid, b); },
       [](H h, B b) { return ScheduleManagementRemove(h, nullptr, b); }},
      {"GetIDs", [](H h, B b) { return ScheduleManagementGetIDs(h, 1, &list, b); },
       [](H h, B b) { return ScheduleManagementGetIDs(h, 1, nullptr, b); }},
      {"GetList", [](H h, B b) { return ScheduleManagementGetList(h, &list, &tasks, b); },
       [](H h, B b) { return ScheduleManagementGetList(h, &list, nullptr, b); }},
      {"GetListWithoutIds", [](H h, B b) { return ScheduleManagementGetList(h, &list, &tasks, b); },
       [](H h, B b) { return ScheduleManagementGetList(h, nullptr, &tasks, b); }},
      {"RunNow", [](H h, B b) { return ScheduleManagementRunNow(h, &guid, 1, b); },
       [](H h, B b) { return ScheduleManagementRunNow(h, nullptr, 1, b); }},
      {"PostponeRunTask", [](H h, B b) { return ScheduleManagementPostponeRunTask(h, &guid, b); },
       [](H h, B b) { return ScheduleManagementPostponeRunTask(h, nullptr, b); }},
      {"SimulateTaskRunning", [](H h, B b) { return ScheduleManagementSimulateTaskRunning(h, &guid, nullptr, 1, b); },
       [](H h, B b) { return ScheduleManagementSimulateTaskRunning(h, nullptr, nullptr, 1, b); }},
      {"Stop", [](H h, B b) { return ScheduleManagementStop(h, &guid, 1, b); },
       [](H h, B b) { return ScheduleManagementStop(h, nullptr, 1, b); }},
      {"ConfirmOrderedRun", [](H h, B b) { return ScheduleManagementConfirmOrderedRun(h, &guid, b); },
       [](H h, B b) { return ScheduleManagementConfirmOrderedRun(h, nullptr, b); }},
      {"CheckIsTaskAccountValid", [](H h, B b) { return ScheduleManagementCheckIsTaskAccountValid(h, &guid, b); },
       [](H h, B b) { return ScheduleManagementCheckIsTaskAccountValid(h, nullptr, b); }},
      {"EnableOrDisableTask", [](H h, B b) { return ScheduleManagementEnableOrDisableTask(h, &guid, 0, b); },
       [](H h, B b) { return ScheduleManagementEnableOrDisableTask(h, nullptr, 0, b); }},
      {"SetTaskAutoEnableDelay", [](H h, B b) { return ScheduleManagementSetTaskAutoEnableDelay(h, &guid, 60, b); },
       [](H h, B b) { return ScheduleManagementSetTaskAutoEnableDelay(h, nullptr, 60, b); }},
      {"GetTaskOwnerSid", [](H h, B b) { return ScheduleManagementGetTaskOwnerSid(h, &guid, sid, b); },
       [](H h, B b) { return ScheduleManagementGetTaskOwnerSid(h, &guid, nullptr, b); }},
      {"GetTaskOwnerSidWithoutGuid", [](H h, B b) { return ScheduleManagementGetTaskOwnerSid(h, &guid, sid, b); },
       [](H h, B b) { return ScheduleManagementGetTaskOwnerSid(h, nullptr, sid, b); }},
      // Pass-through and connection exports: only the handle is required.
      {"ConnectLocal", [](H h, B b) { return ScheduleManagementConnectLocal(h, b); }, nullptr},
      {"Disconnect", [](H h, B b) { return ScheduleManagementDisconnect(h, b); }, nullptr},
      {"GetNextWakeTime", [](H h, B b) {
         uint64_t wake = 0;
         return ScheduleManagementGetNextWakeTime(h, &wake, b);
       }, nullptr},
      {"LogonUserWithElevation", [](H h, B b) {
         uint32_t answer = 0;
         return ScheduleManagementLogonUserWithElevation(h, u"", u"", u"", &answer, b);
       }, nullptr},
      {"SetShutdownText", [](H h, B b) { return ScheduleManagementSetShutdownText(h, u"bye", b, 0); }, nullptr},
      {"SetShutdownTimeout", [](H h, B b) { return ScheduleManagementSetShutdownTimeout(h, 30, b, 0); }, nullptr},
      {"SetTaskExitParams", [](H h, B b) { return ScheduleManagementSetTaskExitParams(h, "x", 1, b, 0); }, nullptr},
      {"GetPostponeRun", [](H h, B b) {
         uint32_t value = 0;
         return ScheduleManagementGetPostponeRun(h, &value, b, 0);
       }, nullptr},
      {"SetPostponeRun", [](H h, B b) { return ScheduleManagementSetPostponeRun(h, 1, b, 0); }, nullptr},
      {"SetManagementConnectionOption",
       [](H h, B b) { return Management::SetManagementConnectionOption(h, 7, b); }, nullptr},
  };
}

// Gives each export the same bad inputs and expects the same two errors. No service is needed,
// because each call has to be refused before it would talk to one.
TEST(ManagementExportChecks, NullHandleIsAMissingArgumentAndAnEmptySlotIsNotConnected) {
  for (const ExportCall& e : FramedExports()) {
    SCOPED_TRACE(e.name);
    ErrorRecord record;
    record.FillWithOldError();
    EXPECT_EQ(e.call(nullptr, record.get()), 0);
    ExpectMissingArgument(record);
    uint64_t empty = 0;
    EXPECT_EQ(e.call(&empty, record.get()), 0);
    ExpectNotConnected(record);
    // Repeats the refusal without a record, to show that the error path does not write through a
    // null record.
    EXPECT_EQ(e.call(&empty, nullptr), 0);
    if (e.without_pointer) {
      // A real manager, so that the missing pointer is the sole reason left for a refusal.
      ManagerSlot slot;
      EXPECT_EQ(e.without_pointer(&slot.handle, record.get()), 0);
      ExpectMissingArgument(record);
      // With both faults present the missing pointer has to win, in keeping with the order the
      // frame tests fix.
      EXPECT_EQ(e.without_pointer(&empty, record.get()), 0);
      ExpectMissingArgument(record);
    }
  }
}

// ---- Against the service ----

class ManagementTest : public ServiceTest {
 protected:
  // Handlers are installed before the base SetUp runs, and the manager is made and connected after
  // it. Each test therefore starts with a connected manager for kProduct and an empty request log.
  void SetUp() override {
    InstallServiceHandlers(service, service_state);
    InstallRunHandlers(service, run_state);
    InstallExtensionHandlers(service, extension_state);
    ServiceTest::SetUp();
    // A skip or fatal failure inside the base SetUp returns from that function alone, so it has to
    // be checked here before going on to connect.
    if (IsSkipped() || HasFatalFailure()) return;
    ScheduleManagementInit(&manager, kProduct, 0);
    ASSERT_EQ(ScheduleManagementConnectLocal(&manager, nullptr), 1);
    // Request counts in the tests start from here, so whatever was logged during set-up does not
    // enter them.
    service.ClearLog();
  }
  void TearDown() override {
    // Done before the base TearDown, in the reverse order of SetUp. If SetUp stopped early the
    // slot is still 0 and Destroy ignores it.
    ScheduleManagementDestroy(&manager);
    ServiceTest::TearDown();
  }

  // Sets the word that the capability query is answered from. Call it before the query; the lock
  // keeps the write from overlapping a use of the state by the fake service.
  void SetCapabilityWord(uint32_t word) {
    std::lock_guard<std::mutex> lock(service_state->mutex);
    // The status record is a byte buffer, so the word is copied to its offset as four bytes
    // instead of being written through a cast pointer.
    std::memcpy(service_state->status_record.data() + Wire::kRecordFlags, &word, 4);
  }

  // The slot itself and not a pointer: the exports take its address, and 0 means that no manager
  // has been made yet.
  uint64_t manager = 0;
  // Each of the three states is shared between the test and the handlers installed with it, so a
  // test can prepare answers and inspect what arrived.
  std::shared_ptr<ServiceState> service_state = std::make_shared<ServiceState>();
  std::shared_ptr<RunState> run_state = std::make_shared<RunState>();
  std::shared_ptr<ExtensionState> extension_state = std::make_shared<ExtensionState>();
};

TEST_F(ManagementTest, ConnectionFollowsConnectAndDisconnect) {
  // Stays valid through the whole test: disconnecting and reconnecting change the manager's
  // connection and leave the manager in its slot.
  Management::ScheduleManager* m = Management::ManagerOf(&manager);
  EXPECT_EQ(ScheduleManagementIsConnected(&manager), 1);
  EXPECT_NE(m->connection, nullptr);
  // The manager's address is the connection handle.
  EXPECT_EQ(reinterpret_cast<void*>(Management::Connection(*m)), reinterpret_cast<void*>(m));

  ErrorRecord record;
  record.FillWithOldError();
  EXPECT_EQ(ScheduleManagementDisconnect(&manager, record.get()), 1);
  // The connection exports leave an empty record on success, whereas an operation run through the
  // frame stores the no-error blob.
  EXPECT_TRUE(record.empty());
  EXPECT_EQ(ScheduleManagementIsConnected(&manager), 0);
  EXPECT_EQ(m->connection, nullptr);

  record.FillWithOldError();
  // A manager can be connected again after a disconnect, without a new Init.
  EXPECT_EQ(ScheduleManagementConnectLocal(&manager, record.get()), 1);
  EXPECT_TRUE(record.empty());
  EXPECT_EQ(ScheduleManagementIsConnected(&manager), 1);
  EXPECT_EQ(service.RequestCount(), 0u);  // none of these talks to the service
}

// The callbacks belong to the manager and not to its connection, so a caller who reconnects does
// not have to register them again.
TEST_F(ManagementTest, DisconnectKeepsTheCallbacks) {
  int context = 0;
  ScheduleManagementSetGlobalStateChangeCallback(&manager, GlobalA);
  ScheduleManagementSetTaskStateChangeCallback(&manager, TaskA, &context);
  EXPECT_EQ(ScheduleManagementDisconnect(&manager, nullptr), 1);
  EXPECT_EQ(ScheduleManagementGetGlobalStateChangeCallback(&manager), &GlobalA);
  EXPECT_EQ(ScheduleManagementGetTaskStateChangeCallback(&manager), &TaskA);
  EXPECT_EQ(Management::ManagerOf(&manager)->task_context.load(), &context);
}

// A capability word and what the manager makes of it.
struct CapabilityCase {
  const char* name;
  // The bits the service reports; the test writes them into the fake status record.
  uint32_t word;
  ManagementCapabilities expected;
};
// Makes gtest show the row's name where it would otherwise dump the bytes of the struct.
void PrintTo(const CapabilityCase& row, std::ostream* os) { *os << row.name; }

class Capabilities : public ManagementTest, public ::testing::WithParamInterface<CapabilityCase> {};

TEST_P(Capabilities, MappedFromTheServiceWord) {
  SetCapabilityWord(GetParam().word);
  ErrorRecord record;
  record.FillWithOldError();
  ManagementCapabilities out;
  // Neither 0 nor a plausible answer, so a field the export forgot to write cannot match by
  // chance.
  std::memset(&out, 0xEE, sizeof out);
  EXPECT_EQ(ScheduleManagementGetCapabilities(&manager, &out, record.get()), 1);
  EXPECT_EQ(out, GetParam().expected);
  EXPECT_EQ(record.bytes(), NoErrorBlob());
}

// Alarms start from 0x400 and conditions from 0x1, even for word 0. Bits 0x10 and 0x20000
// interact: 0x10 alone adds 0x10 and 0x20000 alone adds nothing, but together they give 0x400 +
// 0x10 + 0x60 = 0x470. In 0x3000000 two bits each add an alarm and a condition: 0x400 + 0x10000 +
// 0x4000 = 0x14400 and 0x1 + 0x100000 + 0x80 = 0x100081.
INSTANTIATE_TEST_SUITE_P(
    Words, Capabilities,
    ::testing::Values(CapabilityCase{"None", 0, {0x400, 0x1, 0, 0, 0, 0}},
                      CapabilityCase{"ShutdownAlone", 0x10, {0x410, 0x1, 0, 0, 0, 0}},
                      CapabilityCase{"RebootVsPowerOffAlone", 0x20000, {0x400, 0x1, 0, 0, 0, 0}},
                      CapabilityCase{"ShutdownWithRebootVsPowerOff", 0x20010, {0x470, 0x1, 0, 0, 0, 0}},
                      CapabilityCase{"TaskFinish", 0x800, {0x700, 0x1, 0, 0, 0, 0}},
                      CapabilityCase{"OnlineAndDeviceChanged", 0x3000000, {0x14400, 0x100081, 0, 0, 0, 0}},
                      CapabilityCase{"FlagBytes", 0x40140040, {0x400, 0x1, 1, 1, 1, 1}},
                      CapabilityCase{"Everything", 0xFFFFFFFF, {0x1D7FF, 0x1F41BF, 1, 1, 1, 1}}),
    CaseName());

// Calls the mapping directly, without a service, so a wrong entry is pinned to one bit. Effects
// that need two bits at once cannot show here and are left to the cases above.
TEST(CapabilityWord, EachServiceBitAlone) {
  struct Bit {
    uint32_t bit;
    uint32_t alarms;      // besides the once alarm, always there
    uint32_t conditions;  // besides 0x1, always there
    // In the order in which the last four members of ManagementCapabilities are initialised.
    uint8_t flags[4];
  };
  // One row for each of the 32 bits. Those that add nothing by themselves, such as 0x20000 and
  // 0x800000, are listed too, so that a bit gaining an effect by accident is noticed.
  const Bit bits[] = {
      {0x1, 0, 0x20000, {}},        {0x2, 0x1, 0, {}},          {0x4, 0, 0x4000, {}},
      {0x8, 0x80, 0, {}},           {0x10, 0x10, 0, {}},        {0x20, 0x8000, 0, {}},
      {0x40, 0, 0, {0, 0, 1, 0}},   {0x80, 0, 0x10000, {}},     {0x100, 0, 0x10, {}},
      {0x200, 0x2, 0, {}},          {0x400, 0x4, 0, {}},        {0x800, 0x300, 0, {}},
      {0x1000, 0, 0x8, {}},         {0x2000, 0, 0x20, {}},      {0x4000, 0, 0x4, {}},
      {0x8000, 0, 0x2, {}},         {0x10000, 0, 0x40000, {}},  {0x20000, 0, 0, {}},
      {0x40000, 0, 0, {0, 0, 0, 1}}, {0x80000, 0x1000, 0, {}},  {0x100000, 0, 0, {1, 0, 0, 0}},
      {0x200000, 0x8, 0, {}},       {0x400000, 0, 0x80000, {}}, {0x800000, 0, 0, {}},
      {0x1000000, 0x10000, 0x100000, {}}, {0x2000000, 0x4000, 0x80, {}}, {0x4000000, 0, 0, {}},
      {0x8000000, 0, 0, {}},        {0x10000000, 0, 0, {}},     {0x20000000, 0, 0, {}},
      {0x40000000, 0, 0, {0, 1, 0, 0}}, {0x80000000, 0, 0x100, {}},
  };
  for (const Bit& b : bits) {
    // Adds the fixed part to the row's own: bit 0x800 gives alarms 0x400 | 0x300 = 0x700 and
    // conditions 0x1 | 0 = 0x1.
    const ManagementCapabilities expected{0x400 | b.alarms, 0x1 | b.conditions, b.flags[0], b.flags[1], b.flags[2],
                                          b.flags[3]};
    EXPECT_EQ(Management::MapCapabilityWord(b.bit), expected) << std::hex << b.bit;
  }
}

// The call fails but still fills the struct, with the same values that word 0 gives. A caller who
// overlooks the error thus reads the minimal set and not leftover bytes.
TEST_F(ManagementTest, CapabilitiesOfAManagerNotConnectedAreFilledFromZero) {
  ASSERT_EQ(ScheduleManagementDisconnect(&manager, nullptr), 1);
  ErrorRecord record;
  ManagementCapabilities out;
  std::memset(&out, 0xEE, sizeof out);
  EXPECT_EQ(ScheduleManagementGetCapabilities(&manager, &out, record.get()), 0);
  ExpectNotConnected(record);  // the task interface's own error, not wrapped
  // The inner parentheses keep the macro from splitting the braced list at its commas.
  EXPECT_EQ(out, (ManagementCapabilities{0x400, 0x1, 0, 0, 0, 0}));
  EXPECT_EQ(service.RequestCount(), 0u);
}

TEST_F(ManagementTest, CapabilitiesWhenTheServiceFailsCarryItsErrorUnwrapped) {
  // All bits are set so that the refused answer would be visible: if the word got through despite
  // the failure, the result would not be the minimal set checked below.
  SetCapabilityWord(0xFFFFFFFF);
  service.AnswerStatus(kAnyCode, 5);
  ErrorRecord record;
  ManagementCapabilities out;
  EXPECT_EQ(ScheduleManagementGetCapabilities(&manager, &out, record.get()), 0);
  // The service's code stands at the top of the record, where Deploy or Remove failures would put
  // a management code with the service's error as its reason.
  EXPECT_EQ(record.code(), ServiceStatusErrorCode(5));
  EXPECT_EQ(out, (ManagementCapabilities{0x400, 0x1, 0, 0, 0, 0}));
}

// A product argument of 0 selects the manager's own product; a nonzero one is used as given.
// Different texts and timeouts for products 3 and 7 show that neither call overwrites the other's
// entry.
TEST_F(ManagementTest, ShutdownTextAndTimeoutGoToTheManagersProductUnlessOneIsGiven) {
  ErrorRecord record;
  EXPECT_EQ(ScheduleManagementSetShutdownText(&manager, u"Backup running", record.get(), 0), 1);
  EXPECT_EQ(ScheduleManagementSetShutdownText(&manager, u"Other product", record.get(), 7), 1);
  EXPECT_EQ(ScheduleManagementSetShutdownTimeout(&manager, 90, record.get(), 0), 1);
  EXPECT_EQ(ScheduleManagementSetShutdownTimeout(&manager, 15, record.get(), 7), 1);
  // Taken after the last call and held while the maps are read, as the fake service's handlers
  // share this state.
  std::lock_guard<std::mutex> lock(service_state->mutex);
  EXPECT_EQ(service_state->shutdown_texts[kProduct], u"Backup running");
  EXPECT_EQ(service_state->shutdown_texts[7], u"Other product");
  EXPECT_EQ(service_state->shutdown_timeouts[kProduct], 90u);
  EXPECT_EQ(service_state->shutdown_timeouts[7], 15u);
}

TEST_F(ManagementTest, PostponeRunSettingIsPassedOnWithTheProduct) {
  ErrorRecord record;
  EXPECT_EQ(ScheduleManagementSetPostponeRun(&manager, 11, record.get(), 0), 1);
  EXPECT_EQ(ScheduleManagementSetPostponeRun(&manager, 22, record.get(), 8), 1);
  uint32_t value = 0;
  EXPECT_EQ(ScheduleManagementGetPostponeRun(&manager, &value, record.get(), 0), 1);
  EXPECT_EQ(value, 11u);
  EXPECT_EQ(ScheduleManagementGetPostponeRun(&manager, &value, record.get(), 8), 1);
  EXPECT_EQ(value, 22u);
  // The task interface's own answers pass through: an unknown product is "not found".
  EXPECT_EQ(ScheduleManagementGetPostponeRun(&manager, &value, record.get(), 99), 0);
  EXPECT_EQ(record.code(), ServiceStatusErrorCode(15000));
  // The failed read also resets the output: value held 22 from the call before, so the 0 was
  // written by this one.
  EXPECT_EQ(value, 0u);
}

TEST_F(ManagementTest, WakeTimeLogonAndExitParamsArePassedOn) {
  {
    // The run and extension states are read and changed under the service's own lock, while
    // service_state has its own mutex. The inner scope releases the lock before the export is
    // called.
    auto lock = service.Lock();
    // Eight different bytes, so a value cut to 32 bits or swapped on its way would not compare
    // equal.
    run_state->next_wake_time = 0x1122334455667788ull;
  }
  ErrorRecord record;
  uint64_t wake = 0;
  EXPECT_EQ(ScheduleManagementGetNextWakeTime(&manager, &wake, record.get()), 1);
  EXPECT_EQ(wake, 0x1122334455667788ull);

  {
    std::lock_guard<std::mutex> lock(service_state->mutex);
    service_state->logon_answer = 1;
  }
  uint32_t answer = 0;
  ScheduleManagementLogonUserWithElevation(&manager, u"DOMAIN", u"user", u"secret", &answer, record.get());
  EXPECT_EQ(answer, 1u);
  // Ties the answer to a request that really went out, with code 79, and not to a value left in
  // the variable.
  EXPECT_EQ(service.LastRequest().code(), 79u);

  const uint8_t bytes[] = {0xDE, 0xAD, 0xBE};
  EXPECT_EQ(ScheduleManagementSetTaskExitParams(&manager, bytes, 3, record.get(), 42), 1);
  // Held to the end of the test, because found points into the map it protects.
  auto lock = service.Lock();
  // The entry is keyed by the process that made the call, which here is the test program itself.
  const auto found = extension_state->exit_errors.find(static_cast<uint32_t>(getpid()));
  ASSERT_NE(found, extension_state->exit_errors.end());
  EXPECT_EQ(found->second.bytes, std::vector<uint8_t>(bytes, bytes + 3));
  // For this export the last argument arrives as the stored value, unlike in the shutdown exports,
  // where it selects the product.
  EXPECT_EQ(found->second.value, 42u);
  EXPECT_EQ(found->second.code, 85u);
}

TEST_F(ManagementTest, ConnectionOptionIsStoredInTheManagersConnection) {
  ErrorRecord record;
  EXPECT_EQ(Management::SetManagementConnectionOption(&manager, 0xABCDEF, record.get()), 1);
  // The option lives in the connection object and not in the manager, so it can be read here only
  // because SetUp has connected the manager.
  EXPECT_EQ(Management::ManagerOf(&manager)->connection->option, 0xABCDEFu);
  ASSERT_EQ(ScheduleManagementDisconnect(&manager, nullptr), 1);
  // After the disconnect there is no connection to hold the option. A live manager without a
  // connection is refused with the same error as an empty slot.
  EXPECT_EQ(Management::SetManagementConnectionOption(&manager, 1, record.get()), 0);
  ExpectNotConnected(record);
}

}  // namespace
