#include "base/XdgFolders.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string_view>
#include <system_error>

namespace base {

namespace {

// $HOME followed by `below`; without a HOME, `homeless` in its place. The
// two homeless places differ for the settings and the history, as they
// always have.
std::string UnderHome(std::string_view below, std::string_view homeless) {
    const char* home = std::getenv("HOME");
    std::string base(home && home[0] ? std::string_view(home) : homeless);
    base += below;
    return base;
}

}  // namespace

std::optional<std::string> XdgVariable(const char* name) {
    const char* value = std::getenv(name);
    if (!value || value[0] != '/')
        return std::nullopt;
    return std::string(value);
}

std::string ConfigHome() {
    if (std::optional<std::string> config = XdgVariable("XDG_CONFIG_HOME"))
        return *config;
    return UnderHome("/.config", ".");
}

std::string StateHome() {
    if (std::optional<std::string> state = XdgVariable("XDG_STATE_HOME"))
        return *state;
    return UnderHome("/.local/state", "");
}

std::string LumidoRuntimeFolder() {
    if (std::optional<std::string> runtime = XdgVariable("XDG_RUNTIME_DIR"))
        return *runtime + "/lumido";
    std::error_code ec;
    std::filesystem::path temp = std::filesystem::temp_directory_path(ec);
    if (ec || temp.empty())
        temp = "/tmp";
    return (temp / ("lumido-" + std::to_string(::geteuid()))).string();
}

}  // namespace base
