#pragma once

#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

// Writes `ini` to a file of the running test's own (named after its suite and
// case, so tests never share one) and returns its path.
inline std::string WriteTestIni(const std::string& prefix, const std::string& ini) {
    const auto* info = testing::UnitTest::GetInstance()->current_test_info();
    std::string name = prefix + "_" + info->test_suite_name() + "_" + info->name();
    for (char& c : name) {
        if (c == '/')
            c = '_';
    }
    const std::string path = (std::filesystem::path(testing::TempDir()) / (name + ".ini")).string();
    std::ofstream(path) << ini;
    return path;
}
