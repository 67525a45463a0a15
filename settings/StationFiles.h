#pragma once

#include <QString>

// Where the station keeps its files: the record file brel.mdb and the settings file
// calvenor.ini, both next to the program. Every program of the station (the station
// itself and its command-line tools) finds them by this one rule.
struct StationFiles {
    QString store;    // the record file
    QString settings; // the settings file

    // The files for a program in the given folder.
    static StationFiles locate(const QString& programFolder);
    // The files for the program now running.
    static StationFiles forThisProgram();
};
