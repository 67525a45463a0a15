#include "remote/BrokerConnection.h"

#include <QPointer>
#include <QRegularExpression>
#include <QSocketNotifier>
#include <QTimer>
#include <cerrno>
#include <cstring>
#include <mosquitto.h>
#include <mqtt_protocol.h>
#include <mutex>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

namespace {

// The broker's reasons for refusing the client's credentials (MQTT 5 CONNACK).
bool isAuthenticationReason(int reason) {
    return reason == MQTT_RC_BAD_USERNAME_OR_PASSWORD || reason == MQTT_RC_NOT_AUTHORIZED ||
           reason == MQTT_RC_BAD_AUTHENTICATION_METHOD;
}

QString libraryText(int code) {
    return QString::fromUtf8(mosquitto_strerror(code));
}

QString reasonText(int reason) {
    return QString::fromUtf8(mosquitto_reason_string(reason));
}

// "OpenSSL Error[0]: error:0A000086:SSL routines::certificate verify failed" gives
// "certificate verify failed".
QString openSslReason(const QString& logLine) {
    const qsizetype colons = logLine.lastIndexOf(QLatin1String("::"));
    if (colons >= 0)
        return logLine.mid(colons + 2).trimmed();
    const qsizetype colon = logLine.lastIndexOf(u':');
    return colon >= 0 ? logLine.mid(colon + 1).trimmed() : logLine;
}

// The reason code of OpenSSL's error in a line libmosquitto logs, "OpenSSL Error[0]:
// error:0A000126:SSL routines::unexpected eof while reading"; 0 for another line.
int sslReason(const QString& logLine) {
    static const QRegularExpression code(QStringLiteral("error:([0-9A-Fa-f]{8}):"));
    const QRegularExpressionMatch found = code.match(logLine);
    if (!found.hasMatch())
        return 0;
    const unsigned long error = found.captured(1).toULong(nullptr, 16);
    return ERR_GET_LIB(error) == ERR_LIB_SSL ? ERR_GET_REASON(error) : 0;
}

// How the other side answered the TLS handshake with something that is not TLS, or an
// empty text when it spoke TLS (or failed otherwise). A TLS server answers the first
// message of the handshake, if only with an alert: one that closes the connection
// without a byte, or answers with bytes that are no TLS record, speaks another protocol
// there, most often plain MQTT.
QString noTlsAnswer(int reason, SSL* ssl) {
    switch (reason) {
    case SSL_R_UNEXPECTED_EOF_WHILE_READING:
        if (BIO_number_read(SSL_get_rbio(ssl)) == 0)
            return QStringLiteral("it closed the connection without answering the TLS "
                                  "handshake");
        return {};
    case SSL_R_WRONG_VERSION_NUMBER:
    case SSL_R_PACKET_LENGTH_TOO_LONG:
    case SSL_R_HTTP_REQUEST:
    case SSL_R_HTTPS_PROXY_REQUEST:
        return QStringLiteral("it answered the TLS handshake with something that is not TLS");
    default:
        return {};
    }
}

constexpr int housekeepingMs = 1000;
constexpr int closeWithinMs = 2000;

} // namespace

// libmosquitto calls these from inside mosquitto_loop(), on the connection's thread.
struct LibraryCallbacks {
    static BrokerConnection* of(void* self) { return static_cast<BrokerConnection*>(self); }
    static void connect(mosquitto*, void* self, int reason, int, const mosquitto_property*) {
        of(self)->connackReceived(reason);
    }
    static void publish(mosquitto*, void* self, int messageId, int reason,
                        const mosquitto_property*) {
        of(self)->acknowledged(messageId, reason);
    }
    static void disconnect(mosquitto*, void* self, int reason, const mosquitto_property*) {
        of(self)->disconnected(reason, errno);
    }
    static void log(mosquitto*, void* self, int level, const char* text) {
        of(self)->logged(level, text);
    }
};

BrokerConnection::BrokerConnection(const Options& options, QObject* parent)
    : QObject(parent)
    , options_(options) {
    static std::once_flag library;
    std::call_once(library, [] { mosquitto_lib_init(); });
    qRegisterMetaType<BrokerFailure>();

    housekeeping_ = new QTimer(this);
    housekeeping_->setInterval(housekeepingMs);
    connect(housekeeping_, &QTimer::timeout, this, &BrokerConnection::run);
    answerDeadline_ = new QTimer(this);
    answerDeadline_->setSingleShot(true);
    connect(answerDeadline_, &QTimer::timeout, this, [this] {
        if (closing_)
            post([this] { emit closed(); });
        else
            fail(BrokerFailure::Kind::Unreachable,
                 QStringLiteral("no answer within %1 s").arg(options_.answerWithinMs / 1000));
        ended_ = true;
    });
}

BrokerConnection::~BrokerConnection() {
    delete readable_.release();
    delete writable_.release();
    if (mosq_)
        mosquitto_destroy(mosq_);
}

// Inside libmosquitto's loop the signals wait until the loop has returned; elsewhere
// they are queued.
void BrokerConnection::post(const std::function<void()>& emission) {
    if (inLoop_)
        pending_.push_back(emission);
    else
        QMetaObject::invokeMethod(this, emission, Qt::QueuedConnection);
}

// Emits what libmosquitto reported inside its loop. A receiver may end the connection;
// what remains is then dropped.
void BrokerConnection::deliver() {
    const QPointer<BrokerConnection> alive(this);
    while (alive && !pending_.empty()) {
        const std::function<void()> emission = std::move(pending_.front());
        pending_.pop_front();
        emission();
    }
}

void BrokerConnection::unwatch() {
    // Deleted later: this may run inside one of their own signals.
    for (std::unique_ptr<QSocketNotifier>* notifier : {&readable_, &writable_}) {
        if (*notifier) {
            (*notifier)->setEnabled(false);
            notifier->release()->deleteLater();
        }
    }
    socket_ = -1;
}

void BrokerConnection::fail(BrokerFailure::Kind kind, const QString& reason, bool closedByBroker) {
    if (ended_)
        return;
    ended_ = true;
    // libmosquitto may have closed the socket already.
    unwatch();
    answerDeadline_->stop();
    housekeeping_->stop();
    if (closing_) {
        post([this] { emit closed(); });
        return;
    }
    const BrokerFailure failure{kind, reason, closedByBroker};
    post([this, failure] { emit failed(failure); });
}

// Why the broker's certificate was not accepted, or an empty text when it was (or TLS
// failed for another reason).
QString BrokerConnection::tlsReason() const {
    if (!options_.tls || !mosq_)
        return {};
    // libmosquitto checks the host name itself, and OpenSSL then knows no reason of its own.
    if (hostNameRefused_)
        return QStringLiteral("hostname mismatch: it is not issued for %1").arg(options_.host);
    if (!verifyError_.isEmpty())
        return verifyError_;
    if (auto* ssl = static_cast<SSL*>(mosquitto_ssl_get(mosq_))) {
        const long verified = SSL_get_verify_result(ssl);
        if (verified != X509_V_OK)
            return QString::fromUtf8(X509_verify_cert_error_string(verified));
    }
    if (lastError_.contains(QLatin1String("certificate verify failed")))
        return QStringLiteral("certificate verify failed");
    return {};
}

void BrokerConnection::failFromLibrary(int code, int systemError) {
    const BrokerFailure::Kind unanswered =
        connected_ ? BrokerFailure::Kind::Lost : BrokerFailure::Kind::Unreachable;
    if (!connected_) {
        if (!noTlsReason_.isEmpty())
            return fail(BrokerFailure::Kind::NoTls, noTlsReason_);
        if (const QString verification = tlsReason(); !verification.isEmpty())
            return fail(
                BrokerFailure::Kind::Tls,
                QStringLiteral("its certificate could not be verified: %1").arg(verification));
    }
    switch (code) {
    case MOSQ_ERR_TLS:
    case MOSQ_ERR_TLS_HANDSHAKE:
        return fail(BrokerFailure::Kind::Tls,
                    QStringLiteral("the TLS connection failed: %1")
                        .arg(lastError_.isEmpty() ? libraryText(code) : openSslReason(lastError_)));
    case MOSQ_ERR_ERRNO:
        return fail(unanswered, systemError != 0
                                    ? QString::fromLocal8Bit(std::strerror(systemError))
                                    : libraryText(code));
    case MOSQ_ERR_EAI:
        return fail(BrokerFailure::Kind::Unreachable,
                    QStringLiteral("the host name %1 cannot be resolved").arg(options_.host));
    case MOSQ_ERR_CONN_LOST:
    case MOSQ_ERR_NO_CONN:
        if (!connected_)
            return fail(BrokerFailure::Kind::Unreachable,
                        options_.tls ? QStringLiteral("it closed the connection before answering")
                                     : QStringLiteral("it closed the connection before answering "
                                                      "(if it expects TLS, use mqtts://)"));
        return fail(unanswered, QStringLiteral("the connection was lost"), true);
    case MOSQ_ERR_KEEPALIVE:
        return fail(unanswered, QStringLiteral("it stopped answering"));
    default:
        return fail(unanswered, libraryText(code));
    }
}

void BrokerConnection::open() {
    mosq_ = mosquitto_new(options_.clientId.toUtf8().constData(), true, this);
    if (!mosq_)
        return fail(BrokerFailure::Kind::Unreachable,
                    libraryText(errno == ENOMEM ? MOSQ_ERR_NOMEM : MOSQ_ERR_INVAL));
    mosquitto_int_option(mosq_, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V5);
    // A record goes out at once, not held back until the previous message's TCP
    // acknowledgement, which the broker may delay by up to 40 ms.
    mosquitto_int_option(mosq_, MOSQ_OPT_TCP_NODELAY, 1);
    mosquitto_connect_v5_callback_set(mosq_, &LibraryCallbacks::connect);
    mosquitto_publish_v5_callback_set(mosq_, &LibraryCallbacks::publish);
    mosquitto_disconnect_v5_callback_set(mosq_, &LibraryCallbacks::disconnect);
    mosquitto_log_callback_set(mosq_, &LibraryCallbacks::log);

    const QByteArray user = options_.username.toUtf8();
    const QByteArray password = options_.password.toUtf8();
    int rc = mosquitto_username_pw_set(mosq_, user.isEmpty() ? nullptr : user.constData(),
                                       user.isEmpty() ? nullptr : password.constData());
    if (rc == MOSQ_ERR_SUCCESS && !options_.willTopic.isEmpty())
        rc = mosquitto_will_set(mosq_, options_.willTopic.constData(),
                                int(options_.willPayload.size()), options_.willPayload.constData(),
                                1, true);
    if (rc != MOSQ_ERR_SUCCESS)
        return fail(BrokerFailure::Kind::Refused, libraryText(rc));

    if (options_.tls) {
        const QByteArray caFile = options_.caFile.toLocal8Bit();
        rc = caFile.isEmpty()
                 ? mosquitto_int_option(mosq_, MOSQ_OPT_TLS_USE_OS_CERTS, 1)
                 : mosquitto_tls_set(mosq_, caFile.constData(), nullptr, nullptr, nullptr, nullptr);
        // The broker's certificate is checked against the authorities and its name
        // against the host: there is no setting that turns either off.
        if (rc == MOSQ_ERR_SUCCESS)
            rc = mosquitto_tls_opts_set(mosq_, SSL_VERIFY_PEER, nullptr, nullptr);
        if (rc == MOSQ_ERR_SUCCESS)
            rc = mosquitto_tls_insecure_set(mosq_, false);
        if (rc != MOSQ_ERR_SUCCESS)
            return fail(BrokerFailure::Kind::Tls,
                        caFile.isEmpty()
                            ? QStringLiteral("TLS cannot be set up: %1").arg(libraryText(rc))
                            : QStringLiteral("the certificate authorities in %1 "
                                             "cannot be used: %2")
                                  .arg(options_.caFile, libraryText(rc)));
    }

    answerDeadline_->start(options_.answerWithinMs);
    errno = 0;
    rc = mosquitto_connect_bind_async(mosq_, options_.host.toUtf8().constData(), options_.port,
                                      options_.keepAliveSeconds, nullptr);
    if (rc != MOSQ_ERR_SUCCESS)
        return failFromLibrary(rc, errno);
    housekeeping_->start();
    watchSocket();
}

void BrokerConnection::run() {
    if (ended_ || !mosq_)
        return;
    errno = 0;
    inLoop_ = true;
    const int rc = mosquitto_loop(mosq_, 0, 1);
    const int systemError = errno;
    inLoop_ = false;
    if (!ended_) {
        if (rc != MOSQ_ERR_SUCCESS)
            failFromLibrary(rc, systemError);
        else
            watchSocket();
    }
    deliver();
}

// The socket changes when libmosquitto connects and goes when it closes; the write
// notifier is on only while something waits to be written.
void BrokerConnection::watchSocket() {
    const int socket = mosquitto_socket(mosq_);
    if (socket != socket_) {
        unwatch();
        socket_ = socket;
        if (socket_ >= 0) {
            readable_ = std::make_unique<QSocketNotifier>(socket_, QSocketNotifier::Read);
            writable_ = std::make_unique<QSocketNotifier>(socket_, QSocketNotifier::Write);
            connect(readable_.get(), &QSocketNotifier::activated, this, &BrokerConnection::run);
            connect(writable_.get(), &QSocketNotifier::activated, this, &BrokerConnection::run);
        }
    }
    if (writable_)
        writable_->setEnabled(mosquitto_want_write(mosq_));
}

int BrokerConnection::publish(const QByteArray& topic, const QByteArray& payload, int qos,
                              bool retain) {
    if (ended_ || !mosq_)
        return 0;
    int messageId = 0;
    errno = 0;
    const int rc = mosquitto_publish_v5(mosq_, &messageId, topic.constData(), int(payload.size()),
                                        payload.constData(), qos, retain, nullptr);
    if (rc != MOSQ_ERR_SUCCESS) {
        failFromLibrary(rc, errno);
        return 0;
    }
    watchSocket();
    return messageId;
}

void BrokerConnection::close() {
    if (closing_)
        return;
    closing_ = true;
    if (ended_ || !mosq_ || mosquitto_disconnect_v5(mosq_, 0, nullptr) != MOSQ_ERR_SUCCESS) {
        ended_ = true;
        post([this] { emit closed(); });
        return;
    }
    answerDeadline_->start(closeWithinMs);
    watchSocket();
}

void BrokerConnection::connackReceived(int reason) {
    if (ended_)
        return;
    if (reason == MQTT_RC_SUCCESS) {
        connected_ = true;
        answerDeadline_->stop();
        post([this] { emit connected(); });
        return;
    }
    fail(isAuthenticationReason(reason) ? BrokerFailure::Kind::Authentication
                                        : BrokerFailure::Kind::Refused,
         reasonText(reason).toLower());
}

void BrokerConnection::acknowledged(int messageId, int reason) {
    if (ended_ && !closing_)
        return;
    post([this, messageId, reason] { emit published(messageId, reason); });
}

void BrokerConnection::disconnected(int reason, int systemError) {
    if (ended_)
        return;
    if (reason == MOSQ_ERR_SUCCESS && closing_) {
        ended_ = true;
        unwatch();
        answerDeadline_->stop();
        housekeeping_->stop();
        post([this] { emit closed(); });
        return;
    }
    // Version 5 brokers say why they end a connection (a reason code from 0x80 on).
    if (reason == MOSQ_ERR_SUCCESS)
        return fail(connected_ ? BrokerFailure::Kind::Lost : BrokerFailure::Kind::Refused,
                    QStringLiteral("it ended the connection"), connected_);
    if (reason == MQTT_RC_SESSION_TAKEN_OVER)
        return fail(BrokerFailure::Kind::TakenOver,
                    QStringLiteral("the broker handed this station's connection over to it"));
    if (reason >= 0x80)
        return fail(
            connected_ ? BrokerFailure::Kind::Lost : BrokerFailure::Kind::Refused,
            QStringLiteral("it ended the connection: %1").arg(reasonText(reason).toLower()));
    failFromLibrary(reason, systemError);
}

void BrokerConnection::logged(int level, const char* text) {
    if (level != MOSQ_LOG_ERR)
        return;
    lastError_ = QString::fromUtf8(text);
    if (lastError_.contains(QLatin1String("host name verification failed")))
        hostNameRefused_ = true;
    // libmosquitto logs a failed handshake before it lets the TLS session go: what
    // OpenSSL found wrong with the certificate is read while it is still there.
    auto* ssl = static_cast<SSL*>(mosquitto_ssl_get(mosq_));
    if (ssl && verifyError_.isEmpty()) {
        const long verified = SSL_get_verify_result(ssl);
        if (verified != X509_V_OK)
            verifyError_ = QString::fromUtf8(X509_verify_cert_error_string(verified));
    }
    if (ssl && !connected_ && noTlsReason_.isEmpty())
        noTlsReason_ = noTlsAnswer(sslReason(lastError_), ssl);
}
