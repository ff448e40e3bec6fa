/* Every export that takes a caller's record or text, called with each of them at an odd address:
   the public records are packed, so a caller may place one (and the texts inside it) anywhere.
   One table holds the calls; each checks what it can see of the result, and under the
   undefined-behaviour sanitizer a misaligned read or write inside the library stops the program. Runs against the
   test peer, which reports "tester" as the service's user 0.

   usage: odd_address_exports [export...]   (only the calls of the exports named, in table order) */
#include <stddef.h>
#include <stdio.h>
#include <string.h>

#include <schedule.h>

#define FLAG_ENABLED 0x00000001u
#define FLAG_TIME 0x00000010u

/* 8-aligned storage; every object below starts one byte past a multiple of 8. */
static union {
  uint64_t align;
  unsigned char bytes[8 * 980];
} g_arena;

static ScheduleConnection* g_connection;
static uint64_t g_manager;
static uint64_t g_task;
static task_parameters* g_record;  /* the record the calls send */
static task_parameters* g_out;     /* the record the calls fill */
static ScheduleWChar* g_text;      /* a text, and an array of SCHEDULE_TEXT_UNITS units */
static ScheduleWChar* g_second;    /* another text */
static ScheduleErrorBlob* g_blob;  /* every call's error-out record */
static ScheduleDate* g_date;
static ScheduleTimeStamp* g_stamp;

static const char kGuid[] = "0DDADD4E-5500-0000-0000-000000000001";

/* One byte past the `slot`-th multiple of 8 of the arena. */
static unsigned char* Place(size_t slot) { return g_arena.bytes + 8 * slot + 1; }

/* A text field of a record at its (odd) address. */
static ScheduleWChar* Field(task_parameters* record, size_t offset) {
  return (ScheduleWChar*)(void*)((unsigned char*)record + offset);
}

/* The ASCII text as UTF-16LE units with a NUL, written byte by byte. */
static void PutText(void* at, const char* text) {
  unsigned char* out = at;
  size_t i = 0;
  for (; text[i] != '\0'; ++i) {
    out[2 * i] = (unsigned char)text[i];
    out[2 * i + 1] = 0;
  }
  out[2 * i] = 0;
  out[2 * i + 1] = 0;
}

/* 1 when the units at `at` are the ASCII text followed by a NUL. */
static int SameText(const void* at, const char* text) {
  const unsigned char* in = at;
  size_t i = 0;
  for (; text[i] != '\0'; ++i) {
    if (in[2 * i] != (unsigned char)text[i] || in[2 * i + 1] != 0) return 0;
  }
  return in[2 * i] == 0 && in[2 * i + 1] == 0;
}

static void ClearBlob(void) {
  ScheduleFreeMemory(g_blob->data);
  memset(g_blob, 0, sizeof *g_blob);
}

/* 1 when the call is to run: no names given, or its export among them. */
static int Chosen(const char* name, int argc, char** argv) {
  int i;
  if (argc < 2) return 1;
  for (i = 1; i < argc; ++i) {
    if (strcmp(argv[i], name) == 0) return 1;
  }
  return 0;
}

static int Check(int ok, const char* what) {
  if (!ok) printf("  wrong: %s\n", what);
  return ok ? 0 : 1;
}

/* ---- Task records ---- */

static int CreateTask(void) {
  memset(g_record, 0, sizeof *g_record);
  g_record->Flags = FLAG_ENABLED | FLAG_TIME;
  g_record->Time.Hour = 8;
  g_record->Begin.Day = 1;
  g_record->Begin.Month = 1;
  g_record->Begin.Year = 2030;
  PutText(Field(g_record, offsetof(task_parameters, ExecApp)), "/usr/bin/true");
  PutText(Field(g_record, offsetof(task_parameters, Guid)), kGuid);
  g_task = 0;
  return Check(ScheduleCreateTask(&g_connection, &g_task, g_record, g_blob) == 1 && g_task != 0, "created");
}

static int ReadTask(void) {
  uint32_t not_found = 0, more = 0;
  memset(g_out, 0, sizeof *g_out);
  return Check(ScheduleReadTask(&g_connection, g_task, g_out, g_blob, &not_found, &more, 0) == 1 &&
                   SameText(Field(g_out, offsetof(task_parameters, Guid)), kGuid),
               "the record read back");
}

static int ReadTaskIndirect(void) {
  uint32_t not_found = 0, more = 0;
  ScheduleReadTaskIndirect(&g_connection, g_task, g_out, g_blob, &not_found, &more);
  return 0;
}

static int ReadNextTask(void) {
  uint64_t cursor = SCHEDULE_FIRST_TASK_CURSOR;
  uint32_t end = 0, more = 0;
  return Check(ScheduleReadNextTask(&g_connection, &cursor, g_out, g_blob, &end, &more) == 1 && cursor == g_task,
               "the first record of the walk");
}

static int ReadTaskByGuid(void) {
  uint64_t id = 0;
  uint32_t not_found = 0, more = 0;
  /* The GUID text of a record at an odd address, passed on its own. */
  const ScheduleWChar* guid = Field(g_record, offsetof(task_parameters, Guid));
  return Check(ScheduleReadTaskByGuid(&g_connection, &id, g_out, guid, g_blob, &not_found, &more, 0) == 1 &&
                   id == g_task,
               "the record of the GUID text");
}

static int ReadNextTaskByGuid(void) {
  uint64_t cursor = SCHEDULE_FIRST_TASK_CURSOR;
  uint32_t end = 0, more = 0;
  PutText(g_text, kGuid);
  return Check(ScheduleReadNextTaskByGuid(&g_connection, &cursor, g_out, g_text, g_blob, &end, &more) == 1 &&
                   cursor == g_task,
               "the first record of the GUID text's walk");
}

/* ---- Running ---- */

static int SimulateTaskRunning(void) {
  memset(g_stamp, 0, sizeof *g_stamp);
  g_stamp->Year = 2030;
  g_stamp->Month = 1;
  g_stamp->Day = 1;
  ScheduleSimulateTaskRunning(&g_connection, g_task, g_stamp, 1, g_blob);
  return 0;
}

/* ---- Service and machine ---- */

static int GetCurTime(void) {
  ScheduleGetCurTime(&g_connection, g_stamp, g_blob);
  return 0;
}

static int SetShutdownText(void) {
  PutText(g_text, "shutting down");
  ScheduleSetShutdownText(&g_connection, 0, g_text, g_blob, 0);
  return 0;
}

/* ---- Accounts ---- */

static int GetUserName(void) {
  memset(g_text, 0xEE, SCHEDULE_TEXT_UNITS * sizeof(ScheduleWChar));
  return Check(ScheduleGetUserName(&g_connection, g_text, g_blob, 0) == 1 && SameText(g_text, "tester"),
               "the user's name");
}

static int GetUserSid(void) {
  ScheduleGetUserSid(&g_connection, g_text, g_blob, 0);
  return 0;
}

static int CheckAccountByTaskParams(void) {
  PutText(Field(g_record, offsetof(task_parameters, User)), "tester");
  PutText(Field(g_record, offsetof(task_parameters, Password)), "secret");
  ScheduleCheckAccountByTaskParams(&g_connection, g_record, g_blob);
  return 0;
}

static int CheckAccountByCredentials(void) {
  PutText(g_text, "tester");
  PutText(g_second, "secret");
  ScheduleCheckAccountByCredentials(&g_connection, g_text, g_second, g_blob);
  return 0;
}

static int LogonUserWithElevation(void) {
  uint32_t answer = 0;
  PutText(g_text, "tester");
  PutText(g_second, "secret");
  ScheduleLogonUserWithElevation(&g_connection, Field(g_record, offsetof(task_parameters, ExecDir)), g_text,
                                 g_second, &answer, g_blob);
  return 0;
}

/* ---- Volumes ---- */

static int DrvSpaceAddVolume(void) {
  PutText(g_text, "/");
  ScheduleDrvSpaceAddVolume(&g_connection, g_task, g_text, 5, g_blob);
  return 0;
}

static int DrvSpaceReadVolume(void) {
  uint64_t delta = 0, current = 0, last = 0;
  ScheduleDrvSpaceReadVolume(&g_connection, g_task, g_text, &delta, &current, &last, g_blob);
  return 0;
}

static int DrvSpaceReadNextVolume(void) {
  uint64_t delta = 0, current = 0, last = 0;
  uint32_t end = 0;
  PutText(g_text, "");
  ScheduleDrvSpaceReadNextVolume(&g_connection, g_task, &end, g_text, &delta, &current, &last, g_blob);
  return 0;
}

static int DrvSpaceDelVolume(void) {
  PutText(g_text, "/");
  ScheduleDrvSpaceDelVolume(&g_connection, g_task, g_text, g_blob);
  return 0;
}

/* ---- Local calculations ---- */

static int CanRunOn(void) {
  g_date->Day = 2;
  g_date->Month = 1;
  g_date->Year = 2030;
  return Check(ScheduleCanRunOn(g_record, g_date, 0) == 1, "a daily trigger runs on 2 January 2030");
}

/* ---- Management ---- */

static int ManagementLogonUserWithElevation(void) {
  uint32_t answer = 0;
  PutText(g_text, "tester");
  PutText(g_second, "secret");
  ScheduleManagementLogonUserWithElevation(&g_manager, Field(g_record, offsetof(task_parameters, ExecDir)), g_text,
                                           g_second, &answer, g_blob);
  return 0;
}

static int ManagementSetShutdownText(void) {
  PutText(g_text, "shutting down");
  ScheduleManagementSetShutdownText(&g_manager, g_text, g_blob, 0);
  return 0;
}

static int ManagementGetTaskOwnerSid(void) {
  ScheduleManagementGuid guid;
  memset(&guid, 0, sizeof guid);
  guid.Data1 = 1; /* no task of this GUID: the SID array is still cleared first */
  ScheduleManagementGetTaskOwnerSid(&g_manager, &guid, g_text, g_blob);
  return 0;
}

static int DeleteTask(void) {
  return Check(ScheduleDeleteTask(&g_connection, g_task, g_blob) == 1, "deleted");
}

struct Call {
  const char* name;
  int (*run)(void);
};

/* In this order: the task the later calls use is created first and deleted last. */
static const struct Call kCalls[] = {
    {"ScheduleCreateTask", CreateTask},
    {"ScheduleReadTask", ReadTask},
    {"ScheduleReadTaskIndirect", ReadTaskIndirect},
    {"ScheduleReadNextTask", ReadNextTask},
    {"ScheduleReadTaskByGuid", ReadTaskByGuid},
    {"ScheduleReadNextTaskByGuid", ReadNextTaskByGuid},
    {"ScheduleSimulateTaskRunning", SimulateTaskRunning},
    {"ScheduleGetCurTime", GetCurTime},
    {"ScheduleSetShutdownText", SetShutdownText},
    {"ScheduleGetUserName", GetUserName},
    {"ScheduleGetUserSid", GetUserSid},
    {"ScheduleCheckAccountByTaskParams", CheckAccountByTaskParams},
    {"ScheduleCheckAccountByCredentials", CheckAccountByCredentials},
    {"ScheduleLogonUserWithElevation", LogonUserWithElevation},
    {"ScheduleDrvSpaceAddVolume", DrvSpaceAddVolume},
    {"ScheduleDrvSpaceReadVolume", DrvSpaceReadVolume},
    {"ScheduleDrvSpaceReadNextVolume", DrvSpaceReadNextVolume},
    {"ScheduleDrvSpaceDelVolume", DrvSpaceDelVolume},
    {"ScheduleCanRunOn", CanRunOn},
    {"ScheduleManagementLogonUserWithElevation", ManagementLogonUserWithElevation},
    {"ScheduleManagementSetShutdownText", ManagementSetShutdownText},
    {"ScheduleManagementGetTaskOwnerSid", ManagementGetTaskOwnerSid},
    {"ScheduleDeleteTask", DeleteTask},
};

int main(int argc, char** argv) {
  size_t i;
  int failures = 0;
  /* Slots of 8 bytes: two records (422 slots each), two texts (64 each), the small records. */
  g_record = (task_parameters*)(void*)Place(0);
  g_out = (task_parameters*)(void*)Place(422);
  g_text = (ScheduleWChar*)(void*)Place(844);
  g_second = (ScheduleWChar*)(void*)Place(908);
  g_blob = (ScheduleErrorBlob*)(void*)Place(972);
  g_date = (ScheduleDate*)(void*)Place(976);
  g_stamp = (ScheduleTimeStamp*)(void*)Place(978);
  memset(g_blob, 0, sizeof *g_blob);

  if (!ScheduleConnectLocal(&g_connection, g_blob, 0)) {
    printf("no connection to the test peer\n");
    return 1;
  }
  ScheduleManagementInit(&g_manager, 7, 0);
  if (!ScheduleManagementConnectLocal(&g_manager, g_blob)) {
    printf("no management connection to the test peer\n");
    return 1;
  }
  for (i = 0; i < sizeof kCalls / sizeof kCalls[0]; ++i) {
    int wrong;
    if (!Chosen(kCalls[i].name, argc, argv)) continue;
    wrong = kCalls[i].run();
    printf("%s %s\n", wrong ? "FAIL" : "ok  ", kCalls[i].name);
    failures += wrong;
    ClearBlob();
  }
  ScheduleManagementDestroy(&g_manager);
  ScheduleDisconnect(&g_connection, NULL);
  return failures == 0 ? 0 : 1;
}
