#pragma once

#include <chrono>
#include <functional>
#include <stop_token>
#include <string>
#include <string_view>

#include "base/Result.h"
#include "settings/PinStore.h"

// The PIN store of the long-running programs: each Load or Store runs the PIN
// helper (lumido-pin-helper, which links the keyring's library) as a process
// of its own and takes its answer over a socket, so that the keyring's
// threads and libraries come and go with it. The PIN passes only over that
// socket: never a command line, the environment or a file.
class CHelperPinStore : public CPinStore {
  public:
    // The keyring gives a locked keyring's user a minute to unlock it; the
    // helper gets a little more before it is killed.
    static constexpr std::chrono::seconds kPatience{65};

    explicit CHelperPinStore(std::string helperPath,
                             std::chrono::milliseconds patience = kPatience);

    // A helper that is not there reads the credential file itself: a
    // service needs no keyring for it. A helper that is there but gives no
    // answer is "unavailable", never a reason to read the file.
    PinAnswer Load() override;
    // A stop kills the helper at once and reaps it.
    PinAnswer LoadWithin(std::chrono::milliseconds limit, const std::stop_token& stop) override;
    // Runs the helper on a thread of its own; `done` is called there.
    void LoadLater(std::function<void(PinAnswer)> done) override;
    PinStoreResult Store(const std::string& pin) override;

  private:
    // Runs the helper with `mode`, gives it `input` and returns what it wrote,
    // or why it gave no answer (no time left, or `stop` asked for).
    base::Result<std::string> Run(const char* mode, std::string_view input,
                                  std::chrono::milliseconds patience,
                                  const std::stop_token& stop) const;
    PinAnswer LoadFor(std::chrono::milliseconds patience, const std::stop_token& stop) const;

    std::string m_path;
    std::chrono::milliseconds m_patience;
};

// The folder the running program was started from (/proc/self/exe).
std::string ProgramFolder();

// Where the helper is: beside the running program (a build tree), else in the
// libexec folder relative to it (an installed or unpacked tree).
std::string PinHelperPath();

// What passes over the helper's socket: one letter for the kind, then the
// PIN or the reason to the end.
std::string EncodePinAnswer(const PinAnswer& answer);
PinAnswer DecodePinAnswer(std::string_view text);
std::string EncodeStoreResult(const PinStoreResult& result);
PinStoreResult DecodeStoreResult(std::string_view text);
