#pragma once

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <memory>

// A real mosquitto broker for the tests, in a folder of the test's own: a generated
// configuration, listeners on free loopback ports only, and what a test asks for of a
// password file (made with mosquitto_passwd), an access list, and TLS with a
// certificate authority made with openssl when the broker is set up. Stopped with the
// object, or by the test (killed, stopped, started again on the same ports).
//
// The station's listener (port()) has what the test asked for; a second, plain and
// open listener (readerPort()) serves the test's subscriber.
class TestBroker {
public:
    struct Options {
        bool tls = false;         // the station's listener speaks TLS
        bool passwords = false;   // ... and takes only the users below
        bool accessList = false;  // user "limited" may publish only the status
        bool persistence = false; // sessions and queued messages survive a restart
    };
    static constexpr const char* user = "station";
    static constexpr const char* password = "s3cret,pass;word";
    static constexpr const char* limitedUser = "limited";
    // The user named as the station of the tests.
    static constexpr const char* stationUser = "lab-1";

    TestBroker(const QString& folder, const Options& options);
    ~TestBroker();
    TestBroker(const TestBroker&) = delete;
    TestBroker& operator=(const TestBroker&) = delete;

    // Empty when the broker was set up; otherwise what failed.
    const QString& problem() const { return problem_; }

    // Starts the broker and waits until it takes connections.
    bool start();
    void kill();
    void stop();
    bool running() const;

    int port() const { return port_; }
    int readerPort() const { return readerPort_; }
    // The authority that signed the broker's certificate (for "localhost" only), and
    // another one.
    QString caFile() const;
    QString otherCaFile() const;
    // What the broker logged (every packet), for checks on what the station sent it.
    QString log() const;
    // With persistence: the broker has saved its sessions to disk (once a second), so that
    // a broker killed now keeps them when it starts again.
    bool saved() const;

    // A port on the loopback interface where nothing listens.
    static int freePort();

private:
    bool run(const QString& program, const QStringList& arguments);
    bool makeAuthorities();
    void writeConfiguration();

    QString folder_;
    Options options_;
    int port_ = 0;
    int readerPort_ = 0;
    QString problem_;
    std::unique_ptr<QProcess> process_;
};
