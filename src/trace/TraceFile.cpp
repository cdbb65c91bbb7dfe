/*
 * Keeps an append-only descriptor and its own count of the file's bytes, so the bound is checked
 * without asking the file system for every line. `open` starts the count from what is already
 * there; `write` raises it only after a whole line and rolls over beforehand when the line would
 * not fit. A descriptor of -1 means closed, and a failed write ends in that state.
 */
#include "trace/TraceFile.h"

#include "platform/io/Files.h"

#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kavex::trace {

namespace {

// Only the last ending counts: "a.b.txt" gives "a.b.1.txt", and a name without an ending just gets
// ".1" added.
QString previousOf(const QString& path) {
    const QFileInfo info(path);
    const QString suffix = info.suffix();
    const QString base = info.path() + QLatin1Char('/') + info.completeBaseName();
    return suffix.isEmpty() ? path + QStringLiteral(".1") : base + QStringLiteral(".1.") + suffix;
}

QString failure(const QString& path, const char* step, int code) {
    return QStringLiteral("%1: %2 failed: %3")
        .arg(path, QLatin1String(step), QString::fromLocal8Bit(std::strerror(code)));
}

} // namespace

TraceFile::TraceFile(QString path, qint64 limit)
    : path_(std::move(path)), previous_(previousOf(path_)), nativePath_(QFile::encodeName(path_)),
      nativePrevious_(QFile::encodeName(previous_)), limit_(limit) {}

TraceFile::~TraceFile() {
    close();
}

bool TraceFile::open(QString* error) {
    if (fd_ >= 0)
        return true;
    platform::FileError e;
    fd_ = platform::openRegularFile(nativePath_.constData(), O_WRONLY | O_APPEND | O_CREAT, &e);
    if (fd_ < 0) {
        if (error)
            *error = QStringLiteral("%1: %2").arg(path_, e.text());
        return false;
    }
    struct stat st {};
    size_ = ::fstat(fd_, &st) == 0 ? static_cast<qint64>(st.st_size) : 0;
    return true;
}

void TraceFile::close() {
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = -1;
}

bool TraceFile::rollOver(QString* error) {
    // The full file becomes the previous one in one step; a new one starts empty.
    ::close(fd_);
    // Has to be reset before `open`, which returns true at once while fd_ is 0 or more and would
    // leave the closed descriptor in use.
    fd_ = -1;
    if (::rename(nativePath_.constData(), nativePrevious_.constData()) != 0) {
        if (error)
            *error = failure(previous_, "replacing the previous trace file", errno);
        return false;
    }
    return open(error);
}

bool TraceFile::write(const char* line, int size, QString* error) {
    if (fd_ < 0) {
        if (error)
            *error = QStringLiteral("%1: the trace file is not open").arg(path_);
        return false;
    }
    // With a limit of 100 and 90 bytes written, a line of 10 still fits and one of 11 rolls over.
    // An empty file is not rolled over, since that would replace the previous file with nothing.
    if (size_ > 0 && size_ + size > limit_ && !rollOver(error)) {
        close();
        return false;
    }
    if (!platform::writeFully(fd_, line, static_cast<std::size_t>(size))) {
        // Taken before ftruncate and close, as either may change errno.
        const int code = errno;
        // No half line stays behind: the file ends with its last whole line.
        if (::ftruncate(fd_, static_cast<off_t>(size_)) != 0) {
            // Nothing more to be done: the file is closed below and not written again.
        }
        close();
        if (error)
            *error = failure(path_, "writing", code);
        return false;
    }
    size_ += size;
    return true;
}

} // namespace kavex::trace
