#pragma once

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>

#include <gtest/gtest.h>

// A folder of the running test's own, inside a private folder of this run of
// the program that goes when the program ends: tests never share a file, and
// two runs of the suite at once never meet in the temporary folder.
inline std::filesystem::path TestFolder() {
    struct RunFolder {
        std::filesystem::path path;
        RunFolder() {
            std::string pattern = testing::TempDir() + "lumido-tests.XXXXXX";
            if (::mkdtemp(pattern.data()))
                path = pattern;
        }
        ~RunFolder() {
            std::error_code ignored;
            std::filesystem::remove_all(path, ignored);
        }
    };
    static const RunFolder run;
    const auto* info = testing::UnitTest::GetInstance()->current_test_info();
    std::string name = std::string(info->test_suite_name()) + "_" + info->name();
    for (char& c : name) {
        if (c == '/')
            c = '_';
    }
    std::filesystem::path folder = run.path / name;
    std::filesystem::create_directories(folder);
    return folder;
}

// Writes `ini` to a file in the running test's own folder and returns its path.
inline std::string WriteTestIni(const std::string& prefix, const std::string& ini) {
    std::string path = (TestFolder() / (prefix + ".ini")).string();
    std::ofstream(path) << ini;
    return path;
}
