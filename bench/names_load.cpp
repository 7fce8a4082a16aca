// Prints what loading the [Lumido] settings costs with a large [Names]
// section (a contacts export): CPU time (user + system) of a child process
// that loads them once, for 12 500 to 100 000 entries. Doubling the entries
// should about double the time.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "settings/LumidoSettings.h"
#include "settings/ProfileStore.h"

namespace {

// `count` numbers of eight digits, each with a name, and a NeverPage list that
// names a few of them.
void WriteFile(const std::string& path, int count) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << "[Lumido]\nNeverPage=C7 C11 55500001\n[Names]\n";
    for (int i = 0; i < count; ++i)
        out << 55500000 + i << "=C" << i << "\n";
}

// One load in a child of its own; its CPU seconds, and the name the last
// entry's number gets (to see the load was whole).
double LoadInChild(const std::string& path, int count, bool* named) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        const LumidoSettings settings = LoadLumidoSettings(CProfileStore(path));
        const std::string last = std::to_string(55500000 + count - 1);
        ::_exit(settings.names.Lookup(last) == "C" + std::to_string(count - 1) ? 0 : 1);
    }
    int status = 0;
    rusage usage{};
    ::wait4(pid, &status, 0, &usage);
    *named = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    auto seconds = [](const timeval& t) {
        return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
    };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

}  // namespace

int main() {
    const std::string path =
        (std::filesystem::temp_directory_path() / ("lumido-names-" + std::to_string(::getpid())))
            .string();
    std::printf("[Names] entries   file      CPU to load\n");
    for (const int count : {12500, 25000, 50000, 100000}) {
        WriteFile(path, count);
        bool named = false;
        const double cpu = LoadInChild(path, count, &named);
        std::printf("%15d   %5.1f MiB  %7.3f s%s\n", count,
                    static_cast<double>(std::filesystem::file_size(path)) / (1 << 20), cpu,
                    named ? "" : "  (the last entry was not named!)");
    }
    std::filesystem::remove(path);
    return 0;
}
