#pragma once

#include <QString>

#include <cstdio>

namespace kavex::platform {

// The directory the program runs from; base of every file path.
QString programDirectory();

bool fileExists(const QString& path);
// Size in bytes, or -1 when the file does not exist.
long long fileSize(const QString& path);

// Reads one line of at most `max` characters into buf (zero-terminated, buf holds max + 1);
// the rest of a longer line is skipped. The line end (LF, CR LF) is not stored.
// Returns the number of characters stored, or -1 at end of file before any character.
int readLine(std::FILE* file, char* buf, int max);

// "MM-DD-YYYY" and "HH:MM:SS" of the local clock.
QString dateText();
QString timeText();

} // namespace kavex::platform
