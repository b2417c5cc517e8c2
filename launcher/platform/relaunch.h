#pragma once

#include "platform/child_process.h"

namespace qelvan {

// Starts the program of `options` (executable, arguments, environment; its standard input is
// /dev/null, its output the caller's) once this process has exited. A waiting shell is started
// now, in a session of its own, reading a pipe whose other end only this process holds (close-
// on-exec, kept open for the rest of its life): the end of the process, however it comes,
// closes it, and only then the program starts. Throws the POSIX error of the pipe or the start.
void relaunchAfterExit(const ChildProcessOptions& options);

}  // namespace qelvan
