#include "recordfile/OutputFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>
#include <utility>

namespace {

constexpr std::size_t bufferSize = 1 << 20;

QString reasonOf(int error) {
    return error == ENOSPC ? QStringLiteral("the disk is full")
                           : QString::fromLocal8Bit(std::strerror(error));
}

} // namespace

QString partPathFor(const QString& path) {
    const QFileInfo info(path);
    return info.dir().filePath(QStringLiteral(".%1.part").arg(info.fileName()));
}

OutputFile::OutputFile(std::FILE* stream, QString path, QString partPath)
    : stream_(stream)
    , path_(std::move(path))
    , partPath_(std::move(partPath)) {
    std::setvbuf(stream_, nullptr, _IOFBF, bufferSize);
}

OutputFile::OutputFile(OutputFile&& other) noexcept
    : stream_(std::exchange(other.stream_, nullptr))
    , path_(std::move(other.path_))
    , partPath_(std::move(other.partPath_))
    , committed_(other.committed_) {}

OutputFile OutputFile::standardOutput() {
    return OutputFile(stdout, {}, {});
}

OutputFile OutputFile::create(const QString& path) {
    const QString part = partPathFor(path);
    // Never through an existing file or link of that name: created afresh.
    QFile::remove(part);
    const int descriptor =
        ::open(QFile::encodeName(part).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (descriptor < 0)
        throw WriteFailure(QStringLiteral("%1 cannot be written: %2.")
                               .arg(QDir::toNativeSeparators(path), reasonOf(errno)));
    std::FILE* stream = ::fdopen(descriptor, "wb");
    if (stream == nullptr) {
        const int error = errno;
        ::close(descriptor);
        QFile::remove(part);
        throw WriteFailure(QStringLiteral("%1 cannot be written: %2.")
                               .arg(QDir::toNativeSeparators(path), reasonOf(error)));
    }
    return OutputFile(stream, path, part);
}

OutputFile::~OutputFile() {
    if (stream_ == nullptr || stream_ == stdout)
        return;
    std::fclose(stream_);
    if (!committed_)
        QFile::remove(partPath_);
}

QString OutputFile::shownName() const {
    return path_.isEmpty() ? QStringLiteral("standard output") : QDir::toNativeSeparators(path_);
}

void OutputFile::fail(int error) const {
    throw WriteFailure(
        QStringLiteral("%1 cannot be written: %2.").arg(shownName(), reasonOf(error)));
}

void OutputFile::write(std::string_view bytes) {
    if (std::fwrite(bytes.data(), 1, bytes.size(), stream_) != bytes.size())
        fail(errno);
}

void OutputFile::commit() {
    if (std::fflush(stream_) != 0)
        fail(errno);
    if (path_.isEmpty())
        return;
    if (::fsync(::fileno(stream_)) != 0)
        fail(errno);
    const QByteArray part = QFile::encodeName(partPath_);
    const QByteArray final = QFile::encodeName(path_);
    if (::rename(part.constData(), final.constData()) != 0)
        fail(errno);
    committed_ = true;
}
