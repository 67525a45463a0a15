/*
 * Runs a ModbusService on the loopback address and checks the bytes it answers, the settings it
 * changes in the StationModel and the failures it reports. init() feeds a new model with known
 * values, start() brings up a service on a free port, and the tests talk to it through Client,
 * built on libmodbus, or RawClient, which can also send malformed bytes. Client calls block the
 * test thread, so the server has to answer without that thread's event loop. Writes reach the
 * model through that loop, which is why tests call processEvents() before looking at it.
 */
#include "RecordingReports.h"
#include "modbus/ModbusService.h"
#include "modbus/RegisterMap.h"
#include "model/StationModel.h"

#include <QTest>
#include <arpa/inet.h>
#include <bit>
#include <cerrno>
#include <memory>
#include <modbus.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

using namespace std::chrono_literals;

namespace {

// A libmodbus client on the loopback address.
class Client {
public:
    explicit Client(std::uint16_t port)
        : ctx_(modbus_new_tcp("127.0.0.1", port)) {
        // A server that stays silent makes the call fail after five seconds instead of hanging the
        // test.
        modbus_set_response_timeout(ctx_, 5, 0);
        connected_ = modbus_connect(ctx_) == 0;
    }
    ~Client() {
        modbus_close(ctx_);
        modbus_free(ctx_);
    }
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;

    bool connected() const { return connected_; }
    modbus_t* get() const { return ctx_; }

    // Sends unit and PDU framed for TCP; returns the PDU of the answer, or nothing.
    QByteArray exchange(const QByteArray& pdu, std::uint8_t unit = 1) {
        // libmodbus takes the unit and the PDU and puts the rest of the TCP header in front:
        // transaction, protocol and length.
        const QByteArray raw = QByteArray(1, char(unit)) + pdu;
        if (modbus_send_raw_request(ctx_, reinterpret_cast<const std::uint8_t*>(raw.constData()),
                                    int(raw.size())) < 0)
            return {};
        std::uint8_t answer[MODBUS_TCP_MAX_ADU_LENGTH];
        // The answer is taken as raw bytes, so an exception answer comes back like any other and
        // can be compared. The request functions of libmodbus would turn it into an error code.
        const int length = modbus_receive_confirmation(ctx_, answer);
        // Seven bytes are the header with the unit. A failed receive returns -1 and ends up here
        // too, giving an empty array.
        if (length < 7)
            return {};
        return QByteArray(reinterpret_cast<const char*>(answer) + 7, length - 7);
    }

    std::vector<std::uint16_t> inputRegisters(int address, int count) {
        std::vector<std::uint16_t> values(static_cast<std::size_t>(count));
        // A failed or short read yields an empty vector, which equals no expected table and which
        // tests can check with empty().
        if (modbus_read_input_registers(ctx_, address, count, values.data()) != count)
            values.clear();
        return values;
    }
    std::vector<std::uint16_t> holdingRegisters(int address, int count) {
        std::vector<std::uint16_t> values(static_cast<std::size_t>(count));
        if (modbus_read_registers(ctx_, address, count, values.data()) != count)
            values.clear();
        return values;
    }

private:
    modbus_t* ctx_;
    bool connected_ = false;
};

// A plain TCP connection, for what a well-behaved client would never send.
class RawClient {
public:
    explicit RawClient(std::uint16_t port)
        : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(port);
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0;
    }
    ~RawClient() { ::close(fd_); }
    RawClient(const RawClient&) = delete;
    RawClient& operator=(const RawClient&) = delete;

    bool connected() const { return connected_; }
    bool send(const QByteArray& bytes) {
        // MSG_NOSIGNAL turns a write to a closed connection into an error; without it SIGPIPE
        // would end the test program. A partial send counts as failure.
        return ::send(fd_, bytes.constData(), std::size_t(bytes.size()), MSG_NOSIGNAL) ==
               bytes.size();
    }
    // What arrives within the time given, until that many bytes have come.
    QByteArray receive(int bytes, std::chrono::milliseconds within = 5s) {
        QByteArray got;
        QDeadlineTimer deadline(within);
        // TCP may deliver an answer in pieces, so reading goes on until enough has come, the peer
        // closes or the deadline passes. Polling with the remaining time keeps the total wait
        // within the limit.
        while (got.size() < bytes && !deadline.hasExpired()) {
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, int(deadline.remainingTime())) <= 0)
                break;
            char buffer[512];
            const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
            if (n <= 0)
                break;
            // A read can bring more than was asked for, and the surplus is kept so that a
            // comparison shows it.
            got.append(buffer, n);
        }
        return got;
    }
    // Whether the server closes the connection within the time given.
    bool closedByServer(std::chrono::milliseconds within = 5s) {
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, int(within.count())) <= 0)
            return false;
        char byte = 0;
        const ssize_t n = ::recv(fd_, &byte, 1, MSG_DONTWAIT);
        // Zero means an orderly close. A reset counts as well, since closing a socket with unread
        // bytes in it sends one. A byte of data means the connection is still open, and that byte
        // is used up by the check.
        return n == 0 || (n < 0 && errno == ECONNRESET);
    }

private:
    int fd_;
    bool connected_ = false;
};

// A port of the loopback address that another program listens on.
class Occupant {
public:
    Occupant()
        : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
        sockaddr_in at{};
        at.sin_family = AF_INET;
        at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof at;
        // The address still holds port 0, so the system picks a free one and getsockname() reads
        // it back. If a step fails, port_ stays 0, which the test checks before using it.
        if (::bind(fd_, reinterpret_cast<sockaddr*>(&at), size) == 0 && ::listen(fd_, 1) == 0 &&
            ::getsockname(fd_, reinterpret_cast<sockaddr*>(&at), &size) == 0)
            port_ = ntohs(at.sin_port);
    }
    ~Occupant() { ::close(fd_); }
    Occupant(const Occupant&) = delete;
    Occupant& operator=(const Occupant&) = delete;

    std::uint16_t port() const { return port_; }

private:
    int fd_;
    std::uint16_t port_ = 0;
};

// Takes ints so that values above 127 can be written plainly; each is cut to its low eight bits.
QByteArray bytes(std::initializer_list<int> values) {
    QByteArray b;
    for (int v : values)
        b.append(char(v));
    return b;
}

// Registers travel high byte first: 0x41A4 becomes 41 A4.
QByteArray words(const std::vector<std::uint16_t>& values) {
    QByteArray b;
    for (std::uint16_t v : values)
        b.append(char(v >> 8)).append(char(v & 0xFF));
    return b;
}

// An MBAP header for a PDU of the given length, transaction 1.
QByteArray header(int pduLength, int transaction = 1, int protocol = 0) {
    // The length field counts the unit byte along with the PDU, so a PDU of 5 bytes gives 6. The
    // unit is fixed at 1.
    return bytes({transaction >> 8, transaction & 0xFF, protocol >> 8, protocol & 0xFF,
                  (pduLength + 1) >> 8, (pduLength + 1) & 0xFF, 1});
}

std::uint32_t bitsOf(float value) {
    return std::bit_cast<std::uint32_t>(value);
}

// The station the tests feed: channel c reads 20.5 + c, has low 7 + c, high 40 + c and set
// point 25 + c; even channels are red, channels 0, 3 and 6 heat; 70,000 records, the last
// numbered 69,999; the port is being reopened.
void feed(StationModel& model) {
    for (int c = 0; c < 8; ++c) {
        const double reading = 20.5 + c;
        // The reading is set both as text and as a number; the input registers carry the number as
        // a float.
        model.setValue(c, QString::number(reading), reading);
        model.setLow(c, std::int16_t(7 + c));
        model.setHigh(c, std::int16_t(40 + c));
        model.setSetPoint(c, std::int16_t(25 + c));
        model.setLamp(c, c % 2 == 0 ? Lamp::OutOfBand : Lamp::InBand);
        model.setHeater(c, c % 3 == 0 ? Heater::On : Heater::Off);
    }
    model.setRecords(70'000, 69'999);
    model.setPort(PortState::Reconnecting);
    model.flushChanges();
}

std::vector<std::uint16_t> fedInputRegisters() {
    std::vector<std::uint16_t> r;
    for (int c = 0; c < 8; ++c) {
        // Each reading takes two registers, high word first: 20.5 is 0x41A40000 as a float, so
        // channel 0 gives 41A4 and 0000.
        const std::uint32_t f = bitsOf(float(20.5 + c));
        r.push_back(std::uint16_t(f >> 16));
        r.push_back(std::uint16_t(f));
    }
    // Registers 16 to 20: the record count 70,000 is 0x00011170, the last serial 69,999 is
    // 0x0001116F, both high word first, and 2 stands for a port being reopened.
    for (std::uint16_t w : {0x0001, 0x1170, 0x0001, 0x116F, 0x0002})
        r.push_back(w);
    return r;
}

std::vector<std::uint16_t> fedHoldingRegisters() {
    std::vector<std::uint16_t> r;
    // The table is grouped by kind, not by channel: low limits at 0 to 7, high limits at 8 to 15,
    // set points at 16 to 23. A register is therefore base + channel, such as 16 + 7 = 23 for the
    // last set point.
    for (int base : {7, 40, 25})
        for (int c = 0; c < 8; ++c)
            r.push_back(std::uint16_t(base + c));
    return r;
}

struct Settings {
    std::array<std::int16_t, 8> low, high, setPoint;
    friend bool operator==(const Settings&, const Settings&) = default;
};

Settings settingsOf(const StationModel& model) {
    Settings s{};
    for (int c = 0; c < 8; ++c) {
        s.low[std::size_t(c)] = model.channel(c).low;
        s.high[std::size_t(c)] = model.channel(c).high;
        s.setPoint[std::size_t(c)] = model.channel(c).setPoint;
    }
    return s;
}

} // namespace

Q_DECLARE_METATYPE(std::vector<std::uint16_t>)

class ModbusServerTest : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void requests_data();
    void requests();
    void readingsFollowTheStation();
    void imageOfTheStation();
    void writtenSettingsReadBackAtOnce();
    void writesOfAStoppedServerAreDropped();
    void startFailuresAreReported_data();
    void startFailuresAreReported();
    void writesFromOtherMachinesAreWarnedAbout_data();
    void writesFromOtherMachinesAreWarnedAbout();
    void stopClosesEveryConnection();
    void pipelinedRequestsAnsweredInOrder();
    void exceptionAnswersEchoTheRequest_data();
    void exceptionAnswersEchoTheRequest();
    void brokenFramingDropsOnlyThatClient_data();
    void brokenFramingDropsOnlyThatClient();
    void unfinishedRequestIsGivenUp();
    void silentClientsAndTheClientLimit();
    void floodOfConnections();

private:
    ModbusService& start(bool allowWrites, int maxClients = 8, ModbusServer::Limits limits = {});

    std::unique_ptr<StationModel> model_;
    std::unique_ptr<RecordingReports> reports_;
    std::unique_ptr<ModbusService> service_;
};

void ModbusServerTest::init() {
    model_ = std::make_unique<StationModel>();
    reports_ = std::make_unique<RecordingReports>();
    // The model is filled before a service exists, so a server must begin with the station's
    // present state and not wait for the next change.
    feed(*model_);
}

void ModbusServerTest::cleanup() {
    // The service holds references to the model and the reports, so it has to go first. The
    // reports stay until init() replaces them, by which time no service uses them.
    service_.reset();
    model_.reset();
}

ModbusService& ModbusServerTest::start(bool allowWrites, int maxClients,
                                       ModbusServer::Limits limits) {
    ModbusSettings settings;
    // Port 0 lets the system choose a free port, so tests can't collide with other programs;
    // service.port() tells which it was.
    settings.port = 0;
    settings.allowWrites = allowWrites;
    settings.maxClients = maxClients;
    service_ = std::make_unique<ModbusService>(*model_, *reports_, settings);
    // The client limit is set here as well, because the Limits passed to setLimits() carry a
    // maxClients of their own.
    limits.maxClients = maxClients;
    service_->setLimits(limits);
    // A QVERIFY would leave just this helper and let the test run on without a server, so a failed
    // start ends the program. value(0) gives an empty entry if nothing was reported.
    if (!service_->start())
        qFatal("the server did not start: %s", qPrintable(reports_->entries.value(0).message));
    return *service_;
}

void ModbusServerTest::requests_data() {
    QTest::addColumn<bool>("allowWrites");
    QTest::addColumn<QByteArray>("request");
    QTest::addColumn<QByteArray>("answer");
    // The settings as they are after the request: channel, low, high, set point (-1 unchanged).
    QTest::addColumn<QList<int>>("written");

    // The second byte of a read answer is the number of data bytes: 21 registers make 42, and 24
    // make 48.
    const QByteArray allInput = bytes({0x04, 42}) + words(fedInputRegisters());
    const QByteArray allHolding = bytes({0x03, 48}) + words(fedHoldingRegisters());
    QTest::newRow("input registers, all")
        << false << bytes({4, 0, 0, 0, 21}) << allInput << QList<int>();
    QTest::newRow("input registers, the first reading")
        << false << bytes({4, 0, 0, 0, 2}) << bytes({4, 4, 0x41, 0xA4, 0, 0}) << QList<int>();
    QTest::newRow("input register, the port, last of the table")
        << false << bytes({4, 0, 20, 0, 1}) << bytes({4, 2, 0, 2}) << QList<int>();
    // Address 20 is the last of the 21 registers, so a second one does not exist. A refusal is the
    // function code plus 0x80, then the exception: 2 for an address outside the table.
    QTest::newRow("input registers, one past the end")
        << false << bytes({4, 0, 20, 0, 2}) << bytes({0x84, 2}) << QList<int>();
    QTest::newRow("input register, first address past the end")
        << false << bytes({4, 0, 21, 0, 1}) << bytes({0x84, 2}) << QList<int>();
    QTest::newRow("input registers, none asked for")
        << false << bytes({4, 0, 0, 0, 0}) << bytes({0x84, 3}) << QList<int>();
    // A read may ask for 125 registers at most. This request would also run past the table, yet it
    // gets exception 3, so the quantity is judged before the address.
    QTest::newRow("input registers, more than one request may ask")
        << false << bytes({4, 0, 0, 0, 126}) << bytes({0x84, 3}) << QList<int>();
    // Bits are packed from the lowest up, lamps first. Red lamps on channels 0, 2, 4 and 6 give
    // 0x55; heaters on channels 0, 3 and 6 give 1 + 8 + 64 = 0x49.
    QTest::newRow("discrete inputs, all")
        << false << bytes({2, 0, 0, 0, 16}) << bytes({2, 2, 0x55, 0x49}) << QList<int>();
    // Heaters begin at address 8, so 14 is channel 6. The first bit asked for lands in bit 0 of
    // the answer, whatever its address.
    QTest::newRow("discrete input, the last heater on")
        << false << bytes({2, 0, 14, 0, 1}) << bytes({2, 1, 1}) << QList<int>();
    QTest::newRow("discrete input, the last, heater off")
        << false << bytes({2, 0, 15, 0, 1}) << bytes({2, 1, 0}) << QList<int>();
    QTest::newRow("discrete inputs, one past the end")
        << false << bytes({2, 0, 15, 0, 2}) << bytes({0x82, 2}) << QList<int>();
    QTest::newRow("holding registers, all, writes refused")
        << false << bytes({3, 0, 0, 0, 24}) << allHolding << QList<int>();
    QTest::newRow("holding registers, all, writes allowed")
        << true << bytes({3, 0, 0, 0, 24}) << allHolding << QList<int>();
    QTest::newRow("holding register, the last set point")
        << false << bytes({3, 0, 23, 0, 1}) << bytes({3, 2, 0, 32}) << QList<int>();
    QTest::newRow("holding registers, one past the end")
        << false << bytes({3, 0, 23, 0, 2}) << bytes({0x83, 2}) << QList<int>();
    // A request whose length does not fit its function, here too short and in the next row too
    // long, gets exception 3 and the connection stays open.
    QTest::newRow("holding registers, request cut short")
        << false << bytes({3, 0, 0}) << bytes({0x83, 3}) << QList<int>();
    QTest::newRow("input registers, request with a byte too many")
        << false << bytes({4, 0, 0, 0, 1, 0}) << bytes({0x84, 3}) << QList<int>();

    // With writes turned off, both write functions are answered with exception 1, as if the server
    // did not know them.
    QTest::newRow("write single, writes refused")
        << false << bytes({6, 0, 0, 0, 50}) << bytes({0x86, 1}) << QList<int>();
    QTest::newRow("write multiple, writes refused")
        << false << bytes({16, 0, 0, 0, 1, 2, 0, 50}) << bytes({0x90, 1}) << QList<int>();
    // The row name counts channels from 1 and the code from 0: register 0 belongs to channel 0. An
    // accepted single write is answered with the request itself.
    QTest::newRow("write single, low limit of channel 1")
        << true << bytes({6, 0, 0, 0, 50}) << bytes({6, 0, 0, 0, 50}) << QList<int>{0, 50, -1, -1};
    // Values from 0 to 100 are accepted with both ends included, as this row and the next show;
    // 101 and 65535 are refused with exception 3.
    QTest::newRow("write single, 100 into the last set point")
        << true << bytes({6, 0, 23, 0, 100}) << bytes({6, 0, 23, 0, 100})
        << QList<int>{7, -1, -1, 100};
    QTest::newRow("write single, 0 into the first high limit")
        << true << bytes({6, 0, 8, 0, 0}) << bytes({6, 0, 8, 0, 0}) << QList<int>{0, -1, 0, -1};
    QTest::newRow("write single, 101")
        << true << bytes({6, 0, 0, 0, 101}) << bytes({0x86, 3}) << QList<int>();
    QTest::newRow("write single, 65535 (-1 as signed)")
        << true << bytes({6, 0, 0, 0xFF, 0xFF}) << bytes({0x86, 3}) << QList<int>();
    QTest::newRow("write single, first address past the end")
        << true << bytes({6, 0, 24, 0, 50}) << bytes({0x86, 2}) << QList<int>();
    // Registers 9 and 10 are the high limits of channels 1 and 2, hence two groups of four in the
    // last column. The answer repeats the start and the quantity but not the values.
    QTest::newRow("write multiple, two high limits")
        << true << bytes({16, 0, 9, 0, 2, 4, 0, 60, 0, 61}) << bytes({16, 0, 9, 0, 2})
        << QList<int>{1, -1, 60, -1, 2, -1, 61, -1};
    // All values are checked before one is taken: the 50 is valid, but the 101 after it keeps both
    // from being written.
    QTest::newRow("write multiple, one value out of range writes none")
        << true << bytes({16, 0, 0, 0, 2, 4, 0, 50, 0, 101}) << bytes({0x90, 3}) << QList<int>();
    QTest::newRow("write multiple, past the end")
        << true << bytes({16, 0, 23, 0, 2, 4, 0, 1, 0, 2}) << bytes({0x90, 2}) << QList<int>();
    // Three data bytes do follow, so the count agrees with what was sent, but two registers need
    // four.
    QTest::newRow("write multiple, byte count not twice the quantity")
        << true << bytes({16, 0, 0, 0, 2, 3, 0, 50, 0}) << bytes({0x90, 3}) << QList<int>();
    QTest::newRow("write multiple, values missing")
        << true << bytes({16, 0, 0, 0, 2, 4, 0, 50}) << bytes({0x90, 3}) << QList<int>();

    QTest::newRow("read coils: the station has none")
        << true << bytes({1, 0, 0, 0, 1}) << bytes({0x81, 1}) << QList<int>();
    QTest::newRow("write coil") << true << bytes({5, 0, 0, 0xFF, 0}) << bytes({0x85, 1})
                                << QList<int>();
    // Writes are allowed here, so the refusal comes from the function code: the register writes
    // served are 6 and 16.
    QTest::newRow("mask write register")
        << true << bytes({22, 0, 0, 0, 0, 0, 50}) << bytes({0x96, 1}) << QList<int>();
    QTest::newRow("read and write registers")
        << true << bytes({23, 0, 0, 0, 1, 0, 0, 0, 1, 2, 0, 50}) << bytes({0x97, 1})
        << QList<int>();
    QTest::newRow("report server id") << true << bytes({17}) << bytes({0x91, 1}) << QList<int>();
    QTest::newRow("a function no one defined")
        << false << bytes({0x41, 1, 2, 3}) << bytes({0xC1, 1}) << QList<int>();
    // Codes with the high bit set are those of exception answers: refused all the same,
    // the code echoed as it came.
    QTest::newRow("function 0x80")
        << false << bytes({0x80, 0, 0, 0, 1}) << bytes({0x80, 1}) << QList<int>();
    QTest::newRow("function 0x84, an exception to function 4")
        << false << bytes({0x84, 0, 0, 0, 1}) << bytes({0x84, 1}) << QList<int>();
    QTest::newRow("function 0x90, writes allowed")
        << true << bytes({0x90, 0, 0, 0, 1, 2, 0, 50}) << bytes({0x90, 1}) << QList<int>();
    QTest::newRow("function 0xFF") << false << bytes({0xFF}) << bytes({0xFF, 1}) << QList<int>();
}

void ModbusServerTest::requests() {
    QFETCH(bool, allowWrites);
    QFETCH(QByteArray, request);
    QFETCH(QByteArray, answer);
    QFETCH(QList<int>, written);

    Settings expected = settingsOf(*model_);
    // Each group of four names a channel and its new low, high and set point. A negative value
    // keeps what the model had, and an empty list leaves all settings as they were, so refused
    // writes are checked for side effects too.
    for (qsizetype i = 0; i + 3 < written.size(); i += 4) {
        const auto c = std::size_t(written[i]);
        // Pairs each new value with the member array it belongs to, so one assignment serves the
        // three kinds of setting.
        for (auto [value, setting] :
             {std::pair{written[i + 1], &Settings::low}, std::pair{written[i + 2], &Settings::high},
              std::pair{written[i + 3], &Settings::setPoint}})
            if (value >= 0)
                (expected.*setting)[c] = std::int16_t(value);
    }

    ModbusService& service = start(allowWrites);
    Client client(service.port());
    QVERIFY(client.connected());
    QCOMPARE(client.exchange(request).toHex(' '), answer.toHex(' '));
    // An accepted write is on its way to the station before the answer goes out.
    QCoreApplication::processEvents();
    const Settings now = settingsOf(*model_);
    for (std::size_t c = 0; c < 8; ++c) {
        QCOMPARE(now.low[c], expected.low[c]);
        QCOMPARE(now.high[c], expected.high[c]);
        QCOMPARE(now.setPoint[c], expected.setPoint[c]);
    }
    // The connection goes on serving after any answer, exceptions included.
    QCOMPARE(client.exchange(bytes({4, 0, 20, 0, 1})).toHex(' '), bytes({4, 2, 0, 2}).toHex(' '));
}

void ModbusServerTest::readingsFollowTheStation() {
    ModbusService& service = start(false);
    Client client(service.port());
    QVERIFY(client.connected());
    model_->setValue(0, QStringLiteral("-12.75"), -12.75);
    model_->setValue(7, QStringLiteral("1e6"), 1e6);
    model_->setLamp(1, Lamp::OutOfBand);
    model_->setPort(PortState::Open);
    // The record has serial 70,000 and the total becomes 70,001. The two differ so that swapped
    // registers would be noticed below.
    model_->logRecord({70'000, QDateTime::currentDateTime(), {}}, 70'001);
    // Publishes the changes made above; the client then reads them without this thread's event
    // loop having run.
    model_->flushChanges();

    std::vector<std::uint16_t> r = client.inputRegisters(0, registers::inputRegisterCount);
    QCOMPARE(int(r.size()), registers::inputRegisterCount);
    QCOMPARE(modbus_get_float_abcd(&r[0]), -12.75f);
    // Channel 7 starts at register 14, two registers to a channel.
    QCOMPARE(modbus_get_float_abcd(&r[14]), 1e6f);
    QCOMPARE((std::uint32_t(r[16]) << 16) | r[17], 70'001u);
    QCOMPARE((std::uint32_t(r[18]) << 16) | r[19], 70'000u);
    QCOMPARE(r[20], std::uint16_t(1));
    std::uint8_t lamps[8] = {};
    QCOMPARE(modbus_read_input_bits(client.get(), 0, 8, lamps), 8);
    // The feed left channel 1 in band, so a 1 here can only come from the change above.
    QCOMPARE(int(lamps[1]), 1);
}

void ModbusServerTest::imageOfTheStation() {
    StationSnapshot station;
    // The count register pair stops at its largest value. Cut to 32 bits, 5,000,000,000 would read
    // as 705,032,704, a believable but false count.
    station.recordCount = 5'000'000'000; // more than 32 bits hold
    station.lastSerial = -1;
    station.channels[2].lamp = Lamp::Start;
    station.channels[2].heater = Heater::None;
    station.port = PortState::Closed;
    const registers::Image image = registers::imageOf(station);
    QCOMPARE(image.input[16], std::uint16_t(0xFFFF));
    QCOMPARE(image.input[17], std::uint16_t(0xFFFF));
    // A last serial of -1, with no record yet, reads 0; cut to 32 bits it would be 0xFFFFFFFF.
    QCOMPARE(image.input[18], std::uint16_t(0));
    QCOMPARE(image.input[19], std::uint16_t(0));
    QCOMPARE(image.input[20], std::uint16_t(0));
    // Before its first value a channel reads 0, as the pass takes it.
    QCOMPARE(image.input[4], std::uint16_t(0));
    // A lamp in its start state reads 0, like one in band. Discrete input 10 is 8 + 2, the heater
    // of channel 2, where having no heater state reads 0 as well.
    QCOMPARE(int(image.discrete[2]), 0);
    QCOMPARE(int(image.discrete[10]), 0);
}

void ModbusServerTest::writtenSettingsReadBackAtOnce() {
    ModbusService& service = start(true);
    Client client(service.port());
    QVERIFY(client.connected());
    // Register 16 is the set point of channel 0. The server confirms the write while the change is
    // still waiting for this thread's event loop.
    QCOMPARE(modbus_write_register(client.get(), 16, 60), 1);
    // The station publishes a change of its own before it has taken the write: the
    // client still reads back what it wrote.
    model_->setValue(0, QStringLiteral("30.0"), 30.0);
    model_->flushChanges();
    QCOMPARE(client.holdingRegisters(16, 1), std::vector<std::uint16_t>{60});
    // The model still has the old 25, so the published snapshot carried it too. The server must
    // not let that snapshot overwrite the 60 it has already confirmed.
    QCOMPARE(model_->channel(0).setPoint, std::int16_t(25));
    QCoreApplication::processEvents();
    QCOMPARE(model_->channel(0).setPoint, std::int16_t(60));
    // The operator moves the adjuster afterwards: that is what clients read next.
    model_->setSetPoint(0, 33);
    model_->flushChanges();
    // A written value outranks the station just until the station has taken it. After that,
    // published changes are what clients see, or the operator's 33 would stay hidden behind the
    // 60.
    QCOMPARE(client.holdingRegisters(16, 1), std::vector<std::uint16_t>{33});
}

void ModbusServerTest::writesOfAStoppedServerAreDropped() {
    ModbusService& service = start(true);
    {
        Client client(service.port());
        QVERIFY(client.connected());
        QCOMPARE(modbus_write_register(client.get(), 0, 55), 1);
    }
    // Unticked before the write was taken, and started again.
    service.stop();
    QVERIFY(service.start());
    // Gives a leftover write its chance to arrive; the low limit has to remain at the 7 from the
    // feed.
    QCoreApplication::processEvents();
    QCOMPARE(model_->channel(0).low, std::int16_t(7));
}

void ModbusServerTest::startFailuresAreReported_data() {
    QTest::addColumn<QString>("address");
    QTest::addColumn<QString>("problem");
    QTest::addColumn<QStringList>("named");
    // The test replaces %1 with the occupied port, whose number isn't known until it runs.
    QTest::newRow("port in use") << QStringLiteral("127.0.0.1") << QString()
                                 << QStringList{"127.0.0.1", "port %1", "Address already in use"};
    // Host names are not looked up: the address has to be a literal IP address.
    QTest::newRow("not an IP address") << QStringLiteral("station.example") << QString()
                                       << QStringList{"station.example", "not an IP address"};
    // This address is from a range reserved for documentation, so no machine should have it as its
    // own and binding to it fails.
    QTest::newRow("address not on this machine")
        << QStringLiteral("192.0.2.1") << QString()
        << QStringList{"192.0.2.1", "port %1", "Cannot assign requested address"};
    // The port is occupied in this row too, but the one report names the settings problem.
    QTest::newRow("settings that cannot be used")
        << QStringLiteral("127.0.0.1") << QStringLiteral("In [modbus] of x.ini: port = \"abc\"")
        << QStringList{"Modbus", "port = \"abc\""};
}

void ModbusServerTest::startFailuresAreReported() {
    QFETCH(QString, address);
    QFETCH(QString, problem);
    QFETCH(QStringList, named);
    const Occupant occupant;
    QVERIFY(occupant.port() != 0);
    ModbusSettings settings;
    settings.address = address;
    settings.port = occupant.port();
    settings.problem = problem;
    ModbusService service(*model_, *reports_, settings);
    QVERIFY(!service.start());
    QVERIFY(!service.running());
    // One failed start makes one report, not a second one for the same cause.
    QCOMPARE(reports_->entries.size(), 1);
    const RecordingReports::Entry& entry = reports_->entries.first();
    QCOMPARE(entry.kind, RecordingReports::Entry::Kind::Report);
    QCOMPARE(entry.source, Reports::Source::Modbus);
    for (const QString& part : named)
        QVERIFY2(entry.message.contains(
                     QString(part).replace(QStringLiteral("%1"), QString::number(settings.port))),
                 qPrintable(entry.message));
}

void ModbusServerTest::writesFromOtherMachinesAreWarnedAbout_data() {
    QTest::addColumn<QString>("address");
    QTest::addColumn<bool>("allowWrites");
    QTest::addColumn<QString>("named"); // empty: no warning
    QTest::newRow("every IPv4 interface")
        << QStringLiteral("0.0.0.0") << true << QStringLiteral("every network interface (0.0.0.0)");
    QTest::newRow("every IPv6 interface")
        << QStringLiteral("::") << true << QStringLiteral("every network interface (::)");
    QTest::newRow("a private network")
        << QStringLiteral("192.168.10.4") << true << QStringLiteral("192.168.10.4 port 1502");
    QTest::newRow("an IPv6 address")
        << QStringLiteral("fd00::4") << true << QStringLiteral("fd00::4 port 1502");
    QTest::newRow("every interface, writes refused")
        << QStringLiteral("0.0.0.0") << false << QString();
    QTest::newRow("loopback") << QStringLiteral("127.0.0.1") << true << QString();
    QTest::newRow("another loopback address") << QStringLiteral("127.8.9.10") << true << QString();
    QTest::newRow("IPv6 loopback") << QStringLiteral("::1") << true << QString();
    QTest::newRow("IPv4-mapped loopback")
        << QStringLiteral("::ffff:127.0.0.1") << true << QString();
    QTest::newRow("IPv4-mapped other address")
        << QStringLiteral("::ffff:10.1.2.3") << true << QStringLiteral("::ffff:10.1.2.3 port 1502");
}

void ModbusServerTest::writesFromOtherMachinesAreWarnedAbout() {
    QFETCH(QString, address);
    QFETCH(bool, allowWrites);
    QFETCH(QString, named);
    ModbusSettings settings;
    settings.address = address;
    settings.allowWrites = allowWrites;
    // The text is worked out from settings and port without starting a server, so the addresses
    // need not exist on this machine.
    const QString warning = ModbusService::writesWarning(settings, 1502);
    if (named.isEmpty()) {
        QVERIFY2(warning.isEmpty(), qPrintable(warning));
        return;
    }
    for (const QString& part :
         {named, QStringLiteral("allow_writes = true"), QStringLiteral("drive the heaters"),
          QStringLiteral("firewall"), QStringLiteral("private network")})
        QVERIFY2(warning.contains(part), qPrintable(warning));
}

void ModbusServerTest::stopClosesEveryConnection() {
    ModbusService& service = start(false);
    const std::uint16_t port = service.port();
    RawClient first(port);
    Client second(port);
    QVERIFY(first.connected() && second.connected());
    // The answer proves that this connection was being served before the stop. The first client
    // has sent nothing, so both an active and a silent connection are covered.
    QCOMPARE(second.inputRegisters(20, 1), std::vector<std::uint16_t>{2});
    service.stop();
    QVERIFY(!service.running());
    QVERIFY(first.closedByServer());
    QVERIFY(second.inputRegisters(20, 1).empty());
    // The listening socket is gone as well, so a new connection is refused.
    QVERIFY(!RawClient(port).connected());
    // Stopping on request is not a failure and must not be reported as one.
    QVERIFY(reports_->failures().isEmpty());
}

void ModbusServerTest::pipelinedRequestsAnsweredInOrder() {
    ModbusService& service = start(false);
    RawClient client(service.port());
    QVERIFY(client.connected());
    // Two requests in one segment, and a third split across two.
    const QByteArray third = header(5, 3) + bytes({3, 0, 23, 0, 1});
    QVERIFY(client.send(header(5, 1) + bytes({4, 0, 20, 0, 1}) + header(5, 2) +
                        bytes({2, 0, 0, 0, 16}) + third.left(4)));
    // The pause lets the first four bytes arrive alone. They end inside the header, after
    // transaction and protocol, so the server has to keep them until the length comes.
    QTest::qWait(50);
    QVERIFY(client.send(third.mid(4)));
    // Each answer PDU is 4 bytes and carries the transaction of its own request, which is how a
    // client matches answers to requests.
    const QByteArray expected = header(4, 1) + bytes({4, 2, 0, 2}) + header(4, 2) +
                                bytes({2, 2, 0x55, 0x49}) + header(4, 3) + bytes({3, 2, 0, 32});
    QCOMPARE(client.receive(int(expected.size())).toHex(' '), expected.toHex(' '));
}

void ModbusServerTest::exceptionAnswersEchoTheRequest_data() {
    QTest::addColumn<int>("function");
    QTest::addColumn<int>("exception");
    QTest::newRow("read coils") << 0x01 << 1;
    QTest::newRow("input registers past the end") << 0x04 << 2;
    QTest::newRow("0x7F") << 0x7F << 1;
    QTest::newRow("0x80") << 0x80 << 1;
    QTest::newRow("0x84") << 0x84 << 1;
    QTest::newRow("0xFF") << 0xFF << 1;
}

// The whole answer, byte by byte: the transaction and the unit as the request had them,
// a length of three, the function code with its high bit set, the exception.
void ModbusServerTest::exceptionAnswersEchoTheRequest() {
    QFETCH(int, function);
    QFETCH(int, exception);
    ModbusService& service = start(false);
    RawClient client(service.port());
    QVERIFY(client.connected());
    // Address 21 is the first past the end, so function 4 fails with exception 2. The other codes
    // are refused with 1 before the address matters. The unit 0x11 differs from the usual 1, to
    // show that it is echoed.
    const QByteArray request = bytes({0xAB, 0xCD, 0, 0, 0, 6, 0x11, function, 0, 21, 0, 1});
    QVERIFY(client.send(request));
    const QByteArray expected = bytes({0xAB, 0xCD, 0, 0, 0, 3, 0x11, function | 0x80, exception});
    // Waits for one byte more than expected: a surplus byte would turn up within the 500 ms and
    // make the comparison fail.
    QCOMPARE(client.receive(int(expected.size()) + 1, 500ms).toHex(' '), expected.toHex(' '));
    QVERIFY(!client.closedByServer(0ms));
}

void ModbusServerTest::brokenFramingDropsOnlyThatClient_data() {
    QTest::addColumn<QByteArray>("sent");
    // The protocol field has to be 0 for Modbus. With framing that can't be relied on, the start
    // of the next request is unknown, so the connection is closed instead of answered.
    QTest::newRow("not Modbus TCP (protocol 1)") << header(5, 1, 1) + bytes({4, 0, 0, 0, 1});
    QTest::newRow("length of nothing") << bytes({0, 1, 0, 0, 0, 0, 1});
    // The length counts the unit, so 1 leaves no room for a function code.
    QTest::newRow("a unit and no function") << bytes({0, 1, 0, 0, 0, 1, 1});
    // The length field says 301, while a Modbus PDU holds at most 253 bytes, or 254 with the unit.
    QTest::newRow("longer than any request") << header(300) + QByteArray(300, '\x03');
    // Read as a header, the third and fourth characters are the protocol field: T and a space make
    // 0x5420, which is not 0.
    QTest::newRow("text, not a request") << QByteArray("GET / HTTP/1.1\r\n\r\n");
}

void ModbusServerTest::brokenFramingDropsOnlyThatClient() {
    QFETCH(QByteArray, sent);
    ModbusService& service = start(false);
    Client good(service.port());
    RawClient bad(service.port());
    QVERIFY(good.connected() && bad.connected());
    QVERIFY(bad.send(sent));
    QVERIFY(bad.closedByServer());
    QCOMPARE(good.inputRegisters(20, 1), std::vector<std::uint16_t>{2});
    // The count may fall a moment after the client sees the close, so it is polled.
    QTRY_COMPARE(service.connections(), 1);
}

void ModbusServerTest::unfinishedRequestIsGivenUp() {
    ModbusServer::Limits limits;
    // Shortened from the default so that the test need not wait long; closedByServer() allows five
    // seconds for it.
    limits.unfinished = 300ms;
    ModbusService& service = start(false, 8, limits);
    RawClient truncated(service.port());
    Client good(service.port());
    QVERIFY(truncated.connected() && good.connected());
    // A header promising five bytes of request, and three of them.
    QVERIFY(truncated.send(header(5) + bytes({4, 0, 0})));
    // Meanwhile the others are answered as ever.
    QCOMPARE(good.inputRegisters(20, 1), std::vector<std::uint16_t>{2});
    QVERIFY(truncated.closedByServer());
    // The good client was idle while the other ran out of time, yet it stays connected: this limit
    // applies to a request that has begun.
    QCOMPARE(good.inputRegisters(20, 1), std::vector<std::uint16_t>{2});
}

void ModbusServerTest::silentClientsAndTheClientLimit() {
    ModbusServer::Limits limits;
    limits.idle = 1500ms;
    ModbusService& service = start(false, 3, limits);
    const std::uint16_t port = service.port();
    std::vector<std::unique_ptr<RawClient>> silent;
    for (int i = 0; i < 3; ++i) {
        silent.push_back(std::make_unique<RawClient>(port));
        QVERIFY(silent.back()->connected());
    }
    // A connect succeeds as soon as the system has queued it, perhaps before the server accepts
    // it. Waiting for the count makes sure that the three places are taken.
    QTRY_COMPARE(service.connections(), 3);
    // One more than the limit: closed at once, while the silent ones stay.
    RawClient extra(port);
    // For the same reason the extra client may connect at first; being over the limit shows as a
    // close by the server.
    QVERIFY(extra.closedByServer());
    QCOMPARE(service.connections(), 3);
    // Silent past the idle time, they make room.
    for (auto& client : silent)
        QVERIFY(client->closedByServer(10s));
    Client late(port);
    QVERIFY(late.connected());
    QCOMPARE(late.inputRegisters(20, 1), std::vector<std::uint16_t>{2});
    // Turning a client away and dropping idle ones are normal operation, so neither is reported as
    // a failure.
    QVERIFY(reports_->failures().isEmpty());
}

void ModbusServerTest::floodOfConnections() {
    ModbusService& service = start(false, 8);
    const std::uint16_t port = service.port();
    // Hundreds of connections opened and dropped at once, some with half a request.
    for (int round = 0; round < 10; ++round) {
        // The vector dies at the end of every round and closes its 50 sockets together, 500 over
        // the whole test.
        std::vector<std::unique_ptr<RawClient>> flood;
        for (int i = 0; i < 50; ++i) {
            flood.push_back(std::make_unique<RawClient>(port));
            // Seventeen of each fifty leave a request unfinished. The result of send() is ignored,
            // since the server may already have closed a connection beyond its limit of eight.
            if (i % 3 == 0)
                flood.back()->send(header(5) + bytes({4, 0}));
        }
    }
    // Each place must be given back, including those with half a request. A connection left
    // counted would use up the limit for good.
    QTRY_COMPARE(service.connections(), 0);
    Client client(port);
    QVERIFY(client.connected());
    // Reading the whole table shows that the flood neither damaged the served values nor stopped
    // the server.
    QCOMPARE(client.inputRegisters(0, registers::inputRegisterCount), fedInputRegisters());
    QVERIFY(reports_->failures().isEmpty());
}

QTEST_GUILESS_MAIN(ModbusServerTest)
#include "modbus_server_test.moc"
