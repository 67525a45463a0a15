#pragma once

#include <QString>

// What a record file is, judged by reading its first bytes only, so that a file the
// station cannot use is recognised before SQLite (which opens anything) touches it.
struct StoreFile {
    enum class Kind {
        Missing,    // nothing there yet: the station creates it
        Sqlite,     // an SQLite database, or an empty file, which SQLite takes as one
        AccessJet,  // a Microsoft Access database of the Jet engine (.mdb)
        AccessAce,  // a Microsoft Access database of the ACE engine (.accdb)
        Other,      // anything else
        NotAFile,   // a folder or device of that name
        Unreadable, // exists, but its first bytes cannot be read
    };

    Kind kind = Kind::Missing;
    QString problem; // why it cannot be read, for Unreadable

    static StoreFile inspect(const QString& path);
    // Why a file of this kind cannot serve as the record file; empty if it can.
    QString refusal() const;
};
