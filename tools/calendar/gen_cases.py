#!/usr/bin/env python3
"""Expected values for the trigger-calendar tests (tests/unit/calendar_cases.inc).

An independent model of the calendar's rules, written the plain way: every day and every month
is looked at one after the other (no jumps), weekdays and month lengths come from Python's
datetime and calendar modules, and moments from the C library's mktime, timegm, localtime_r and
gmtime_r (time.mktime, time.localtime, time.gmtime and timegm through ctypes) under POSIX TZ
strings, so that no table depends on the machine's zone database.

Rules the model follows beyond the plain reading of the trigger fields:
  * a wall-clock reading that occurs twice (the repeated hour) is its earlier moment;
  * the next occurrence is the first day after the candidate day that the day check passes, at
    the candidate's time of day, within the searches' limits (2928 days for the day-of-month
    kinds, ten years for the every-K-th-day search over a month mask, 4800 months on the step
    for the one over a month step, nothing after the year 65535);
  * a daily trigger first tries the candidate day counted from the last successful run.

Regenerate with:
    python3 tools/calendar/gen_cases.py > tests/unit/calendar_cases.inc

With --random COUNT [--seed SEED] [--output FILE] it writes instead a differential run: about
COUNT random records, days and moments in zones of the zone database (UTC, Australia/Sydney and
Europe/London, whose offset crosses UTC midnight, and four right/ zones, whose clocks count leap
seconds in local time and in UTC alike: there every moment is the C library's own), as text lines:
    Z zone-index TZ-value
    R record-index <the fields of a kRecords row, without the name, in its order>
    D zone record utc-argument day month year now answer          (ScheduleCanRunOn)
    N zone record after limit-or--1 seconds-or--1 wall result     (ComputeNextRunTime)
"""

import calendar
import argparse
import concurrent.futures
import ctypes
import datetime
import os
import random
import sys
import time

ZONES = [
    ("UTC", "UTC0"),
    ("CET", "CET-1CEST,M3.5.0,M10.5.0/3"),  # east of UTC, DST from the last Sunday of March
    ("EST", "EST5EDT,M3.2.0,M11.1.0"),  # west of UTC, DST from the second Sunday of March
    ("London", "GMT0BST,M3.5.0/1,M10.5.0"),  # UTC+0 in winter, UTC+1 in summer
]

ENABLED, ONCE, EXECUTED, TIME, LOGON = 0x1, 0x4, 0x8, 0x10, 0x20
ONCE_DAY_RUN = 0x8000000
UTC_TIME = 0x40
DAY_LIMIT = 252979200
LAST_YEAR = 65535
STEP_MONTHS = 4800
MASK_YEARS = 9
U32 = 0xFFFFFFFF


def set_zone(posix):
    os.environ["TZ"] = posix
    time.tzset()
    CALENDARS.clear()
    SECONDS.clear()


# ---- moments -------------------------------------------------------------------------------

class _Tm(ctypes.Structure):
    _fields_ = [(name, ctypes.c_int) for name in
                ("tm_sec", "tm_min", "tm_hour", "tm_mday", "tm_mon", "tm_year", "tm_wday", "tm_yday", "tm_isdst")] + \
               [("tm_gmtoff", ctypes.c_long), ("tm_zone", ctypes.c_char_p)]


_LIBC = ctypes.CDLL(None)
_LIBC.timegm.argtypes = [ctypes.POINTER(_Tm)]
_LIBC.timegm.restype = ctypes.c_long


def timegm(fields):
    """The C library's timegm of (year, month, day, hour, minute, second, ...): in a zone with
    leap seconds its UTC counts them, unlike calendar.timegm."""
    y, mo, d, hh, mi, ss = fields[:6]
    tm = _Tm(tm_sec=ss, tm_min=mi, tm_hour=hh, tm_mday=d, tm_mon=mo - 1, tm_year=y - 1900)
    return _LIBC.timegm(ctypes.byref(tm))


SECONDS = {}


def to_seconds(y, mo, d, hh, mi, ss, utc, dst=-1):
    """Seconds of a wall-clock reading; None before 1970. dst -1: the earlier of the readings
    that exist, or the C library's choice inside a daylight-saving gap. Remembered per zone."""
    key = (y, mo, d, hh, mi, ss, utc, dst)
    if key not in SECONDS:
        SECONDS[key] = convert_reading(y, mo, d, hh, mi, ss, utc, dst)
    return SECONDS[key]


def convert_reading(y, mo, d, hh, mi, ss, utc, dst):
    base = datetime.datetime(y, mo, 1) + datetime.timedelta(days=d - 1)
    y, mo, d = base.year, base.month, base.day
    if utc:
        s = timegm((y, mo, d, hh, mi, ss, 0, 0, 0))
        return s if s >= 0 else None
    if dst != -1:
        s = int(time.mktime((y, mo, d, hh, mi, ss, 0, 0, dst)))
        return s if s >= 0 else None
    found = []
    for flag in (0, 1):
        s = int(time.mktime((y, mo, d, hh, mi, ss, 0, 0, flag)))
        lt = time.localtime(s)
        if (lt.tm_year, lt.tm_mon, lt.tm_mday, lt.tm_hour, lt.tm_min, lt.tm_sec) == (y, mo, d, hh, mi, ss):
            found.append(s)
    s = min(found) if found else int(time.mktime((y, mo, d, hh, mi, ss, 0, 0, -1)))
    return s if s >= 0 else None


class Moment:
    """A moment with the zone its fields are read in (a valid ScheduleTime)."""

    def __init__(self, seconds, utc):
        self.s = seconds
        self.utc = utc
        st = time.gmtime(seconds) if utc else time.localtime(seconds)
        self.y, self.mo, self.d = st.tm_year, st.tm_mon, st.tm_mday
        self.hh, self.mi, self.ss = st.tm_hour, st.tm_min, st.tm_sec
        self.wday = (st.tm_wday + 1) % 7  # 0 Sunday

    def date(self):
        return datetime.date(self.y, self.mo, self.d)

    def at(self, hh, mi, ss):
        return moment_at(self.date(), hh, mi, ss, self.utc)

    def wall(self):
        return int("%04d%02d%02d%02d%02d%02d" % (self.y, self.mo, self.d, self.hh, self.mi, self.ss))


def moment_at(day, hh, mi, ss, utc):
    if day.year > LAST_YEAR:
        return None
    s = to_seconds(day.year, day.month, day.day, hh, mi, ss, utc)
    return None if s is None else Moment(s, utc)


def day_number(m):
    mid = m.at(0, 0, 0)
    return 0 if mid is None else mid.s // 86400


def week_number(m):
    mid = m.at(0, 0, 0)
    if mid is None or mid.s - mid.wday * 86400 < 0:
        return 0
    return (mid.s - mid.wday * 86400) // 604800


def stamp_moment(stamp):
    if stamp is None:
        return None
    ss, mi, hh, d, mo, y, code = stamp
    if not (1 <= d <= 31 and 1 <= mo <= 12):
        return None
    dst = {1: 0, 2: 1}.get(code, -1)
    s = to_seconds(y, mo, d, hh, mi, ss, False, dst)
    return None if s is None else Moment(s, False)


# ---- records -------------------------------------------------------------------------------

def record(name, flags=ENABLED | TIME, type=0, at=(0, 0, 8), begin=None, end=None, sel0=0, sel1=0,
           b24=0, b25=0, flags_ex=0, interval=0, end_time=(0, 0, 0), repeat=(0, 0, 0), state=0,
           last_error=0, exit_code=0, prev_succ=None, last_started=None, last_exited=None,
           last_changed=None, last_tried=None):
    return dict(name=name, flags=flags, type=type, at=at, begin=begin, end=end, sel0=sel0, sel1=sel1,
                b24=b24, b25=b25, flags_ex=flags_ex, interval=interval, end_time=end_time, repeat=repeat,
                state=state, last_error=last_error, exit_code=exit_code, prev_succ=prev_succ,
                last_started=last_started, last_exited=last_exited, last_changed=last_changed,
                last_tried=last_tried)


def daily(name, every=1, **kw):
    return record(name, type=0, sel0=every - 1, **kw)


def weekly(name, days, every=1, **kw):
    """days: allowed weekdays, 0 Sunday ... 6 Saturday."""
    return record(name, type=1, sel0=((every - 1) & 0xFFFF) | (mask_of(days, 7) << 16), **kw)


def monthly_date(name, days, months=range(1, 13), last=False, **kw):
    day_mask = mask_of([d - 1 for d in days], 31) | (0 if last else 0x80000000)
    return record(name, type=2, sel0=day_mask, sel1=mask_of([m - 1 for m in months], 12), **kw)


def monthly_dow(name, weekdays, weeks, months=range(1, 13), **kw):
    sel0 = mask_of(weekdays, 7) | (weeks << 8) | (mask_of([m - 1 for m in months], 12) << 16)
    return record(name, type=3, sel0=sel0, **kw)


def monthly_ex(name, mode, month_selector, day_selector, month_weeks=0, **kw):
    return record(name, type=4, sel0=month_selector & U32, sel1=day_selector & U32, b24=month_weeks, b25=mode, **kw)


def mask_of(allowed, bits):
    """Exclusion mask of `bits` bits in which the allowed positions are clear."""
    m = (1 << bits) - 1
    for b in allowed:
        m &= ~(1 << b)
    return m


def field(r, name):
    t, s0, s1 = r["type"], r["sel0"], r["sel1"]
    views = {
        "DayInterval": s0 & 0xFFFF, "WeekInterval": s0 & 0xFFFF, "WeeklyDays": (s0 >> 16) & 0xFF,
        "MonthDays": s0, "Months": s1 & 0xFFFF, "DowDays": s0 & 0xFF, "DowWeeks": (s0 >> 8) & 0xFF,
        "DowMonths": (s0 >> 16) & 0xFFFF, "MonthSelector": s0, "DaySelector": s1,
        "ExWeeks": r["b24"], "Mode": r["b25"],
    }
    return views[name]


class Calendar:
    def __init__(self, r):
        self.r = r
        self.utc = bool(r["flags_ex"] & UTC_TIME)
        self.begin = self.date_moment(r["begin"], (0, 0, 0))
        self.end = self.date_moment(r["end"], (59, 59, 23))
        anchor = self.begin if self.begin is not None else Moment(0, False)
        self.anchor_month = (anchor.y & 0xFFFF, anchor.mo)
        self.anchor_week = week_number(anchor)
        self.anchor_day = day_number(self.begin) if self.begin is not None else 0

    def date_moment(self, date, tod):
        if date is None or not (1 <= date[0] <= 31 and 1 <= date[1] <= 12):
            return None
        d, mo, y = date
        ss, mi, hh = tod
        s = to_seconds(y, mo, d, hh, mi, ss, False)
        if s is None:
            return None
        if self.utc:  # the wall-clock reading, re-read as UTC: moved by the difference of the
            # local and the UTC reading, both taken as standard time (across a leap second the
            # reading moves by it)
            local = tuple(time.localtime(s))[:8] + (0,)
            universal = tuple(time.gmtime(s))[:8] + (0,)
            s += int(time.mktime(local)) - int(time.mktime(universal))
        return Moment(s, self.utc)

    def on_month_step(self, y, mo, n):
        if n == 0:
            return True
        ay, am = self.anchor_month
        m = (mo + ((y & 0xFFFF) - ay) * 12 - am) & U32
        return m % n == 0

    def date_allowed(self, y, mo, d, wday):
        """The kind-specific day check of the monthly and other kinds."""
        r, t = self.r, self.r["type"]
        last = calendar.monthrange(y, mo)[1]
        if t == 2:
            return day_mask_allows(field(r, "MonthDays"), d, last) and not bit(field(r, "Months"), mo - 1)
        if t == 3:
            return (not bit(field(r, "DowDays"), wday) and week_allows(field(r, "DowWeeks"), d, last)
                    and not bit(field(r, "DowMonths"), mo - 1))
        if t == 4:
            mode, ms, ds = field(r, "Mode"), field(r, "MonthSelector"), field(r, "DaySelector")
            k = (ds + 1) & U32
            if mode & 1:
                return not bit(ms, mo - 1) and (k == 0 or d % k == 0)
            if not self.on_month_step(y, mo, (ms + 1) & U32):
                return False
            if mode & 6 == 6:
                return week_allows(field(r, "ExWeeks"), d, last) and not bit(ds & 0xFF, wday)
            if mode & 2:
                return day_mask_allows(ds, d, last)
            return k == 0 or d % k == 0
        return True

    def can_run_on_date(self, m):
        if self.utc and not m.utc:
            m = Moment(m.s, True)
        if self.end is not None and m.s > self.end.s:
            return False
        if self.begin is not None and m.s < self.begin.s:
            return False
        t = self.r["type"]
        if t == 0:
            return (day_number(m) - self.anchor_day) % (field(self.r, "DayInterval") + 1) == 0
        if t == 1:
            if bit(field(self.r, "WeeklyDays"), m.wday):
                return False
            return (week_number(m) - self.anchor_week) % (field(self.r, "WeekInterval") + 1) == 0
        return self.date_allowed(m.y, m.mo, m.d, m.wday)

    # -- next occurrence --

    def find_next(self, cand, ref):
        r = self.r
        if r["interval"] and not (r["flags"] & 0x4000320) and ref is not None and self.can_run_on_date(ref):
            s = Moment(ref.s, self.utc).at(r["at"][2], r["at"][1], r["at"][0])
            if s is not None:
                ok = True
                if not ref.s < s.s:
                    k = (ref.s - s.s) // r["interval"] + 1
                    s = Moment(s.s + k * r["interval"], self.utc)
                    e = ref.at(r["end_time"][2], r["end_time"][1], r["end_time"][0])
                    ok = s.s <= (e.s if e is not None else 0)
                if ok and s.d == ref.d:
                    return s
        if r["type"] == 0:
            return self.next_daily(cand, ref)
        if cand is None:
            return None
        if r["type"] == 1:
            day = self.next_weekly(cand)
        else:
            day = self.next_monthly(cand)
        return None if day is None else moment_at(day, cand.hh, cand.mi, cand.ss, cand.utc)

    def next_daily(self, cand, ref):
        r = self.r
        n = field(r, "DayInterval") + 1
        hh, mi, ss = r["at"][2], r["at"][1], r["at"][0]
        c = cand.at(hh, mi, ss) if cand is not None else None
        p = last_success(r)
        if c is not None and c.s > ref.s and p is not None and c.s > p.s and (day_number(c) - day_number(p)) % n == 0:
            return c
        day = Moment(ref.s, self.utc).date()
        while True:
            day += datetime.timedelta(days=1)
            if day.year > LAST_YEAR:
                return None
            mid = moment_at(day, 0, 0, 0, self.utc)
            number = mid.s // 86400 if mid is not None else 0
            if (number - self.anchor_day) % n == 0:
                return moment_at(day, hh, mi, ss, self.utc)

    def next_weekly(self, cand):
        r = self.r
        if field(r, "WeeklyDays") & 0x7F == 0x7F:
            return None
        n = field(r, "WeekInterval") + 1
        day = cand.date()
        while True:
            day += datetime.timedelta(days=1)
            if day.year > LAST_YEAR:
                return None
            if bit(field(r, "WeeklyDays"), (day.weekday() + 1) % 7):
                continue
            m = moment_at(day, 0, 0, 0, cand.utc)
            if m is not None and (week_number(m) - self.anchor_week) % n == 0:
                return day

    def next_monthly(self, cand):
        r, t = self.r, self.r["type"]
        day_limit = False
        limit = None
        year_limit = step_limit = False
        if t == 2:
            if field(r, "MonthDays") == U32 or field(r, "Months") & 0xFFF == 0xFFF:
                return None
            day_limit, limit = True, cand.s + DAY_LIMIT
            month_ok = lambda y, mo: not bit(field(r, "Months"), mo - 1)
        elif t == 3:
            if (field(r, "DowDays") & 0x7F == 0x7F or field(r, "DowMonths") & 0xFFF == 0xFFF
                    or field(r, "DowWeeks") == 0xFF):
                return None
            month_ok = lambda y, mo: not bit(field(r, "DowMonths"), mo - 1)
        elif t == 4:
            mode, ms, ds = field(r, "Mode"), field(r, "MonthSelector"), field(r, "DaySelector")
            k = (ds + 1) & U32
            if mode & 1:
                if ms & 0xFFF == 0xFFF or k > 31:
                    return None
                year_limit = True
                month_ok = lambda y, mo: not bit(ms, mo - 1)
            else:
                n = (ms + 1) & U32
                month_ok = lambda y, mo: self.on_month_step(y, mo, n)
                if mode & 6 == 6:
                    if field(r, "ExWeeks") == 0xFF or ds & 0x7F == 0x7F:
                        return None
                elif mode & 2:
                    if ds == U32:
                        return None
                    day_limit = True
                else:
                    if k > 31:
                        return None
                    step_limit = True
        else:
            return cand.date() + datetime.timedelta(days=1)

        start = cand.date() + datetime.timedelta(days=1)
        y, mo, first = start.year, start.month, start.day
        step_months = 0
        while True:
            if y > LAST_YEAR:
                return None
            if month_ok(y, mo):
                if year_limit and ((y & 0xFFFF) - (cand.y & 0xFFFF)) & 0xFFFF > MASK_YEARS:
                    return None
                if step_limit:
                    step_months += 1
                    if step_months > STEP_MONTHS + 1:
                        return None
                if day_limit:
                    scan = moment_at(datetime.date(y, mo, first), cand.hh, cand.mi, cand.ss, cand.utc)
                    if limit is None:
                        limit = scan.s + DAY_LIMIT
                    if limit < scan.s:
                        return None
                last = calendar.monthrange(y, mo)[1]
                for d in range(first, last + 1):
                    wday = (datetime.date(y, mo, d).weekday() + 1) % 7
                    if self.date_allowed(y, mo, d, wday):
                        return datetime.date(y, mo, d)
            first = 1
            mo += 1
            if mo == 13:
                y, mo = y + 1, 1


def bit(mask, b):
    return (mask >> b) & 1 == 1


def day_mask_allows(mask, d, last):
    if not bit(mask, d - 1):
        return True
    if bit(mask, 31):
        return False
    return d == last


def week_allows(mask, d, last):
    w1 = (d - 1) // 7
    if w1 < 4 and not bit(mask, w1):
        return True
    if last - d < 0:
        return False
    w2 = (last - d) // 7
    return w2 <= 3 and not bit(mask, 4 + w2)


def last_change(r):
    x, y = stamp_moment(r["last_changed"]), stamp_moment(r["last_tried"])
    if y is not None and (x is None or x.s < y.s):
        return y
    return x


def last_success(r):
    p = stamp_moment(r["prev_succ"])
    last = stamp_moment(r["last_started"])
    exited = r["last_exited"]
    succeeded = r["last_error"] == 0 and r["exit_code"] == 0 and exited is not None and 1 <= exited[3] <= 31 and 1 <= exited[4] <= 12
    if last is not None and succeeded and not (p is not None and p.s >= last.s):
        p = last
    return p


CALENDARS = {}


def calendar_of(r):
    """The record's Calendar in the current zone (set_zone forgets them)."""
    cal = CALENDARS.get(id(r))
    if cal is None or cal.r is not r:
        cal = CALENDARS[id(r)] = Calendar(r)
    return cal


def next_run(r, after_s, limit_s, flag=1):
    """(seconds or None, result) of the next run after after_s, no later than limit_s."""
    cal = calendar_of(r)
    utc = cal.utc
    f = r["flags"]
    ri, rt, rc = r["repeat"]
    repeat_due = ri != 0 and rt > rc and r["state"] == 0
    if not f & ENABLED or f & 0xC == 0xC or (not f & TIME and not repeat_due):
        return None, False
    a = Moment(after_s, utc)
    rch = last_change(r)
    rm = Moment(rch.s if rch is not None else 0, utc)
    if r["state"] != 0:
        if f & ONCE:
            return None, False
        if f & ONCE_DAY_RUN and a.d == rm.d:
            return None, False
    start = cal.begin if cal.begin is not None and a.s < cal.begin.s else a
    end = cal.end.s if cal.end is not None else None
    if limit_s is not None and (end is None or end > limit_s):
        end = limit_s
    out = None
    if f & TIME:
        hh, mi, ss = r["at"][2], r["at"][1], r["at"][0]
        out = Moment(start.s, utc).at(hh, mi, ss)
        ran_today = False
        if f & ONCE_DAY_RUN:
            p = last_success(r)
            p = p.at(hh, mi, ss) if p is not None else None
            ran_today = p is not None and out is not None and p.s == out.s
        if ran_today:
            out = None
        elif not (out is not None and out.s > a.s and cal.can_run_on_date(out)):
            out = cal.find_next(out, start)
            if out is not None and r["interval"] == 0:
                out = out.at(hh, mi, ss)
        if end is not None and out is not None and out.s > end:
            out = None
    if not repeat_due:
        return (out.s if out else None), False
    q = last_success(r)
    if q is None:
        return (out.s if out else None), False
    qs = q.s + ri
    if flag != 1 and start.s > qs:
        qs = start.s
    if end is not None and end < qs:
        return (out.s if out else None), False
    if out is not None and out.s <= qs:
        return out.s, False
    return qs, True


def can_run_on_day(r, day, utc, now):
    """ScheduleCanRunOn for date (d, mo, y), with the current time `now`."""
    f = r["flags"]
    if not f & ENABLED or f & 0xC == 0xC or not f & TIME:
        return 0
    d, mo, y = day
    if not (1 <= d <= 31 and 1 <= mo <= 12) or d > calendar.monthrange(y, mo)[1]:
        return 0
    s = to_seconds(y, mo, d, 23, 59, 59, utc)
    if s is None:
        return 0
    if not f & ONCE:
        return 1 if calendar_of(r).can_run_on_date(Moment(s, utc)) else 0
    nxt, _ = next_run(r, now, s)
    if nxt is None:
        return 0
    m = Moment(nxt, bool(r["flags_ex"] & UTC_TIME))
    return 1 if (m.d, m.mo, m.y & 0xFFFF) == (d, mo, y) else 0


# ---- the cases -----------------------------------------------------------------------------

def stamp(y, mo, d, hh=0, mi=0, ss=0, code=0):
    return (ss, mi, hh, d, mo, y, code)


RECORDS = [
    daily("daily every day 08:00"),
    daily("daily every 3rd day from 10 Feb", every=3, begin=(10, 2, 2024), at=(0, 15, 9)),
    daily("daily every 2nd day without begin", every=2, at=(0, 0, 6)),
    daily("daily UTC every 2nd day 23:30", every=2, at=(0, 30, 23), flags_ex=UTC_TIME, begin=(1, 2, 2024)),
    daily("daily 5 Feb to 20 Mar", begin=(5, 2, 2024), end=(20, 3, 2024), at=(0, 0, 12)),
    daily("daily UTC 00:30, 1 to 15 Mar", at=(0, 30, 0), flags_ex=UTC_TIME, begin=(1, 3, 2024), end=(15, 3, 2024)),
    daily("daily 02:30 (gap and repeated hour)", at=(0, 30, 2)),
    daily("daily 01:30 (gap and repeated hour)", at=(0, 30, 1)),
    daily("daily every 65536th day", every=65536, begin=(1, 2, 2024)),
    weekly("weekly Mon Wed Fri", [1, 3, 5]),
    weekly("weekly every 2nd Monday from 7 Feb", [1], every=2, begin=(7, 2, 2024), at=(0, 0, 7)),
    weekly("weekly every 2nd Sunday without begin", [0], every=2),
    weekly("weekly no day", []),
    record("weekly no day, bit 7 set", type=1, sel0=0xFF << 16),
    weekly("weekly UTC Saturday 23:00", [6], at=(0, 0, 23), flags_ex=UTC_TIME),
    weekly("weekly every 65536th Tuesday", [2], every=65536, begin=(1, 2, 2024)),
    monthly_date("monthly 15th and last day", [15], last=True),
    record("monthly 31 by number excluded, last allowed", type=2, sel0=0x40000000, sel1=0),
    record("monthly last day only", type=2, sel0=0x7FFFFFFF, sel1=0, at=(0, 0, 18)),
    monthly_date("monthly 31st only", [31]),
    monthly_date("monthly 30th of February only", [30], months=[2]),
    monthly_date("monthly 1st of March and June", [1], months=[3, 6]),
    record("monthly no day", type=2, sel0=U32, sel1=0),
    monthly_dow("monthly first Monday", [1], 0xFE),
    monthly_dow("monthly last-week Friday", [5], 0xEF),
    monthly_dow("monthly second-to-last-week Wednesday", [3], 0xDF),
    monthly_dow("monthly first-week Sunday in Feb and Nov", [0], 0xFE, months=[2, 11]),
    monthly_dow("monthly fourth-to-last-week Thursday", [4], 0x7F),
    monthly_ex("ex every 10th day", 1, 0, 9),
    monthly_ex("ex every 31st day in Feb and Apr", 1, mask_of([1, 3], 12), 30),
    monthly_ex("ex every day of March (K wraps to 0)", 1, mask_of([2], 12), U32),
    monthly_ex("ex every 3rd month second-week Tuesday", 6, 2, mask_of([2], 7), 0xFD, begin=(10, 1, 2024)),
    monthly_ex("ex every 2nd month last-week Friday", 6, 1, mask_of([5], 7), 0xEF, begin=(1, 2, 2024)),
    monthly_ex("ex every 2nd month first-week Monday", 6, 1, mask_of([1], 7), 0xFE, begin=(1, 2, 2024)),
    monthly_ex("ex monthly last day by day mask", 2, 0, 0x7FFFFFFF, at=(0, 0, 18)),
    monthly_ex("ex every 2nd month days 5 and 20", 2, 1, mask_of([4, 19], 32)),
    monthly_ex("ex every 2nd month every 5th day", 0, 1, 4, begin=(15, 1, 2024)),
    monthly_ex("ex every 12th month day 31 from February", 4, 11, 30, begin=(5, 2, 2024)),
    monthly_ex("ex month step 2^32-1", 0, 0xFFFFFFFE, 0, begin=(10, 2, 2024)),
    monthly_ex("ex month step wrapping to 0, day 10", 2, U32, mask_of([9], 32)),
    monthly_ex("ex month step 2^31 second-week Monday", 6, 0x7FFFFFFF, mask_of([1], 7), 0xFD, begin=(1, 2, 2024)),
    monthly_ex("ex every 1000th month every 3rd day", 0, 999, 2, begin=(1, 1, 2024)),
    record("trigger kind 7", type=7, at=(0, 0, 10)),
    daily("hourly 08:00 to 12:00", interval=3600, at=(0, 0, 8), end_time=(0, 0, 12)),
    weekly("half-hourly 22:00 to 23:30 on weekdays", [1, 2, 3, 4, 5], interval=1800, at=(0, 0, 22),
           end_time=(0, 30, 23)),
    daily("hourly with a logon trigger", interval=3600, at=(0, 0, 8), end_time=(0, 0, 12),
          flags=ENABLED | TIME | LOGON),
    daily("once-only daily", flags=ENABLED | TIME | ONCE, at=(0, 0, 9)),
    daily("once-only executed", flags=ENABLED | TIME | ONCE | EXECUTED),
    daily("once-only waiting", flags=ENABLED | TIME | ONCE, state=1),
    daily("disabled", flags=TIME),
    daily("without time trigger", flags=ENABLED),
    daily("once a day, ran at 10:00 on 5 Mar", flags=ENABLED | TIME | ONCE_DAY_RUN, at=(0, 0, 10),
          prev_succ=stamp(2024, 3, 5, 10)),
    daily("once a day, waiting, changed 5 Mar", flags=ENABLED | TIME | ONCE_DAY_RUN, at=(0, 0, 10), state=1,
          last_changed=stamp(2024, 3, 5, 7), last_tried=stamp(2024, 3, 4, 10)),
    daily("repeat 600 s x3 after 10:00, trigger 11:00", at=(0, 0, 11), repeat=(600, 3, 1),
          prev_succ=stamp(2024, 3, 5, 10)),
    daily("repeat 600 s x3 after 10:00, trigger 10:10", at=(0, 10, 10), repeat=(600, 3, 1),
          prev_succ=stamp(2024, 3, 5, 10)),
    daily("repeat only, last run succeeded", flags=ENABLED, repeat=(600, 3, 1),
          last_started=stamp(2024, 3, 5, 10), last_exited=stamp(2024, 3, 5, 10, 5)),
    daily("repeat only, last run failed", flags=ENABLED, repeat=(600, 3, 1), exit_code=1,
          last_started=stamp(2024, 3, 5, 10), last_exited=stamp(2024, 3, 5, 10, 5)),
    daily("repeat done", at=(0, 0, 11), repeat=(600, 3, 3), prev_succ=stamp(2024, 3, 5, 10)),
    daily("every 3rd day, last success 3 Mar", every=3, at=(0, 0, 9), prev_succ=stamp(2024, 3, 3, 9)),
]

DAY_SPANS = [((2024, 2, 1), 70), ((2024, 10, 20), 22), ((2024, 12, 25), 70)]
CHAIN_STARTS = [(2024, 2, 1, 0, 0, 0), (2024, 3, 9, 12, 0, 0), (2024, 10, 25, 12, 0, 0), (2024, 3, 5, 8, 0, 0),
                (2024, 4, 29, 20, 0, 0)]
CHAIN_LENGTH = 5
LONG_SEARCH = ("every 65536th", "2^32-1", "2^31", "12th month", "1000th")


def c_string(s):
    return '"' + s.replace("\\", "\\\\").replace('"', '\\"') + '"'


def c_stamp(s):
    return "{%d, %d, %d, %d, %d, %d, %d}" % (s if s is not None else (0,) * 7)


def c_date(d):
    return "{%d, %d, %d}" % (d if d is not None else (0, 0, 0))


def emit_record(r):
    ri, rt, rc = r["repeat"]
    return ("  {%s, 0x%X, %d, {%d, %d, %d}, %s, %s, 0x%08XU, 0x%08XU, 0x%02X, 0x%02X, 0x%X, %d, {%d, %d, %d}, "
            "%d, %d, %d, %d, %d, %d, %s, %s, %s, %s, %s}," % (
                c_string(r["name"]), r["flags"], r["type"], *r["at"], c_date(r["begin"]), c_date(r["end"]),
                r["sel0"], r["sel1"], r["b24"], r["b25"], r["flags_ex"], r["interval"], *r["end_time"],
                ri, rt, rc, r["state"], r["last_error"], r["exit_code"], c_stamp(r["prev_succ"]),
                c_stamp(r["last_started"]), c_stamp(r["last_exited"]), c_stamp(r["last_changed"]),
                c_stamp(r["last_tried"])))


# ---- the differential run ------------------------------------------------------------------

DIFFERENTIAL_ZONES = ["UTC", "Australia/Sydney", "Europe/London",
                      "right/UTC", "right/Australia/Sydney", "right/Europe/London", "right/America/New_York"]
FIRST_YEAR, LAST_YEAR_ASKED = 2000, 2037


def random_date(rng, first=FIRST_YEAR, last=LAST_YEAR_ASKED):
    day = datetime.date(first, 1, 1) + datetime.timedelta(days=rng.randrange(
        (datetime.date(last, 12, 31) - datetime.date(first, 1, 1)).days + 1))
    return day


def change_date(rng):
    """A day on which one of the zones changes its clocks (first Sundays of April and October
    in Sydney, last Sundays of March and October in London), or a day next to one."""
    year = rng.randrange(FIRST_YEAR, LAST_YEAR_ASKED + 1)
    month = rng.choice([3, 4, 10])
    if month == 4 or (month == 10 and rng.random() < 0.5):
        first = datetime.date(year, month, 1)
        day = first + datetime.timedelta(days=(6 - first.weekday()) % 7)
    else:
        last = datetime.date(year, month, 31)
        day = last - datetime.timedelta(days=(last.weekday() + 1) % 7)
    return day + datetime.timedelta(days=rng.choice([-1, 0, 0, 0, 1]))


def asked_date(rng):
    return change_date(rng) if rng.random() < 0.3 else random_date(rng)


def random_mask(rng, bits, keep):
    """An exclusion mask of `bits` bits that allows each position with probability `keep`."""
    m = 0
    for b in range(bits):
        if rng.random() >= keep:
            m |= 1 << b
    return m


def random_stamp(rng):
    d = asked_date(rng)
    return stamp(d.year, d.month, d.day, rng.choice([1, 2, 9, 10, 23]), rng.choice([0, 30]), 0,
                 rng.choice([0, 0, 1, 2]))


def random_record(rng, index):
    kind = rng.choice([0, 0, 0, 1, 1, 1, 2, 2, 2, 3, 3, 3, 4, 4, 4, 4, 7])
    flags = ENABLED | TIME
    x = rng.random()
    if x < 0.02:
        flags = TIME
    elif x < 0.04:
        flags = ENABLED
    elif x < 0.10:
        flags |= ONCE
    elif x < 0.12:
        flags |= ONCE | EXECUTED
    elif x < 0.18:
        flags |= ONCE_DAY_RUN
    elif x < 0.20:
        flags |= LOGON
    hour = rng.choice([0, 1, 2, 3, 8, 12, 22, 23]) if rng.random() < 0.7 else rng.randrange(24)
    at = (rng.choice([0, 0, 0, 30, 59]), rng.choice([0, 0, 15, 30, 45]), hour)
    begin = end = None
    if rng.random() < 0.4:
        b = random_date(rng, FIRST_YEAR - 1, LAST_YEAR_ASKED)
        begin = (b.day, b.month, b.year)
        if rng.random() < 0.4:
            e = b + datetime.timedelta(days=rng.randrange(400))
            end = (e.day, e.month, e.year)
    elif rng.random() < 0.1:
        e = random_date(rng)
        end = (e.day, e.month, e.year)
    kw = dict(flags=flags, at=at, begin=begin, end=end, flags_ex=UTC_TIME if rng.random() < 0.2 else 0)
    if rng.random() < 0.1:
        kw["interval"] = rng.choice([900, 1800, 3600, 7200])
        kw["end_time"] = (0, rng.choice([0, 30]), min(23, hour + rng.randrange(6)))
    if rng.random() < 0.1:
        times = rng.randrange(1, 5)
        kw["repeat"] = (rng.choice([300, 600, 3600]), times, rng.randrange(times + 1))
    if rng.random() < 0.1:
        kw["state"] = rng.choice([1, 2])
    if rng.random() < 0.2:
        kw["prev_succ"] = random_stamp(rng)
    if rng.random() < 0.1:
        kw["last_started"] = random_stamp(rng)
        kw["last_exited"] = random_stamp(rng)
        kw["exit_code"] = rng.choice([0, 0, 1])
        kw["last_error"] = rng.choice([0, 0, 0, 5])
    if rng.random() < 0.1:
        kw["last_changed"] = random_stamp(rng)
    if rng.random() < 0.1:
        kw["last_tried"] = random_stamp(rng)
    name = "random %d" % index
    if kind == 0:
        return daily(name, every=rng.choice([1, 1, 2, 3, 5, 7, 10]), **kw)
    if kind == 1:
        days = [d for d in range(7) if rng.random() < 0.4] or [rng.randrange(7)]
        return weekly(name, days, every=rng.choice([1, 1, 2, 3, 4]), **kw)
    if kind == 2:
        sel0 = random_mask(rng, 31, rng.choice([0.05, 0.15, 0.5])) | (0x80000000 if rng.random() < 0.7 else 0)
        sel1 = random_mask(rng, 12, 0.7) & 0xFFF if rng.random() < 0.5 else 0
        if sel1 == 0xFFF:
            sel1 = 0
        return record(name, type=2, sel0=sel0, sel1=sel1, **kw)
    if kind == 3:
        weeks = random_mask(rng, 8, 0.3)
        if weeks == 0xFF:
            weeks = 0xFE
        months = range(1, 13) if rng.random() < 0.6 else [m for m in range(1, 13) if rng.random() < 0.6] or [1]
        return monthly_dow(name, [d for d in range(7) if rng.random() < 0.3] or [rng.randrange(7)], weeks,
                           months=months, **kw)
    if kind == 4:
        mode = rng.choice([0, 1, 2, 6])
        if mode == 1:
            months = random_mask(rng, 12, 0.6)
            if months & 0xFFF == 0xFFF:
                months = 0
            return monthly_ex(name, 1, months, rng.choice([0, 1, 2, 4, 9, 14, 27, 29, 30]), **kw)
        step = rng.choice([0, 0, 1, 2, 3, 5, 11])
        if mode == 6:
            weeks = random_mask(rng, 8, 0.3)
            if weeks == 0xFF:
                weeks = 0xFD
            return monthly_ex(name, 6, step, random_mask(rng, 7, 0.4) & 0x7E | (0 if rng.random() < 0.5 else 1),
                              weeks, **kw)
        if mode == 2:
            return monthly_ex(name, 2, step, random_mask(rng, 32, rng.choice([0.1, 0.3])), **kw)
        return monthly_ex(name, 0, step, rng.choice([0, 1, 2, 4, 9, 14]), **kw)
    return record(name, type=7, **kw)


def record_line(index, r):
    ri, rt, rc = r["repeat"]
    fields = [r["flags"], r["type"], *r["at"], *(r["begin"] or (0, 0, 0)), *(r["end"] or (0, 0, 0)), r["sel0"],
              r["sel1"], r["b24"], r["b25"], r["flags_ex"], r["interval"], *r["end_time"], ri, rt, rc, r["state"],
              r["last_error"], r["exit_code"]]
    for key in ("prev_succ", "last_started", "last_exited", "last_changed", "last_tried"):
        fields.extend(r[key] or (0,) * 7)
    return "R %d %s\n" % (index, " ".join(str(v) for v in fields))


def random_moment(rng):
    """Seconds of a moment in the current zone: often on a day the clocks change."""
    d = asked_date(rng)
    hh = rng.choice([0, 1, 2, 3, 7, 8, 12, 22, 23]) if rng.random() < 0.6 else rng.randrange(24)
    return to_seconds(d.year, d.month, d.day, hh, rng.choice([0, 0, 15, 30, 59]), rng.choice([0, 0, 59]), False)


PER_RECORD = 10  # days and moments asked per record and zone


def differential_records(count, seed):
    rng = random.Random(seed)
    return [random_record(rng, i) for i in range(max(1, count // (PER_RECORD * len(DIFFERENTIAL_ZONES))))]


def zone_cases(count, seed, zi):
    """The lines of one zone: per record ScheduleCanRunOn on a few days and next run times after
    a few moments."""
    records = differential_records(count, seed)
    rng = random.Random("%d %d" % (seed, zi))
    set_zone(DIFFERENTIAL_ZONES[zi])
    lines = []
    for ri, r in enumerate(records):
        for _ in range(PER_RECORD // 2):
            d = asked_date(rng)
            utc = rng.randrange(2)
            now = random_moment(rng) if r["flags"] & ONCE else 0
            answer = can_run_on_day(r, (d.day, d.month, d.year), utc, now)
            lines.append("D %d %d %d %d %d %d %d %d\n" % (zi, ri, utc, d.day, d.month, d.year, now, answer))
        for _ in range(PER_RECORD - PER_RECORD // 2):
            after = random_moment(rng)
            limit = after + rng.randrange(1, 60) * 86400 if rng.random() < 0.2 else None
            s, result = next_run(r, after, limit)
            wall = Moment(s, bool(r["flags_ex"] & UTC_TIME)).wall() if s is not None else 0
            lines.append("N %d %d %d %d %d %d %d\n" % (zi, ri, after, -1 if limit is None else limit,
                                                       -1 if s is None else s, wall, int(result)))
    return "".join(lines)


def differential(count, seed, out):
    """About `count` cases over the zones, each zone in a process of its own."""
    records = differential_records(count, seed)
    for zi, zone in enumerate(DIFFERENTIAL_ZONES):
        out.write("Z %d %s\n" % (zi, zone))
    for ri, r in enumerate(records):
        out.write(record_line(ri, r))
    zones = range(len(DIFFERENTIAL_ZONES))
    try:
        with concurrent.futures.ProcessPoolExecutor(max_workers=len(zones)) as pool:
            parts = list(pool.map(zone_cases, [count] * len(zones), [seed] * len(zones), zones))
    except (OSError, concurrent.futures.process.BrokenProcessPool):
        parts = [zone_cases(count, seed, zi) for zi in zones]
    for part in parts:
        out.write(part)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--random", type=int, metavar="COUNT", help="write a differential run of about COUNT cases")
    parser.add_argument("--seed", type=int, default=20241027)
    parser.add_argument("--output", help="file to write (default: standard output)")
    args = parser.parse_args()
    if args.random is not None:
        if args.output:
            with open(args.output + ".part", "w") as out:
                differential(args.random, args.seed, out)
            os.replace(args.output + ".part", args.output)
        else:
            differential(args.random, args.seed, sys.stdout)
        return
    tables()


def tables():
    out = sys.stdout
    out.write("// Expected values of the trigger-calendar tests, from an independent model of the rules.\n")
    out.write("// Generated by tools/calendar/gen_cases.py; do not edit. Regenerate with:\n")
    out.write("//   python3 tools/calendar/gen_cases.py > tests/unit/calendar_cases.inc\n\n")
    out.write("const ZoneCase kZones[] = {\n")
    for name, posix in ZONES:
        out.write("  {%s, %s},\n" % (c_string(name), c_string(posix)))
    out.write("};\n\n")
    out.write("// name, Flags, Type, Time {s, m, h}, Begin {d, m, y}, End, bytes 16-19, bytes 20-23, byte 24,\n")
    out.write("// byte 25, FlagsEx, TimeInterval, EndTime, RepeatInterval, RepeatTimes, RepeatCounter, State,\n")
    out.write("// LastError, Last.ExitCode, PrevSucc.Started, Last.Started, Last.Exited, LastChanged, LastTried\n")
    out.write("const RecordCase kRecords[] = {\n")
    for r in RECORDS:
        out.write(emit_record(r) + "\n")
    out.write("};\n\n")

    # ScheduleCanRunOn of the records without ONCE: one character per day from the start date.
    out.write("// zone, record, utc argument, first date {d, m, y}, one answer per day from it\n")
    out.write("const DayRunCase kDayRuns[] = {\n")
    for zi, (_, posix) in enumerate(ZONES):
        set_zone(posix)
        for ri, r in enumerate(RECORDS):
            if r["flags"] & ONCE:
                continue
            for utc in (0, 1):
                for (y, mo, d), n in DAY_SPANS:
                    first = datetime.date(y, mo, d)
                    answers = "".join(
                        str(can_run_on_day(r, ((first + datetime.timedelta(days=i)).day,
                                               (first + datetime.timedelta(days=i)).month,
                                               (first + datetime.timedelta(days=i)).year), utc, 0))
                        for i in range(n))
                    out.write("  {%d, %d, %d, {%d, %d, %d}, \"%s\"},\n" % (zi, ri, utc, d, mo, y, answers))
    out.write("};\n\n")

    # ComputeNextRunTime chains: each After is the expected run before it.
    out.write("// zone, record, first After (seconds), Limit (seconds, -1 none), then per run: seconds (-1 none),\n")
    out.write("// wall clock YYYYMMDDhhmmss in the trigger's zone, result\n")
    out.write("const NextRunCase kNextRuns[] = {\n")
    for zi, (_, posix) in enumerate(ZONES):
        set_zone(posix)
        for ri, r in enumerate(RECORDS):
            long_search = any(k in r["name"] for k in LONG_SEARCH)
            length = 2 if long_search else CHAIN_LENGTH
            for si, start in enumerate(CHAIN_STARTS[1:2] if long_search else CHAIN_STARTS):
                after = to_seconds(*start, False)
                for limit in (None, after + 40 * 86400) if si == 0 and not long_search else (None,):
                    runs = []
                    a = after
                    for _ in range(length):
                        s, result = next_run(r, a, limit)
                        if s is None:
                            runs.append("{-1, 0, %d}" % result)
                            break
                        wall = Moment(s, bool(r["flags_ex"] & UTC_TIME)).wall()
                        runs.append("{%d, %d, %d}" % (s, wall, result))
                        if result:
                            break
                        a = s
                    out.write("  {%d, %d, %d, %d, {%s}},\n" % (zi, ri, after, -1 if limit is None else limit,
                                                             ", ".join(runs)))
    out.write("};\n\n")

    # ScheduleCanRunOn of once-only records at a fixed current time.
    out.write("// zone, record, now (seconds), utc argument, date {d, m, y}, answer\n")
    out.write("const OnceCase kOnceRuns[] = {\n")
    for zi, (_, posix) in enumerate(ZONES):
        set_zone(posix)
        for ri, r in enumerate(RECORDS):
            if not r["flags"] & ONCE:
                continue
            for now_wall in ((2024, 3, 5, 8, 0, 0), (2024, 3, 5, 9, 0, 0), (2024, 3, 5, 22, 30, 0)):
                now = to_seconds(*now_wall, False)
                for utc in (0, 1):
                    for day in ((5, 3, 2024), (6, 3, 2024), (7, 3, 2024)):
                        out.write("  {%d, %d, %d, %d, {%d, %d, %d}, %d},\n" % (
                            zi, ri, now, utc, *day, can_run_on_day(r, day, utc, now)))
    out.write("};\n")


if __name__ == "__main__":
    main()
