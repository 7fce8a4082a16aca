#pragma once

#include "base/Result.h"

// Keeps the PIN out of core dumps: the process is marked not dumpable
// (PR_SET_DUMPABLE 0), so a crash writes no core file that its user could
// read, and the user's other processes cannot attach to it (ptrace, gcore,
// /proc/<pid>/mem) or read its maps. Marking only the memory that holds the
// PIN (MADV_DONTDUMP) cannot be made whole: copies of it pass through
// strings and buffers that are not ours (Qt's text and I/O buffers, the
// serial port's write buffer, the keyring's D-Bus messages) and stay behind
// in freed memory. The process itself keeps reading its own /proc/self
// files. Called first in every program that may come to hold the PIN; exec
// clears it, so each program calls it for itself.
// Fails, with the system's reason, when the kernel refused.
base::Result<void> KeepOutOfCoreDumps();
