#pragma once

#include <QString>

// What a file named for output is, and where writing it goes: the name "-" is standard
// output; a character device or a FIFO (/dev/null, a named pipe) is written into as it
// is; anything else is a file, which symbolic links lead to. A link is followed to the
// file it names, which is then replaced and the link kept, except for a link that
// another user made in a shared folder such as /tmp (sticky and writable by all), where
// following it would let that user choose what is overwritten. A folder, a block device
// or a socket is nothing to write an export into.
struct OutputTarget {
    enum class Kind { File, Stream, StandardOutput };
    Kind kind = Kind::File;
    QString path;    // File: the file to create or replace; Stream: the device or FIFO
    QString problem; // why nothing can be written there; empty when something can

    static OutputTarget of(const QString& named);
};
