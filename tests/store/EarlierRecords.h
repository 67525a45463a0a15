#pragma once

#include "store/Sqlite.h"

#include <QByteArray>

// Adds `count` records in one transaction, as an earlier run of the station would have
// logged them; the tally's trigger counts them.
inline void fillLog(sqlite::Connection& db, int count) {
    sqlite::Transaction transaction(db);
    db.execute(
        QByteArray("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE "
                   "i < " +
                   QByteArray::number(count) +
                   ") INSERT INTO log (\"Sr No\", TimeAndDate, Temp1, Temp2, Temp3, Temp4, Temp5, "
                   "Temp6, Temp7, Temp8) SELECT i, '2026-12-22 10:33:01+01:00', 20.5, 21.5, "
                   "22.5, 23.5, 24.5, 25.5, 26.5, 27.5 FROM n")
            .constData());
    transaction.commit();
}
