#include "base/XdgFolders.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

namespace {

// Sets a variable (nullopt: unsets it) for as long as it lives.
class ScopedEnv {
  public:
    ScopedEnv(const char* name, const std::optional<std::string>& value) : m_name(name) {
        if (const char* old = std::getenv(name))
            m_old = old;
        Set(value);
    }
    ~ScopedEnv() { Set(m_old); }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

  private:
    void Set(const std::optional<std::string>& value) {
        if (value)
            ::setenv(m_name, value->c_str(), 1);
        else
            ::unsetenv(m_name);
    }
    const char* m_name;
    std::optional<std::string> m_old;
};

TEST(XdgFolders, AnAbsoluteVariableElseTheFallback) {
    const std::string tempFallback =
        (std::filesystem::temp_directory_path() / ("lumido-" + std::to_string(::geteuid())))
            .string();
    const struct {
        std::optional<std::string> xdg;  // nullopt: unset
        std::optional<std::string> home;
        std::string config, state, runtime;
    } cases[] = {
        {"/srv/x", "/home/u", "/srv/x", "/srv/x", "/srv/x/lumido"},
        {std::nullopt, "/home/u", "/home/u/.config", "/home/u/.local/state", tempFallback},
        // Not absolute: ignored, as the XDG rules say.
        {"", "/home/u", "/home/u/.config", "/home/u/.local/state", tempFallback},
        {"relative/x", "/home/u", "/home/u/.config", "/home/u/.local/state", tempFallback},
        // Without a HOME the settings are looked for from the working folder,
        // the history from the root, as they always were.
        {std::nullopt, std::nullopt, "./.config", "/.local/state", tempFallback},
        {std::nullopt, "", "./.config", "/.local/state", tempFallback},
    };
    for (const auto& c : cases) {
        ScopedEnv home("HOME", c.home);
        ScopedEnv config("XDG_CONFIG_HOME", c.xdg);
        ScopedEnv state("XDG_STATE_HOME", c.xdg);
        ScopedEnv runtime("XDG_RUNTIME_DIR", c.xdg);
        const std::string label = c.xdg.value_or("(unset)") + " " + c.home.value_or("(unset)");
        EXPECT_EQ(base::ConfigHome(), c.config) << label;
        EXPECT_EQ(base::StateHome(), c.state) << label;
        EXPECT_EQ(base::LumidoRuntimeFolder(), c.runtime) << label;
    }
}

}  // namespace
