#pragma once

#include <optional>
#include <string>

// The folders of the user's own files, after the XDG base directories. A
// variable that is unset, empty or not an absolute path is ignored, as the
// XDG rules say, and its fallback taken.
namespace base {

// The value of an XDG variable when it is an absolute path.
std::optional<std::string> XdgVariable(const char* name);

// $XDG_CONFIG_HOME, else $HOME/.config ("./.config" without a HOME).
std::string ConfigHome();

// $XDG_STATE_HOME, else $HOME/.local/state ("/.local/state" without a HOME).
std::string StateHome();

// Lumido's own folder for sockets: $XDG_RUNTIME_DIR/lumido, else a folder
// lumido-<euid> in the temporary directory ($TMPDIR, else /tmp).
std::string LumidoRuntimeFolder();

}  // namespace base
