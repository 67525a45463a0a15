#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>
#include <memory>

class QProcess;
class QTemporaryFile;
class Reports;

// The sound of an alarm: three short beeps, made here as a WAV file and played by the
// first sound player found in the PATH (pw-play of PipeWire, paplay of PulseAudio, aplay
// of ALSA), without waiting for it. A sound still playing is not started again. Without a
// player, or when it fails, that is reported once per streak (Reports::Source::AlarmSound).
class AlarmSound : public QObject {
    Q_OBJECT
public:
    explicit AlarmSound(Reports& reports, QObject* parent = nullptr);
    ~AlarmSound() override;

    void play();

    // The players tried, in order.
    static QStringList players();
    // The sound, as a WAV file: 16-bit mono PCM.
    static QByteArray wave();

private:
    void failed(const QString& reason);

    Reports& reports_;
    std::unique_ptr<QTemporaryFile> file_;
    QProcess* player_ = nullptr;
};
