/*
 * schedule.h: C interface of the client library of the local task-scheduler service.
 *
 * Conventions
 *  1. Functions that talk to the service take the connection handle first. Every function
 *     that can fail takes a ScheduleErrorBlob* (the error-out record); before the call the
 *     library frees whatever blob the record holds, and on return the record holds a
 *     serialized error chain (a single byte 1 means "no error").
 *  2. Functions return non-zero on success and zero on failure unless said otherwise.
 *  3. Every buffer the library hands out (error blobs, buffer contents) is allocated with
 *     ScheduleAllocMemory and must be released with ScheduleFreeMemory.
 *  4. Records that cross the interface are byte-packed and little-endian; their sizes are
 *     fixed and checked at compile time below.
 *  5. Texts are UTF-16 (uint16_t units) unless a function says otherwise.
 */
#ifndef SCHEDULE_H
#define SCHEDULE_H

#include <stddef.h>
#include <stdint.h>

#if defined(SCHEDULE_BUILDING_LIBRARY)
#define SCHEDULE_API __attribute__((visibility("default")))
#else
#define SCHEDULE_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Records ---- */

/* ---- Connection and memory ---- */

/* ---- Task records ---- */

/* ---- Running tasks ---- */

/* ---- Change notification ---- */

/* ---- Per-task extensions ---- */

/* ---- Service and machine ---- */

/* ---- Accounts ---- */

/* ---- Drive-space volumes ---- */

/* ---- Local calculations and report ---- */

/* ---- Functions that do nothing on this platform ---- */

#ifdef __cplusplus
} /* extern "C" */
#endif

#endif /* SCHEDULE_H */
