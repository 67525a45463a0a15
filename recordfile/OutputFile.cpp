#include "recordfile/OutputFile.h"

#include "recordfile/PartFile.h"

#include <QDir>
#include <QFile>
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

OutputFile::OutputFile(std::FILE* stream, QString path, std::unique_ptr<PartFile> part)
    : stream_(stream)
    , path_(std::move(path))
    , part_(std::move(part)) {
    std::setvbuf(stream_, nullptr, _IOFBF, bufferSize);
}

OutputFile::OutputFile(OutputFile&& other) noexcept
    : stream_(std::exchange(other.stream_, nullptr))
    , path_(std::move(other.path_))
    , part_(std::move(other.part_)) {}

OutputFile OutputFile::standardOutput() {
    return OutputFile(stdout, {}, nullptr);
}

OutputFile OutputFile::create(const QString& path) {
    const auto failed = [&](const QString& reason) {
        return WriteFailure(QStringLiteral("%1 cannot be written: %2.")
                                .arg(QDir::toNativeSeparators(path), reason));
    };
    const OutputTarget target = OutputTarget::of(path);
    if (!target.problem.isEmpty())
        throw failed(target.problem);
    if (target.kind == OutputTarget::Kind::StandardOutput)
        return standardOutput();
    if (target.kind == OutputTarget::Kind::Stream) {
        const int descriptor =
            ::open(QFile::encodeName(target.path).constData(), O_WRONLY | O_CLOEXEC | O_NOCTTY);
        if (descriptor < 0)
            throw failed(reasonOf(errno));
        std::FILE* stream = ::fdopen(descriptor, "wb");
        if (stream == nullptr) {
            const int error = errno;
            ::close(descriptor);
            throw failed(reasonOf(error));
        }
        return OutputFile(stream, path, nullptr);
    }
    auto part = std::make_unique<PartFile>(path);
    if (!part->valid())
        throw failed(part->reason());
    const int descriptor = ::open(QFile::encodeName(part->path()).constData(),
                                  O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (descriptor < 0)
        throw failed(reasonOf(errno));
    std::FILE* stream = ::fdopen(descriptor, "wb");
    if (stream == nullptr) {
        const int error = errno;
        ::close(descriptor);
        throw failed(reasonOf(error));
    }
    return OutputFile(stream, path, std::move(part));
}

OutputFile::~OutputFile() {
    if (stream_ != nullptr && stream_ != stdout)
        std::fclose(stream_);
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
    if (!part_)
        return;
    if (::fsync(::fileno(stream_)) != 0)
        fail(errno);
    if (!part_->commit())
        throw WriteFailure(
            QStringLiteral("%1 cannot be written: %2.").arg(shownName(), part_->reason()));
}
