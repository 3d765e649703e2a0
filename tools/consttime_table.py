#!/usr/bin/env python3
"""Writes the calendar fields that the time-format tests check against.

The fields come from Python's datetime and zoneinfo, independently of the
C++ code. One line per instant and zone:
    <zone> <file time> <year> <month> <day> <day of week, 0 = Sunday> <hour> <minute>
where the file time counts 100-ns units since 1601-01-01 UTC and the
fields are those of the zone's local time then ("UTC" for UTC itself).

Usage: tools/consttime_table.py > qv/const/testdata/time_table.txt
"""
import random
from datetime import datetime, timedelta, timezone
from zoneinfo import ZoneInfo

EPOCH = datetime(1601, 1, 1, tzinfo=timezone.utc)
# New York moves by an hour, Lord Howe Island by half an hour.
ZONES = ["UTC", "America/New_York", "Australia/Lord_Howe"]


def utc(*fields):
    return datetime(*fields, tzinfo=timezone.utc)


FIXED = [
    utc(1970, 1, 1),
    utc(1999, 12, 31, 23, 59, 59),
    utc(2000, 1, 1, 0, 5),
    utc(2000, 2, 29, 12, 34, 56),
    utc(2024, 3, 10, 6, 59, 59),   # New York: the last second of standard time
    utc(2024, 3, 10, 7, 0, 0),     # and the first of daylight time
    utc(2024, 11, 3, 5, 59, 59),
    utc(2024, 11, 3, 6, 0, 0),
    utc(2024, 4, 6, 14, 59, 59),   # Lord Howe: daylight time ends
    utc(2024, 4, 6, 15, 0, 0),
    utc(2024, 10, 5, 15, 29, 59),  # and begins
    utc(2024, 10, 5, 15, 30, 0),
    utc(2024, 12, 31, 23, 30),
    utc(2038, 1, 19, 3, 14, 8),    # past a 32-bit time
    utc(2100, 3, 1, 12, 0, 0),
]


def main():
    rng = random.Random(20261214)
    instants = FIXED + [utc(1971, 1, 1) + timedelta(seconds=rng.randrange(0, 130 * 365 * 86400))
                        for _ in range(40)]
    for zone in ZONES:
        tz = timezone.utc if zone == "UTC" else ZoneInfo(zone)
        for instant in instants:
            local = instant.astimezone(tz)
            ft = (instant - EPOCH) // timedelta(microseconds=1) * 10
            print(zone, ft, local.year, local.month, local.day, local.isoweekday() % 7,
                  local.hour, local.minute)


if __name__ == "__main__":
    main()
