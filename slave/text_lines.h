// Whole lines of text files, whatever their length, and their letters.
#pragma once

#include <cstdio>
#include <string>

// Reads the next line of `file` into `line`, its newline included when it has
// one. False at the end of the file (or on a read error) with nothing read.
bool ReadLine(std::FILE* file, std::string& line);

// `line` without the newline (and a carriage return before it) that ends it.
std::string WithoutNewline(const std::string& line);

// `text` with the letters a to z turned into A to Z.
std::string UpperAscii(std::string text);
