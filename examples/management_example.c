/* The management layer and the REST job service.
 *
 * A management task is what a product thinks of as one task: a command with its triggers
 * (alarms), its run conditions and its schedule settings. The library keeps it in the service as
 * one native task record per alarm, all carrying the task's GUID text, and writes them all or
 * nothing. This part builds one such task (a daily alarm at two times of day and one condition),
 * deploys it, lists it back, reads it as a JSON job document through the REST job service,
 * disables and enables it, and removes it.
 *
 * Who owns what:
 *  - Every model record (the task's texts, list nodes, alarm, condition and calendar records and
 *    their reference counters) comes from ScheduleAllocMemory and goes back with
 *    ScheduleFreeMemory, whichever side made it.
 *  - Alarm, condition and calendar records are shared: a list node (or a time alarm, for its
 *    calendar) holds a reference {record, counter}. Whoever drops the last reference calls the
 *    record's destroy callback, which frees what the record owns, and frees the record and the
 *    counter. Calendars own nothing and have no destroy callback.
 *  - ScheduleManagementDeploy only reads the task: the caller frees it afterwards. The lists that
 *    ScheduleManagementGetIDs and ScheduleManagementGetList fill are the caller's too; their
 *    records carry the library's destroy callbacks, so the same code frees them. */
#include <stdio.h>
#include <string.h>

#include <schedule.h>

#include "example.h"

#define PRODUCT SCHEDULE_PRODUCT_PILOT
#define JOBS_PATH "/api/scheduler/jobs"

/* ---- Model records: building and freeing ---- */

/* An ASCII text into a model string: a buffer of length + 1 UTF-16 units with a NUL. */
static void set_string(ScheduleManagementString* string, const char* text) {
  uint32_t i, length = (uint32_t)strlen(text);
  string->data = ScheduleAllocMemory((length + 1) * (uint32_t)sizeof(ScheduleWChar));
  for (i = 0; i < length; ++i) string->data[i] = (ScheduleWChar)(unsigned char)text[i];
  string->data[length] = 0;
  string->capacity = length + 1;
  string->length = length;
}

static void free_string(ScheduleManagementString* string) {
  ScheduleFreeMemory(string->data);
  string->data = NULL;
  string->capacity = string->length = 0;
}

/* A string's text, narrowed to 8 bits for printing (readers go by its length). */
static void print_string(const ScheduleManagementString* string) {
  uint32_t i;
  for (i = 0; i < string->length; ++i) putchar((char)string->data[i]);
}

/* A zero-filled record of size bytes: every record starts like this, reserved bytes zero. */
static void* new_record(uint32_t size) {
  void* record = ScheduleAllocMemory(size);
  memset(record, 0, size);
  return record;
}

/* The first reference to a record just built: a counter of its own, at 1. */
static ScheduleManagementRefPtr first_reference(void* record) {
  ScheduleManagementRefPtr ref;
  ref.record = record;
  ref.counter = ScheduleAllocMemory(sizeof *ref.counter);
  *ref.counter = 1;
  return ref;
}

/* One more reference to the same record. */
static ScheduleManagementRefPtr share(ScheduleManagementRefPtr ref) {
  ++*ref.counter;
  return ref;
}

/* Drops a reference; the last one destroys the record. Alarm and condition records begin with
   their destroy callback (with_destroy 1), calendar records with their kind (with_destroy 0). */
static void release(ScheduleManagementRefPtr* ref, int with_destroy) {
  if (ref->counter != NULL && --*ref->counter == 0) {
    if (with_destroy && ref->record != NULL) {
      ScheduleManagementDestroyRecord destroy = ((ScheduleManagementAlarm*)ref->record)->destroy;
      if (destroy != NULL) destroy(ref->record);
    }
    ScheduleFreeMemory(ref->record);
    ScheduleFreeMemory(ref->counter);
  }
  ref->record = NULL;
  ref->counter = NULL;
}

/* An empty list: its head is its own sentinel. */
static void init_list(ScheduleManagementList* list) {
  list->head.next = list->head.prev = &list->head;
  list->count = 0;
}

/* A new node at the front of an alarm or condition list; the node takes over the reference. */
static void push_front(ScheduleManagementList* list, ScheduleManagementRefPtr ref) {
  ScheduleManagementRefNode* node = ScheduleAllocMemory(sizeof *node);
  node->ref = ref;
  node->links.prev = &list->head;
  node->links.next = list->head.next;
  list->head.next->prev = &node->links;
  list->head.next = &node->links;
  ++list->count;
}

/* Frees every node of a list, after free_payload (when not null) has freed what the node owns. */
static void clear_list(ScheduleManagementList* list, void (*free_payload)(ScheduleManagementListNode*)) {
  ScheduleManagementListNode* link = list->head.next;
  while (link != &list->head) {
    ScheduleManagementListNode* next = link->next;
    if (free_payload != NULL) free_payload(link);
    ScheduleFreeMemory(link);
    link = next;
  }
  init_list(list);
}

/* The node of an alarm or condition list owns one reference. */
static void release_ref_node(ScheduleManagementListNode* link) {
  release(&((ScheduleManagementRefNode*)link)->ref, 1);
}

/* Frees what a task record owns (not the record itself). */
static void clear_task(ScheduleManagementTask* task) {
  free_string(&task->command_line);
  free_string(&task->application);
  clear_list(&task->schedule.conditions, release_ref_node);
  clear_list(&task->schedule.alarms, release_ref_node);
  free_string(&task->password);
  free_string(&task->user_name);
  ScheduleFreeMemory(task->statistics.exit_error.data);
  task->statistics.exit_error.data = NULL;
}

/* The node of a task list owns the task it holds. */
static void clear_task_node(ScheduleManagementListNode* link) { clear_task(&((ScheduleManagementTaskNode*)link)->task); }

/* The destroy callbacks of the records built here: each frees only what its record owns. */
static void destroy_time_alarm(void* record) { release(&((ScheduleManagementAlarmTime*)record)->calendar, 0); }
static void destroy_host_condition(void* record) {
  free_string(&((ScheduleManagementConditionHostPortAvailable*)record)->host);
}

/* A new task record in the state every task starts from. */
static void init_task(ScheduleManagementTask* task) {
  memset(task, 0, sizeof *task);
  task->statistics.state = SCHEDULE_TASK_STATE_IDLE;
  task->ordered_run = 2;
  init_list(&task->schedule.alarms);
  init_list(&task->schedule.conditions);
  task->schedule.activation_timeout = 0xFFFFFFFFu; /* no maximum trigger delay */
  task->schedule.activation_action = 2;              /* run (read only with a timeout) */
  task->schedule.prevent_sleep = 1;
}

/* A time alarm at hour:minute from 1 January 2026 on, with its own reference to the calendar. */
static ScheduleManagementRefPtr time_alarm(uint8_t hour, uint8_t minute, ScheduleManagementRefPtr calendar) {
  ScheduleManagementAlarmTime* alarm = new_record(sizeof *alarm);
  alarm->header.destroy = destroy_time_alarm;
  alarm->header.kind = SCHEDULE_ALARM_TIME;
  alarm->run_later = 1; /* a run missed while the machine was off starts later */
  alarm->time_from.Hour = hour;
  alarm->time_from.Minute = minute;
  alarm->date_from.Day = 1;
  alarm->date_from.Month = 1;
  alarm->date_from.Year = 2026;
  alarm->calendar = share(calendar);
  return first_reference(alarm);
}

/* The task: /usr/bin/backup-agent --verify --quiet every day at 02:00 and 14:30, while the host
   backup.example.net answers on port 443; a run delayed by more than an hour is skipped. */
static void build_task(ScheduleManagementTask* task) {
  ScheduleManagementCalendarDaily* daily = new_record(sizeof *daily);
  ScheduleManagementConditionHostPortAvailable* host = new_record(sizeof *host);
  ScheduleManagementRefPtr calendar;

  init_task(task);
  ScheduleCreateGuid((uint8_t*)&task->task_guid);
  ScheduleCreateGuid((uint8_t*)&task->policy_guid);
  set_string(&task->application, "/usr/bin/backup-agent");
  set_string(&task->command_line, "--verify --quiet");
  task->schedule.activation_timeout = 3600;
  task->schedule.activation_action = 1; /* skip */

  /* One alarm (one native record) per time of day. Both use one calendar, every day (intervals
     hold the step minus one: day_interval 0 steps one day). Each alarm holds a reference to it;
     once this function drops its own, the counter is 2. */
  daily->header.kind = SCHEDULE_CALENDAR_DAILY;
  calendar = first_reference(daily);
  push_front(&task->schedule.alarms, time_alarm(2, 0, calendar));
  push_front(&task->schedule.alarms, time_alarm(14, 30, calendar));
  release(&calendar, 0);

  host->header.destroy = destroy_host_condition;
  host->header.kind = SCHEDULE_CONDITION_HOST_PORT_AVAILABLE;
  set_string(&host->host, "backup.example.net");
  host->port = 443;
  push_front(&task->schedule.conditions, first_reference(host));
}

/* ---- The management operations ---- */

static const char* state_name(uint8_t state) {
  switch (state) {
    case 0: return "waiting, not yet examined";
    case 1: return "idle";
    case 2: return "waiting";
    case 4: return "running";
    default: return "unknown";
  }
}

/* Lists the enabled tasks (their GUIDs, then the tasks) and shows the one of guid as read back. */
static int list_task(uint64_t* manager, const ScheduleManagementGuid* guid, ScheduleErrorBlob* error) {
  ScheduleManagementGuidList ids;
  ScheduleManagementTaskList tasks;
  ScheduleManagementListNode* link;
  int found = 0;

  init_list(&ids);
  init_list(&tasks);
  if (!ScheduleManagementGetIDs(manager, 1, &ids, error) || !ScheduleManagementGetList(manager, &ids, &tasks, error)) {
    print_error("listing the enabled management tasks", error);
  }
  for (link = tasks.head.next; link != &tasks.head; link = link->next) {
    const ScheduleManagementTask* back = &((const ScheduleManagementTaskNode*)link)->task;
    if (memcmp(&back->task_guid, guid, sizeof *guid) != 0) continue;
    found = 1;
    printf("  listed: %u alarms, %u condition, ", (unsigned)back->schedule.alarms.count,
           (unsigned)back->schedule.conditions.count);
    print_string(&back->application);
    printf(" ");
    print_string(&back->command_line);
    printf(", %s\n", state_name(back->statistics.state));
  }
  if (!found) fprintf(stderr, "the task list does not hold the task\n");
  clear_list(&tasks, clear_task_node);
  clear_list(&ids, NULL);
  return !found;
}

/* ---- The REST job service ---- */

static char body[1 << 16];

/* One GET through the REST job service: the HTTP status, and the response body in body with a
   NUL after it (empty when there is none or it does not fit). A status other than the expected
   one is printed with the body: a failing service answers 500 with a JSON error body that holds
   the error's code and text. 0 means the body did not fit; a negative status, that the REST
   server could not be built in this process. */
static int32_t rest_get(const char* path, int32_t expected) {
  uint64_t size = 0;
  int32_t status = ScheduleRestEmulateSend("GET", path, "", &size, (int64_t)sizeof body - 1, body);
  body[status > 0 ? size : 0] = '\0';
  if (status != expected) fprintf(stderr, "GET %s answered %d %s\n", path, (int)status, body);
  return status;
}

/* The job's "enabled" member as the job document shows it: 1, 0, or -1 without a document. */
static int job_enabled(const char* id) {
  char path[128];
  snprintf(path, sizeof path, JOBS_PATH "/%s", id);
  if (rest_get(path, 200) != 200) return -1;
  return strstr(body, "\"enabled\":true") != NULL ? 1 : strstr(body, "\"enabled\":false") != NULL ? 0 : -1;
}

/* The job document of the task (GET /api/scheduler/jobs/{id}), then the job list. */
static int read_job(const char* id) {
  char path[128], member[64];
  size_t length;
  snprintf(path, sizeof path, JOBS_PATH "/%s", id);
  if (rest_get(path, 200) != 200) return 1;
  length = strlen(body);
  if (length > 0 && body[length - 1] == '\n') body[--length] = '\0';
  printf("  job document: %s\n", body);

  snprintf(member, sizeof member, "\"id\":\"%s\"", id);
  if (rest_get(JOBS_PATH, 200) != 200 || strstr(body, member) == NULL) {
    fprintf(stderr, "the job list does not hold the job\n");
    return 1;
  }
  printf("  job list: GET " JOBS_PATH " answers 200 and holds the job\n");
  return 0;
}

static int set_enabled(uint64_t* manager, const ScheduleManagementGuid* guid, const char* id, int enable,
                       ScheduleErrorBlob* error) {
  int enabled;
  if (!ScheduleManagementEnableOrDisableTask(manager, guid, enable, error)) {
    print_error(enable ? "enabling the management task" : "disabling the management task", error);
    return 1;
  }
  enabled = job_enabled(id);
  printf("  %s: the job document says \"enabled\":%s\n", enable ? "enabled" : "disabled",
         enabled == 1 ? "true" : enabled == 0 ? "false" : "(no document)");
  return enabled != enable;
}

int run_management_example(void) {
  uint64_t manager = 0; /* the slot that ScheduleManagementInit fills with the manager's address */
  ScheduleErrorBlob error = {NULL, 0};
  ScheduleManagementTask task;
  char id[37], path[128];
  int failed = 0;

  ScheduleManagementInit(&manager, PRODUCT, 2); /* mode 2: the product's own default */
  if (!ScheduleManagementConnectLocal(&manager, &error)) {
    print_error("connecting the manager", &error);
    ScheduleFreeMemory(error.data);
    ScheduleManagementDestroy(&manager);
    return 1;
  }

  build_task(&task);
  guid_text(&task.task_guid, id);
  printf("\nmanagement task %s:\n", id);
  if (ScheduleManagementDeploy(&manager, &task, &error)) {
    printf("  deployed: daily at 02:00 and 14:30, while backup.example.net answers on port 443\n");
    failed |= list_task(&manager, &task.task_guid, &error);
    failed |= read_job(id);
    failed |= set_enabled(&manager, &task.task_guid, id, 0, &error);
    failed |= set_enabled(&manager, &task.task_guid, id, 1, &error);
    if (ScheduleManagementRemove(&manager, &task.task_guid, &error)) {
      snprintf(path, sizeof path, JOBS_PATH "/%s", id);
      if (rest_get(path, 404) == 404) {
        printf("  removed: GET " JOBS_PATH "/{id} answers 404\n");
      } else {
        fprintf(stderr, "the removed job is still there\n");
        failed = 1;
      }
    } else {
      print_error("removing the management task", &error);
      failed = 1;
    }
  } else {
    print_error("deploying the management task", &error);
    failed = 1;
  }

  clear_task(&task); /* Deploy only read the task: what it owns is still ours to free */
  ScheduleFreeMemory(error.data);
  ScheduleManagementDestroy(&manager); /* disconnects and frees the manager */
  return failed;
}
