#include "alarms/AlarmSound.h"

#include "model/Reports.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryFile>
#include <QtEndian>
#include <cmath>
#include <numbers>

namespace {

using Source = Reports::Source;

constexpr int sampleRate = 22050;
constexpr double pitch = 880;        // Hz
constexpr double beepSeconds = 0.15; // three beeps with a pause after each
constexpr double pauseSeconds = 0.1;
constexpr int beeps = 3;

void put16(QByteArray& bytes, quint16 value) {
    const quint16 little = qToLittleEndian(value);
    bytes.append(reinterpret_cast<const char*>(&little), 2);
}

void put32(QByteArray& bytes, quint32 value) {
    const quint32 little = qToLittleEndian(value);
    bytes.append(reinterpret_cast<const char*>(&little), 4);
}

} // namespace

AlarmSound::AlarmSound(Reports& reports, QObject* parent)
    : QObject(parent)
    , reports_(reports) {}

AlarmSound::~AlarmSound() {
    if (player_) {
        player_->disconnect(this);
        player_->kill();
        player_->waitForFinished(1000);
    }
}

QStringList AlarmSound::players() {
    return {QStringLiteral("pw-play"), QStringLiteral("paplay"), QStringLiteral("aplay")};
}

QByteArray AlarmSound::wave() {
    const int beep = int(beepSeconds * sampleRate);
    const int pause = int(pauseSeconds * sampleRate);
    const int ramp = sampleRate / 200; // 5 ms in and out, so the beeps do not click
    QByteArray samples;
    for (int b = 0; b < beeps; ++b) {
        for (int i = 0; i < beep; ++i) {
            const double edge = std::min({1.0, double(i) / ramp, double(beep - 1 - i) / ramp});
            const double wave = std::sin(2 * std::numbers::pi * pitch * i / sampleRate);
            put16(samples, quint16(qint16(std::lround(0.5 * 32767 * edge * wave))));
        }
        samples.append(QByteArray(2 * pause, '\0'));
    }
    QByteArray bytes("RIFF");
    put32(bytes, quint32(36 + samples.size()));
    bytes += "WAVEfmt ";
    put32(bytes, 16);
    put16(bytes, 1); // PCM
    put16(bytes, 1); // mono
    put32(bytes, sampleRate);
    put32(bytes, sampleRate * 2);
    put16(bytes, 2);
    put16(bytes, 16);
    bytes += "data";
    put32(bytes, quint32(samples.size()));
    return bytes + samples;
}

void AlarmSound::failed(const QString& reason) {
    reports_.reportStreak(Source::AlarmSound,
                          QStringLiteral("The alarm sound cannot be played: %1.").arg(reason));
}

void AlarmSound::play() {
    if (player_)
        return;
    QString program;
    for (const QString& name : players())
        if (program = QStandardPaths::findExecutable(name); !program.isEmpty())
            break;
    if (program.isEmpty()) {
        failed(QStringLiteral("no sound player was found (%1); install pipewire-bin, "
                              "pulseaudio-utils or alsa-utils")
                   .arg(players().join(QStringLiteral(", "))));
        return;
    }
    if (!file_) {
        auto file = std::make_unique<QTemporaryFile>(
            QDir(QDir::tempPath()).filePath(QStringLiteral("calvenor-alarm-XXXXXX.wav")));
        const QByteArray sound = wave();
        if (!file->open() || file->write(sound) != sound.size() || !file->flush()) {
            failed(QStringLiteral("its file %1 cannot be written: %2")
                       .arg(QDir::toNativeSeparators(file->fileName()), file->errorString()));
            return;
        }
        file_ = std::move(file);
    }
    player_ = new QProcess(this);
    player_->setProcessChannelMode(QProcess::MergedChannels);
    connect(
        player_, &QProcess::finished, this, [this, program](int code, QProcess::ExitStatus how) {
            const QString said = QString::fromLocal8Bit(player_->readAll()).trimmed();
            player_->deleteLater();
            player_ = nullptr;
            if (how == QProcess::NormalExit && code == 0) {
                reports_.recovered(Source::AlarmSound,
                                   QStringLiteral("The alarm sound plays again."));
                return;
            }
            failed(QStringLiteral("%1 ended with status %2%3")
                       .arg(program)
                       .arg(code)
                       .arg(said.isEmpty() ? QString() : QStringLiteral(": ") + said.left(200)));
        });
    connect(player_, &QProcess::errorOccurred, this, [this, program](QProcess::ProcessError error) {
        if (error != QProcess::FailedToStart)
            return;
        const QString why = player_->errorString();
        player_->deleteLater();
        player_ = nullptr;
        failed(QStringLiteral("%1 cannot be started: %2").arg(program, why));
    });
    const QStringList arguments = QFileInfo(program).fileName() == QLatin1String("aplay")
                                      ? QStringList{QStringLiteral("-q"), file_->fileName()}
                                      : QStringList{file_->fileName()};
    player_->start(program, arguments);
}
