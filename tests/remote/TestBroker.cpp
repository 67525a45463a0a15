/*
 * Sets up a mosquitto broker in a folder and runs it as a child process. The constructor makes the
 * certificates and the password file if asked for, then picks the two ports and writes the
 * configuration; a command that fails leaves its message in problem_, and start() refuses to run
 * while that is set. start() returns true once both listeners take a connection. The ports stay
 * the same for the object's life, so a broker killed or stopped comes back where its clients look
 * for it.
 */
#include "TestBroker.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QThread>
#include <arpa/inet.h>
#include <csignal>
#include <netinet/in.h>
#include <pwd.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

constexpr int startWithinMs = 15000;

// Tries a real TCP connection, which succeeds as soon as the port is listened on; it is closed
// again at once, with nothing sent.
bool accepts(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(std::uint16_t(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool connected =
        ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return connected;
}

} // namespace

// The address leaves the port at zero, so bind() lets the system pick a free one and getsockname()
// reads back which. The socket closes before the return, because the broker has to bind the port
// itself.
int TestBroker::freePort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(fd);
    return ntohs(address.sin_port);
}

TestBroker::TestBroker(const QString& folder, const Options& options)
    : folder_(folder)
    , options_(options) {
    QDir().mkpath(folder_);
    // Returning here leaves both ports at 0 and no configuration written; problem_ then says why.
    if (options_.tls && !makeAuthorities())
        return;
    if (options_.passwords || options_.accessList) {
        const QString file = folder_ + QStringLiteral("/passwords");
        // -c creates the file afresh and stands in the first command only: in the later two it
        // would throw away the users added before. -b takes the password from the command line, as
        // there is no terminal to ask at.
        if (!run(QStringLiteral("mosquitto_passwd"),
                 {QStringLiteral("-c"), QStringLiteral("-b"), file, QString::fromLatin1(user),
                  QString::fromLatin1(password)}) ||
            !run(QStringLiteral("mosquitto_passwd"),
                 {QStringLiteral("-b"), file, QString::fromLatin1(limitedUser),
                  QString::fromLatin1(password)}) ||
            !run(QStringLiteral("mosquitto_passwd"),
                 {QStringLiteral("-b"), file, QString::fromLatin1(stationUser),
                  QString::fromLatin1(password)}))
            return;
    }
    port_ = freePort();
    readerPort_ = freePort();
    writeConfiguration();
}

TestBroker::~TestBroker() {
    kill();
}

bool TestBroker::run(const QString& program, const QStringList& arguments) {
    QProcess process;
    process.setWorkingDirectory(folder_);
    process.start(program, arguments);
    // waitForFinished() is also false when the program could not be started, for example because
    // it is not installed; a crash and a non-zero exit code count as failures too.
    if (!process.waitForFinished(60000) || process.exitStatus() != QProcess::NormalExit ||
        process.exitCode() != 0) {
        problem_ = QStringLiteral("%1 failed: %2 %3")
                       .arg(program, process.errorString(),
                            QString::fromLocal8Bit(process.readAllStandardError()));
        return false;
    }
    return true;
}

// Two authorities; the broker's certificate, signed by the first, names "localhost" only,
// so that a station that connects to 127.0.0.1 must find the name wrong.
bool TestBroker::makeAuthorities() {
    // -nodes leaves the private keys without a passphrase, which neither the broker nor the
    // signing below could be asked for.
    const QStringList curve = {
        QStringLiteral("-newkey"), QStringLiteral("ec"), QStringLiteral("-pkeyopt"),
        QStringLiteral("ec_paramgen_curve:prime256v1"), QStringLiteral("-nodes")};
    for (const QString& name : {QStringLiteral("ca"), QStringLiteral("other-ca")})
        if (!run(QStringLiteral("openssl"),
                 QStringList{QStringLiteral("req"), QStringLiteral("-x509")} + curve +
                     QStringList{QStringLiteral("-keyout"), name + QStringLiteral(".key"),
                                 QStringLiteral("-out"), name + QStringLiteral(".crt"),
                                 QStringLiteral("-days"), QStringLiteral("2"),
                                 QStringLiteral("-subj"),
                                 QStringLiteral("/CN=Calvenor test authority ") + name}))
            return false;
    QFile extensions(folder_ + QStringLiteral("/server.ext"));
    if (!extensions.open(QIODevice::WriteOnly) ||
        extensions.write("subjectAltName = DNS:localhost\n") < 0) {
        problem_ = QStringLiteral("server.ext cannot be written");
        return false;
    }
    extensions.close();
    // The first command makes the broker's key and a signing request, the second has ca sign it;
    // && keeps the second from running without a request.
    return run(QStringLiteral("openssl"),
               QStringList{QStringLiteral("req")} + curve +
                   QStringList{QStringLiteral("-keyout"), QStringLiteral("server.key"),
                               QStringLiteral("-out"), QStringLiteral("server.csr"),
                               QStringLiteral("-subj"), QStringLiteral("/CN=localhost")}) &&
           run(QStringLiteral("openssl"),
               {QStringLiteral("x509"), QStringLiteral("-req"), QStringLiteral("-in"),
                QStringLiteral("server.csr"), QStringLiteral("-CA"), QStringLiteral("ca.crt"),
                QStringLiteral("-CAkey"), QStringLiteral("ca.key"),
                QStringLiteral("-CAcreateserial"), QStringLiteral("-out"),
                QStringLiteral("server.crt"), QStringLiteral("-days"), QStringLiteral("2"),
                QStringLiteral("-extfile"), QStringLiteral("server.ext")});
}

void TestBroker::writeConfiguration() {
    // Run as root, mosquitto would become user mosquitto, who cannot write this folder.
    const passwd* self = ::getpwuid(::getuid());
    // getpwuid() gives null for a user id with no entry, hence the second name. With
    // per_listener_settings, the access, password and TLS lines belong to the listener above them,
    // so the order of the parts below matters.
    QByteArray config = "user " + QByteArray(self ? self->pw_name : "root") +
                        "\n"
                        "per_listener_settings true\n"
                        "log_dest file " +
                        folder_.toUtf8() +
                        "/broker.log\n"
                        "log_type all\n"
                        "connection_messages true\n";
    // Mosquitto keeps mosquitto.db in this location, the file saved() looks for.
    if (options_.persistence)
        config += "persistence true\npersistence_location " + folder_.toUtf8() +
                  "/\nautosave_interval 1\n";
    // The station's listener on localhost only (IPv4 and IPv6).
    config += "\nlistener " + QByteArray::number(port_) + " localhost\n";
    // An access list brings in the password file too, as its rules go by user name.
    if (options_.passwords || options_.accessList)
        config += "allow_anonymous false\npassword_file " + folder_.toUtf8() + "/passwords\n";
    else
        config += "allow_anonymous true\n";
    if (options_.accessList) {
        QFile acl(folder_ + QStringLiteral("/acl"));
        if (acl.open(QIODevice::WriteOnly))
            // Each station's user, named as the station, may publish its own topics.
            acl.write("pattern write calvenor/%u/#\n\n"
                      "user limited\ntopic write calvenor/+/status\n");
        config += "acl_file " + folder_.toUtf8() + "/acl\n";
    }
    if (options_.tls)
        config += "cafile " + folder_.toUtf8() + "/ca.crt\ncertfile " + folder_.toUtf8() +
                  "/server.crt\nkeyfile " + folder_.toUtf8() + "/server.key\n";
    // The test's reader.
    config +=
        "\nlistener " + QByteArray::number(readerPort_) + " 127.0.0.1\nallow_anonymous true\n";
    QFile file(folder_ + QStringLiteral("/mosquitto.conf"));
    if (!file.open(QIODevice::WriteOnly) || file.write(config) != config.size())
        problem_ = QStringLiteral("mosquitto.conf cannot be written");
}

bool TestBroker::start() {
    if (!problem_.isEmpty())
        return false;
    // A broker still running holds the ports the new one needs.
    kill();
    process_ = std::make_unique<QProcess>();
    process_->setWorkingDirectory(folder_);
    process_->setProcessChannelMode(QProcess::MergedChannels);
    process_->start(QStringLiteral("mosquitto"),
                    {QStringLiteral("-c"), folder_ + QStringLiteral("/mosquitto.conf")});
    if (!process_->waitForStarted(startWithinMs)) {
        problem_ = QStringLiteral("mosquitto did not start: %1").arg(process_->errorString());
        return false;
    }
    const QDeadlineTimer deadline(startWithinMs);
    // A started process need not listen yet, so both ports are tried every 20 ms, for 15 seconds
    // at most from here, until each takes a connection.
    while (!(accepts(port_) && accepts(readerPort_))) {
        if (process_->state() != QProcess::Running || deadline.hasExpired()) {
            problem_ = QStringLiteral("mosquitto did not listen on ports %1 and %2: %3")
                           .arg(port_)
                           .arg(readerPort_)
                           .arg(QString::fromLocal8Bit(process_->readAll()) + log().right(2000));
            return false;
        }
        QThread::msleep(20);
    }
    return true;
}

bool TestBroker::running() const {
    return process_ && process_->state() == QProcess::Running;
}

void TestBroker::kill() {
    if (!running())
        return;
    // On Unix this is SIGKILL: the broker saves nothing on its way out, so a test can check what
    // survives a crash. The wait lets the ports come free before another start().
    process_->kill();
    process_->waitForFinished(startWithinMs);
}

void TestBroker::stop() {
    if (!running())
        return;
    // SIGTERM lets mosquitto shut down in order; one that is still there after 15 seconds is
    // killed.
    process_->terminate();
    if (!process_->waitForFinished(startWithinMs))
        kill();
}

QString TestBroker::caFile() const {
    return folder_ + QStringLiteral("/ca.crt");
}

QString TestBroker::otherCaFile() const {
    return folder_ + QStringLiteral("/other-ca.crt");
}

bool TestBroker::saved() const {
    return QFile::exists(folder_ + QStringLiteral("/mosquitto.db"));
}

QString TestBroker::log() const {
    QFile file(folder_ + QStringLiteral("/broker.log"));
    // Empty while there is no log file to open, as before the first start.
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}
