#include "settings/StationFiles.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>
#include <filesystem>
#include <system_error>

#ifndef Q_OS_WIN
#include <pwd.h>
#include <unistd.h>
#endif

namespace {

const QString storeName = QStringLiteral("brel.mdb");
const QString settingsName = QStringLiteral("calvenor.ini");
const QString stateName = QStringLiteral("calvenor.state");
const QString folderName = QStringLiteral("calvenor");

#ifndef Q_OS_WIN
QString homeFolder() {
    const QString home = qEnvironmentVariable("HOME");
    if (QDir::isAbsolutePath(home))
        return home;
    if (const passwd* entry = ::getpwuid(::geteuid()); entry && entry->pw_dir && *entry->pw_dir)
        return QFile::decodeName(entry->pw_dir);
    return QDir::rootPath();
}

QString baseFolder(const char* variable, const QString& defaultUnderHome) {
    const QString value = qEnvironmentVariable(variable);
    return QDir::isAbsolutePath(value) ? value : QDir(homeFolder()).filePath(defaultUnderHome);
}
#endif

// /usr and below, /bin and /sbin hold what the system installed; nothing writes there while
// it runs. Symbolic links are followed, so /bin is /usr/bin where the two are merged.
bool isSystemFolder(const QString& folder) {
#ifdef Q_OS_WIN
    Q_UNUSED(folder);
    return false;
#else
    const QString real = QFileInfo(folder).canonicalFilePath();
    for (const QString& root :
         {QStringLiteral("/usr"), QStringLiteral("/bin"), QStringLiteral("/sbin")})
        if (real == root || real.startsWith(root + QLatin1Char('/')))
            return true;
    return false;
#endif
}

bool isWritableFolder(const QString& folder) {
#ifdef Q_OS_WIN
    return QFileInfo(folder).isWritable();
#else
    // Writing a file and its journal beside it needs write and search rights.
    return ::access(QFile::encodeName(folder).constData(), W_OK | X_OK) == 0;
#endif
}

// A dangling link counts as present: it is the operator's file, and using it reports why
// it cannot serve instead of quietly starting a second log elsewhere.
bool isPresent(const QString& path) {
    const QFileInfo file(path);
    return file.exists() || file.isSymLink();
}

QString shown(const QString& path) {
    return QDir::toNativeSeparators(QDir::cleanPath(path));
}

} // namespace

StationFiles::Places StationFiles::Places::forUser(const QString& programFolder) {
#ifdef Q_OS_WIN
    const QString data = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    const QString config = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
    // Windows has no folder of its own for state: it goes with the data.
    const QString state = data;
#else
    const QString data = baseFolder("XDG_DATA_HOME", QStringLiteral(".local/share"));
    const QString config = baseFolder("XDG_CONFIG_HOME", QStringLiteral(".config"));
    const QString state = baseFolder("XDG_STATE_HOME", QStringLiteral(".local/state"));
#endif
    return {programFolder, QDir(data).filePath(folderName), QDir(config).filePath(folderName),
            QDir(state).filePath(folderName),
            !isSystemFolder(programFolder) && isWritableFolder(programFolder)};
}

StationFiles StationFiles::locate(const Places& places) {
    const QDir program(places.programFolder);
    const auto choose = [&](const QString& name, const QString& userFolder) {
        const QString nextToProgram = program.filePath(name);
        if (isPresent(nextToProgram) || places.programFolderTakesFiles)
            return shown(nextToProgram);
        return shown(QDir(userFolder).filePath(name));
    };

    StationFiles files;
    files.store = choose(storeName, places.userDataFolder);
    files.settings = choose(settingsName, places.userConfigFolder);
    files.state = choose(stateName, places.userStateFolder);
    const QString userStore = shown(QDir(places.userDataFolder).filePath(storeName));
    if (userStore != files.store && isPresent(userStore))
        files.unusedStore = userStore;
    return files;
}

StationFiles StationFiles::locate(const QString& programFolder) {
    return locate(Places::forUser(programFolder));
}

StationFiles StationFiles::forThisProgram() {
    return locate(QCoreApplication::applicationDirPath());
}

QString StationFiles::unusedStoreNotice() const {
    if (unusedStore.isEmpty())
        return {};
    return QStringLiteral("The record file next to the program, %1, is used; the one in the "
                          "user's data folder, %2, is not.")
        .arg(store, unusedStore);
}

QString StationFiles::makeStoreFolder() const {
    namespace fs = std::filesystem;
    const QString folder = QDir::cleanPath(QFileInfo(store).absolutePath());
    // From the top down, so that every folder made here is the user's alone.
    fs::path made;
    QString reason;
    for (const fs::path& part : fs::path(folder.toStdU16String())) {
        made /= part;
        std::error_code error;
        if (fs::is_directory(made, error))
            continue;
        if (fs::exists(fs::symlink_status(made, error)))
            reason = QStringLiteral("%1 is not a folder")
                         .arg(shown(QString::fromStdU16String(made.u16string())));
        else if (fs::create_directory(made, error))
            fs::permissions(made, fs::perms::owner_all, error);
        if (reason.isEmpty() && error)
            reason = QString::fromStdString(error.message());
        if (!reason.isEmpty())
            return QStringLiteral("The folder %1 for the record file cannot be made: %2.")
                .arg(shown(folder), reason);
    }
    return {};
}
