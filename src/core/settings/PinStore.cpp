/*
 * Chooses the program's PIN store and reads a service's PIN from its credential file. An atomic
 * pointer carries the store from setter to getter; the reader shares no state with them.
 */
#include "settings/PinStore.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <optional>
#include <string>

#include "settings/PinHelper.h"

namespace {

std::atomic<CPinStore*> g_default{nullptr};

}  // namespace

CPinStore& DefaultPinStore() {
    if (CPinStore* store = g_default.load())
        return *store;
    // Built on the first call that finds no store set; the helper's path is looked up only then.
    static CHelperPinStore helper(PinHelperPath());
    return helper;
}

void SetDefaultPinStore(CPinStore& store) {
    // Only the address is kept, so the store must outlive its last use.
    g_default.store(&store);
}

std::optional<std::string> ReadPinCredential() {
    const char* dir = std::getenv("CREDENTIALS_DIRECTORY");
    if (!dir || !dir[0])
        return std::nullopt;
    const std::string path = std::string(dir) + "/lumido-pin";
    // Non-blocking, so a FIFO without a writer cannot hang the open; fstat then admits only a
    // regular file.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0)
        return std::nullopt;
    std::string text;
    struct stat st {};
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
        char buf[4096];
        ssize_t n;
        while ((n = ::read(fd, buf, sizeof buf)) != 0) {
            if (n < 0) {
                if (errno == EINTR)
                    continue;
                break;
            }
            text.append(buf, static_cast<std::size_t>(n));
            if (text.find('\n') != std::string::npos || text.size() >= sizeof buf)
                break;
        }
    }
    ::close(fd);
    // With no newline, find gives npos and the whole text stays; "1234\r\n" ends as "1234".
    text = text.substr(0, text.find('\n'));
    if (!text.empty() && text.back() == '\r')
        text.pop_back();
    if (text.empty())
        return std::nullopt;
    return text;
}
