#pragma once

#include <string>
#include <vector>

// The lock files that the serial port library keeps beside an open port:
// "LCK.." and the device's name under /dev with '/' as '_', holding the
// owner's process id on their first line, in the first of these folders that
// can be used. Read by whoever must find out who holds a port, or clean up
// after a process that ends without closing it.
std::vector<std::string> PortLockFolders();
std::string PortLockName(const std::string& canonicalDevice);

// Removes the lock files in those folders that name process `pid`. Closing
// the port removes its lock; a process that ends without closing it (or is
// killed) leaves its lock behind, for whoever must clean up after it.
void RemovePortLocksOf(long pid);
