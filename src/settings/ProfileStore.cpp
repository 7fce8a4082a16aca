#include "settings/ProfileStore.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <functional>
#include <optional>
#include <system_error>
#include <utility>

#include "settings/IniText.h"

namespace {

std::string ErrnoText(int err) {
    return std::generic_category().message(err);
}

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
    return ErrnoText(read.error);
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

// Writes change(old text) over the file at `path` without ever leaving it
// half written: a temporary file in the same folder, flushed to the disk,
// then renamed over the old one. A new file gets mode 0600 (it holds a
// calling-card number); an existing file keeps its mode.
bool RewriteFile(const std::string& linkPath,
                 const std::function<std::string(const std::string&)>& change, std::string& error) {
    auto fail = [&](const std::string& what, int err) {
        error = what + ": " + ErrnoText(err) + ".";
        return false;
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

    const ReadOutcome old = ReadWholeFile(path);
    if (old.error != 0) {
        // Writing now would replace a file we could not read, losing it.
        return fail("Cannot read " + path, old.error);
    }
    const std::string text = change(old.text);
    if (old.exists && text == old.text)
        return true;

    const std::string dir = ParentOf(path);
    if (const int err = MakeFolders(dir); err != 0) {
        return fail("Cannot create the folder " + dir, err);
    }

    std::string temp = path + ".XXXXXX";
    const int fd = ::mkstemp(temp.data());  // mode 0600
    if (fd < 0)
        return fail("Cannot write in " + dir, errno);
    auto discard = [&](const std::string& what) {
        const int err = errno;
        ::close(fd);
        ::unlink(temp.c_str());
        return fail(what, err);
    };
    if (old.exists && ::fchmod(fd, old.mode) != 0)
        return discard("Cannot write " + temp);
    if (!WriteAll(fd, text))
        return discard("Cannot write " + temp);
    if (::fsync(fd) != 0)
        return discard("Cannot write " + temp);
    if (::close(fd) != 0) {
        const int err = errno;
        ::unlink(temp.c_str());
        return fail("Cannot write " + temp, err);
    }
    if (::rename(temp.c_str(), path.c_str()) != 0) {
        const int err = errno;
        ::unlink(temp.c_str());
        return fail("Cannot replace " + path, err);
    }
    // Make the rename itself durable.
    const int dirFd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd >= 0) {
        ::fsync(dirFd);
        ::close(dirFd);
    }
    return true;
}

}  // namespace

CProfileStore::CProfileStore(std::string path) : m_path(std::move(path)) {}

std::string CProfileStore::DefaultPath() {
    const char* config = std::getenv("XDG_CONFIG_HOME");
    std::string base;
    if (config && config[0] == '/') {
        base = config;
    } else {
        const char* home = std::getenv("HOME");
        base = std::string(home && home[0] ? home : ".") + "/.config";
    }
    return base + "/lumido/lumido.ini";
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
        snapshot.m_readError = "Cannot read " + m_path + ": " + ReadFailure(read);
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

bool CProfileStore::WriteString(const std::string& section, const std::string& key,
                                const std::string& value) {
    if (!ini::IsWritableSection(section) || !ini::IsWritableKey(key)) {
        m_lastError = "The name \"" + key + "\" cannot be written to " + m_path + ".";
        return false;
    }
    if (!ini::IsWritableValue(value)) {
        m_lastError = "A value with a line break cannot be written to " + m_path + ".";
        return false;
    }
    m_lastError.clear();
    return RewriteFile(
        m_path, [&](const std::string& text) { return ini::SetValue(text, section, key, value); },
        m_lastError);
}

bool CProfileStore::DeleteKey(const std::string& section, const std::string& key) {
    m_lastError.clear();
    return RewriteFile(
        m_path, [&](const std::string& text) { return ini::DeleteKey(text, section, key); },
        m_lastError);
}

std::string DevicePathForPort(const CProfileStore& profile, int32_t port) {
    const std::string device =
        profile.ReadString("Ports", "COM" + std::to_string(port), "", PATH_MAX);
    if (!device.empty())
        return device;
    return "/dev/ttyS" + std::to_string(static_cast<int64_t>(port) - 1);
}
