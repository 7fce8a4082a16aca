#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <ostream>
#include <string>

#include "settings/PinStore.h"

// What the real keyring holds: its PIN, or nothing when it holds none; a
// keyring that cannot be read fails the test.
inline std::optional<std::string> StoredPin() {
    const PinAnswer answer = DefaultPinStore().Load();
    EXPECT_NE(answer.kind, PinAnswer::Kind::kUnavailable) << answer.reason;
    if (answer.kind == PinAnswer::Kind::kPin)
        return answer.pin;
    return std::nullopt;
}

inline void PrintTo(const PinAnswer& answer, std::ostream* out) {
    static const char* const kKinds[] = {"PIN", "none", "unavailable"};
    *out << kKinds[static_cast<int>(answer.kind)] << " \"" << answer.pin << answer.reason << '"';
}

// A fresh XDG_CONFIG_HOME for each test, removed afterwards.
class TempConfigTest : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string tmpl = (std::filesystem::temp_directory_path() / "lumido-settings.XXXXXX");
        ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
        m_root = tmpl;
        setenv("XDG_CONFIG_HOME", m_root.c_str(), 1);
        unsetenv("CREDENTIALS_DIRECTORY");
    }
    void TearDown() override {
        std::error_code ec;
        std::filesystem::remove_all(m_root, ec);
    }

    std::filesystem::path IniPath() const { return m_root / "lumido" / "lumido.ini"; }

    void WriteIni(const std::string& text) const {
        std::filesystem::create_directories(IniPath().parent_path());
        std::ofstream(IniPath(), std::ios::binary) << text;
    }

    std::string ReadIni() const { return ReadFile(IniPath()); }

    static std::string ReadFile(const std::filesystem::path& path) {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    std::filesystem::path m_root;
};

// The same, with the real keyring of the test session holding no PIN at the
// start and at the end of each test.
class TempConfigEmptyKeyringTest : public TempConfigTest {
  protected:
    void SetUp() override {
        TempConfigTest::SetUp();
        ASSERT_TRUE(DefaultPinStore().Store(""));
    }
    void TearDown() override {
        (void)DefaultPinStore().Store("");
        TempConfigTest::TearDown();
    }
};
