#pragma once

#include <QString>

// Where the station keeps its files: the record file brel.mdb, the settings file
// calvenor.ini (the user's, which the station never writes) and the state file
// calvenor.state (what the station keeps for itself, such as the graph window's place).
// Every program of the station (the station itself and its command-line tools) finds them
// by this one rule, for each file on its own:
//   - a file already next to the program is the one used;
//   - otherwise it goes next to the program when the program's folder is writable (a
//     portable copy, the build folder), unless that folder is one of the system's own
//     (/usr and below, /bin, /sbin), which no program writes at run time, root included;
//   - otherwise the record file goes to the user's data folder,
//     $XDG_DATA_HOME/calvenor/brel.mdb (normally ~/.local/share/calvenor/), the
//     settings file to the user's configuration folder,
//     $XDG_CONFIG_HOME/calvenor/calvenor.ini (normally ~/.config/calvenor/), and the
//     state file to the user's state folder, $XDG_STATE_HOME/calvenor/calvenor.state
//     (normally ~/.local/state/calvenor/).
// So there are never two record files silently: when both places hold one, the one next
// to the program wins and unusedStore names the other.
struct StationFiles {
    QString store;       // the record file
    QString settings;    // the settings file
    QString state;       // the state file
    QString unusedStore; // a record file in the user's data folder that is not used, or empty

    // The folders the rule chooses between.
    struct Places {
        QString programFolder;
        QString userDataFolder;   // $XDG_DATA_HOME/calvenor
        QString userConfigFolder; // $XDG_CONFIG_HOME/calvenor
        QString userStateFolder;  // $XDG_STATE_HOME/calvenor
        // Whether new files may be made next to the program: its folder is writable by
        // this user and is not one of the system's.
        bool programFolderTakesFiles = false;

        // The places for this user: the user's folders from the environment, by the XDG
        // base directory rules (a variable that is unset, empty or not an absolute path
        // means its default under $HOME).
        static Places forUser(const QString& programFolder);
    };

    static StationFiles locate(const Places& places);
    // The files for a program in the given folder, run by this user.
    static StationFiles locate(const QString& programFolder);
    // The files for the program now running.
    static StationFiles forThisProgram();

    // What the station tells the operator when a second record file is not used; empty
    // when there is no second one.
    QString unusedStoreNotice() const;
    // Creates the folder that holds the record file, and any missing folder above it,
    // readable by this user alone. Returns why it could not, or empty (also when the
    // folder is there already).
    QString makeStoreFolder() const;
};
