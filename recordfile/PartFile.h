#pragma once

#include <QString>
#include <QTemporaryDir>

// A file that appears under its name only once it is complete. It is written in a folder
// of its own, readable by its owner only, made beside its destination (so moving it there
// is a rename on one file system), and moved to its name from there. A link of that name
// that another user left in a shared folder such as /tmp cannot redirect what is written.
class PartFile {
public:
    explicit PartFile(const QString& destination);
    PartFile(const PartFile&) = delete;
    PartFile& operator=(const PartFile&) = delete;
    // Removes the folder with what is in it: nothing is left unless commit() was reached.
    ~PartFile() = default;

    // Whether the folder could be made; when not, reason() says why.
    bool valid() const { return !path_.isEmpty(); }
    const QString& reason() const { return reason_; }
    // The file to write.
    const QString& path() const { return path_; }

    enum class Replace { Allowed, Never };
    // Moves the file to its destination; false, with reason(), when that fails (with
    // Replace::Never, also when a file of that name has appeared meanwhile).
    bool commit(Replace replace = Replace::Allowed);

    // How the folders begin, for finding what an interrupted run left.
    static constexpr const char* folderPrefix = ".calvenor-";

private:
    QString destination_;
    QTemporaryDir folder_;
    QString path_;
    QString reason_;
};
