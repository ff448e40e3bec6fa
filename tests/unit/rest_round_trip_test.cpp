// Job documents through the REST routes against the fake service: every schedule type, alarm
// kind and condition kind (the device kinds included) created through the create route and read
// back through the list and the read route with the same meaning, member by member, as Python's
// json reads the documents; a task whose records differ in their enabled state; texts holding a
// NUL; long command lines; arguments holding white space.
#include <gtest/gtest.h>
#include <json/value.h>
#include <json/writer.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "http/http.h"
#include "product/schedule/utils/http_server/json_text.h"
#include "product/schedule/utils/http_server/server_emulator.h"
#include "product/schedule/utils/tolvik_client/tolvik_client.h"
#include "product/schedule/ver2/rest/sch_rest.h"
#include "support/fake_service_extensions.h"
#include "support/http_messages.h"
#include "support/rest_routes_fixture.h"

// Sends job documents as HTTP requests to the job routes, then checks what the list and read
// routes give back and, in several tests, what the fake service holds. Round trips are judged in
// two ways: documents in many value forms go through a Python script that reduces the sent and the
// returned document to one canonical meaning, while documents already in the form the routes
// answer with are compared value by value. The refusal tests send documents with a single bad text
// and expect status 400, an exact message and no stored task. Two tests edit the service's records
// or values between requests, under its lock, to set up the state that the next request must cope
// with. The exact job counts rely on each test starting with no tasks.
SCHEDULE_TEST_PRIVATE_SERVICE_DIR();

namespace {

using namespace ScheduleTest;
using Http::HttpMethod;
using testing_support::BodyText;


// Setter codes of the device hash and the device ID values in the fake service.
constexpr uint32_t kDeviceHashSet = 55;
// Used together with a record's id as the key into the service's values. One code covers both the
// device alarm and the device condition, so erasing it for every record strips the ID from jobs of
// either kind.
constexpr uint32_t kDeviceIdSet = 114;
// The enabled bit of a native record's Flags.
constexpr uint32_t kFlagEnabled = 0x1;


// What a job document means, as the document format defines it, and the comparison of the sent
// documents with the documents read back. Input: a JSON array of {"name", "sent", "read",
// "listed"}; prints every difference and exits 1 when there is one.
const char* const kMeaningScript = R"PY(
import json, sys

# What a job document means, member by member, as the document format defines it: every value
# form reduced to one canonical value, every default filled in, members that only one side
# handles left out. Two documents with the same meaning give equal results.

DAYS = ["sun", "mon", "tue", "wed", "thu", "fri", "sat"]
UNITS = {"seconds": 1, "minutes": 60, "hours": 3600, "days": 86400}
MAXU32 = 4294967295


def duration(v):
    if isinstance(v, dict):
        n = v["count"] * UNITS[v["type"]]
        return max(0, min(n, MAXU32))
    total = 0
    for token in v.split():
        factor = {"d": 86400, "h": 3600, "m": 60, "s": 1}.get(token[-1])
        number = int(token[:-1] if factor else token)
        total += max(0, min(number * (factor or 1), MAXU32))
    return min(total, MAXU32)


def time_of_day(v):
    if isinstance(v, dict):
        return (v["hour"], v["minute"], v["second"])
    h, m, s = v.split(":")
    return (int(h), int(m), int(s))


def date(v):
    if isinstance(v, dict):
        return (v["day"], v["month"], max(0, min(v["year"], 65535)))
    y, m, d = v.split("-")
    return (int(d), int(m), int(y))


def day_set(v, every):
    # An absent list selects every value, as the full list does.
    return sorted(set(every if v is None else v), key=every.index)


def event(e):
    if e["type"] == "command":
        return {"type": "command", "receiver": e["receiver"], "payload": e.get("payload", [])}
    return {"type": e["type"], "receiver": e["receiver"], "payload": e.get("payload")}


def time_alarms(t, kind):
    out = {"kind": kind,
           "date_from": date(t["date_from"]) if "date_from" in t else None,
           "date_to": date(t["date_to"]) if "date_to" in t else None,
           "delay": min(duration(t["delay"]), 65535) if "delay" in t else 0,
           "run_later": t.get("run_later", True), "utc": t.get("utc", False),
           "wake_on_lan": t.get("wake_on_lan", False)}
    if kind == "hourly":
        out.update(time_from=time_of_day(t["time_from"]), time_to=time_of_day(t["time_to"]),
                   repeat_every=duration(t["repeat_every"]))
        return out
    # One alarm per time: the times are a multiset, their order is not part of the job.
    out["repeat_at"] = sorted(time_of_day(x) for x in t["repeat_at"])
    if kind == "weekly" or (kind == "monthly" and "weeks" in t):
        out["weekdays"] = day_set(t["weekdays"], DAYS)
    if kind == "monthly":
        out["months"] = day_set(t.get("months"), list(range(1, 13)))
        if "weeks" in t:
            out["weeks"] = day_set(t["weeks"], list(range(1, 6)))
        else:
            out["monthdays"] = day_set(t["monthdays"], list(range(1, 33)))
    return out


def alarms(a, kind):
    out = {}
    for key, v in a.items():
        if key == "time":
            out[key] = time_alarms(v, kind)
        elif key == "once":
            out[key] = (date(v["start_date"]), time_of_day(v["start_time"]), v.get("wake_on_lan", False))
        elif key in ("logon", "logoff"):
            # Any user: the SID names nobody.
            out[key] = (None if v["any_user"] else v["user_sid"], v["any_user"])
        elif key == "system_startup":
            out[key] = min(duration(v["delay"]), 65535)
        elif key == "since_last_exec_time":
            out[key] = duration(v["delay"])
        elif key in ("system_shutdown", "online"):
            out[key] = {}
        elif key == "windows_event":
            out[key] = (v["log_name"], v["event_source"], v["event_type"] & 0xFF, v["event_id"] & MAXU32)
        elif key == "device_changed":
            out[key] = v
        else:
            out[key] = ("unknown", v)
    return out


def host_port(v):
    if isinstance(v, dict):
        return (v["host"], v["port"])
    host, colon, port = v.rpartition(":")
    return (host, int(port)) if colon else (v, 0)


def interval(v):
    start = time_of_day(v["time_from"])
    return {"time_from": start, "time_to": time_of_day(v["time_to"]),
            "days_of_week": day_set(v.get("days_of_week"), DAYS), "utc": v.get("utc", False)}


def conditions(c):
    out = {}
    for key, v in c.items():
        if v is False:
            continue  # false and absent mean the same
        if key == "host_port_available":
            out[key] = host_port(v)
        elif key in ("outside_time_interval", "within_time_interval"):
            out[key] = interval(v)
        elif key in ("not_on_wifi_networks", "on_wifi_networks"):
            out[key] = [n.replace(";", "") for n in v]
        else:
            out[key] = v
    return out


def meaning(job):
    s = job["schedule"]
    kind = s.get("type") if "time" in s["alarms"] else None
    activation = s.get("activation")
    return {"id": job["id"].upper(), "event": event(job["event"]),
            "activation": None if activation is None else (activation["action"], duration(activation["timeout"])),
            "prevent_sleep": s.get("prevent_sleep", True), "type": kind,
            "alarms": alarms(s["alarms"], kind), "conditions": conditions(s["conditions"])}


def differences(path, want, got, out):
    if isinstance(want, dict) and isinstance(got, dict):
        for key in sorted(set(want) | set(got)):
            if key not in got:
                out.append(path + "." + key + ": missing, want " + json.dumps(want[key]))
            elif key not in want:
                out.append(path + "." + key + ": not sent, got " + json.dumps(got[key]))
            else:
                differences(path + "." + key, want[key], got[key], out)
    elif want != got:
        out.append(path + ": want " + json.dumps(want) + ", got " + json.dumps(got))


def check(case):
    out = []
    want = meaning(case["sent"])
    for route in ("read", "listed"):
        doc = case.get(route)
        if not isinstance(doc, dict):
            out.append(route + ": no document, got " + json.dumps(doc))
            continue
        if doc.get("tenant_id") != "" or doc.get("enabled") is not True:
            out.append(route + ": tenant_id/enabled " + json.dumps([doc.get("tenant_id"), doc.get("enabled")]))
        differences(route, want, meaning(json.loads(json.dumps(doc), parse_int=int)), out)
    return out


cases = json.load(open(sys.argv[1], encoding="utf-8"))
failed = 0
for case in cases:
    problems = check(case)
    if problems:
        failed += 1
        print(case["name"] + ":")
        for p in problems:
            print("  " + p)
sys.exit(1 if failed else 0)
)PY";

// Writes by explicit size in binary mode, so neither a zero byte nor a newline changes what lands
// on disk. The result is false when the open failed or the stream reports an error after the
// write. The stream closes as the function returns, so the file is closed before python3 is
// started on it.
bool WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(out);
}

// POSIX shell splitting (shlex) of {"line"} must give back {"arguments"}.
const char* const kShellSplitScript = R"PY(
import json, shlex, sys
case = json.load(open(sys.argv[1], encoding="utf-8"))
got = shlex.split(case["line"])
if got != case["arguments"]:
    print("shlex.split(" + json.dumps(case["line"]) + ") = " + json.dumps(got))
    sys.exit(1)
)PY";

// Runs the script over the input written as JSON; empty when it exits with 0, else what it
// printed.
std::string RunPython(const char* script, const Json::Value& input) {
  // mkdtemp replaces the six X characters in place, so this must be a writable array and not a
  // pointer to a literal. Each call gets a directory of its own, which keeps test processes
  // running at the same time from overwriting each other's input.
  char directory[] = "/tmp/rest_round_trip_XXXXXX";
  if (mkdtemp(directory) == nullptr) return "mkdtemp failed";
  const std::string script_path = std::string(directory) + "/meaning.py";
  const std::string cases_path = std::string(directory) + "/input.json";
  Json::StreamWriterBuilder writer;
  writer["emitUTF8"] = true;
  std::string problem;
  if (WriteFile(script_path, script) && WriteFile(cases_path, Json::writeString(writer, input))) {
    // Standard error is joined to standard output so that a Python traceback also ends up in the
    // returned text. The paths need no quoting: they consist of the fixed prefix, the characters
    // mkdtemp picks and a fixed file name.
    const std::string command = "python3 " + script_path + " " + cases_path + " 2>&1";
    // popen starts a shell, so a missing python3 does not give a null pipe here; it shows up below
    // as a non-zero status together with the shell's own message.
    if (FILE* pipe = popen(command.c_str(), "r")) {
      std::string output;
      // A line longer than 4095 characters arrives in several pieces, which the loop joins again.
      // The loop reads to the end of the output before pclose, so the script is never cut off
      // while it is still printing.
      char buffer[4096];
      while (fgets(buffer, sizeof buffer, pipe) != nullptr) output += buffer;
      // This is a wait status, not the plain exit code: on Linux a script that ends with
      // sys.exit(1) is reported as 256. Only zero counts as success, and output printed by a
      // successful run is dropped.
      const int status = pclose(pipe);
      if (status != 0) problem = "python3 (" + std::to_string(status) + "):\n" + output;
    } else {
      // Every failure is returned as non-empty text, so a caller that expects "" fails with the
      // cause in its message instead of passing without a check having run.
      problem = "could not run python3";
    }
  } else {
    problem = "could not write the files in " + std::string(directory);
  }
  // The files go first because rmdir removes only an empty directory. The results are ignored:
  // when a write failed there may be no file to remove, and the problem text is already set.
  unlink(script_path.c_str());
  unlink(cases_path.c_str());
  rmdir(directory);
  return problem;
}

// Adds to the route fixture the steps the tests share: sending documents as raw text, parsing
// answers strictly, and looking into the service's records. Requests go through the routes, while
// RecordsOf reads the service directly, so a test can compare what was answered with what was
// stored.
class RestRoundTripTest : public RestRoutesTest {
 protected:
  RestAnswer Create(const std::string& document) { return Send(HttpMethod::kPost, kJobsPath, document); }
  // The id is appended to the path without any escaping, so it must hold only characters that may
  // stand in a path, as GUID texts do.
  RestAnswer Read(const std::string& id) { return Send(HttpMethod::kGet, std::string(kJobsPath) + "/" + id); }

  static Json::Value Parsed(const std::string& text) {
    Json::Value value;
    // EXPECT rather than ASSERT, because ASSERT can only be used in a function returning void.
    // After a parse failure the test goes on with whatever the value holds, and the offending text
    // is in the failure message.
    EXPECT_TRUE(Scheduler::ReadJsonStrict(text.data(), text.size(), value, nullptr)) << text;
    return value;
  }

  // The documents of the list route by id; a job listed more than once fails the test.
  std::map<std::string, Json::Value> Listed() {
    // Keyed by the id exactly as the route writes it, which is in upper case, so lookups have to
    // use the upper-case form.
    std::map<std::string, Json::Value> jobs;
    const RestAnswer list = Send(HttpMethod::kGet, kJobsPath);
    EXPECT_EQ(list.status, 200) << list.body;
    for (const Json::Value& job : Parsed(list.body)) {
      const std::string id = job["id"].asString();
      // Checked before the assignment below, since that would silently replace the earlier entry
      // and hide a job that was listed once per record.
      EXPECT_EQ(jobs.count(id), 0u) << "listed twice: " << id;
      jobs[id] = job;
    }
    return jobs;
  }

  // The ids of the native records of the task with this GUID text.
  std::vector<uint64_t> RecordsOf(const std::string& guid) {
    // One job can own several records: a daily job with two "repeat_at" times gives two ids here.
    // The result is empty when no record carries the text.
    std::vector<uint64_t> ids;
    // Held until the function returns, so the set of tasks cannot change during the loop. The ids
    // are returned as copies and stay usable afterwards.
    auto lock = service.Lock();
    for (const auto& item : service.tasks()) {
      const task_parameters t = RecordOf(item.second);
      std::string text;
      // Stops at the terminating zero, or after 255 units if there is none. Narrowing each unit to
      // char loses nothing for a GUID, whose text is plain ASCII. The comparison that follows is
      // case sensitive, which is why callers pass upper-case ids.
      for (size_t i = 0; i < 255 && t.Guid[i] != 0; ++i) text += static_cast<char>(t.Guid[i]);
      if (text == guid) ids.push_back(item.first);
    }
    return ids;
  }

};

// Turns a sent id such as 0000000a-1111-2222-3333-44445555abcd into the form the list route
// answers with. The cast to unsigned char is needed because toupper has undefined behaviour for
// negative values other than EOF, and plain char may be signed.
std::string UpperCase(std::string text) {
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

struct RoundTripCase {
  // Printed by the C++ assertions and by the Python script, so a failure can be traced back to its
  // row.
  const char* name;
  const char* document;  // without "id": each case gets one of its own
};

// Every schedule type, every alarm kind the document knows and every condition kind that can be
// deployed, in the value forms the reader accepts.
const RoundTripCase kRoundTripCases[] = {
    {"hourly with every time-alarm member",
     R"({"event": {"type": "command", "receiver": "/usr/bin/backup", "payload": ["--full", "a b", ""]},
        "schedule": {"type": "hourly", "prevent_sleep": false,
                     "activation": {"action": "skip", "timeout": "1h 30m"},
                     "alarms": {"time": {"time_from": "06:30:00", "repeat_every": {"type": "minutes", "count": 45},
                                         "time_to": {"hour": 22, "minute": 0, "second": 15},
                                         "date_from": "2025-01-31", "date_to": {"day": 1, "month": 12, "year": 2030},
                                         "delay": "90", "run_later": false, "utc": true, "wake_on_lan": true}},
                     "conditions": {}}})"},
    {"daily with two times",
     R"({"event": {"type": "POST", "receiver": "http://localhost/api/backup", "payload": {"plan": "a b", "n": [1, 2]}},
        "schedule": {"type": "daily", "activation": {"action": "run", "timeout": {"type": "days", "count": 2}},
                     "alarms": {"time": {"repeat_at": ["08:00:00", {"hour": 9, "minute": 5, "second": 0}],
                                         "delay": {"type": "seconds", "count": 70000}}},
                     "conditions": {"users_idle": true, "online": false}}})"},
    {"weekly",
     R"({"event": {"type": "PUT", "receiver": "r"},
        "schedule": {"type": "weekly",
                     "alarms": {"time": {"repeat_at": ["23:59:59"], "weekdays": ["mon", "fri", "mon"]}},
                     "conditions": {"power_cable_plugged_in": true, "users_logged_off": true}}})"},
    {"monthly by day numbers",
     R"({"event": {"type": "command", "receiver": "/bin/true"},
        "schedule": {"type": "monthly",
                     "alarms": {"time": {"repeat_at": ["00:00:00"], "monthdays": [1, 15, 32], "months": [2, 11]}},
                     "conditions": {"once_a_day": true, "non_metered_connection": true}}})"},
    {"monthly by weeks",
     R"({"event": {"type": "command", "receiver": "/bin/true", "payload": []},
        "schedule": {"type": "monthly",
                     "alarms": {"time": {"repeat_at": ["12:00:00", "18:30:00"], "weekdays": ["sun", "sat"],
                                         "weeks": [1, 5]}},
                     "conditions": {"min_battery_level_percent": 40}}})"},
    {"once, logon, logoff and startup",
     R"({"event": {"type": "command", "receiver": "/bin/true"},
        "schedule": {"alarms": {"once": {"start_date": "2026-07-04", "start_time": "10:11:12", "wake_on_lan": true},
                                "logon": {"user_sid": "S-1-5-21-1", "any_user": false},
                                "logoff": {"user_sid": "S-1-5-18", "any_user": true},
                                "system_startup": {"delay": "20h"}},
                     "conditions": {"host_port_available": "backup.example:8443"}}})"},
    {"shutdown, since last run, event log and online",
     R"({"event": {"type": "command", "receiver": "/bin/true"},
        "schedule": {"type": "weekly",
                     "alarms": {"system_shutdown": {"ignored": 1},
                                "since_last_exec_time": {"delay": "1d 12h"},
                                "windows_event": {"log_name": "System", "event_source": "disk", "event_type": 2,
                                                  "event_id": 7},
                                "online": {}},
                     "conditions": {"host_port_available": {"host": "10.0.0.1", "port": 22}}}})"},
    {"device alarm",
     R"({"event": {"type": "command", "receiver": "/bin/true"},
        "schedule": {"alarms": {"device_changed": "USB\\VID_0781&PID_5567"}, "conditions": {}}})"},
    {"device condition",
     R"({"event": {"type": "command", "receiver": "/bin/true"},
        "schedule": {"type": "daily", "alarms": {"time": {"repeat_at": ["07:00:00"]}},
                     "conditions": {"device_present": "USB\\VID_0781&PID_5567"}}})"},
    {"network conditions",
     R"({"event": {"type": "command", "receiver": "/bin/true"},
        "schedule": {"alarms": {"online": {}},
                     "conditions": {"on_wifi_networks": ["home", "office;2"], "within_ip_ranges": ["10.0.0.0/8"]}}})"},
    {"other network conditions",
     R"({"event": {"type": "command", "receiver": "/bin/true"},
        "schedule": {"alarms": {"online": {}},
                     "conditions": {"not_on_wifi_networks": ["cafe"],
                                    "outside_ip_ranges": ["192.168.0.0/16", "172.16.0.0/12"]}}})"},
    {"time intervals",
     R"({"event": {"type": "command", "receiver": "/bin/true"},
        "schedule": {"alarms": {"system_shutdown": {}},
                     "conditions": {"within_time_interval": {"time_from": "08:00:00", "time_to": "17:30:00",
                                                             "days_of_week": ["mon", "tue"], "utc": true}}}})"},
    {"time interval over midnight",
     R"({"event": {"type": "command", "receiver": "/bin/true"},
        "schedule": {"alarms": {"system_shutdown": {}},
                     "conditions": {"outside_time_interval": {"time_from": "22:00:00", "time_to": "06:00:00"}}}})"},
    {"texts beyond ASCII",
     R"({"event": {"type": "command", "receiver": "/opt/sauvegarde/\u00e9t\u00e9", "payload": ["\u20ac", "\u00ff"]},
        "schedule": {"alarms": {"logon": {"user_sid": "S-\u00e5", "any_user": false}}, "conditions": {}}})"},
};

// Creates all the jobs first, reading each one back alone, and takes the list only once at the
// end. The list therefore has to keep the jobs apart while records of every kind are stored side
// by side.
TEST_F(RestRoundTripTest, EveryJobIsListedOnceAndReadBackWithTheMeaningItWasSentWith) {
  Json::Value cases(Json::arrayValue);
  int n = 0;
  for (const RoundTripCase& c : kRoundTripCases) {
    // The id has 8+4+4+4+12 digits and 4 hyphens, 36 characters, so 40 bytes hold it with its
    // terminator. The counter starts at 1, giving 00000001-1111-2222-3333-44445555abcd for the
    // first row. The lower-case letters are deliberate input: the routes must answer with the same
    // id in upper case.
    char id[40];
    std::snprintf(id, sizeof id, "%08x-1111-2222-3333-44445555abcd", ++n);
    // Parsing the row here and writing it again below lets the id be added as a member without
    // editing the JSON text, and "sent" then holds the very value that was posted.
    Json::Value sent = Parsed(c.document);
    sent["id"] = id;
    const RestAnswer created = Create(Scheduler::WriteJsonText(sent));
    // Stops the whole test, since a job that was not created has nothing to read back and would
    // also throw off the count of listed jobs.
    ASSERT_EQ(created.status, 201) << c.name << ": " << created.body;
    Json::Value item;
    item["name"] = c.name;
    item["sent"] = sent;
    const RestAnswer read = Read(id);
    EXPECT_EQ(read.status, 200) << c.name << ": " << read.body;
    // A failed read is stored as null. The script then reports "no document" for this row and
    // still checks the remaining rows.
    item["read"] = read.status == 200 ? Parsed(read.body) : Json::Value();
    cases.append(item);
  }
  const std::map<std::string, Json::Value> listed = Listed();
  // Rows with two times, such as "daily with two times", are stored as several records but must be
  // listed as one job. A total above the number of rows points to such a split, a total below it
  // to a lost job.
  EXPECT_EQ(listed.size(), cases.size());
  // Iterates by non-const reference because the listed document is added to the same item that
  // already holds "sent" and "read".
  for (Json::Value& item : cases) {
    const auto found = listed.find(UpperCase(item["sent"]["id"].asString()));
    item["listed"] = found != listed.end() ? found->second : Json::Value();
  }
  // An empty string means the script found no difference. Value forms are levelled before
  // comparing: "1h 30m" becomes 3600 + 1800 = 5400 seconds, ["mon", "fri", "mon"] becomes mon and
  // fri, and "online": false counts as absent. Limits apply as well: a time delay of 70000 seconds
  // and a startup delay of "20h" (72000) both become 65535, while "1d 12h" since the last run
  // stays 129600 because that delay is capped only at 32 bits. Semicolons are removed from Wi-Fi
  // names, so "office;2" must come back as "office2".
  EXPECT_EQ(RunPython(kMeaningScript, cases), "");
}

// The hours of a job's "repeat_at" times, ascending.
std::vector<int> HoursOf(const Json::Value& job) {
  // Expects times in the object form that the routes answer with, not "08:00:00" texts. On a const
  // value a missing member reads as null, which has no elements, so a job without times gives an
  // empty vector and a plain mismatch in the caller.
  std::vector<int> hours;
  for (const Json::Value& time : job["schedule"]["alarms"]["time"]["repeat_at"]) hours.push_back(time["hour"].asInt());
  // The order in which a job's times come back is not part of its meaning, so it is levelled out
  // before the comparison.
  std::sort(hours.begin(), hours.end());
  return hours;
}

// Puts the two records of one job into different enabled states. Grouping records by state as well
// as by id would list the job twice with one hour each; expected is a single job that is enabled
// and still has both hours.
TEST_F(RestRoundTripTest, ATaskWhoseRecordsDifferInTheEnabledStateIsListedOnceAsEnabled) {
  // Written in upper case because it is compared as it stands with both the stored GUID text and
  // the listed id.
  const std::string id = "0000000A-1111-2222-3333-44445555ABCD";
  const RestAnswer created = Create(R"({"id": ")" + id + R"(", "event": {"type": "command", "receiver": "/bin/true"},
      "schedule": {"type": "daily", "alarms": {"time": {"repeat_at": ["08:00:00", "09:00:00"]}}, "conditions": {}}})");
  ASSERT_EQ(created.status, 201) << created.body;
  const std::vector<uint64_t> records = RecordsOf(id);
  // One record per time, 08:00 and 09:00. The change below needs two records: with only one,
  // disabling it would disable the entire job.
  ASSERT_EQ(records.size(), 2u);
  {
    // The block releases the lock before Listed() sends its request.
    auto lock = service.Lock();
    // This is a decoded copy. Changing it has no effect on the service until its bytes are stored
    // again under the same record id.
    task_parameters first = RecordOf(service.tasks().at(records[0]));
    // Clears just the enabled bit, so the record differs from its sibling in nothing else and
    // still belongs to the same job.
    first.Flags &= ~kFlagEnabled;
    service.tasks().at(records[0]) = RecordBytes(first);
  }

  const std::map<std::string, Json::Value> listed = Listed();
  ASSERT_EQ(listed.size(), 1u);
  const Json::Value& job = listed.begin()->second;
  EXPECT_EQ(job["id"].asString(), id);
  // One enabled record out of two is enough for the job to count as enabled.
  EXPECT_TRUE(job["enabled"].asBool());
  // Hour 8 or 9 belongs to the disabled record, and its time must not drop out of the job.
  EXPECT_EQ(HoursOf(job), (std::vector<int>{8, 9}));

  // The read route has to merge the records in the same way as the list route.
  const RestAnswer read = Read(id);
  ASSERT_EQ(read.status, 200) << read.body;
  EXPECT_EQ(HoursOf(Parsed(read.body)), (std::vector<int>{8, 9}));
}

// Takes the stored device values away in two steps and lists the jobs after each. Without the hash
// the IDs must still be listed in full; without the ID as well, the jobs must stay in the list
// with an empty device text.
TEST_F(RestRoundTripTest, DeviceRecordsWithoutAStoredHashOrIdAreListedWithHashAndIdEmpty) {
  // One job has the device as its alarm and the other as a condition, because the two are written
  // to different places in the document and both must survive the missing values.
  const std::string alarm = "0000000B-1111-2222-3333-44445555ABCD";
  const std::string condition = "0000000C-1111-2222-3333-44445555ABCD";
  ASSERT_EQ(Create(R"({"id": ")" + alarm + R"(", "event": {"type": "command", "receiver": "/bin/true"},
      "schedule": {"alarms": {"device_changed": "disk-1"}, "conditions": {}}})").status, 201);
  ASSERT_EQ(Create(R"({"id": ")" + condition + R"(", "event": {"type": "command", "receiver": "/bin/true"},
      "schedule": {"alarms": {"online": {}}, "conditions": {"device_present": "disk-2"}}})").status, 201);

  // Records as they were written when a hash of 0 was not sent: the service has no hash value.
  {
    // Only the hash entries go. The ID entries remain, which is why "disk-1" and "disk-2" are
    // still expected below.
    auto lock = service.Lock();
    for (const auto& item : service.tasks()) service.values().erase({item.first, kDeviceHashSet});
  }
  // Not const, because the map's operator[] used below is a non-const member. The size check that
  // follows makes sure that both jobs are present before they are looked up.
  std::map<std::string, Json::Value> listed = Listed();
  ASSERT_EQ(listed.size(), 2u);
  EXPECT_EQ(listed[alarm]["schedule"]["alarms"]["device_changed"].asString(), "disk-1");
  EXPECT_EQ(listed[condition]["schedule"]["conditions"]["device_present"].asString(), "disk-2");

  // Nor an ID: an empty device text.
  {
    // Builds on the first step: the hashes are already gone, so from here on the records have
    // neither value.
    auto lock = service.Lock();
    for (const auto& item : service.tasks()) service.values().erase({item.first, kDeviceIdSet});
  }
  listed = Listed();
  ASSERT_EQ(listed.size(), 2u);
  EXPECT_EQ(listed[alarm]["schedule"]["alarms"]["device_changed"].asString(), "");
  EXPECT_EQ(listed[condition]["schedule"]["conditions"]["device_present"].asString(), "");
}

// A document whose only fault is one text: the create route answers 400 with the reader's error
// body naming the text's key path, and nothing is deployed.
struct RefusedTextCase {
  // May hold the word LONG, which DocumentOf replaces with 300 characters. The other two members
  // are used exactly as written.
  const char* event;       // the "event" member
  const char* alarms;      // the "alarms" member
  const char* conditions;  // the "conditions" member
  // Compared in full with the reply's message. Key paths start at "job" and array positions count
  // from zero, so the second network in a list is on_wifi_networks[1].
  const char* message;
};

const RefusedTextCase kNulCases[] = {
    {R"({"type": "command", "receiver": "/bin/true", "payload": ["a\u0000b", "c"]})", "{}", "{}",
     "Value 'job.event.payload[0]' must not hold a NUL character"},
    {R"({"type": "command", "receiver": "/bin/x\u0000y"})", "{}", "{}",
     "Value 'job.event.receiver' must not hold a NUL character"},
    {R"({"type": "POST", "receiver": "r\u0000"})", "{}", "{}",
     "Value 'job.event.receiver' must not hold a NUL character"},
    {R"({"type": "command", "receiver": "/bin/true"})", R"({"logon": {"user_sid": "S-1\u0000", "any_user": true}})",
     "{}", "Value 'job.schedule.alarms.logon.user_sid' must not hold a NUL character"},
    {R"({"type": "command", "receiver": "/bin/true"})",
     R"({"windows_event": {"log_name": "\u0000", "event_source": "s", "event_type": 1, "event_id": 1}})", "{}",
     "Value 'job.schedule.alarms.windows_event.log_name' must not hold a NUL character"},
    {R"({"type": "command", "receiver": "/bin/true"})",
     R"({"windows_event": {"log_name": "l", "event_source": "s\u0000", "event_type": 1, "event_id": 1}})", "{}",
     "Value 'job.schedule.alarms.windows_event.event_source' must not hold a NUL character"},
    {R"({"type": "command", "receiver": "/bin/true"})", R"({"device_changed": "d\u0000e"})", "{}",
     "Value 'job.schedule.alarms.device_changed' must not hold a NUL character"},
    {R"({"type": "command", "receiver": "/bin/true"})", "{}", R"({"device_present": "\u0000"})",
     "Value 'job.schedule.conditions.device_present' must not hold a NUL character"},
    {R"({"type": "command", "receiver": "/bin/true"})", "{}", R"({"host_port_available": "h\u0000:80"})",
     "Value 'job.schedule.conditions.host_port_available' must not hold a NUL character"},
    {R"({"type": "command", "receiver": "/bin/true"})", "{}",
     R"({"host_port_available": {"host": "h\u0000", "port": 1}})",
     "Value 'job.schedule.conditions.host_port_available.host' must not hold a NUL character"},
    {R"({"type": "command", "receiver": "/bin/true"})", "{}", R"({"on_wifi_networks": ["a", "b\u0000"]})",
     "Value 'job.schedule.conditions.on_wifi_networks[1]' must not hold a NUL character"},
    {R"({"type": "command", "receiver": "/bin/true"})", "{}", R"({"not_on_wifi_networks": ["\u0000"]})",
     "Value 'job.schedule.conditions.not_on_wifi_networks[0]' must not hold a NUL character"},
    {R"({"type": "command", "receiver": "/bin/true"})", "{}", R"({"within_ip_ranges": ["10.0.0.0/8\u0000x"]})",
     "Value 'job.schedule.conditions.within_ip_ranges[0]' must not hold a NUL character"},
    {R"({"type": "command", "receiver": "/bin/true"})", "{}", R"({"outside_ip_ranges": ["\u0000"]})",
     "Value 'job.schedule.conditions.outside_ip_ranges[0]' must not hold a NUL character"},
};

// 300 units of command line with one character above U+00FF.
const std::string kLongPadding(300, 'x');

// The limit counts the command line as a whole, while the message names the text with the
// character. In the first row payload[0] supplies the length but payload[1] is reported; in the
// second the payload is long and the receiver is reported.
const RefusedTextCase kLongCommandLineCases[] = {
    {R"({"type": "command", "receiver": "/bin/true", "payload": ["LONG", "\u20ac"]})", "{}", "{}",
     "Value 'job.event.payload[1]' holds a character above U+00FF in a command line of 255 or more characters"},
    {R"({"type": "POST", "receiver": "\u0100", "payload": "LONG"})", "{}", "{}",
     "Value 'job.event.receiver' holds a character above U+00FF in a command line of 255 or more characters"},
};

// Checks the status, the error's code and domain, and the exact message. The document is added to
// the failure text because the callers loop over tables and the rows have no names.
void ExpectRefused(const RestAnswer& answer, const char* message, const std::string& document) {
  EXPECT_EQ(answer.status, 400) << document;
  Json::Value reply;
  // In this helper ASSERT returns only from the helper. The remaining checks of this answer are
  // skipped, but the caller's loop goes on to the next row.
  ASSERT_TRUE(Scheduler::ReadJsonStrict(answer.body.data(), answer.body.size(), reply, nullptr)) << answer.body;
  EXPECT_EQ(reply["code"].asString(), "47251457") << document;
  EXPECT_EQ(reply["domain"].asString(), "schedul2") << document;
  EXPECT_EQ(reply["debug"]["msg"].asString(), message) << document;
}

std::string DocumentOf(const RefusedTextCase& c) {
  std::string event = c.event;
  const size_t at = event.find("LONG");
  // Replaces the first occurrence only, four characters by 300. Rows without the word skip this
  // and go out unchanged.
  if (at != std::string::npos) event.replace(at, 4, kLongPadding);
  return std::string(R"({"event": )") + event + R"(, "schedule": {"alarms": )" + c.alarms +
         R"(, "conditions": )" + c.conditions + "}}";
}

TEST_F(RestRoundTripTest, ATextHoldingANulIsRefusedWithItsKeyPathAndNothingIsDeployed) {
  for (const RefusedTextCase& c : kNulCases) {
    const std::string document = DocumentOf(c);
    ExpectRefused(Create(document), c.message, document);
  }
  // Checked once after all rows, so a task left behind by any one of the refused documents fails
  // the test.
  auto lock = service.Lock();
  EXPECT_TRUE(service.tasks().empty());
}

// Covers both sides of the rule for long command lines: one character above U+00FF gets the job
// refused, while a line of similar length that stays at or below U+00FF must be stored and come
// back complete.
TEST_F(RestRoundTripTest, ALongCommandLineWithACharacterAboveFfIsRefusedAndUpToFfReadsBackUnchanged) {
  for (const RefusedTextCase& c : kLongCommandLineCases) {
    const std::string document = DocumentOf(c);
    ExpectRefused(Create(document), c.message, document);
  }
  {
    auto lock = service.Lock();
    EXPECT_TRUE(service.tasks().empty());
  }

  // U+0000 to U+00FF keep their one-byte form.
  const std::string id = "0000000D-1111-2222-3333-44445555ABCD";
  // An ordinary literal, so here the compiler itself produces the two characters, unlike in the
  // raw JSON rows. Together with the padding the argument has 302 characters, well over the 255 at
  // which the rule starts to apply.
  const std::string payload = "\u00ff\u00e9" + kLongPadding;
  Json::Value sent = Parsed(R"({"event": {"type": "command", "receiver": "/bin/true"},
                                "schedule": {"alarms": {}, "conditions": {}}})");
  sent["id"] = id;
  // The parsed document has no "payload" member. Indexing creates it as null, and the first append
  // turns that null into an array.
  sent["event"]["payload"].append(payload);
  // U+00A0 is a no-break space. As a second argument it shows that a character beyond ASCII is
  // also kept at the far end of the long line.
  sent["event"]["payload"].append("\u00a0");
  ASSERT_EQ(Create(Scheduler::WriteJsonText(sent)).status, 201);
  const RestAnswer read = Read(id);
  ASSERT_EQ(read.status, 200) << read.body;
  // Compares the arrays directly, so the number of arguments, their order and every character have
  // to match.
  EXPECT_EQ(Parsed(read.body)["event"]["payload"], sent["event"]["payload"]);
}

// The texts that the service keeps one byte per character, each holding "€" (U+20AC, which would
// be stored as its low byte 0xAC) or U+0100 (stored as 0x00, cutting the text short).
const RefusedTextCase kAboveFfCases[] = {
    {R"({"type": "command", "receiver": "/bin/true"})", R"({"logon": {"user_sid": "S-1-\u20ac", "any_user": false}})",
     "{}", "Value 'job.schedule.alarms.logon.user_sid' must not hold a character above U+00FF"},
    {R"({"type": "command", "receiver": "/bin/true"})", R"({"logoff": {"user_sid": "\u0100", "any_user": false}})",
     "{}", "Value 'job.schedule.alarms.logoff.user_sid' must not hold a character above U+00FF"},
    {R"({"type": "command", "receiver": "/bin/true"})",
     R"({"windows_event": {"log_name": "\u20ac", "event_source": "s", "event_type": 1, "event_id": 1}})", "{}",
     "Value 'job.schedule.alarms.windows_event.log_name' must not hold a character above U+00FF"},
    {R"({"type": "command", "receiver": "/bin/true"})",
     R"({"windows_event": {"log_name": "l", "event_source": "s\u0100", "event_type": 1, "event_id": 1}})", "{}",
     "Value 'job.schedule.alarms.windows_event.event_source' must not hold a character above U+00FF"},
    {R"({"type": "command", "receiver": "/bin/true"})", R"({"device_changed": "usb-\u20ac"})", "{}",
     "Value 'job.schedule.alarms.device_changed' must not hold a character above U+00FF"},
    {R"({"type": "command", "receiver": "/bin/true"})", "{}", R"({"device_present": "\u20ac"})",
     "Value 'job.schedule.conditions.device_present' must not hold a character above U+00FF"},
    {R"({"type": "command", "receiver": "/bin/true"})", "{}", R"({"host_port_available": "h\u20ac:80"})",
     "Value 'job.schedule.conditions.host_port_available' must not hold a character above U+00FF"},
    {R"({"type": "command", "receiver": "/bin/true"})", "{}",
     R"({"host_port_available": {"host": "\u0100", "port": 1}})",
     "Value 'job.schedule.conditions.host_port_available.host' must not hold a character above U+00FF"},
    {R"({"type": "command", "receiver": "/bin/true"})", "{}", R"({"within_ip_ranges": ["10.0.0.1", "10.\u20ac"]})",
     "Value 'job.schedule.conditions.within_ip_ranges[1]' must not hold a character above U+00FF"},
    {R"({"type": "command", "receiver": "/bin/true"})", "{}", R"({"outside_ip_ranges": ["\u0100"]})",
     "Value 'job.schedule.conditions.outside_ip_ranges[0]' must not hold a character above U+00FF"},
};

// These texts are refused for a character above U+00FF at any length. A command line differs: the
// round-trip table holds a short one with U+20AC that is accepted, and only lines of 255 or more
// characters are refused.
TEST_F(RestRoundTripTest, AOneByteTextAboveFfIsRefusedWithItsKeyPathAndUpToFfReadsBackUnchanged) {
  for (const RefusedTextCase& c : kAboveFfCases) {
    const std::string document = DocumentOf(c);
    ExpectRefused(Create(document), c.message, document);
  }
  {
    auto lock = service.Lock();
    EXPECT_TRUE(service.tasks().empty());
  }

  // U+0000 to U+00FF keep their one-byte form; the Wi-Fi network lists are not kept one byte per
  // character and keep any character.
  const std::string id = "0000000F-1111-2222-3333-44445555ABCD";
  // Values are given in the form the read route answers with, such as host and port as an object,
  // because they are compared directly below and not through the meaning script. The event source
  // also holds U+0001, so a control character other than NUL has to pass.
  Json::Value sent = Parsed(u8R"({"event": {"type": "command", "receiver": "/bin/true", "payload": []},
      "schedule": {
        "alarms": {"logon": {"user_sid": "S-\u00e9", "any_user": false},
                   "windows_event": {"log_name": "L\u00e9", "event_source": "\u00ff\u0001", "event_type": 1,
                                     "event_id": 7}},
        "conditions": {"host_port_available": {"host": "h\u00e9", "port": 80},
                       "within_ip_ranges": ["10.0.0.1", "\u00e9"],
                       "on_wifi_networks": ["caf\u00e9", "\u20ac"]}}})");
  sent["id"] = id;
  ASSERT_EQ(Create(Scheduler::WriteJsonText(sent)).status, 201);
  const RestAnswer read = Read(id);
  ASSERT_EQ(read.status, 200) << read.body;
  const Json::Value got = Parsed(read.body);
  // Compared part by part, not as whole documents, because the answer also carries members that
  // were not sent, such as "tenant_id" and "enabled".
  EXPECT_EQ(got["schedule"]["alarms"]["logon"], sent["schedule"]["alarms"]["logon"]);
  EXPECT_EQ(got["schedule"]["alarms"]["windows_event"], sent["schedule"]["alarms"]["windows_event"]);
  EXPECT_EQ(got["schedule"]["conditions"]["host_port_available"], sent["schedule"]["conditions"]["host_port_available"]);
  EXPECT_EQ(got["schedule"]["conditions"]["within_ip_ranges"], sent["schedule"]["conditions"]["within_ip_ranges"]);
  // Holds U+20AC, the same character that gets the other texts refused, and must come back intact.
  EXPECT_EQ(got["schedule"]["conditions"]["on_wifi_networks"], sent["schedule"]["conditions"]["on_wifi_networks"]);

  // The device IDs, one job each (a device condition's ID is kept under the same request as a
  // device alarm's).
  const std::string alarm_id = "00000010-1111-2222-3333-44445555ABCD";
  const std::string condition_id = "00000011-1111-2222-3333-44445555ABCD";
  // Both device texts end in a character between U+0080 and U+00FF, which takes two bytes in the
  // UTF-8 document but one byte in the service.
  Json::Value alarm = Parsed(R"({"event": {"type": "command", "receiver": "/bin/true", "payload": []},
      "schedule": {"alarms": {"device_changed": "usb-\u00e9"}, "conditions": {}}})");
  alarm["id"] = alarm_id;
  Json::Value condition = Parsed(R"({"event": {"type": "command", "receiver": "/bin/true", "payload": []},
      "schedule": {"alarms": {}, "conditions": {"device_present": "d\u00ff"}}})");
  condition["id"] = condition_id;
  ASSERT_EQ(Create(Scheduler::WriteJsonText(alarm)).status, 201);
  ASSERT_EQ(Create(Scheduler::WriteJsonText(condition)).status, 201);
  // A failed read could not pass unnoticed here: an error body has no such member, so it would not
  // equal the text that was sent.
  EXPECT_EQ(Parsed(Read(alarm_id).body)["schedule"]["alarms"]["device_changed"],
            alarm["schedule"]["alarms"]["device_changed"]);
  EXPECT_EQ(Parsed(Read(condition_id).body)["schedule"]["conditions"]["device_present"],
            condition["schedule"]["conditions"]["device_present"]);
}

// The arguments hold a tab, newline, vertical tab, form feed, carriage return and space, one is
// nothing but a tab, and "m" needs no special treatment. The service keeps them as one command
// line, so each must be marked there in a way that stops it from being split at its own white
// space.
TEST_F(RestRoundTripTest, ArgumentsHoldingWhiteSpaceAreReadBackAsSent) {
  const std::string id = "0000000E-1111-2222-3333-44445555ABCD";
  Json::Value sent = Parsed(R"({"event": {"type": "command", "receiver": "/bin/echo",
                                          "payload": ["a\tb", "c\nd", "e\u000bf", "g\fh", "i\rj", "\t", "k l", "m"]},
                                "schedule": {"alarms": {}, "conditions": {}}})");
  sent["id"] = id;
  ASSERT_EQ(Create(Scheduler::WriteJsonText(sent)).status, 201);
  const RestAnswer read = Read(id);
  ASSERT_EQ(read.status, 200) << read.body;
  EXPECT_EQ(Parsed(read.body)["event"]["payload"], sent["event"]["payload"]);

  // The stored command line splits into the same arguments for a POSIX shell reader too.
  const std::vector<uint64_t> records = RecordsOf(id);
  // A job without alarms still has one record, and its command line is the one examined below.
  ASSERT_EQ(records.size(), 1u);
  const task_parameters record = Stored(records[0]);
  std::string line;
  // Reads up to the terminating zero, at most 255 units. The arguments come to 20 characters
  // before quoting and are all ASCII, so the line fits in this field and narrowing to char changes
  // nothing.
  for (size_t i = 0; i < 255 && record.ExecCmd[i] != 0; ++i) line += static_cast<char>(record.ExecCmd[i]);
  Json::Value input;
  input["line"] = line;
  // The line is compared with the payload alone, without the receiver: ExecCmd is expected to hold
  // just the arguments.
  input["arguments"] = sent["event"]["payload"];
  // shlex.split follows POSIX quoting rules by default. This check is independent of the product's
  // own reader, which could undo a private quoting style that no shell would understand.
  EXPECT_EQ(RunPython(kShellSplitScript, input), "");
}

}  // namespace
