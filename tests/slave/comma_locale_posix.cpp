/*
 * Builds a German UTF-8 locale with localedef in a process-wide temporary folder, points LOCPATH
 * at it and makes it the process locale. It then checks that the decimal point is a comma, and
 * each failing step returns false with its reason.
 */
#include <clocale>
#include <cstdlib>
#include <cstring>
#include <string>

#include "comma_locale.h"
#include "test_master.h"

bool UseCommaDecimalLocale(std::string* why) {
    // The image compiles only C and POSIX; build de_DE into a folder of our own.
    static testmaster::TempDir dir;
    std::string command = "localedef -i de_DE -f UTF-8 '" + dir.path().string() +
                          "/de_DE.UTF-8' >/dev/null 2>&1";
    if (std::system(command.c_str()) != 0) {
        *why = "localedef could not build de_DE.UTF-8";
        return false;
    }
    // Set before setlocale so the locale is looked up in the folder just built.
    testmaster::setEnv("LOCPATH", dir.path().string().c_str());
    if (!std::setlocale(LC_ALL, "de_DE.UTF-8")) {
        *why = "de_DE.UTF-8 could not be made the process locale";
        return false;
    }
    if (std::strcmp(std::localeconv()->decimal_point, ",") != 0) {
        *why = "de_DE.UTF-8 has no comma decimal point";
        return false;
    }
    return true;
}
