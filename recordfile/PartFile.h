#pragma once

#include "recordfile/OutputTarget.h"

#include <QString>
#include <QTemporaryDir>
#include <cstdint>
#include <memory>
#include <vector>

// A file that appears at its destination only once it is complete. It is written in a
// folder of its own, readable by its owner only, made beside the file it is to become (so
// moving it there is a rename on one file system), and moved to its name from there. A
// link of that name that another user left in a shared folder such as /tmp cannot
// redirect what is written. The destination is an OutputTarget: a file (its links
// followed), or a device, a FIFO or standard output ("-"), into which the complete file is
// copied at the end from a folder in the temporary folder.
//
// While it is written the folder is locked, and it holds a note of the destination. A
// run killed meanwhile leaves the folder; leftovers() finds such folders, the ones that no
// live process holds, and removeLeftovers() removes them.
class PartFile {
public:
    explicit PartFile(const QString& destination);
    PartFile(const PartFile&) = delete;
    PartFile& operator=(const PartFile&) = delete;
    // Removes the folder with what is in it: nothing is left unless commit() was reached.
    ~PartFile();

    // Whether the folder could be made; when not, reason() says why.
    bool valid() const { return !path_.isEmpty(); }
    const QString& reason() const { return reason_; }
    // The file to write.
    const QString& path() const { return path_; }
    const OutputTarget& target() const { return target_; }

    enum class Replace { Allowed, Never };
    // Moves the file to its destination; false, with reason(), when that fails (with
    // Replace::Never, also when a file of that name has appeared meanwhile).
    bool commit(Replace replace = Replace::Allowed);

    // How the folders begin.
    static constexpr const char* folderPrefix = ".calvenor-";

    // The folder in which a PartFile for destination makes its own folder.
    static QString folderFor(const QString& destination);

    // What a killed run left in a folder: a part folder of this user's that no live
    // process holds, with the file it was to become and the bytes it takes.
    struct Leftover {
        QString folder;      // the part folder
        QString destination; // what it was to become
        std::int64_t bytes = 0;
    };
    static std::vector<Leftover> leftovers(const QString& folder);
    // Removes the leftovers of a folder; returns those it removed.
    static std::vector<Leftover> removeLeftovers(const QString& folder);

    // How a file is moved to a name that must be free: renameat2() with RENAME_NOREPLACE,
    // else (on file systems without it, some FUSE and network ones) a hard link and an
    // unlink, else (without hard links) the name taken by an exclusive create and then
    // replaced by a rename. Each has the signature and errno of the system call; tests
    // put in calls that fail as such file systems' do.
    struct NoReplaceCalls {
        int (*renameNoReplace)(const char* from, const char* to);
        int (*link)(const char* from, const char* to);
    };
    static NoReplaceCalls& noReplaceCalls();

private:
    bool moveNoReplace(const QByteArray& from, const QByteArray& to);
    bool copyInto();

    OutputTarget target_;
    std::unique_ptr<QTemporaryDir> folder_;
    int lock_ = -1; // the folder's, held while it is in use
    QString path_;
    QString reason_;
};
