/* Example program: uses only the public header and the shared library.
 *
 * The raw task interface first: connects to the local scheduler service, creates a few tasks
 * with time triggers of different kinds, reads them back, asks the library's own trigger
 * calendar on which of the next days they run, runs one and waits for the service to report the
 * change, prints the local report and deletes the tasks again. Then the management layer and the
 * REST job service (management_example.c). */
#define _POSIX_C_SOURCE 200809L

#include <stdio.h>
#include <string.h>
#include <time.h>

#include <schedule.h>

#include "example.h"

#define DAYS_AHEAD 62
/* The time limit of the change wait, in the service's unit (milliseconds for the test peer). */
#define WAIT_LIMIT 10000u

/* The ASCII text into a UTF-16 field of the task record (at most 255 units and a NUL). */
static void set_text(ScheduleWChar field[SCHEDULE_TEXT_UNITS], const char* text) {
  size_t i = 0;
  for (; text[i] != '\0' && i < SCHEDULE_TEXT_UNITS - 1; ++i) field[i] = (ScheduleWChar)(unsigned char)text[i];
  field[i] = 0;
}

void guid_text(const ScheduleManagementGuid* guid, char text[37]) {
  const uint8_t* d = guid->Data4;
  snprintf(text, 37, "%08X-%04hX-%04hX-%02X%02X-%02X%02X%02X%02X%02X%02X", (unsigned)guid->Data1,
           (unsigned short)guid->Data2, (unsigned short)guid->Data3, d[0], d[1], d[2], d[3], d[4], d[5], d[6], d[7]);
}

/* A fresh GUID's text (ScheduleCreateGuid fills the 16 bytes of the GUID record). */
static void new_guid_text(ScheduleWChar field[SCHEDULE_TEXT_UNITS]) {
  ScheduleManagementGuid guid;
  char text[37];
  ScheduleCreateGuid((uint8_t*)&guid);
  guid_text(&guid, text);
  set_text(field, text);
}

/* The text at *pos of the blob up to its NUL, which *pos moves past; NULL when the blob ends
   before the NUL. */
static const char* blob_text(const uint8_t* data, uint32_t size, uint32_t* pos) {
  uint32_t start = *pos;
  while (*pos < size && data[*pos] != 0) ++*pos;
  if (*pos >= size) return NULL;
  ++*pos;
  return (const char*)data + start;
}

/* The serialized chain is a version byte (1), then per node: the u32 code, a u64 location hash,
   the UTF-8 message and its NUL, then named parameters up to an empty name (each a name and its
   NUL, a tag byte and a value: a text and its NUL for 'A' and 'W', eight bytes for 'N'). */
void print_error(const char* what, const ScheduleErrorBlob* error) {
  const uint8_t* data = error->data;
  uint32_t size = error->size, pos = 1;
  int first = 1;
  fprintf(stderr, "%s failed\n", what);
  if (data == NULL || size < 1 || data[0] != 1) return;
  while (pos + 12 <= size) {
    uint32_t code = data[pos] | data[pos + 1] << 8 | data[pos + 2] << 16 | (uint32_t)data[pos + 3] << 24;
    const char *message, *name;
    pos += 12;
    if ((message = blob_text(data, size, &pos)) == NULL) return;
    fprintf(stderr, "  %s0x%X%s%s\n", first ? "" : "because: ", code, message[0] != '\0' ? ": " : "", message);
    first = 0;
    while ((name = blob_text(data, size, &pos)) != NULL && name[0] != '\0') {
      if (pos >= size) return;
      if (data[pos++] == 'N') {
        pos += 8;
      } else if (blob_text(data, size, &pos) == NULL) {
        return;
      }
    }
    if (name == NULL) return;
  }
}

/* A record with a time trigger of the given kind, enabled, from today on. */
static task_parameters timed_task(uint8_t type, uint8_t hour, uint8_t minute, const char* command) {
  task_parameters task;
  time_t now = time(NULL);
  struct tm today;
  memset(&task, 0, sizeof task);
  localtime_r(&now, &today);
  task.Flags = SCHEDULE_TASK_FLAG_ENABLED | SCHEDULE_TASK_FLAG_TIME;
  task.Type = type;
  task.Time.Hour = hour;
  task.Time.Minute = minute;
  task.Begin.Day = (uint8_t)today.tm_mday;
  task.Begin.Month = (uint8_t)(today.tm_mon + 1);
  task.Begin.Year = (uint16_t)(today.tm_year + 1900);
  set_text(task.ExecApp, "/usr/bin/backup-agent");
  set_text(task.ExecCmd, command);
  new_guid_text(task.Guid);
  return task;
}

static const char* type_name(uint8_t type) {
  static const char* const names[] = {"daily", "weekly", "monthly by date", "monthly by weekday",
                                      "monthly extended"};
  return type < 5 ? names[type] : "other";
}

/* The days among the next DAYS_AHEAD on which the task's trigger fires, as the library's own
   calendar sees it. */
static void print_next_days(const task_parameters* task) {
  time_t now = time(NULL);
  int shown = 0, day;
  printf("    runs on:");
  for (day = 0; day < DAYS_AHEAD && shown < 5; ++day) {
    time_t moment = now + (time_t)day * 86400;
    struct tm t;
    ScheduleDate date;
    localtime_r(&moment, &t);
    date.Day = (uint8_t)t.tm_mday;
    date.Month = (uint8_t)(t.tm_mon + 1);
    date.Year = (uint16_t)(t.tm_year + 1900);
    if (ScheduleCanRunOn(task, &date, 0)) {
      printf(" %02u.%02u.%04u", date.Day, date.Month, date.Year);
      ++shown;
    }
  }
  if (shown == 0) printf(" none in the next %d days", DAYS_AHEAD);
  printf("\n");
}

static const char* state_name(uint8_t state) {
  return state == 0 ? "idle" : state == 1 ? "waiting" : state == 2 ? "running" : "unknown";
}

/* Waits until the service reports a change of task id (other tasks of the service may change
   meanwhile) and answers its change type; 0 when the wait failed or its time limit ran out. */
static int wait_for_change(ScheduleConnection** connection, uint32_t wait_id, uint64_t id, uint32_t* type,
                           ScheduleErrorBlob* error) {
  uint64_t key = 0;
  uint32_t reason = 0;
  do {
    if (!ScheduleWaitChanges(connection, wait_id, &key, type, &reason, error, SCHEDULE_PRODUCT_NONE, WAIT_LIMIT)) {
      print_error("waiting for the change", error);
      return 0;
    }
    if (*type == SCHEDULE_CHANGE_TIMED_OUT) {
      fprintf(stderr, "no change of the task within the wait's time limit\n");
      return 0;
    }
  } while (key != id);
  return 1;
}

/* Runs the task now and waits until the service reports the change. The wait id comes first:
   the service reports to a wait id the changes from its making on. The run result, run reason
   and change type are the service's values, passed through by the library. */
static int run_and_wait(ScheduleConnection** connection, uint64_t id, ScheduleErrorBlob* error) {
  uint32_t wait_id = 0, result = 0, reason = 0, type = 0;
  task_parameters back;
  int failed = 0;

  if (!ScheduleGetWaitID(connection, &wait_id, error)) {
    print_error("taking a wait id", error);
    return 1;
  }
  /* 40000 is the run argument that the management layer passes. */
  if (ScheduleRunTask(connection, id, error, 40000, &result, &reason)) {
    printf("  run: the daily task started, run result %u, reason %u\n", result, reason);
    if (!wait_for_change(connection, wait_id, id, &type, error)) {
      failed = 1;
    } else if (ScheduleReadTask(connection, id, &back, error, NULL, NULL, 0)) {
      printf("  wait: change type %u of the daily task, which is now %s\n", type, state_name(back.State));
    } else {
      print_error("reading the daily task after its run", error);
      failed = 1;
    }
    if (!ScheduleTerminateTask(connection, id, error)) {
      print_error("terminating the daily task", error);
      failed = 1;
    }
  } else {
    print_error("running the daily task", error);
    failed = 1;
  }
  if (!ScheduleStopWaitChanges(connection, wait_id, error)) {
    print_error("stopping the wait", error);
    failed = 1;
  }
  return failed;
}

int main(void) {
  ScheduleConnection* connection = NULL;
  ScheduleErrorBlob error = {NULL, 0};
  ScheduleServiceStatus status;
  ScheduleBuffer report = {NULL, 0, 0};
  task_parameters tasks[4];
  uint64_t ids[4] = {0, 0, 0, 0};
  uint32_t build = 0;
  int i, created = 0, failed = 0;

  ScheduleGetLibBuild(NULL, &build, NULL);
  printf("libschedule build %u\n", build);
  if (!ScheduleConnectLocal(&connection, &error, 0)) {
    print_error("making a connection", &error);
    ScheduleFreeMemory(error.data);
    return 1;
  }
  if (ScheduleGetServiceStatus(&connection, &status, &error)) {
    printf("scheduler service build %u, capabilities 0x%X\n", status.ServiceBuild, status.Capabilities);
  } else {
    print_error("asking the scheduler service for its status (is it running?)", &error);
    ScheduleFreeMemory(error.data);
    ScheduleDisconnect(&connection, NULL);
    return 1;
  }

  /* Every day at 01:30; Monday, Wednesday and Friday at 19:00 (the mask excludes Sunday,
     Tuesday, Thursday and Saturday); the 1st and the 15th of every month at 12:00; the last
     Friday of every month at 22:45 (only the week counted from the month's end is allowed). */
  tasks[0] = timed_task(SCHEDULE_TRIGGER_DAILY, 1, 30, "--nightly");
  tasks[1] = timed_task(SCHEDULE_TRIGGER_WEEKLY, 19, 0, "--incremental");
  tasks[1].Trigger.Weekly.WeekDays = 0x55;
  tasks[1].FlagsEx = SCHEDULE_TASK_FLAG_EX_RETRY_FAILED;
  tasks[2] = timed_task(SCHEDULE_TRIGGER_MONTHLY_DATE, 12, 0, "--full");
  tasks[2].Trigger.MonthlyDate.MonthDays = ~((1u << 0) | (1u << 14));
  tasks[3] = timed_task(SCHEDULE_TRIGGER_MONTHLY_DOW, 22, 45, "--verify");
  tasks[3].Trigger.MonthlyDow.WeekDays = 0x5F;
  tasks[3].Trigger.MonthlyDow.MonthWeeks = 0xEF;

  for (i = 0; i < 4; ++i) {
    if (!ScheduleCreateTask(&connection, &ids[i], &tasks[i], &error)) {
      char what[64];
      snprintf(what, sizeof what, "creating the %s task", type_name(tasks[i].Type));
      print_error(what, &error);
      failed = 1;
      break;
    }
    ++created;
  }
  /* The weekly task is retried after a failed run: up to 3 times, 10 minutes apart. */
  if (created > 1) {
    if (!ScheduleSetTaskFailedSecondsInterval(&connection, ids[1], 600, &error) ||
        !ScheduleSetTaskFailedRetriesMax(&connection, ids[1], 3, &error)) {
      print_error("setting the retries of the weekly task", &error);
      failed = 1;
    }
  }

  printf("\ntasks created and read back:\n");
  for (i = 0; i < created; ++i) {
    task_parameters back;
    uint32_t not_found = 0, more = 0;
    if (!ScheduleReadTask(&connection, ids[i], &back, &error, &not_found, &more, 0)) {
      char what[64];
      snprintf(what, sizeof what, "reading task %u-%u back", (unsigned)(ids[i] >> 32), (unsigned)ids[i]);
      print_error(what, &error);
      failed = 1;
      continue;
    }
    printf("  task %u-%u: %s at %02u:%02u%s\n", (unsigned)(ids[i] >> 32), (unsigned)ids[i], type_name(back.Type),
           back.Time.Hour, back.Time.Minute,
           back.Type == tasks[i].Type && back.Time.Hour == tasks[i].Time.Hour ? "" : " (differs from what was sent)");
    print_next_days(&back);
  }

  if (created > 0 && run_and_wait(&connection, ids[0], &error) != 0) failed = 1;

  printf("\nlocal report:\n\n");
  ScheduleCreateLocalReport(&report);
  if (report.data != NULL) fwrite(report.data, 1, report.length, stdout);
  ScheduleFreeMemory(report.data);

  for (i = 0; i < created; ++i) {
    if (!ScheduleDeleteTask(&connection, ids[i], &error)) {
      print_error("deleting a task", &error);
      failed = 1;
    }
  }
  ScheduleFreeMemory(error.data);
  ScheduleDisconnect(&connection, NULL);

  if (run_management_example() != 0) failed = 1;
  return failed;
}
