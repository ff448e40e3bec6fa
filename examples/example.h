/* What the two parts of the example program share. */
#ifndef SCHEDULE_EXAMPLE_H
#define SCHEDULE_EXAMPLE_H

#include <schedule.h>

/* Prints "<what> failed" and the error chain that *error holds to standard error: every node's
   code and message, the first node being the error and each following node its reason. */
void print_error(const char* what, const ScheduleErrorBlob* error);

/* The GUID text "%08X-%04hX-%04hX-%02X%02X-%02X%02X%02X%02X%02X%02X" of a task GUID, into a
   buffer of at least 37 bytes. */
void guid_text(const ScheduleManagementGuid* guid, char text[37]);

/* The management part: deploys, lists, reads as JSON, disables, enables and removes one
   management task. Answers 0 when every step worked. */
int run_management_example(void);

#endif
