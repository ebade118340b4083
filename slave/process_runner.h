// Runs a program and waits for it: no shell between, so no argument is ever
// read as shell text.
#pragma once

#include <string>
#include <vector>

// Starts argv[0] (a path) with argv[1..] as its arguments in the directory
// cwd (empty: the caller's), with standard output on the null device and the
// caller's standard input, standard error and environment, and waits for it
// without a time limit. Gives its exit status (ended by a signal: 128 and the
// signal number), or -1 when it could not be started. On Windows a .bat or
// .cmd program runs through the command interpreter, which never reads its
// path as its own syntax; an argument that the interpreter would read as
// its own syntax, or a path holding '%', is refused (-1) instead.
// On Windows the program and all it starts run in a job (plant/process_job.h):
// they end should this process end during the wait, and what is left of the
// run when the program has ended is ended with it.
// *abnormal (when given) tells whether the program did not end by itself: a
// signal ended it (POSIX) or an exception code is its status (Windows).
int RunProcess(const std::vector<std::string>& argv, const std::string& cwd,
               bool* abnormal = nullptr);
