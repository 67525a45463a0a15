#pragma once

#include "settings/ChannelsSettings.h"

#include <QString>
#include <atomic>
#include <cstdint>

// The records of a time range as CSV (RFC 4180: fields separated by commas, quoted where
// they hold a comma, a quote or a line break, lines ended by CR LF), with the header
// Sr No,TimeAndDate,Temp1,...,Temp8 (each temperature's field with the channel's name and
// the unit after it when they are given: "Temp4 Mash tun [°C]", which calvenor-log import
// reads as Temp4) and each time in ISO 8601 with its UTC offset.
namespace csv {

QString field(const QString& text);
// "2026-12-22 10:33:01+01:00" -> "2026-12-22T10:33:01+01:00"; other texts as they are.
QString isoTime(const QString& stored);

struct Outcome {
    std::int64_t records = 0;
    QString problem; // empty when the file was written
};

// Reads the record file at store on a connection of its own (so it may run on any thread)
// and writes the records timed within [t0, t1] (seconds since the epoch) to path, which
// is replaced only once complete.
Outcome write(const QString& store, const QString& path, double t0, double t1,
              const std::atomic<bool>& cancelled, const ChannelNames& names = {});

} // namespace csv
