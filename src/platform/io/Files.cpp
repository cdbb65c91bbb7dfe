/*
 * Turns Qt paths into plain POSIX file calls and hands failures back as a FileError value. Reading
 * goes through openRegularFile(), which refuses anything but a regular file; openRegularStream()
 * wraps its descriptor for stdio and readRegularFile() drains it into memory. replaceFile() builds
 * the new content in a temporary file from createBeside(), fills it with writeFully(), flushes and
 * closes it, and only then renames it over the target and syncs the directory. Errors travel
 * through errno, so its value has to be taken before any clean-up call can overwrite it. Small
 * path, line and clock helpers come first.
 */
#include "platform/io/Files.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kavex::platform {

QString programDirectory() {
    return QCoreApplication::applicationDirPath();
}

bool fileExists(const QString& path) {
    return QFileInfo(path).isFile();
}

long long fileSize(const QString& path) {
    QFileInfo info(path);
    return info.isFile() ? info.size() : -1;
}

// With max 3, the line "abcde" stores "abc", returns 3 and sets cut. An empty line returns 0,
// which keeps it apart from the -1 at end of file.
int readLine(std::FILE* file, char* buf, int max, bool* cut) {
    int n = 0;
    if (cut)
        *cut = false;
    int ch = std::fgetc(file);
    if (ch == EOF) {
        buf[0] = '\0';
        return -1;
    }
    // Keeps reading after buf is full so that the next call starts on a new line. A last line
    // without LF ends at EOF and is still returned.
    while (ch != EOF && ch != '\n') {
        if (n < max)
            buf[n++] = static_cast<char>(ch);
        else if (cut)
            *cut = true;
        ch = std::fgetc(file);
    }
    // The CR was stored like any other character: "ab" with CR LF leaves n at 3 here and returns
    // 2.
    if (n > 0 && n <= max && buf[n - 1] == '\r')
        --n;
    buf[n] = '\0';
    return n;
}

// Capital MM is the month in Qt's format; the lower-case mm in timeText() is minutes.
QString dateText() {
    return QDate::currentDate().toString(QStringLiteral("MM-dd-yyyy"));
}

QString timeText() {
    return QTime::currentTime().toString(QStringLiteral("HH:mm:ss"));
}

// ---- reading and writing files safely --------------------------------------------------------

namespace {

// Only the pointer to `step` is kept, so pass a string literal or something else that outlives the
// FileError.
FileError failure(FileError::Kind kind, const char* step = "", int code = 0) {
    FileError e;
    e.kind = kind;
    e.step = step;
    e.code = code;
    return e;
}

void report(FileError* error, const FileError& e) {
    if (error)
        *error = e;
}

// A name beside `target` that nothing uses yet, created exclusively with `mode` (less the
// umask); -1 when none can be made.
int createBeside(const QByteArray& target, mode_t mode, QByteArray& name) {
    static const char kChars[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    for (int attempt = 0; attempt < 100; ++attempt) {
        name = target + ".new-";
        // sizeof counts the terminating zero, 37 in all, so bounded(36) picks an index from 0 to
        // 35 and never the zero.
        for (int i = 0; i < 8; ++i)
            name += kChars[QRandomGenerator::global()->bounded(int{sizeof kChars} - 1)];
        const int fd =
            ::open(name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, mode);
        // Only a name already taken is worth another try; any other error goes straight to the
        // caller in errno.
        if (fd >= 0 || errno != EEXIST)
            return fd;
    }
    errno = EEXIST;
    return -1;
}

// Makes a rename in `dir` last through a power cut; a file system that cannot do it loses
// nothing but that promise.
void syncDirectory(const QByteArray& dir) {
    const int fd = ::open(dir.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return;
    (void)::fsync(fd);
    ::close(fd);
}

} // namespace

QString FileError::text() const {
    switch (kind) {
    case None:
        return QString();
    case Missing:
        return QStringLiteral("it does not exist");
    case NotRegular:
        return QStringLiteral("it is not a regular file (a FIFO, a device or a folder)");
    case Failed:
        break;
    }
    return QStringLiteral("%1 failed: %2")
        .arg(QString::fromUtf8(step), QString::fromLocal8Bit(std::strerror(code)));
}

// If write() takes 6 of 10 bytes, the next round starts 6 further on with 4 left. A size of 0
// succeeds without calling write().
bool writeFully(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0 && errno == EINTR)
            continue;
        // A result of 0 makes no progress and would loop for ever; it sets no errno either, so EIO
        // is supplied for the caller.
        if (n <= 0) {
            if (n == 0)
                errno = EIO;
            return false;
        }
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

// Any stat() failure gives Missing, not only an absent file; a link whose target is gone counts
// too.
PathKind pathKind(const char* nativePath) {
    struct stat st {};
    if (!nativePath || ::stat(nativePath, &st) != 0)
        return PathKind::Missing;
    return S_ISREG(st.st_mode) ? PathKind::Regular : PathKind::Other;
}

PathKind pathKind(const QString& path) {
    return pathKind(QFile::encodeName(path).constData());
}

int openRegularFile(const char* nativePath, int flags, FileError* error, struct stat* status) {
    if (!nativePath || !*nativePath) {
        report(error, failure(FileError::Missing));
        return -1;
    }
    // Looked at before it is opened: opening a FIFO for reading waits for a writer, and
    // opening a device may already do something.
    struct stat st {};
    if (::stat(nativePath, &st) == 0) {
        if (!S_ISREG(st.st_mode)) {
            report(error, failure(FileError::NotRegular));
            return -1;
        }
    } else if (errno != ENOENT || !(flags & O_CREAT)) {
        // A missing file with O_CREAT in `flags` skips this branch and is made by open() below;
        // every other stat() error ends here.
        report(error, errno == ENOENT ? failure(FileError::Missing)
                                      : failure(FileError::Failed, "opening", errno));
        return -1;
    }
    // Non-blocking, in case something else was put there in the meantime.
    const int fd = ::open(nativePath, flags | O_NONBLOCK | O_CLOEXEC | O_NOCTTY, 0666);
    if (fd < 0) {
        const int code = errno;
        report(error, code == ENOENT  ? failure(FileError::Missing)
                      : code == ENXIO ? failure(FileError::NotRegular) // a FIFO without reader
                                      : failure(FileError::Failed, "opening", code));
        return -1;
    }
    // The path may have changed since the first look, but the descriptor cannot. This also fills
    // `st` for a file that open() has just created.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        report(error, failure(FileError::NotRegular));
        return -1;
    }
    // The status flags are the ones asked for: only O_NONBLOCK goes.
    (void)::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    if (status)
        *status = st;
    return fd;
}

std::FILE* openRegularStream(const QString& path, FileError* error) {
    const int fd = openRegularFile(QFile::encodeName(path).constData(), O_RDONLY, error);
    if (fd < 0)
        return nullptr;
    std::FILE* f = ::fdopen(fd, "rb");
    // fdopen() takes over the descriptor only on success, when fclose() on the stream closes it
    // too. On failure it is closed here, after errno has been reported.
    if (!f) {
        report(error, failure(FileError::Failed, "opening", errno));
        ::close(fd);
    }
    return f;
}

bool readRegularFile(const QString& path, qint64 maxBytes, QByteArray& content, FileError* error) {
    const int fd = openRegularFile(QFile::encodeName(path).constData(), O_RDONLY, error);
    if (fd < 0)
        return false;
    QByteArray data;
    char buf[4096];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            report(error, failure(FileError::Failed, "reading", errno));
            ::close(fd);
            return false;
        }
        if (n == 0)
            break;
        // Checked on the bytes really read, so a file that grows meanwhile is caught too. With
        // maxBytes 10, 8 bytes held and 4 more read fail; exactly 10 pass.
        if (data.size() + n > maxBytes) {
            report(error, failure(FileError::Failed, "reading", EFBIG));
            ::close(fd);
            return false;
        }
        data.append(buf, n);
    }
    ::close(fd);
    // Assigned only after a complete read, so a failure leaves the caller's `content` untouched.
    content = data;
    return true;
}

FileError replaceFile(const QString& path, QByteArrayView content, ReplaceOptions options) {
    if (path.isEmpty())
        return failure(FileError::Missing);
    QByteArray target = QFile::encodeName(path);
    // A link stays a link: the file it points to is what gets replaced.
    struct stat st {};
    if (::lstat(target.constData(), &st) == 0 && S_ISLNK(st.st_mode)) {
        if (char* real = ::realpath(target.constData(), nullptr)) {
            target = real;
            std::free(real);
        }
    }
    bool exists = false;
    if (::stat(target.constData(), &st) == 0) {
        // Renaming over a device or a FIFO would take it away from whoever uses it.
        if (!S_ISREG(st.st_mode))
            return failure(FileError::NotRegular);
        exists = true;
    } else if (errno != ENOENT) {
        return failure(FileError::Failed, "looking at the old file", errno);
    }
    // `st` still holds the old file's status from stat() above. Replacing a 0640 file gives 0640;
    // a new file under umask 022 ends up 0644.
    const mode_t mode = options.mode >= 0 ? static_cast<mode_t>(options.mode)
                        : exists          ? (st.st_mode & 07777)
                                          : mode_t{0666};

    QByteArray temp;
    const int fd = createBeside(target, options.mode >= 0 ? mode : mode_t{0666}, temp);
    if (fd < 0)
        return failure(FileError::Failed, "creating a new file beside it", errno);
    // Callers pass errno as an argument, so it is copied before close() and unlink() can change
    // it.
    auto undo = [&](const char* step, int code) {
        ::close(fd);
        ::unlink(temp.constData());
        return failure(FileError::Failed, step, code);
    };
    // Exactly the bits asked for (the umask only takes bits away), or those of the old file.
    if ((options.mode >= 0 || exists) && ::fchmod(fd, mode) != 0)
        return undo("setting its permissions", errno);
    if (!writeFully(fd, content.data(), static_cast<std::size_t>(content.size())))
        return undo("writing", errno);
    // Only what the disk holds counts: a write the cache took can still fail here.
    if (::fsync(fd) != 0)
        return undo("writing to the disk", errno);
    if (::fstat(fd, &st) != 0 || st.st_size != static_cast<off_t>(content.size()))
        return undo("writing", EIO);
    // Does not use undo(), which would close the descriptor a second time.
    if (::close(fd) != 0) {
        const int code = errno;
        ::unlink(temp.constData());
        return failure(FileError::Failed, "writing", code);
    }
    // The temporary file shares the target's directory, so the rename replaces the name in one
    // step: a reader opening the path gets the old content or the new, never a mixture.
    if (::rename(temp.constData(), target.constData()) != 0) {
        const int code = errno;
        ::unlink(temp.constData());
        return failure(FileError::Failed, "replacing the old file", code);
    }
    // "a" syncs ".", "/a" syncs "/" and "/etc/a" syncs "/etc". The root needs its own case because
    // left(0) would be empty.
    const qsizetype slash = target.lastIndexOf('/');
    syncDirectory(slash < 0 ? QByteArray(".") : slash == 0 ? QByteArray("/") : target.left(slash));
    return {};
}

} // namespace kavex::platform
