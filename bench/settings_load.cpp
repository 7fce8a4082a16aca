// Prints what one load of the settings costs on files far larger than any
// settings file: CPU time (user + system) and peak memory (VmHWM, from the
// child's rusage) of a child process that loads the record once, beside a
// child that loads no file at all.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "modem/Clock.h"
#include "settings/PageEngine.h"
#include "settings/PinStore.h"
#include "settings/ProfileStore.h"

namespace {

class NoPins : public CPinStore {
  public:
    PinAnswer Load() override { return PinAnswer::None(); }
    PinStoreResult Store(const std::string&) override { return PinNotStored("no store"); }
};

// `bytes` of filler lines in a section of their own, then the record's
// section with one key.
void WriteFile(const std::string& path, std::size_t bytes, const std::string& filler) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << "[Filler]\n";
    std::size_t written = 9;
    std::string chunk;
    while (chunk.size() < (1u << 16))
        chunk += filler;
    while (written + chunk.size() <= bytes) {
        out << chunk;
        written += chunk.size();
    }
    for (; written + filler.size() <= bytes; written += filler.size())
        out << filler;
    out << "[Tarvox]\nNumber=5551212\n";
}

struct Cost {
    double cpuSeconds = 0;
    long peakKb = 0;
    std::string number, error;
};

// One load in a child of its own, so that its peak memory is its alone.
Cost LoadInChild(const std::string& path) {
    int fds[2];
    if (::pipe(fds) != 0)
        std::exit(1);
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(fds[0]);
        CProfileStore profile(path);
        NoPins pins;
        CPageEngine engine(profile, pins, SystemClock());
        const std::string out = engine.GetSetting("Number") + "\n" +
                                (engine.LastLoad() ? "" : engine.LastLoad().Detail());
        if (::write(fds[1], out.data(), out.size()) < 0)
            ::_exit(1);
        ::_exit(0);
    }
    ::close(fds[1]);
    std::string said;
    char buf[512];
    ssize_t n;
    while ((n = ::read(fds[0], buf, sizeof buf)) > 0)
        said.append(buf, static_cast<std::size_t>(n));
    ::close(fds[0]);
    int status = 0;
    rusage usage{};
    ::wait4(pid, &status, 0, &usage);
    Cost cost;
    cost.cpuSeconds = double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                      double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    cost.peakKb = usage.ru_maxrss;
    const std::size_t lf = said.find('\n');
    cost.number = said.substr(0, lf);
    cost.error = lf == std::string::npos ? "" : said.substr(lf + 1);
    return cost;
}

}  // namespace

int main() {
    const std::filesystem::path dir = std::filesystem::temp_directory_path() /
                                      ("lumido-settings-load-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const std::string path = (dir / "lumido.ini").string();

    const struct {
        const char* what;
        std::size_t bytes;
        const char* filler;
    } cases[] = {
        {"no file", 0, nullptr},
        {"2 MiB less 1 KiB of blank lines", (2u << 20) - 1024, "\n"},
        {"2 MiB less 1 KiB of entries (a=1)", (2u << 20) - 1024, "a=1\n"},
        {"5 MB of blank lines", 5'000'000, "\n"},
        {"50 MB of blank lines", 50'000'000, "\n"},
    };
    std::printf("%-44s %10s %12s  %s\n", "settings file", "CPU", "peak memory", "loaded");
    for (const auto& c : cases) {
        std::filesystem::remove(path);
        if (c.filler)
            WriteFile(path, c.bytes, c.filler);
        const Cost cost = LoadInChild(path);
        std::printf("%-44s %8.3f s %9.1f MB  %s\n", c.what, cost.cpuSeconds,
                    double(cost.peakKb) / 1024.0,
                    cost.error.empty() ? ("Number=" + cost.number).c_str() : cost.error.c_str());
        std::fflush(stdout);
    }
    std::filesystem::remove_all(dir);
    return 0;
}
