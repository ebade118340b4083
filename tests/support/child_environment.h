// Windows: the environment block of a child that a test starts, so that the
// child's variables never pass through the test process's own environment,
// which every thread that starts a child shares.
#pragma once

#include <map>
#include <string>

namespace testmaster {

// This process's variables with those of `env` put in their place (names
// compare without case, as Windows does), sorted as Windows keeps them, as
// a block for CreateProcessW with CREATE_UNICODE_ENVIRONMENT. A value that
// is UTF-8 is read as UTF-8, any other by the ANSI code page.
std::wstring environmentBlock(const std::map<std::string, std::string>& env);

}  // namespace testmaster
