#include "support/VfsShim.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <memory>
#include <mutex>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

using Kind = VfsShim::Kind;

// Written data is held in blocks of this size until its file is synced.
constexpr std::int64_t blockSize = 4096;

// One file as the process sees it: what the disk holds, and over it the blocks written
// since the file was last synced.
struct Held {
    std::string path;
    int handles = 0;
    std::int64_t diskSize = 0;
    // Below floor, bytes that no block holds are on the disk as they are; at and above it
    // they read as zero (the file was cut shorter since the last sync).
    std::int64_t floor = 0;
    std::int64_t size = 0; // as the process sees it
    std::map<std::int64_t, std::string> blocks;

    bool dirty() const { return !blocks.empty() || size != diskSize || floor != diskSize; }
    void drop() {
        blocks.clear();
        size = floor = diskSize;
    }
};

struct Shim;

struct ShimFile {
    sqlite3_file base;
    Shim* shim;
    Held* held; // none for files that pass straight through (temporary ones)
    Kind kind;
    sqlite3_file* real;
};

// The unix VFS's file follows the shim's, aligned as SQLite aligns its allocations.
constexpr int realOffset = int((sizeof(ShimFile) + 7) / 8 * 8);

struct Shim {
    sqlite3_vfs vfs{};
    sqlite3_vfs* unix = nullptr;
    std::mutex mutex;
    std::map<std::string, std::unique_ptr<Held>> files;
    // Files removed while still open: their handles write to a file that has no name.
    std::vector<std::unique_ptr<Held>> unnamed;
    std::array<VfsShim::Counts, VfsShim::kindCount> counts{};
    std::function<bool(const VfsShim::Write&)> cutWhen;
    std::int64_t writesSinceArmed = 0;
    std::atomic<bool> dead = false;
    std::optional<VfsShim::Write> cutWrite;
    int open = 0;
};

ShimFile* shimFile(sqlite3_file* file) {
    return reinterpret_cast<ShimFile*>(file);
}

Shim* shimOf(sqlite3_vfs* vfs) {
    return static_cast<Shim*>(vfs->pAppData);
}

VfsShim::Counts& countsOf(Shim& shim, Kind kind) {
    return shim.counts[std::size_t(kind)];
}

void noteSize(Shim& shim, Kind kind, std::int64_t size) {
    VfsShim::Counts& counts = countsOf(shim, kind);
    counts.largest = std::max(counts.largest, size);
}

// Reads what the disk holds; past its end reads zero.
int readDisk(ShimFile* f, char* out, std::int64_t offset, std::int64_t amount) {
    const int rc = f->real->pMethods->xRead(f->real, out, int(amount), offset);
    return rc == SQLITE_IOERR_SHORT_READ ? SQLITE_OK : rc;
}

int blockAt(ShimFile* f, std::int64_t index, std::string*& block) {
    Held& held = *f->held;
    if (const auto found = held.blocks.find(index); found != held.blocks.end()) {
        block = &found->second;
        return SQLITE_OK;
    }
    std::string loaded(std::size_t(blockSize), '\0');
    const std::int64_t start = index * blockSize;
    const std::int64_t onDisk = std::min(start + blockSize, held.floor) - start;
    if (onDisk > 0)
        if (const int rc = readDisk(f, loaded.data(), start, onDisk); rc != SQLITE_OK)
            return rc;
    block = &held.blocks.emplace(index, std::move(loaded)).first->second;
    return SQLITE_OK;
}

// Puts what a file holds on the disk through its own handle, as a sync does.
int writeOut(ShimFile* f) {
    Held& held = *f->held;
    if (!held.dirty())
        return SQLITE_OK;
    const sqlite3_io_methods* io = f->real->pMethods;
    if (held.floor < held.diskSize)
        if (const int rc = io->xTruncate(f->real, held.floor); rc != SQLITE_OK)
            return rc;
    for (const auto& [index, block] : held.blocks) {
        const std::int64_t start = index * blockSize;
        if (start >= held.size)
            continue;
        const auto amount = int(std::min(blockSize, held.size - start));
        if (const int rc = io->xWrite(f->real, block.data(), amount, start); rc != SQLITE_OK)
            return rc;
    }
    sqlite3_int64 size = 0;
    if (const int rc = io->xFileSize(f->real, &size); rc != SQLITE_OK)
        return rc;
    if (size != held.size)
        if (const int rc = io->xTruncate(f->real, held.size); rc != SQLITE_OK)
            return rc;
    held.diskSize = held.floor = held.size;
    held.blocks.clear();
    return SQLITE_OK;
}

// The same for a file no handle has open any more, as the system writes its cache back.
void writeOutClosed(Held& held) {
    if (!held.dirty())
        return;
    const int fd = ::open(held.path.c_str(), O_WRONLY | O_CLOEXEC);
    bool written = fd >= 0;
    if (written && held.floor < held.diskSize)
        written = ::ftruncate(fd, held.floor) == 0;
    for (const auto& [index, block] : held.blocks) {
        const std::int64_t start = index * blockSize;
        if (!written || start >= held.size)
            continue;
        const auto amount = std::size_t(std::min(blockSize, held.size - start));
        written = ::pwrite(fd, block.data(), amount, start) == ssize_t(amount);
    }
    struct stat status {};
    if (written && ::fstat(fd, &status) == 0 && status.st_size != held.size)
        written = ::ftruncate(fd, held.size) == 0;
    if (written)
        written = ::fdatasync(fd) == 0;
    if (fd >= 0)
        ::close(fd);
    if (!written)
        std::fprintf(stderr, "VfsShim: cannot write out %s: %s\n", held.path.c_str(),
                     std::strerror(errno));
    held.diskSize = held.floor = held.size;
    held.blocks.clear();
}

// The power goes: nothing that was not synced is kept; the write it went at, if any,
// reaches the disk up to the middle of its last sector.
void powerOff(Shim& shim, ShimFile* f, const void* data, const VfsShim::Write* write) {
    for (auto& [path, held] : shim.files)
        held->drop();
    for (auto& held : shim.unnamed)
        held->drop();
    shim.cutWrite.reset();
    if (write) {
        const std::int64_t end = write->offset + write->amount;
        const std::int64_t lastSector =
            std::max(write->offset, (end - 1) / VfsShim::sectorSize * VfsShim::sectorSize);
        const std::int64_t reached = lastSector + (end - lastSector) / 2;
        if (reached > write->offset) {
            f->real->pMethods->xWrite(f->real, data, int(reached - write->offset), write->offset);
            if (f->held && reached > f->held->diskSize)
                f->held->diskSize = f->held->floor = f->held->size = reached;
        }
        shim.cutWrite = *write;
    }
    shim.cutWhen = nullptr;
    shim.dead = true;
}

int shimClose(sqlite3_file* file) {
    ShimFile* f = shimFile(file);
    Shim& shim = *f->shim;
    const std::lock_guard<std::mutex> lock(shim.mutex);
    const int rc = f->real->pMethods->xClose(f->real);
    --shim.open;
    if (Held* held = f->held; held && --held->handles == 0) {
        if (const auto named = shim.files.find(held->path);
            named != shim.files.end() && named->second.get() == held) {
            if (!held->dirty())
                shim.files.erase(named);
        } else {
            std::erase_if(shim.unnamed, [held](const auto& kept) { return kept.get() == held; });
        }
    }
    return rc;
}

int shimRead(sqlite3_file* file, void* out, int amount, sqlite3_int64 offset) {
    ShimFile* f = shimFile(file);
    Shim& shim = *f->shim;
    const std::lock_guard<std::mutex> lock(shim.mutex);
    if (shim.dead)
        return SQLITE_IOERR_READ;
    if (!f->held)
        return f->real->pMethods->xRead(f->real, out, amount, offset);
    const Held& held = *f->held;
    char* to = static_cast<char*>(out);
    const std::int64_t end = offset + amount;
    const std::int64_t present = std::clamp(held.size, std::int64_t(offset), end);
    for (std::int64_t at = offset; at < present;) {
        const std::int64_t index = at / blockSize;
        const std::int64_t start = index * blockSize;
        const std::int64_t upTo = std::min(present, start + blockSize);
        if (const auto block = held.blocks.find(index); block != held.blocks.end()) {
            std::memcpy(to + (at - offset), block->second.data() + (at - start),
                        std::size_t(upTo - at));
        } else {
            const std::int64_t onDisk = std::clamp(held.floor, at, upTo);
            if (onDisk > at)
                if (const int rc = readDisk(f, to + (at - offset), at, onDisk - at);
                    rc != SQLITE_OK)
                    return rc;
            std::memset(to + (onDisk - offset), 0, std::size_t(upTo - onDisk));
        }
        at = upTo;
    }
    if (present < end) {
        std::memset(to + (present - offset), 0, std::size_t(end - present));
        return SQLITE_IOERR_SHORT_READ;
    }
    return SQLITE_OK;
}

int shimWrite(sqlite3_file* file, const void* data, int amount, sqlite3_int64 offset) {
    ShimFile* f = shimFile(file);
    Shim& shim = *f->shim;
    const std::lock_guard<std::mutex> lock(shim.mutex);
    if (shim.dead)
        return SQLITE_IOERR_WRITE;
    VfsShim::Counts& counts = countsOf(shim, f->kind);
    ++counts.writes;
    counts.bytes += amount;
    if (amount >= VfsShim::sectorSize)
        ++counts.pages;
    if (shim.cutWhen) {
        const VfsShim::Write write{f->kind, f->held ? f->held->path : std::string(), offset, amount,
                                   ++shim.writesSinceArmed};
        if (shim.cutWhen(write)) {
            powerOff(shim, f, data, &write);
            return SQLITE_IOERR_WRITE;
        }
    }
    if (!f->held) {
        noteSize(shim, f->kind, offset + amount);
        return f->real->pMethods->xWrite(f->real, data, amount, offset);
    }
    const char* from = static_cast<const char*>(data);
    const std::int64_t end = offset + amount;
    for (std::int64_t at = offset; at < end;) {
        const std::int64_t index = at / blockSize;
        const std::int64_t start = index * blockSize;
        const std::int64_t upTo = std::min(end, start + blockSize);
        std::string* block = nullptr;
        if (const int rc = blockAt(f, index, block); rc != SQLITE_OK)
            return rc;
        std::memcpy(block->data() + (at - start), from + (at - offset), std::size_t(upTo - at));
        at = upTo;
    }
    f->held->size = std::max(f->held->size, end);
    noteSize(shim, f->kind, f->held->size);
    return SQLITE_OK;
}

int shimTruncate(sqlite3_file* file, sqlite3_int64 size) {
    ShimFile* f = shimFile(file);
    Shim& shim = *f->shim;
    const std::lock_guard<std::mutex> lock(shim.mutex);
    if (shim.dead)
        return SQLITE_IOERR_TRUNCATE;
    ++countsOf(shim, f->kind).truncates;
    if (!f->held)
        return f->real->pMethods->xTruncate(f->real, size);
    Held& held = *f->held;
    held.size = size;
    held.floor = std::min(held.floor, std::int64_t(size));
    held.blocks.erase(held.blocks.lower_bound((size + blockSize - 1) / blockSize),
                      held.blocks.end());
    if (const auto last = held.blocks.find(size / blockSize); last != held.blocks.end()) {
        const auto cut = std::size_t(size % blockSize);
        std::memset(last->second.data() + cut, 0, std::size_t(blockSize) - cut);
    }
    return SQLITE_OK;
}

int shimSync(sqlite3_file* file, int flags) {
    ShimFile* f = shimFile(file);
    Shim& shim = *f->shim;
    const std::lock_guard<std::mutex> lock(shim.mutex);
    if (shim.dead)
        return SQLITE_IOERR_FSYNC;
    ++countsOf(shim, f->kind).syncs;
    if (f->held)
        if (const int rc = writeOut(f); rc != SQLITE_OK)
            return rc;
    return f->real->pMethods->xSync(f->real, flags);
}

int shimFileSize(sqlite3_file* file, sqlite3_int64* size) {
    ShimFile* f = shimFile(file);
    Shim& shim = *f->shim;
    const std::lock_guard<std::mutex> lock(shim.mutex);
    if (shim.dead)
        return SQLITE_IOERR_FSTAT;
    if (!f->held)
        return f->real->pMethods->xFileSize(f->real, size);
    *size = f->held->size;
    return SQLITE_OK;
}

int shimLock(sqlite3_file* file, int level) {
    ShimFile* f = shimFile(file);
    if (f->shim->dead)
        return SQLITE_IOERR_LOCK;
    return f->real->pMethods->xLock(f->real, level);
}

int shimUnlock(sqlite3_file* file, int level) {
    ShimFile* f = shimFile(file);
    return f->real->pMethods->xUnlock(f->real, level);
}

int shimCheckReservedLock(sqlite3_file* file, int* reserved) {
    ShimFile* f = shimFile(file);
    if (f->shim->dead)
        return SQLITE_IOERR_CHECKRESERVEDLOCK;
    return f->real->pMethods->xCheckReservedLock(f->real, reserved);
}

int shimFileControl(sqlite3_file* file, int op, void* argument) {
    ShimFile* f = shimFile(file);
    if (f->shim->dead)
        return SQLITE_IOERR;
    // Hints of sizes to come would have the unix VFS grow the file on the disk itself,
    // behind the blocks held.
    if (f->held && (op == SQLITE_FCNTL_SIZE_HINT || op == SQLITE_FCNTL_CHUNK_SIZE))
        return SQLITE_OK;
    return f->real->pMethods->xFileControl(f->real, op, argument);
}

int shimSectorSize(sqlite3_file* file) {
    ShimFile* f = shimFile(file);
    return f->real->pMethods->xSectorSize(f->real);
}

int shimDeviceCharacteristics(sqlite3_file* file) {
    ShimFile* f = shimFile(file);
    return f->real->pMethods->xDeviceCharacteristics(f->real);
}

int shimShmMap(sqlite3_file* file, int region, int size, int extend, void volatile** memory) {
    ShimFile* f = shimFile(file);
    if (f->shim->dead)
        return SQLITE_IOERR_SHMMAP;
    return f->real->pMethods->xShmMap(f->real, region, size, extend, memory);
}

int shimShmLock(sqlite3_file* file, int offset, int n, int flags) {
    ShimFile* f = shimFile(file);
    if (f->shim->dead && (flags & SQLITE_SHM_LOCK) != 0)
        return SQLITE_IOERR_SHMLOCK;
    return f->real->pMethods->xShmLock(f->real, offset, n, flags);
}

void shimShmBarrier(sqlite3_file* file) {
    ShimFile* f = shimFile(file);
    {
        const std::lock_guard<std::mutex> lock(f->shim->mutex);
        ++countsOf(*f->shim, Kind::Index).barriers;
    }
    f->real->pMethods->xShmBarrier(f->real);
}

int shimShmUnmap(sqlite3_file* file, int deleteIndex) {
    ShimFile* f = shimFile(file);
    // A dark machine removes nothing.
    return f->real->pMethods->xShmUnmap(f->real, deleteIndex && !f->shim->dead);
}

// Version 2: with shared memory, without xFetch, so SQLite never maps the database file
// and reads every page through xRead, past the blocks held.
const sqlite3_io_methods shimMethods = {
    2,
    shimClose,
    shimRead,
    shimWrite,
    shimTruncate,
    shimSync,
    shimFileSize,
    shimLock,
    shimUnlock,
    shimCheckReservedLock,
    shimFileControl,
    shimSectorSize,
    shimDeviceCharacteristics,
    shimShmMap,
    shimShmLock,
    shimShmBarrier,
    shimShmUnmap,
    nullptr,
    nullptr,
};

Kind kindOf(int flags) {
    if (flags & SQLITE_OPEN_MAIN_DB)
        return Kind::Database;
    if (flags & SQLITE_OPEN_WAL)
        return Kind::Wal;
    if (flags & (SQLITE_OPEN_MAIN_JOURNAL | SQLITE_OPEN_SUPER_JOURNAL))
        return Kind::Journal;
    return Kind::Other;
}

int shimOpen(sqlite3_vfs* vfs, const char* name, sqlite3_file* file, int flags, int* outFlags) {
    Shim& shim = *shimOf(vfs);
    ShimFile* f = shimFile(file);
    f->base.pMethods = nullptr;
    f->shim = &shim;
    f->held = nullptr;
    f->kind = kindOf(flags);
    f->real = reinterpret_cast<sqlite3_file*>(reinterpret_cast<char*>(file) + realOffset);
    if (shim.dead)
        return SQLITE_CANTOPEN;
    const int rc = shim.unix->xOpen(shim.unix, name, f->real, flags, outFlags);
    if (rc != SQLITE_OK)
        return rc;
    f->base.pMethods = &shimMethods;
    const std::lock_guard<std::mutex> lock(shim.mutex);
    ++shim.open;
    if (name == nullptr || f->kind == Kind::Other)
        return SQLITE_OK;
    std::unique_ptr<Held>& held = shim.files[name];
    // Another program may have changed a file nobody here has open and nothing is held of.
    if (held && held->handles == 0 && !held->dirty())
        held.reset();
    if (!held) {
        held = std::make_unique<Held>();
        held->path = name;
        sqlite3_int64 size = 0;
        f->real->pMethods->xFileSize(f->real, &size);
        held->diskSize = held->floor = held->size = size;
    }
    ++held->handles;
    f->held = held.get();
    return SQLITE_OK;
}

int shimDelete(sqlite3_vfs* vfs, const char* name, int syncFolder) {
    Shim& shim = *shimOf(vfs);
    if (shim.dead)
        return SQLITE_IOERR_DELETE;
    {
        const std::lock_guard<std::mutex> lock(shim.mutex);
        if (const auto held = shim.files.find(name); held != shim.files.end()) {
            if (held->second->handles > 0)
                shim.unnamed.push_back(std::move(held->second));
            shim.files.erase(held);
        }
    }
    return shim.unix->xDelete(shim.unix, name, syncFolder);
}

int shimAccess(sqlite3_vfs* vfs, const char* name, int flags, int* result) {
    Shim& shim = *shimOf(vfs);
    if (shim.dead)
        return SQLITE_IOERR_ACCESS;
    if (flags == SQLITE_ACCESS_EXISTS) {
        const std::lock_guard<std::mutex> lock(shim.mutex);
        // As the unix VFS does, an empty file counts as none.
        if (const auto held = shim.files.find(name); held != shim.files.end()) {
            *result = held->second->size > 0;
            return SQLITE_OK;
        }
    }
    return shim.unix->xAccess(shim.unix, name, flags, result);
}

int shimFullPathname(sqlite3_vfs* vfs, const char* name, int size, char* out) {
    sqlite3_vfs* unix = shimOf(vfs)->unix;
    return unix->xFullPathname(unix, name, size, out);
}

void* shimDlOpen(sqlite3_vfs* vfs, const char* name) {
    sqlite3_vfs* unix = shimOf(vfs)->unix;
    return unix->xDlOpen(unix, name);
}

void shimDlError(sqlite3_vfs* vfs, int size, char* message) {
    sqlite3_vfs* unix = shimOf(vfs)->unix;
    unix->xDlError(unix, size, message);
}

void (*shimDlSym(sqlite3_vfs* vfs, void* library, const char* symbol))(void) {
    sqlite3_vfs* unix = shimOf(vfs)->unix;
    return unix->xDlSym(unix, library, symbol);
}

void shimDlClose(sqlite3_vfs* vfs, void* library) {
    sqlite3_vfs* unix = shimOf(vfs)->unix;
    unix->xDlClose(unix, library);
}

int shimRandomness(sqlite3_vfs* vfs, int size, char* out) {
    sqlite3_vfs* unix = shimOf(vfs)->unix;
    return unix->xRandomness(unix, size, out);
}

int shimSleep(sqlite3_vfs* vfs, int microseconds) {
    sqlite3_vfs* unix = shimOf(vfs)->unix;
    return unix->xSleep(unix, microseconds);
}

int shimCurrentTime(sqlite3_vfs* vfs, double* now) {
    sqlite3_vfs* unix = shimOf(vfs)->unix;
    return unix->xCurrentTime(unix, now);
}

int shimGetLastError(sqlite3_vfs* vfs, int size, char* message) {
    sqlite3_vfs* unix = shimOf(vfs)->unix;
    return unix->xGetLastError(unix, size, message);
}

int shimCurrentTimeInt64(sqlite3_vfs* vfs, sqlite3_int64* now) {
    sqlite3_vfs* unix = shimOf(vfs)->unix;
    return unix->xCurrentTimeInt64(unix, now);
}

Shim* active = nullptr;

} // namespace

const char* kindName(VfsShim::Kind kind) {
    switch (kind) {
    case Kind::Database:
        return "database";
    case Kind::Wal:
        return "write-ahead log";
    case Kind::Journal:
        return "journal";
    case Kind::Index:
        return "index";
    case Kind::Other:
        break;
    }
    return "other";
}

VfsShim::VfsShim() {
    if (active != nullptr) {
        std::fprintf(stderr, "VfsShim: only one at a time\n");
        std::abort();
    }
    sqlite3_initialize();
    auto* shim = new Shim;
    shim->unix = sqlite3_vfs_find("unix");
    if (shim->unix == nullptr) {
        std::fprintf(stderr, "VfsShim: SQLite has no unix VFS\n");
        std::abort();
    }
    sqlite3_vfs& vfs = shim->vfs;
    vfs.iVersion = 2;
    vfs.szOsFile = realOffset + shim->unix->szOsFile;
    vfs.mxPathname = shim->unix->mxPathname;
    vfs.zName = name;
    vfs.pAppData = shim;
    vfs.xOpen = shimOpen;
    vfs.xDelete = shimDelete;
    vfs.xAccess = shimAccess;
    vfs.xFullPathname = shimFullPathname;
    vfs.xDlOpen = shimDlOpen;
    vfs.xDlError = shimDlError;
    vfs.xDlSym = shimDlSym;
    vfs.xDlClose = shimDlClose;
    vfs.xRandomness = shimRandomness;
    vfs.xSleep = shimSleep;
    vfs.xCurrentTime = shimCurrentTime;
    vfs.xGetLastError = shimGetLastError;
    vfs.xCurrentTimeInt64 = shimCurrentTimeInt64;
    sqlite3_vfs_register(&vfs, 1);
    active = shim;
}

VfsShim::~VfsShim() {
    Shim* shim = active;
    active = nullptr;
    sqlite3_vfs_unregister(&shim->vfs);
    sqlite3_vfs_register(shim->unix, 1);
    {
        const std::lock_guard<std::mutex> lock(shim->mutex);
        if (!shim->dead)
            for (auto& [path, held] : shim->files)
                writeOutClosed(*held);
        if (shim->open > 0) {
            // Their handles still lead here: the shim stays, unregistered.
            std::fprintf(stderr, "VfsShim: %d files still open at the end\n", shim->open);
            return;
        }
    }
    delete shim;
}

VfsShim::Counts VfsShim::counts(Kind kind) const {
    const std::lock_guard<std::mutex> lock(active->mutex);
    return countsOf(*active, kind);
}

void VfsShim::resetCounts() {
    const std::lock_guard<std::mutex> lock(active->mutex);
    active->counts = {};
}

void VfsShim::cutAtWrite(std::int64_t number) {
    cutAt([number](const Write& write) { return write.number == number; });
}

void VfsShim::cutAt(std::function<bool(const Write&)> when) {
    const std::lock_guard<std::mutex> lock(active->mutex);
    active->cutWhen = std::move(when);
    active->writesSinceArmed = 0;
}

void VfsShim::cutNow() {
    const std::lock_guard<std::mutex> lock(active->mutex);
    powerOff(*active, nullptr, nullptr, nullptr);
}

bool VfsShim::isCut() const {
    return active->dead;
}

std::optional<VfsShim::Write> VfsShim::cutWrite() const {
    const std::lock_guard<std::mutex> lock(active->mutex);
    return active->cutWrite;
}

int VfsShim::openFiles() const {
    const std::lock_guard<std::mutex> lock(active->mutex);
    return active->open;
}

bool VfsShim::restart() {
    const std::lock_guard<std::mutex> lock(active->mutex);
    if (active->open > 0)
        return false;
    if (!active->dead)
        for (auto& [path, held] : active->files)
            writeOutClosed(*held);
    active->files.clear();
    active->unnamed.clear();
    active->cutWhen = nullptr;
    active->writesSinceArmed = 0;
    active->dead = false;
    return true;
}
