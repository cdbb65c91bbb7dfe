#pragma once

// A directory on a disk that is really full, for tests of what a failed save leaves behind.
// Two ways, both real system behaviour and no interposed library:
// - Tmpfs: a tmpfs of 256 KiB mounted on a fresh directory (needs root, as on CI) and filled up
//   to its last page, so a write fails with ENOSPC;
// - FileSizeLimit: RLIMIT_FSIZE lowered to a few bytes with SIGXFSZ ignored, so a write past
//   the limit fails with EFBIG; files that already exist stay readable.
#include <QByteArray>
#include <QDir>
#include <QString>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/mount.h>
#include <sys/resource.h>
#include <unistd.h>

namespace kavex::test {

class FullDisk {
public:
    enum Kind { Tmpfs, FileSizeLimit };
    static constexpr rlim_t kLimitBytes = 4; // less than the smallest file a writer makes

    explicit FullDisk(Kind kind) : kind_(kind) {}
    ~FullDisk() {
        end();
        if (mounted_)
            ::umount2(dir_.constData(), MNT_DETACH);
        if (!dir_.isEmpty())
            QDir(QString::fromLocal8Bit(dir_)).removeRecursively();
    }
    FullDisk(const FullDisk&) = delete;
    FullDisk& operator=(const FullDisk&) = delete;

    static const char* name(Kind kind) { return kind == Tmpfs ? "Tmpfs" : "FileSizeLimit"; }

    // Makes the directory (and mounts the tmpfs); an empty text, or why this way cannot run.
    std::string prepare() {
        char pattern[] = "/tmp/kavex-full-XXXXXX";
        if (!::mkdtemp(pattern))
            return std::string("no temporary directory: ") + std::strerror(errno);
        dir_ = pattern;
        if (kind_ == FileSizeLimit)
            return {};
        if (::geteuid() != 0)
            return "a tmpfs can only be mounted as root";
        if (::mount("tmpfs", dir_.constData(), "tmpfs", MS_NOSUID | MS_NODEV,
                    "size=256k,mode=0755") != 0)
            return std::string("mounting a tmpfs failed: ") + std::strerror(errno);
        mounted_ = true;
        return {};
    }

    QString dir() const { return QString::fromLocal8Bit(dir_); }
    QString path(const char* name) const { return dir() + QLatin1Char('/') + name; }
    // What a write that does not fit reports.
    int expectedErrno() const { return kind_ == Tmpfs ? ENOSPC : EFBIG; }
    QString expectedReason() const {
        return QString::fromLocal8Bit(std::strerror(expectedErrno()));
    }

    // From here on nothing more fits: the tmpfs is filled to its last byte, or the size limit
    // is lowered. True when the disk is really full.
    bool begin() {
        if (kind_ == Tmpfs)
            return fill();
        ignoreSignal();
        if (::getrlimit(RLIMIT_FSIZE, &saved_) != 0)
            return false;
        rlimit low = saved_;
        low.rlim_cur = kLimitBytes;
        limited_ = ::setrlimit(RLIMIT_FSIZE, &low) == 0;
        return limited_;
    }
    // Lifts the size limit again (the tmpfs stays full until it is unmounted).
    void end() {
        if (limited_)
            ::setrlimit(RLIMIT_FSIZE, &saved_);
        limited_ = false;
    }

    // For a child process that is to meet the same full disk (QProcess's child modifier):
    // between begin() and end() it gets the size limit too.
    void applyInChild() const {
        if (!limited_)
            return;
        ignoreSignal();
        rlimit low{};
        ::getrlimit(RLIMIT_FSIZE, &low);
        low.rlim_cur = kLimitBytes;
        ::setrlimit(RLIMIT_FSIZE, &low);
    }

private:
    static void ignoreSignal() { std::signal(SIGXFSZ, SIG_IGN); }

    bool fill() {
        const QByteArray filler = dir_ + "/filler";
        const int fd = ::open(filler.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (fd < 0)
            return false;
        static const char block[4096] = {};
        bool full = false;
        for (std::size_t size = sizeof block; size > 0 && !full;) {
            const ssize_t n = ::write(fd, block, size);
            if (n >= 0)
                continue;
            if (errno != ENOSPC)
                break;
            size /= 2; // the last page: down to single bytes
            full = size == 0;
        }
        ::close(fd);
        return full;
    }

    Kind kind_;
    QByteArray dir_;
    bool mounted_ = false;
    bool limited_ = false;
    rlimit saved_{};
};

} // namespace kavex::test
