/*
 * Checks which folder each of the station's files is placed in, how missing folders are made, and
 * how the state file is written and repaired. StationFiles::Places holds the candidate folders,
 * either given by hand or worked out by forUser() from the environment; locate() turns them into
 * one path per file. Each test builds its own temporary folder, so the tests share no files and
 * can run in any order. The environment is changed through ScopedVariable, which puts the old
 * values back at the end of the test or row.
 */
#include "settings/StateFile.h"
#include "settings/StationFiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>
#include <sys/stat.h>

namespace {

// Says in the table where a file is expected: next to the program or in the user's folder.
enum class Place { Program, User };

// Sets an environment variable for the life of the object, then puts back what was there.
class ScopedVariable {
public:
    // An empty optional means that the variable is not to be set at all, which differs from set to
    // an empty text. qgetenv() returns an empty array in both cases, hence the separate question
    // whether it is set. The old value is taken in the initializer list, before set() overwrites
    // it.
    ScopedVariable(const char* name, const std::optional<QByteArray>& value)
        : name_(name)
        , before_(qEnvironmentVariableIsSet(name) ? std::optional(qgetenv(name)) : std::nullopt) {
        set(value);
    }
    ~ScopedVariable() { set(before_); }
    // A copy would put the old value back a second time, at the end of its own life, so copying is
    // ruled out.
    ScopedVariable(const ScopedVariable&) = delete;
    ScopedVariable& operator=(const ScopedVariable&) = delete;

private:
    void set(const std::optional<QByteArray>& value) {
        if (value)
            qputenv(name_, *value);
        else
            qunsetenv(name_);
    }
    // Just the pointer is kept, so the name must outlive the object; the tests pass string
    // literals.
    const char* name_;
    std::optional<QByteArray> before_;
};

// Makes the folders above the file first, then an empty file by opening it for writing. A failed
// check ends this function but not the test that called it.
void touch(const QString& path) {
    QVERIFY(QDir().mkpath(QFileInfo(path).absolutePath()));
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
}

// The mask drops the file type from st_mode and keeps the permission bits with setuid, setgid and
// sticky. A path that cannot be examined gives 0, which differs from the 0700 the tests expect.
mode_t permissionsOf(const QString& path) {
    struct stat status {};
    return ::stat(QFile::encodeName(path).constData(), &status) == 0 ? status.st_mode & 07777 : 0;
}

} // namespace

class StationFilesTest : public QObject {
    Q_OBJECT
private slots:
    void chooses_each_file_by_the_rule_data();
    void chooses_each_file_by_the_rule();
    void a_dangling_link_next_to_the_program_is_the_operators_file();
    void user_folders_follow_the_xdg_rules_data();
    void user_folders_follow_the_xdg_rules();
    void only_a_writable_folder_outside_the_system_takes_files();
    void the_record_files_folder_is_made_for_this_user_alone();
    void a_folder_that_cannot_be_made_is_named_with_the_reason();
    void the_state_file_and_its_folder_are_made_when_first_kept();
    void a_state_file_with_lines_it_cannot_read_is_written_anew_data();
    void a_state_file_with_lines_it_cannot_read_is_written_anew();
};

// The rows cover one rule, applied to each file by itself: it goes next to the program if that
// folder takes files or already holds the file, and otherwise to the user's folder. The last
// column is true where the log next to the program is used while another lies in the user's
// folder.
void StationFilesTest::chooses_each_file_by_the_rule_data() {
    QTest::addColumn<bool>("takesFiles");
    QTest::addColumn<QStringList>("present"); // "program/<name>" or "user/<name>"
    QTest::addColumn<Place>("store");
    QTest::addColumn<Place>("settings");
    QTest::addColumn<Place>("state");
    QTest::addColumn<bool>("unusedStore");

    QTest::newRow("a portable copy, first start")
        << true << QStringList() << Place::Program << Place::Program << Place::Program << false;
    QTest::newRow("a portable copy beside a log in the user's folder")
        << true << QStringList{"user/brel.mdb"} << Place::Program << Place::Program
        << Place::Program << true;
    QTest::newRow("installed, first start")
        << false << QStringList() << Place::User << Place::User << Place::User << false;
    QTest::newRow("installed, its log, settings and state in the user's folders")
        << false << QStringList{"user/brel.mdb", "user/calvenor.ini", "user/calvenor.state"}
        << Place::User << Place::User << Place::User << false;
    // The log found next to the program decides for the log alone; settings and state still go to
    // the user's folder.
    QTest::newRow("installed, a log next to the program")
        << false << QStringList{"program/brel.mdb"} << Place::Program << Place::User << Place::User
        << false;
    QTest::newRow("installed, a log in both places")
        << false << QStringList{"program/brel.mdb", "user/brel.mdb"} << Place::Program
        << Place::User << Place::User << true;
    QTest::newRow("installed, settings next to the program")
        << false << QStringList{"program/calvenor.ini"} << Place::User << Place::Program
        << Place::User << false;
    QTest::newRow("installed, state next to the program")
        << false << QStringList{"program/calvenor.state"} << Place::User << Place::User
        << Place::Program << false;
}

void StationFilesTest::chooses_each_file_by_the_rule() {
    QFETCH(bool, takesFiles);
    QFETCH(QStringList, present);
    QFETCH(Place, store);
    QFETCH(Place, settings);
    QFETCH(Place, state);
    QFETCH(bool, unusedStore);

    QTemporaryDir root;
    QVERIFY(root.isValid());
    // The folders are given in the order program, data, config, state. The last three are the same
    // here, so that one prefix, "user/", serves for the three files.
    const StationFiles::Places places{root.filePath("program"), root.filePath("user"),
                                      root.filePath("user"), root.filePath("user"), takesFiles};
    // The user's folder is not made here: it exists only in rows that put a file there, and
    // locate() has to cope without it.
    QVERIFY(QDir().mkpath(places.programFolder));
    for (const QString& file : present)
        touch(root.filePath(file));

    const auto expected = [&](Place place, const QString& name) {
        return root.filePath((place == Place::Program ? "program/" : "user/") + name);
    };
    const StationFiles files = StationFiles::locate(places);
    QCOMPARE(files.store, expected(store, "brel.mdb"));
    QCOMPARE(files.settings, expected(settings, "calvenor.ini"));
    QCOMPARE(files.state, expected(state, "calvenor.state"));
    // Without a second log the path is empty, and so is the notice checked below.
    QCOMPARE(files.unusedStore, unusedStore ? root.filePath("user/brel.mdb") : QString());

    const QString notice = files.unusedStoreNotice();
    QCOMPARE(notice.isEmpty(), !unusedStore);
    if (unusedStore) {
        // The notice has to pair each path with what happens to it; naming both files would not be
        // enough if they were swapped.
        QVERIFY2(notice.contains(files.store + ", is used"), qPrintable(notice));
        QVERIFY2(notice.contains(files.unusedStore + ", is not"), qPrintable(notice));
    }
}

void StationFilesTest::a_dangling_link_next_to_the_program_is_the_operators_file() {
    QTemporaryDir root;
    QVERIFY(QDir(root.path()).mkdir("program"));
    // The target gone.mdb does not exist, and QFileInfo::exists() is false for such a link, so the
    // link itself has to be noticed. The program folder is marked as taking no files; without the
    // link the store would go to the data folder. The path expected is the link, not its target.
    QVERIFY(QFile::link(root.filePath("gone.mdb"), root.filePath("program/brel.mdb")));
    const StationFiles files =
        StationFiles::locate({root.filePath("program"), root.filePath("data"),
                              root.filePath("config"), root.filePath("state"), false});
    QCOMPARE(files.store, root.filePath("program/brel.mdb"));
}

void StationFilesTest::user_folders_follow_the_xdg_rules_data() {
    QTest::addColumn<std::optional<QByteArray>>("dataHome");
    QTest::addColumn<std::optional<QByteArray>>("configHome");
    QTest::addColumn<std::optional<QByteArray>>("stateHome");
    QTest::addColumn<QString>("data");   // under $HOME when relative
    QTest::addColumn<QString>("config"); // under $HOME when relative
    QTest::addColumn<QString>("state");  // under $HOME when relative

    const std::optional<QByteArray> unset;
    // Set, but to an empty text. It has to lead to the same folders as a variable that is not set.
    const std::optional<QByteArray> empty("");
    QTest::newRow("unset") << unset << unset << unset << ".local/share/calvenor"
                           << ".config/calvenor"
                           << ".local/state/calvenor";
    QTest::newRow("empty") << empty << empty << empty << ".local/share/calvenor"
                           << ".config/calvenor"
                           << ".local/state/calvenor";
    QTest::newRow("absolute") << std::optional<QByteArray>("/srv/lab/data")
                              << std::optional<QByteArray>("/srv/lab/config")
                              << std::optional<QByteArray>("/srv/lab/state")
                              << "/srv/lab/data/calvenor"
                              << "/srv/lab/config/calvenor"
                              << "/srv/lab/state/calvenor";
    // A relative path is passed over and the default under the home folder is used, just as if the
    // variable were not set.
    QTest::newRow("relative, so ignored")
        << std::optional<QByteArray>("lab/data") << std::optional<QByteArray>("lab/config")
        << std::optional<QByteArray>("lab/state") << ".local/share/calvenor"
        << ".config/calvenor"
        << ".local/state/calvenor";
}

void StationFilesTest::user_folders_follow_the_xdg_rules() {
    QFETCH(std::optional<QByteArray>, dataHome);
    QFETCH(std::optional<QByteArray>, configHome);
    QFETCH(std::optional<QByteArray>, stateHome);
    QFETCH(QString, data);
    QFETCH(QString, config);
    QFETCH(QString, state);

    QTemporaryDir home;
    // HOME points into the temporary folder, so the defaults are worked out there and not in the
    // home of whoever runs the tests. The variables are declared after the folder and so are put
    // back before it is deleted.
    const ScopedVariable homeVariable("HOME", QFile::encodeName(home.path()));
    const ScopedVariable dataVariable("XDG_DATA_HOME", dataHome);
    const ScopedVariable configVariable("XDG_CONFIG_HOME", configHome);
    const ScopedVariable stateVariable("XDG_STATE_HOME", stateHome);

    const auto places = StationFiles::Places::forUser(home.filePath("program"));
    // QDir::filePath() returns an absolute path unchanged and puts a relative one under the home
    // folder, so one check serves both kinds of row.
    QCOMPARE(places.userDataFolder, QDir(home.path()).filePath(data));
    QCOMPARE(places.userConfigFolder, QDir(home.path()).filePath(config));
    QCOMPARE(places.userStateFolder, QDir(home.path()).filePath(state));
}

void StationFilesTest::only_a_writable_folder_outside_the_system_takes_files() {
    QTemporaryDir portable;
    // A fresh temporary folder is writable and lies outside the system's folders, so it counts as
    // a portable copy.
    QVERIFY(StationFiles::Places::forUser(portable.path()).programFolderTakesFiles);
    // Not even for root, who may write there.
    for (const char* system : {"/usr/bin", "/usr/local/bin", "/bin"})
        if (QFileInfo(system).isDir())
            QVERIFY2(!StationFiles::Places::forUser(system).programFolderTakesFiles, system);
}

void StationFilesTest::the_record_files_folder_is_made_for_this_user_alone() {
    QTemporaryDir home;
    // One level is made beforehand so that the test can tell folders that were there from those
    // makeStoreFolder() adds. Its permissions depend on the umask, so they are read here rather
    // than assumed.
    QVERIFY(QDir(home.path()).mkdir(".local"));
    const mode_t existing = permissionsOf(home.filePath(".local"));
    const StationFiles files =
        StationFiles::locate({home.filePath("program"), home.filePath(".local/share/calvenor"),
                              home.path(), home.path(), false});

    QCOMPARE(files.makeStoreFolder(), QString());
    QVERIFY(QFileInfo(home.filePath(".local/share/calvenor")).isDir());
    // Both levels that were missing are closed to other users, not just the last one, while .local
    // keeps the permissions it had.
    QCOMPARE(permissionsOf(home.filePath(".local/share")), mode_t(0700));
    QCOMPARE(permissionsOf(home.filePath(".local/share/calvenor")), mode_t(0700));
    QCOMPARE(permissionsOf(home.filePath(".local")), existing);
    // Made already: nothing to do.
    QCOMPARE(files.makeStoreFolder(), QString());
}

void StationFilesTest::a_folder_that_cannot_be_made_is_named_with_the_reason() {
    QTemporaryDir home;
    // An ordinary file stands where a folder is needed. That stops root as well, which a folder
    // without write permission would not.
    touch(home.filePath(".local"));
    const StationFiles files =
        StationFiles::locate({home.filePath("program"), home.filePath(".local/share/calvenor"),
                              home.path(), home.path(), false});
    const QString problem = files.makeStoreFolder();
    QVERIFY2(problem.contains(home.filePath(".local/share/calvenor")), qPrintable(problem));
    // The message names the place that is in the way, .local, besides the folder that was wanted.
    QVERIFY2(problem.contains(home.filePath(".local") + " is not a folder"), qPrintable(problem));
}

void StationFilesTest::the_state_file_and_its_folder_are_made_when_first_kept() {
    QTemporaryDir home;
    const StationFiles files =
        StationFiles::locate({home.filePath("program"), home.path(), home.path(),
                              home.filePath(".local/state/calvenor"), false});
    // Neither creating the object nor asking it for a value makes the file; the first keep() makes
    // the folder and the file.
    StateFile state(files.state);
    QVERIFY(!QFileInfo::exists(files.state));
    QVERIFY(!state.contains("graph", "x"));
    QVERIFY2(state.keep("graph", {{"x", 40}, {"y", -8}}), qPrintable(state.problem()));
    QVERIFY(QFileInfo::exists(files.state));
    // Read through a new object, so the value comes from disk; the minus sign has to survive being
    // written as text.
    QCOMPARE(StateFile(files.state).value("graph", "y").toInt(), -8);

    // A state file that cannot be written says why.
    QVERIFY(QDir(home.path()).mkpath("taken/calvenor.state"));
    // A folder has the file's name here, so writing fails for root too. keep() then returns false
    // and problem() is not empty.
    StateFile taken(home.filePath("taken/calvenor.state"));
    QVERIFY(!taken.keep("graph", {{"x", 1}}));
    QVERIFY(!taken.problem().isEmpty());
}

// Each text holds kept=yes in [graph], which must survive whatever is wrong around it. The first
// row is undamaged and shows the same outcome without a repair.
void StationFilesTest::a_state_file_with_lines_it_cannot_read_is_written_anew_data() {
    QTest::addColumn<QByteArray>("text");
    QTest::newRow("well formed") << QByteArray("[graph]\nwidth=1000\nkept=yes\n");
    QTest::newRow("a section not closed") << QByteArray("[graph]\nwidth=1000\nkept=yes\n[gra\n");
    QTest::newRow("a line without =") << QByteArray("[graph]\nkept=yes\nwidth\n");
    // The length is given because the text holds a NUL, at which the constructor would otherwise
    // stop.
    QTest::newRow("a NUL") << QByteArray("[graph]\nkept=yes\n\0\n", 20);
    QTest::newRow("a line without = above every section") << QByteArray("ph\n[graph]\nkept=yes\n");
}

// What could be read stays, the new values are kept, and keeping says it worked.
void StationFilesTest::a_state_file_with_lines_it_cannot_read_is_written_anew() {
    QFETCH(QByteArray, text);
    QTemporaryDir folder;
    const QString path = folder.filePath("calvenor.state");
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    QCOMPARE(file.write(text), text.size());
    // Without closing, part of the text could still be in the buffer of QFile when StateFile reads
    // the path.
    file.close();

    StateFile state(path);
    QCOMPARE(state.value("graph", "kept").toString(), QStringLiteral("yes"));
    // keep() merges into the section: x is added, width replaces the 1000 that two of the rows
    // hold, and kept, which is not passed, stays as it was.
    QVERIFY2(state.keep("graph", {{"x", 40}, {"width", 700}}), qPrintable(state.problem()));
    QCOMPARE(state.problem(), QString());
    // A second object reads the file again, so the three values below are those on disk and not
    // those state remembers.
    const StateFile again(path);
    QCOMPARE(again.value("graph", "x").toInt(), 40);
    QCOMPARE(again.value("graph", "width").toInt(), 700);
    QCOMPARE(again.value("graph", "kept").toString(), QStringLiteral("yes"));
    // A further keep on the rewritten file has to work as well, so the repair leaves a file that
    // can be used again.
    QVERIFY2(StateFile(path).keep("graph", {{"y", 2}}), "the file written anew reads whole");
}

// Starts the tests with a QCoreApplication, which needs no display.
QTEST_GUILESS_MAIN(StationFilesTest)
#include "station_files_test.moc"
