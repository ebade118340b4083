// The real-time animation settings file <dir>/kovrart_xsv_animation.cfg: the
// settings of its [SETTINGS] section, and its rewrite with new values (the
// file as it was kept in <dir>/kovrart_xsv_animation_bak.cfg). Messages go to
// standard output.
#pragma once

#include <string>
#include <vector>

struct RtaSetting {
    std::string keyword;
    std::string type;  // "real" or "string"
    std::string value;  // quotes removed from a string
};

// The settings of the section in file order; false (and the message) when the
// file cannot be opened or read.
bool ReadRtaSettings(const char* dir, std::vector<RtaSetting>& settings);

// Rewrites the file: every line once, each setting line of the section whose
// keyword is one of `settings` in the normal form with that entry's value.
// The keywords are upper-cased in place. 0 when the file was rewritten; 1
// when a file cannot be opened or written, the settings file then unchanged.
int RewriteRtaSettings(const char* dir, std::vector<RtaSetting>& settings);

// The same over three tables of texts whose entries lie `stride` characters
// apart (entry k at k * stride); copies into the tables are cut to stride - 1
// characters.
int getRTAnimationKeywords(const char* dir, char* keywords, char* types, char* values, int stride,
                           int copy);
int readRTAnimationSettings(const char* dir, char* keywords, char* types, char* values, int stride);
int getNumberRTAnimationSettings(const char* dir);
int setRTAnimationSettings(const char* dir, int n, char* keywords, char* types, char* values,
                           int stride);

// In place; each returns its argument.
char* removeInitialBlanks(char* text);
char* removeQuotes(char* text);
char* toUpper(char* text);
