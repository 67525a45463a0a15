"""Writes a record file like a station's, for timing calvenor-log by hand: a record a
second from 2026-01-01, each channel's reading wandering by up to 0.3 from one record to
the next and kept between 15 and 35, with one decimal.

Usage: station_like_store.py FILE [RECORDS]   (default 1,000,000 records)
"""

import datetime
import random
import sqlite3
import sys


def records(count):
    random.seed(1)
    start = datetime.datetime(2026, 1, 1)
    readings = [25.0] * 8
    for serial in range(1, count + 1):
        readings = [min(max(round(r + random.uniform(-0.3, 0.3), 1), 15), 35) for r in readings]
        moment = start + datetime.timedelta(seconds=serial)
        yield (str(serial), moment.strftime("%Y-%m-%d %H:%M:%S") + "+01:00", *readings)


def main(path, count):
    with sqlite3.connect(path) as db:
        db.execute('CREATE TABLE log ("Sr No" TEXT, TimeAndDate DATETIME, Temp1 REAL, '
                   'Temp2 REAL, Temp3 REAL, Temp4 REAL, Temp5 REAL, Temp6 REAL, Temp7 REAL, '
                   'Temp8 REAL)')
        db.executemany("INSERT INTO log VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)", records(count))
    db.close()


if __name__ == "__main__":
    main(sys.argv[1], int(sys.argv[2]) if len(sys.argv) > 2 else 1000000)
