#pragma once

#include <sys/stat.h>

#include <QByteArray>
#include <QString>

#include <cstddef>
#include <cstdio>

namespace kavex::platform {

// The directory the program runs from; base of every file path.
QString programDirectory();

bool fileExists(const QString& path);
// Size in bytes, or -1 when the file does not exist.
long long fileSize(const QString& path);

// Reads one line of at most `max` characters into buf (zero-terminated, buf holds max + 1);
// the rest of a longer line is skipped, and `cut` (when given) tells whether anything was.
// The line end (LF, CR LF) is not stored.
// Returns the number of characters stored, or -1 at end of file before any character.
int readLine(std::FILE* file, char* buf, int max, bool* cut = nullptr);

// "MM-DD-YYYY" and "HH:MM:SS" of the local clock.
QString dateText();
QString timeText();

// ---- reading and writing files safely --------------------------------------------------------
//
// Every file the program and its tools read or write goes through these. Only regular files
// are ever opened for long: a FIFO at a path would block the one thread in open() or read()
// until some other process came along, and a device could swallow or invent the content, so
// anything else is refused. Whole files are replaced, never rewritten in place, so a failure
// anywhere leaves the old file as it was.

// Why a file operation failed.
struct FileError {
    enum Kind {
        None,
        Missing,    // nothing at the path
        NotRegular, // a FIFO, a device, a directory or a socket
        Failed,     // a system call failed: `step` and `code` (errno) say which and why
    };
    Kind kind = None;
    const char* step = ""; // "writing", "replacing the old file", ...
    int code = 0;

    explicit operator bool() const { return kind != None; }
    // One short phrase for a message: "it is not a regular file (a FIFO, a device or a
    // folder)", "writing failed: No space left on device".
    QString text() const;
};

// What is at a path (links followed): nothing, a regular file, or something else.
enum class PathKind { Missing, Regular, Other };
PathKind pathKind(const char* nativePath);
PathKind pathKind(const QString& path);

// Opens a regular file without ever blocking. `flags` is O_RDONLY, or O_WRONLY | O_APPEND with
// O_CREAT where a missing file may be made (mode 0666 less the umask). Anything but a regular
// file is refused before it is opened and checked again on the open descriptor. The
// descriptor returned blocks again and closes on exec; -1 on failure, with the reason in
// `error` when given, else the file's status in `status` when given. Allocates nothing, so the
// recorder can call it for every line.
int openRegularFile(const char* nativePath, int flags, FileError* error = nullptr,
                    struct stat* status = nullptr);
// Writes all `size` bytes to `fd`, going on after short writes; false (errno set) on failure.
bool writeFully(int fd, const char* data, std::size_t size);
// The same for reading, as a stdio stream ("rb"); nullptr on failure.
std::FILE* openRegularStream(const QString& path, FileError* error = nullptr);
// Reads a whole regular file of at most `maxBytes` bytes; a larger one fails with EFBIG.
bool readRegularFile(const QString& path, qint64 maxBytes, QByteArray& content,
                     FileError* error = nullptr);

// How `replaceFile` sets the new file's permissions.
struct ReplaceOptions {
    // -1: those of the file it replaces, or 0666 less the umask for a new file. Otherwise
    // exactly these bits, from the moment the file exists (0600 for a secret).
    int mode = -1;
};

// Writes `content` as the whole new content of the file at `path`: into a new file beside it,
// every write checked, flushed to the disk (fsync), then renamed over the old one. On any
// failure (cannot create, write, flush, close or rename; something other than a regular file
// at the path) the temporary file is removed, the old file stays byte for byte as it was, and
// the error says why. A link at the path is followed: its target is replaced.
FileError replaceFile(const QString& path, QByteArrayView content, ReplaceOptions options = {});

} // namespace kavex::platform
