#include "settings/ProfileStore.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <functional>
#include <optional>
#include <random>
#include <string_view>
#include <utility>

#include "base/SystemError.h"
#include "base/XdgFolders.h"
#include "settings/IniText.h"

namespace {

// Why a file could not be read, or nothing when it was.
struct ReadOutcome {
    std::string text;
    bool exists = false;
    int error = 0;            // errno of the failure, 0 when it was read
    bool notRegular = false;  // a directory, device or pipe in the file's place
    mode_t mode = 0;
};

// Reads at most CProfileStore::kMaxFileBytes: a larger file fails with EFBIG.
ReadOutcome ReadWholeFile(const std::string& path) {
    constexpr std::size_t kLimit = CProfileStore::kMaxFileBytes;
    ReadOutcome out;
    // Non-blocking, so that a pipe put in the file's place cannot hold us up.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) {
        // A missing file, or a missing folder on its way, is simply no file.
        if (errno != ENOENT && errno != ENOTDIR) {
            out.error = errno;
            out.exists = true;
        }
        return out;
    }
    out.exists = true;
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        out.error = errno;
    } else if (!S_ISREG(st.st_mode)) {
        out.notRegular = true;
        out.error = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
    } else {
        out.mode = st.st_mode & 07777;
        // One byte past the limit tells a file that is too large, whatever
        // its size says; a file of any size costs at most that.
        const std::size_t budget = kLimit + 1;
        out.text.reserve(std::min(static_cast<std::size_t>(st.st_size), kLimit) + 1);
        char buf[65536];
        for (;;) {
            const ssize_t n = ::read(fd, buf, std::min(sizeof buf, budget - out.text.size()));
            if (n > 0) {
                out.text.append(buf, static_cast<std::size_t>(n));
                if (out.text.size() > kLimit) {
                    out.error = EFBIG;
                    out.text = std::string();
                    break;
                }
            } else if (n == 0) {
                break;
            } else if (errno != EINTR) {
                out.error = errno;
                break;
            }
        }
    }
    ::close(fd);
    return out;
}

// Why ReadWholeFile failed, in words for the user.
std::string ReadFailure(const ReadOutcome& read) {
    if (read.error == EFBIG) {
        return "larger than " + std::to_string(CProfileStore::kMaxFileBytes >> 20) +
               " MiB, not a settings file";
    }
    if (read.notRegular && read.error != EISDIR)
        return "not a regular file";
    return base::ErrnoText(read.error);
}

std::string ParentOf(const std::string& path) {
    const std::size_t slash = path.find_last_of('/');
    if (slash == std::string::npos)
        return ".";
    if (slash == 0)
        return "/";
    return path.substr(0, slash);
}

// Creates the folder and any missing parents (private to the user, as the
// file holds a calling-card number). Returns errno, 0 on success.
int MakeFolders(const std::string& dir) {
    struct stat st {};
    if (::stat(dir.c_str(), &st) == 0)
        return S_ISDIR(st.st_mode) ? 0 : ENOTDIR;
    if (errno != ENOENT)
        return errno;
    const std::string parent = ParentOf(dir);
    if (parent != dir) {
        if (const int err = MakeFolders(parent); err != 0)
            return err;
    }
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST)
        return errno;
    return 0;
}

bool WriteAll(int fd, const std::string& text) {
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    return true;
}

// Our temporary files are named "<file>.new-XXXXXX" beside the file. One
// that a killed writer left behind holds the settings (a card number), so
// each write first removes those it finds; writers take the folder's lock
// for the whole change, so any such file then found is no live writer's.
constexpr std::string_view kTempMark = ".new-";
constexpr std::size_t kTempRandom = 6;

bool IsOurTemp(std::string_view name, std::string_view base) {
    if (name.size() != base.size() + kTempMark.size() + kTempRandom)
        return false;
    if (name.substr(0, base.size()) != base ||
        name.substr(base.size(), kTempMark.size()) != kTempMark)
        return false;
    for (const char c : name.substr(base.size() + kTempMark.size())) {
        if (!std::isalnum(static_cast<unsigned char>(c)))
            return false;
    }
    return true;
}

std::string TempName(const std::string& base) {
    static constexpr char kChars[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    thread_local std::mt19937 random{std::random_device{}()};
    std::uniform_int_distribution<std::size_t> pick(0, sizeof kChars - 2);
    std::string name = base + std::string(kTempMark);
    for (std::size_t i = 0; i < kTempRandom; ++i)
        name += kChars[pick(random)];
    return name;
}

void RemoveStaleTemps(int dirFd, const std::string& base) {
    const int listFd = ::dup(dirFd);
    if (listFd < 0)
        return;
    DIR* dir = ::fdopendir(listFd);
    if (!dir) {
        ::close(listFd);
        return;
    }
    while (const dirent* entry = ::readdir(dir)) {
        if (!IsOurTemp(entry->d_name, base))
            continue;
        struct stat st {};
        if (::fstatat(dirFd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode) &&
            st.st_uid == ::geteuid()) {
            ::unlinkat(dirFd, entry->d_name, 0);
        }
    }
    ::closedir(dir);
}

// Writes the text to a new file in the folder, flushed to the disk, and
// gives its name there. The file is made unnamed where the file system
// allows and named only once complete, so that a writer killed midway
// leaves nothing behind. Returns errno, 0 on success.
int WriteTemp(int dirFd, const std::string& base, const std::string& text,
              std::optional<mode_t> mode, std::string& name) {
    auto fill = [&](int fd) {
        if (mode && ::fchmod(fd, *mode) != 0)
            return errno;
        if (!WriteAll(fd, text) || ::fsync(fd) != 0)
            return errno;
        return 0;
    };
    auto closing = [](int fd, int err) {
        if (::close(fd) != 0 && err == 0)
            err = errno;
        return err;
    };

    const int anonymous = ::openat(dirFd, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
    if (anonymous >= 0) {
        int err = fill(anonymous);
        if (err == 0) {
            const std::string self = "/proc/self/fd/" + std::to_string(anonymous);
            for (int attempt = 0; attempt < 100; ++attempt) {
                name = TempName(base);
                if (::linkat(AT_FDCWD, self.c_str(), dirFd, name.c_str(), AT_SYMLINK_FOLLOW) == 0)
                    return closing(anonymous, 0);
                if (errno != EEXIST)
                    break;
            }
        }
        ::close(anonymous);
        if (err != 0)
            return err;
        // Named files then, as on file systems without unnamed ones.
    }

    int fd = -1;
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
        name = TempName(base);
        fd = ::openat(dirFd, name.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC | O_NOFOLLOW,
                      0600);
        if (fd < 0 && errno != EEXIST)
            return errno;
    }
    if (fd < 0)
        return EEXIST;
    const int err = closing(fd, fill(fd));
    if (err != 0)
        ::unlinkat(dirFd, name.c_str(), 0);
    return err;
}

// The folder, opened and locked against our other writers (the lock ends
// with the process, however it ends); -1 with errno when it cannot be opened.
// On a file system without locks it stays unlocked.
int LockFolder(const std::string& dir, bool& locked) {
    locked = false;
    const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return -1;
    int rc;
    do {
        rc = ::flock(fd, LOCK_EX);
    } while (rc != 0 && errno == EINTR);
    locked = rc == 0;
    return fd;
}

// Writes change(old text) over the file at `path` without ever leaving it
// half written: a temporary file in the same folder, flushed to the disk,
// then renamed over the old one. A new file gets mode 0600 (it holds a
// calling-card number); an existing file keeps its mode.
base::Result<void> RewriteFile(const std::string& linkPath,
                               const std::function<std::string(const std::string&)>& change) {
    auto fail = [](const std::string& what, int err) -> base::Result<void> {
        return base::Fail(base::KindOfErrno(err), base::ErrnoMessage(what, err) + ".");
    };

    // A symbolic link (a dotfile kept elsewhere) stays a link: the file it
    // points to is the one rewritten.
    std::string path = linkPath;
    struct stat link {};
    if (::lstat(path.c_str(), &link) == 0 && S_ISLNK(link.st_mode)) {
        char resolved[PATH_MAX];
        if (::realpath(path.c_str(), resolved))
            path = resolved;
    }
    const std::string dir = ParentOf(path);
    const std::string base = path.substr(path.find_last_of('/') + 1);

    // Read, changed and replaced under the folder's lock, so that two
    // writers at once each keep the other's change.
    bool locked = false;
    int dirFd = LockFolder(dir, locked);
    for (;;) {
        const ReadOutcome old = ReadWholeFile(path);
        if (old.error != 0) {
            // Writing now would replace a file we could not read, losing it.
            if (dirFd >= 0)
                ::close(dirFd);
            return fail("Cannot read " + path, old.error);
        }
        const std::string text = change(old.text);
        if (old.exists && text == old.text) {
            if (dirFd >= 0)
                ::close(dirFd);
            return {};
        }
        if (dirFd < 0) {
            // No folder yet: make it, lock it and read again.
            if (const int err = MakeFolders(dir); err != 0)
                return fail("Cannot create the folder " + dir, err);
            dirFd = LockFolder(dir, locked);
            if (dirFd < 0)
                return fail("Cannot write in " + dir, errno);
            continue;
        }

        // Unlocked, a temporary file found might be a live writer's.
        if (locked)
            RemoveStaleTemps(dirFd, base);
        std::string temp;
        const int err = WriteTemp(
            dirFd, base, text, old.exists ? std::optional<mode_t>(old.mode) : std::nullopt, temp);
        if (err != 0) {
            ::close(dirFd);
            return fail("Cannot write in " + dir, err);
        }
        if (::renameat(dirFd, temp.c_str(), dirFd, base.c_str()) != 0) {
            const int renameErr = errno;
            ::unlinkat(dirFd, temp.c_str(), 0);
            ::close(dirFd);
            return fail("Cannot replace " + path, renameErr);
        }
        // Make the rename itself durable.
        ::fsync(dirFd);
        ::close(dirFd);
        return {};
    }
}

}  // namespace

CProfileStore::CProfileStore(std::string path) : m_path(std::move(path)) {}

std::string CProfileStore::DefaultPath() {
    return base::ConfigHome() + "/lumido/lumido.ini";
}

CProfileStore& CProfileStore::Default() {
    // One per thread, so that the line thread and the window never share it.
    thread_local CProfileStore store(DefaultPath());
    store.m_path = DefaultPath();
    return store;
}

int16_t CProfileSnapshot::ReadInt(const std::string& section, const std::string& key,
                                  int16_t def) const {
    const std::optional<std::string> value = m_index.Lookup(section, key);
    return value ? ini::LeadingDigitsToInt16(*value) : def;
}

std::string CProfileSnapshot::ReadString(const std::string& section, const std::string& key,
                                         const std::string& def, std::size_t bufferSize) const {
    const std::optional<std::string> value = m_index.Lookup(section, key);
    std::string out = value ? *value : def;
    const std::size_t limit = bufferSize == 0 ? 0 : bufferSize - 1;
    if (out.size() > limit)
        out.resize(limit);
    return out;
}

CProfileSnapshot CProfileStore::Read() const {
    ReadOutcome read = ReadWholeFile(m_path);
    CProfileSnapshot snapshot;
    if (read.error != 0) {
        const base::FailureKind kind =
            read.notRegular ? base::FailureKind::kWrongKind : base::KindOfErrno(read.error);
        snapshot.m_read = base::Fail(kind, "Cannot read " + m_path + ": " + ReadFailure(read));
    } else {
        snapshot.m_index = ini::Index(std::move(read.text));
    }
    return snapshot;
}

int16_t CProfileStore::ReadInt(const std::string& section, const std::string& key,
                               int16_t def) const {
    return Read().ReadInt(section, key, def);
}

std::string CProfileStore::ReadString(const std::string& section, const std::string& key,
                                      const std::string& def, std::size_t bufferSize) const {
    return Read().ReadString(section, key, def, bufferSize);
}

base::Result<void> CProfileStore::WriteString(const std::string& section, const std::string& key,
                                              const std::string& value) {
    return WriteBatch({{section, key, value}});
}

base::Result<void> CProfileStore::DeleteKey(const std::string& section, const std::string& key) {
    return WriteBatch({{section, key, std::nullopt}});
}

base::Result<void> CProfileStore::WriteBatch(const std::vector<Change>& changes) {
    using base::FailureKind;
    for (const Change& c : changes) {
        if (!c.value)
            continue;
        if (!ini::IsWritableSection(c.section) || !ini::IsWritableKey(c.key)) {
            return base::Fail(FailureKind::kInvalid,
                              "The name \"" + c.key + "\" cannot be written to " + m_path + ".");
        }
        if (!ini::IsWritableValue(*c.value)) {
            return base::Fail(FailureKind::kInvalid,
                              "A value with a line break cannot be written to " + m_path + ".");
        }
    }
    return RewriteFile(m_path, [&](const std::string& old) {
        std::string text = old;
        for (const Change& c : changes) {
            text = c.value ? ini::SetValue(text, c.section, c.key, *c.value)
                           : ini::DeleteKey(text, c.section, c.key);
        }
        return text;
    });
}

std::string DevicePathForPort(const CProfileStore& profile, int32_t port) {
    std::string device = profile.ReadString("Ports", "COM" + std::to_string(port), "", PATH_MAX);
    if (!device.empty())
        return device;
    return "/dev/ttyS" + std::to_string(static_cast<int64_t>(port) - 1);
}
