#pragma once

#include <unistd.h>

#include <QTemporaryDir>
#include <fstream>
#include <string>

// Paths in a fresh folder that name no serial port: the folder itself, a
// regular file in it and a link in it that leads nowhere. Both `--check`'s
// in-process and end-to-end tests point a port at each of them.
struct NoModemPorts {
    NoModemPorts()
        : folder(dir.path().toStdString()),
          file(folder + "/notes.txt"),
          dangling(folder + "/modem") {
        std::ofstream(file) << "not a modem\n";
        made = dir.isValid() && ::symlink((folder + "/gone").c_str(), dangling.c_str()) == 0;
    }
    bool Ok() const { return made; }

    QTemporaryDir dir;
    std::string folder;
    std::string file;
    std::string dangling;

  private:
    bool made = false;
};
