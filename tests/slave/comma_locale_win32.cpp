/*
 * Tries a German locale under its code-page name, then under its locale-name form, and succeeds
 * only if its decimal point is a comma.
 */
#include <clocale>
#include <cstring>
#include <string>

#include "comma_locale.h"

bool UseCommaDecimalLocale(std::string* why) {
    if (!std::setlocale(LC_ALL, "German_Germany.1252") && !std::setlocale(LC_ALL, "de-DE")) {
        *why = "no German locale";
        return false;
    }
    if (std::strcmp(std::localeconv()->decimal_point, ",") != 0) {
        *why = "the German locale has no comma decimal point";
        return false;
    }
    return true;
}
