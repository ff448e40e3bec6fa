#!/usr/bin/env python3
"""Checks the output of the example program run against the test peer.

usage: check_example.py OUTPUT RECORDS

OUTPUT is what the example printed; RECORDS the file in which the peer wrote the number of task
records it still held when it stopped. The job document that the example printed (the line
"  job document: {...}") must have exactly the members that a job document of the example's
management task has: a command job of /usr/bin/backup-agent with the arguments --verify and
--quiet, daily at 02:00:00 and 14:30:00 from 1 January 2026 on, a run delayed by more than an
hour skipped, while backup.example.net answers on port 443. The example removes everything it
made, so the peer must hold no record at the end.
"""
import datetime
import json
import re
import sys

# Times of day of the two alarms; 03:00 is 02:00 moved by a skipped daylight-saving hour.
RUN_TIMES = {(2, 0, 0), (3, 0, 0), (14, 30, 0)}


def time_of_day(hour, minute, second):
    return {"hour": hour, "minute": minute, "second": second}


def expected_document(guid):
    return {
        "id": guid,
        "tenant_id": "",
        "enabled": True,
        "event": {
            "type": "command",
            "receiver": "/usr/bin/backup-agent",
            "payload": ["--verify", "--quiet"],
        },
        "schedule": {
            "activation": {"action": "skip", "timeout": {"type": "hours", "count": 1}},
            "prevent_sleep": True,
            "type": "daily",
            "alarms": {
                "time": {
                    "repeat_at": [time_of_day(2, 0, 0), time_of_day(14, 30, 0)],
                    "date_from": {"day": 1, "month": 1, "year": 2026},
                    "run_later": True,
                    "utc": False,
                    "wake_on_lan": False,
                }
            },
            "conditions": {"host_port_available": {"host": "backup.example.net", "port": 443}},
        },
    }


def fail(message):
    print("example check: " + message)
    sys.exit(1)


def main():
    output_path, records_path = sys.argv[1], sys.argv[2]
    with open(output_path, encoding="utf-8") as f:
        output = f.read()

    task = re.search(r"^management task ([0-9A-F]{8}(?:-[0-9A-F]{4}){3}-[0-9A-F]{12}):$", output, re.M)
    if task is None:
        fail("no line names the management task")
    line = re.search(r"^  job document: (.*)$", output, re.M)
    if line is None:
        fail("no job document was printed")
    try:
        document = json.loads(line.group(1))
    except ValueError as error:
        fail("the job document is no JSON: %s" % error)
    if not isinstance(document, dict):
        fail("the job document is no object")

    # The run times are written only when the task has them: local time texts.
    for member in ("next_run_time", "last_run_time"):
        if member in document:
            try:
                moment = datetime.datetime.strptime(document.pop(member), "%Y-%m-%d %H:%M:%S")
            except (TypeError, ValueError):
                fail("%s is no local time text" % member)
            if member == "next_run_time" and (moment.hour, moment.minute, moment.second) not in RUN_TIMES:
                fail("next_run_time %s is at none of the alarms' times" % moment)

    # The writer lists the times of day in the order in which it walks the alarms.
    time_alarm = document.get("schedule", {}).get("alarms", {}).get("time", {})
    if isinstance(time_alarm.get("repeat_at"), list):
        time_alarm["repeat_at"].sort(key=lambda t: (t.get("hour"), t.get("minute"), t.get("second")))

    expected = expected_document(task.group(1))
    if document != expected:
        fail("the job document differs:\n  printed:  %s\n  expected: %s"
             % (json.dumps(document, sort_keys=True), json.dumps(expected, sort_keys=True)))

    with open(records_path, encoding="utf-8") as f:
        left = f.read().strip()
    if left != "0":
        fail("the test peer still holds %s task records" % left)
    print("example check: the job document has the expected members; no task record is left")


if __name__ == "__main__":
    main()
