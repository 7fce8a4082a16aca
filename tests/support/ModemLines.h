#pragma once

#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>

// The modem lines that tests/support/modemlines_shim.c gives one
// pseudo-terminal: the ring indicator, raised and lowered from here, and a
// switch that makes the driver refuse to wait for the lines. A program that
// has the shim preloaded sees them once Environment() is in its environment
// (Apply() puts it into this process's own).
class CModemLines {
  public:
    explicit CModemLines(std::string device) : m_device(std::move(device)) {
        const char* tmp = std::getenv("TMPDIR");
        std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/lumido-lines.XXXXXX";
        if (::mkdtemp(pattern.data()))
            m_folder = pattern;
        Write();
    }
    ~CModemLines() {
        std::error_code ec;
        if (!m_folder.empty())
            std::filesystem::remove_all(m_folder, ec);
    }
    CModemLines(const CModemLines&) = delete;
    CModemLines& operator=(const CModemLines&) = delete;

    // Raises or lowers RI; each change is counted.
    void SetRing(bool on) {
        if (on == m_ring)
            return;
        m_ring = on;
        ++m_changes;
        Write();
    }
    void Refuse(bool on) {
        m_refuse = on;
        Write();
    }

    std::map<std::string, std::string> Environment() const {
        return {{"LUMIDO_MODEMLINES_DEVICE", m_device},
                {"LUMIDO_MODEMLINES_CONTROL", ControlPath()}};
    }
    void Apply() const {
        for (const auto& [name, value] : Environment())
            ::setenv(name.c_str(), value.c_str(), 1);
    }

  private:
    std::string ControlPath() const { return m_folder + "/lines"; }
    // Whole by a rename, so that the shim never reads half a state.
    void Write() const {
        const std::string next = ControlPath() + ".new";
        {
            std::ofstream out(next, std::ios::trunc);
            out << (m_ring ? 1 : 0) << ' ' << m_changes << ' ' << (m_refuse ? 1 : 0) << '\n';
        }
        std::rename(next.c_str(), ControlPath().c_str());
    }

    std::string m_device;
    std::string m_folder;
    bool m_ring = false;
    int m_changes = 0;
    bool m_refuse = false;
};
