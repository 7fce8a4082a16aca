// Kills a process that saves the settings over and over at random moments,
// many times, and prints what each kill left: a file that mixes old and new
// keys, temporary files of ours beside it, and whether the next save removed
// them. Setup's OK saves its twelve keys in one replacement; for contrast the
// same loop runs with the twelve keys saved one replacement each.
//
//   save_kill_loop [--kills N]      default 1000 for each way of saving
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "settings/ProfileStore.h"

namespace fs = std::filesystem;

namespace {

using Changes = std::vector<CProfileStore::Change>;

// What one OK of the setup dialog writes, with every value changed.
Changes Save(int variant) {
    const char* keys[] = {"DialString",   "CommPort", "AccessDigit",      "Wait0",
                          "AccessNumber", "Wait1",    "CreditCardNumber", "Wait2",
                          "Number",       "Wait3",    "CallMinderOnly"};
    Changes changes;
    for (const char* key : keys)
        changes.push_back({"TARVOX", key, std::to_string(variant) + key});
    changes.push_back({"TARVOX", "CreditCardPin", std::nullopt});
    return changes;
}

bool Write(CProfileStore& store, const Changes& changes, bool oneByOne) {
    if (!oneByOne)
        return store.WriteBatch(changes).Ok();
    bool ok = true;
    for (const CProfileStore::Change& c : changes)
        ok = store.WriteBatch({c}) && ok;
    return ok;
}

std::string Read(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

int OurTemps(const fs::path& dir) {
    int n = 0;
    for (const auto& e : fs::directory_iterator(dir)) {
        const std::string name = e.path().filename();
        n += name.size() == 21 && name.rfind("lumido.ini.new-", 0) == 0;
    }
    return n;
}

struct Figures {
    int kills = 0, mixed = 0, tempsAfterKill = 0, killsLeavingTemps = 0, tempsAfterNextSave = 0;
};

Figures Run(const fs::path& ini, int kills, bool oneByOne) {
    CProfileStore store(ini.string());
    const Changes a = Save(1), b = Save(2);
    Write(store, b, false);
    const std::string textB = Read(ini);
    Write(store, a, false);
    const std::string textA = Read(ini);

    std::mt19937 random(std::random_device{}());
    std::uniform_int_distribution<int> delayUs(0, 5000);
    Figures f;
    for (int round = 0; round < kills; ++round) {
        int ready[2];
        if (::pipe(ready) != 0)
            std::exit(1);
        const pid_t child = ::fork();
        if (child == 0) {
            ::close(ready[0]);
            CProfileStore writer(ini.string());
            for (bool first = true;; first = false) {
                Write(writer, b, oneByOne);
                Write(writer, a, oneByOne);
                if (first)
                    (void)!::write(ready[1], "r", 1);
            }
        }
        ::close(ready[1]);
        char byte;
        if (::read(ready[0], &byte, 1) == 1)
            std::this_thread::sleep_for(std::chrono::microseconds(delayUs(random)));
        ::close(ready[0]);
        ::kill(child, SIGKILL);
        ::waitpid(child, nullptr, 0);
        ++f.kills;

        const std::string text = Read(ini);
        f.mixed += text != textA && text != textB;
        const int temps = OurTemps(ini.parent_path());
        f.tempsAfterKill += temps;
        f.killsLeavingTemps += temps > 0;
        Write(store, text == textA ? b : a, false);
        f.tempsAfterNextSave += OurTemps(ini.parent_path());
    }
    return f;
}

}  // namespace

int main(int argc, char** argv) {
    int kills = 1000;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--kills") == 0 && i + 1 < argc) {
            kills = std::atoi(argv[++i]);
        } else {
            std::fprintf(stderr, "usage: save_kill_loop [--kills N]\n");
            return 2;
        }
    }
    std::string tmpl = (fs::temp_directory_path() / "lumido-kill-loop.XXXXXX").string();
    if (!::mkdtemp(tmpl.data()))
        return 1;
    const fs::path dir = tmpl;

    std::printf("%-34s %6s %6s %12s %12s %12s\n", "saving Setup's twelve keys as", "kills", "mixed",
                "temps left", "kills w/temp", "after save");
    for (const bool oneByOne : {false, true}) {
        const fs::path ini = dir / (oneByOne ? "apart" : "one") / "lumido.ini";
        const Figures f = Run(ini, kills, oneByOne);
        std::printf("%-34s %6d %6d %12d %12d %12d\n",
                    oneByOne ? "twelve replacements" : "one replacement", f.kills, f.mixed,
                    f.tempsAfterKill, f.killsLeavingTemps, f.tempsAfterNextSave);
    }
    fs::remove_all(dir);
    return 0;
}
