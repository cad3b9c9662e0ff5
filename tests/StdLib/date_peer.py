# Peer answers for the date built-in tests. argv: zone name ("UTC" or an IANA
# zone). Each input line is a time in seconds since the epoch; the answer is
# year month day hour minute second weekday(0 = Sunday) day-of-year(1-based)
# second-of-year, then the %c, %x and %X texts of time.strftime, tab-separated.
import datetime
import os
import sys
import time
import zoneinfo

zone = sys.argv[1]
tz = datetime.timezone.utc if zone == 'UTC' else zoneinfo.ZoneInfo(zone)
os.environ['TZ'] = 'UTC' if zone == 'UTC' else zone
time.tzset()
for line in sys.stdin:
    s = int(line)
    d = datetime.datetime.fromtimestamp(s, tz)
    yday = d.timetuple().tm_yday
    soy = (yday - 1) * 86400 + d.hour * 3600 + d.minute * 60 + d.second
    t = time.gmtime(s) if zone == 'UTC' else time.localtime(s)
    texts = [time.strftime(f, t) for f in ('%c', '%x', '%X')]
    print(' '.join(str(v) for v in (d.year, d.month, d.day, d.hour, d.minute, d.second, d.isoweekday() % 7, yday, soy))
          + '\t' + '\t'.join(texts))
