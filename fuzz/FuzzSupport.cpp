/*
 * Holds the process-wide state of the targets, a Qt application and a scratch directory, each
 * created on first use, and the file writing and abort they rely on.
 */
#include "FuzzSupport.h"

#include <QApplication>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <cstdio>
#include <cstdlib>

namespace kavex::fuzz {

void ensureApplication() {
    if (QCoreApplication::instance())
        return;
    // A platform already chosen in the environment is kept; this must be set before the
    // constructor below, which reads it.
    if (!std::getenv("QT_QPA_PLATFORM"))
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
    // QApplication keeps references to argc and argv, so they must live as long as it does.
    static int argc = 1;
    static char name[] = "kavex-fuzz";
    static char* argv[] = {name, nullptr};
    new QApplication(argc, argv);
}

QString scratchDir() {
    static QTemporaryDir* dir = [] {
        // In memory where there is such a place: a run writes a file for every input.
        const QString shm = QStringLiteral("/dev/shm");
        auto* d = QFileInfo(shm).isWritable()
                      ? new QTemporaryDir(shm + QStringLiteral("/kavex-fuzz-XXXXXX"))
                      : new QTemporaryDir();
        if (!d->isValid())
            fail(__FILE__, __LINE__, "no scratch directory");
        // Deleting the object removes the directory. An abort in fail() skips exit handlers, so
        // the files of a failed run stay.
        std::atexit([] { delete dir; });
        return d;
    }();
    return dir->path();
}

void writeFile(const QString& path, const std::uint8_t* data, std::size_t size) {
    QFile f(path);
    // A short write counts as a failure too; size 0 leaves an empty file.
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
        f.write(reinterpret_cast<const char*>(data), static_cast<qint64>(size)) !=
            static_cast<qint64>(size))
        fail(__FILE__, __LINE__, "cannot write the scratch file");
}

void writeFile(const QString& path, const QByteArray& bytes) {
    writeFile(path, reinterpret_cast<const std::uint8_t*>(bytes.constData()),
              static_cast<std::size_t>(bytes.size()));
}

void fail(const char* file, int line, const char* what) {
    std::fprintf(stderr, "\n==fuzz== invariant broken at %s:%d: %s\n", file, line, what);
    std::fflush(stderr);
    std::abort();
}

} // namespace kavex::fuzz
