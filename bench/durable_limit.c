/* The least a station that keeps every record durable does, to measure the station against
 * (bench/line_cpu.py --pairs): it reads the serial line once a frame, reads the frame's
 * eight numbers, commits them as one record to an SQLite file in write-ahead-log mode with
 * synchronous=FULL, one transaction a frame, in a table shaped as the station's log, and
 * writes the heater letters back in one write.
 *
 *   durable_limit DEVICE DATABASE
 *
 * It runs until the line closes, or until SIGTERM or SIGINT.
 */
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <sqlite3.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

enum { channels = 8, setPoint = 25, longestValue = 31 };

/* At 9600 baud with 8 data bits and 1 stop bit, 960 characters a second. */
static const long characterNs = 1000000000L / 960;

static volatile sig_atomic_t stopping;

static void stop(int signal) {
    (void)signal;
    stopping = 1;
}

struct receiver {
    int inFrame;
    int values;
    char value[longestValue + 1];
    int length;
    double readings[channels];
    int sinceStart; /* characters of the frame in progress, its "N" included */
    int lastLength; /* of the last frame that came whole; 0 before the first */
};

struct store {
    sqlite3* db;
    sqlite3_stmt* insert;
    long long serial;
    time_t offsetCheckedAt;
    long offset; /* seconds ahead of UTC */
};

static int fail(const char* what, const char* why) {
    fprintf(stderr, "durable_limit: %s: %s\n", what, why);
    return 1;
}

static int openLine(const char* device) {
    const int fd = open(device, O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return -1;
    struct termios line;
    if (tcgetattr(fd, &line) != 0) {
        close(fd);
        return -1;
    }
    cfmakeraw(&line);
    cfsetispeed(&line, B9600);
    cfsetospeed(&line, B9600);
    line.c_cc[VMIN] = 1;
    line.c_cc[VTIME] = 0;
    if (tcsetattr(fd, TCSANOW, &line) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

static int openStore(struct store* store, const char* path) {
    if (sqlite3_open_v2(path, &store->db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, NULL) !=
            SQLITE_OK ||
        sqlite3_exec(store->db,
                     "PRAGMA journal_mode = WAL; PRAGMA synchronous = FULL; "
                     "CREATE TABLE IF NOT EXISTS log (\"Sr No\" TEXT, TimeAndDate DATETIME, "
                     "Temp1 REAL, Temp2 REAL, Temp3 REAL, Temp4 REAL, Temp5 REAL, Temp6 REAL, "
                     "Temp7 REAL, Temp8 REAL)",
                     NULL, NULL, NULL) != SQLITE_OK ||
        sqlite3_prepare_v3(store->db,
                           "INSERT INTO log VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10)", -1,
                           SQLITE_PREPARE_PERSISTENT, &store->insert, NULL) != SQLITE_OK)
        return -1;
    store->serial = 0;
    store->offsetCheckedAt = 0;
    return 0;
}

/* The local time in the station's stored form, "2026-03-02 08:00:01+01:00"; the zone's
 * offset is looked up once a minute. */
static void storedTime(struct store* store, char* text, size_t size) {
    const time_t now = time(NULL);
    if (now - store->offsetCheckedAt >= 60) {
        struct tm local;
        localtime_r(&now, &local);
        store->offset = local.tm_gmtoff;
        store->offsetCheckedAt = now;
    }
    const time_t shifted = now + store->offset;
    struct tm moment;
    gmtime_r(&shifted, &moment);
    const long minutes = labs(store->offset) / 60;
    snprintf(text, size, "%04d-%02d-%02d %02d:%02d:%02d%c%02ld:%02ld", moment.tm_year + 1900,
             moment.tm_mon + 1, moment.tm_mday, moment.tm_hour, moment.tm_min, moment.tm_sec,
             store->offset < 0 ? '-' : '+', minutes / 60, minutes % 60);
}

static int commit(struct store* store, const double* readings) {
    char serial[24];
    char when[96]; // room for any year and offset the formats allow
    snprintf(serial, sizeof serial, "%lld", ++store->serial);
    storedTime(store, when, sizeof when);
    sqlite3_bind_text(store->insert, 1, serial, -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(store->insert, 2, when, -1, SQLITE_TRANSIENT);
    for (int k = 0; k < channels; ++k)
        sqlite3_bind_double(store->insert, 3 + k, readings[k]);
    const int rc = sqlite3_step(store->insert);
    sqlite3_reset(store->insert);
    return rc == SQLITE_DONE ? 0 : -1;
}

/* Takes one character; true when it completed a frame. */
static int take(struct receiver* r, char c) {
    if (c == 'N') {
        r->inFrame = 1;
        r->values = 0;
        r->length = 0;
        r->sinceStart = 1;
        return 0;
    }
    if (!r->inFrame)
        return 0;
    ++r->sinceStart;
    if (c != ',') {
        if (r->length < longestValue)
            r->value[r->length++] = c;
        return 0;
    }
    r->value[r->length] = '\0';
    r->readings[r->values++] = strtod(r->value, NULL);
    r->length = 0;
    if (r->values < channels)
        return 0;
    r->inFrame = 0;
    r->lastLength = r->sinceStart;
    return 1;
}

/* Rests until the frame in progress is due: as long as the last whole frame took, less
 * what has come of this one, plus 2 ms; at most 50 ms, and 20 ms before any frame came. */
static void restUntilFrameEnd(const struct receiver* r) {
    long ns = 20000000L;
    if (r->lastLength > 0) {
        int toCome = r->inFrame ? r->lastLength - r->sinceStart : r->lastLength;
        if (toCome < 1)
            toCome = 1;
        ns = toCome * characterNs + 2000000L;
        if (ns > 50000000L)
            ns = 50000000L;
    }
    const struct timespec rest = {0, ns};
    nanosleep(&rest, NULL);
}

int main(int argc, char** argv) {
    if (argc != 3) {
        fprintf(stderr, "usage: durable_limit DEVICE DATABASE\n");
        return 2;
    }
    struct sigaction action;
    memset(&action, 0, sizeof action);
    action.sa_handler = stop;
    sigaction(SIGTERM, &action, NULL);
    sigaction(SIGINT, &action, NULL);

    const int line = openLine(argv[1]);
    if (line < 0)
        return fail(argv[1], strerror(errno));
    struct store store;
    if (openStore(&store, argv[2]) != 0)
        return fail(argv[2], sqlite3_errmsg(store.db));

    struct receiver receiver;
    memset(&receiver, 0, sizeof receiver);
    char input[4096];
    char letters[4 * channels];
    while (!stopping) {
        const ssize_t got = read(line, input, sizeof input);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break; /* the line closed */
        int count = 0;
        for (ssize_t i = 0; i < got; ++i) {
            if (!take(&receiver, input[i]))
                continue;
            if (commit(&store, receiver.readings) != 0)
                return fail(argv[2], sqlite3_errmsg(store.db));
            for (int chan = 0; chan < channels && count < (int)sizeof letters; ++chan) {
                const double reading = receiver.readings[chan];
                if (reading < setPoint)
                    letters[count++] = (char)('a' + 2 * chan);
                else if (reading > setPoint)
                    letters[count++] = (char)('b' + 2 * chan);
            }
        }
        if (count > 0 && write(line, letters, (size_t)count) < 0 && errno != EINTR)
            break;
        restUntilFrameEnd(&receiver);
    }
    sqlite3_finalize(store.insert);
    sqlite3_close(store.db);
    close(line);
    return 0;
}
