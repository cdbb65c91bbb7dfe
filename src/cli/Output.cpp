/*
 * Sends results to one descriptor and notes, errors, progress and trace to another, unbuffered.
 * The progress line stays open without a newline, so the other messages erase it first through
 * clearProgress. A failed result write is remembered and stops later ones.
 */
#include "cli/Output.h"

#include <QByteArray>

#include <cerrno>
#include <unistd.h>

namespace kavex::cli {

namespace {

// write() may take fewer bytes than asked, so the loop goes on from where it stopped; a signal's
// interruption (EINTR) just repeats the call.
bool writeAll(int fd, const char* data, int len) {
    while (len > 0) {
        const ssize_t r = ::write(fd, data, static_cast<size_t>(len));
        if (r < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        data += r;
        len -= static_cast<int>(r);
    }
    return true;
}

} // namespace

Output::Output(int outFd, int errFd, bool quiet, bool verbose, bool progress)
    : out_(outFd), err_(errFd), quiet_(quiet), verbose_(verbose), progress_(progress && !quiet) {}

bool Output::write(const char* data, int len) {
    if (lost_)
        return false;
    if (!writeAll(out_, data, len))
        lost_ = true;
    return !lost_;
}

void Output::writeErr(const QString& text) {
    const QByteArray b = text.toLocal8Bit();
    // The result is dropped: a failure here does not set lost_, which concerns results only.
    writeAll(err_, b.constData(), static_cast<int>(b.size()));
}

void Output::note(const QString& text) {
    if (quiet_)
        return;
    clearProgress();
    writeErr(text + QLatin1Char('\n'));
}

void Output::error(const QString& text) {
    clearProgress();
    writeErr(text + QLatin1Char('\n'));
}

void Output::progress(const QString& text) {
    if (!progress_)
        return;
    // Back to the line's start and the rest of the line cleared.
    writeErr(QStringLiteral("\r\x1b[K") + text);
    // Remembered so that clearProgress sends its escape sequence only when a progress line is
    // there to erase.
    progressShown_ = true;
}

void Output::clearProgress() {
    if (!progressShown_)
        return;
    progressShown_ = false;
    writeErr(QStringLiteral("\r\x1b[K"));
}

void Output::trace(const QString& sensor, char direction, const QString& what,
                   const std::uint8_t* frame, int n) {
    if (!verbose_)
        return;
    QString line = sensor + QLatin1Char(' ') + QLatin1Char(direction) + QLatin1Char(' ');
    if (!what.isEmpty())
        line += what + QLatin1Char(' ');
    if (!frame) {
        line += QStringLiteral("no answer");
    } else {
        for (int i = 0; i < n; ++i) {
            // A space goes before every second byte but the first: 01 03 00 10 prints as "0103
            // 0010".
            if (i > 0 && i % 2 == 0)
                line += QLatin1Char(' ');
            line += QStringLiteral("%1").arg(frame[i], 2, 16, QLatin1Char('0'));
        }
    }
    clearProgress();
    writeErr(line + QLatin1Char('\n'));
}

} // namespace kavex::cli
