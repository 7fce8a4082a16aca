// lumido-pin-helper: asks the keyring once for the program that started it
// and exits, so that the keyring's libraries and threads never stay in the
// long-running monitor. `load` writes the answer to standard output; `store`
// reads the PIN from standard input to its end (an empty one removes it) and
// writes whether it was taken. Both are the socket of CHelperPinStore.
#include <unistd.h>

#include <QCoreApplication>
#include <cerrno>
#include <cstdio>
#include <string>
#include <string_view>

#include "keyring/KeyringPinStore.h"
#include "settings/CoreDumps.h"
#include "settings/PinHelper.h"

namespace {

bool WriteAll(std::string_view text) {
    while (!text.empty()) {
        const ssize_t n = ::write(STDOUT_FILENO, text.data(), text.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        text.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

bool ReadAll(std::string& text) {
    char buf[4096];
    for (;;) {
        const ssize_t n = ::read(STDIN_FILENO, buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return false;
        if (n == 0)
            return true;
        text.append(buf, static_cast<std::size_t>(n));
        if (text.size() > 4096)
            return false;
    }
}

}  // namespace

int main(int argc, char** argv) {
    // The PIN passes through the keyring's libraries and their D-Bus messages.
    if (const base::Result<void> kept = KeepOutOfCoreDumps(); !kept)
        std::fprintf(stderr, "lumido-pin-helper: warning: a core dump may show the PIN: %s\n",
                     kept.Detail().c_str());
    const std::string mode = argc == 2 ? argv[1] : "";
    if (mode != "load" && mode != "store") {
        std::fputs("usage: lumido-pin-helper load|store (started by lumido)\n", stderr);
        return 2;
    }
    // The keyring's jobs need an application object for the session bus.
    QCoreApplication app(argc, argv);
    std::string input;
    const bool read = ReadAll(input);
    if (mode == "load")
        return WriteAll(EncodePinAnswer(KeyringPinStore().Load())) ? 0 : 1;
    if (!read)
        return WriteAll(EncodeStoreResult(PinNotStored("the PIN did not reach the helper"))) ? 0
                                                                                             : 1;
    return WriteAll(EncodeStoreResult(KeyringPinStore().Store(input))) ? 0 : 1;
}
