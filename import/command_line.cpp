/*
 * Builds the checker's command line and measures it against kMaxCommandLine. quote_argument holds
 * back each run of backslashes and writes it once it knows what follows: unchanged before an
 * ordinary character, doubled plus one before a quote, doubled before the closing quote.
 * command_line joins the quoted pieces with blanks, and command_line_fits sizes that whole string.
 */
#include "command_line.h"

namespace olvane {

std::string quote_argument(const std::string& argument) {
    std::string q = "\"";
    std::size_t backslashes = 0;
    for (char c : argument) {
        if (c == '\\') {
            ++backslashes;
            continue;
        }
        // Example: one backslash then a quote gives 1 * 2 + 1 = 3 backslashes before the quote,
        // which a parser reads back as one backslash and the quote.
        if (c == '"') backslashes = backslashes * 2 + 1;
        q.append(backslashes, '\\');
        backslashes = 0;
        q += c;
    }
    q.append(backslashes * 2, '\\');
    return q + "\"";
}

std::string command_line(const std::string& program, const std::vector<std::string>& arguments) {
    std::string line = quote_argument(program);
    for (const std::string& a : arguments) line += " " + quote_argument(a);
    return line;
}

bool command_line_fits(const std::string& program, const std::vector<std::string>& arguments, std::string& why) {
    const std::size_t n = command_line(program, arguments).size();
    if (n <= kMaxCommandLine) return true;
    why = "its command line would be " + std::to_string(n) + " characters long, more than the " +
          std::to_string(kMaxCommandLine) + " it may have";
    return false;
}

}  // namespace olvane
