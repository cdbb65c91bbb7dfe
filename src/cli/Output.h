#pragma once

// Where kavex-cli writes: whole lines on stdout, notes, progress and the service trace on stderr.

#include <QString>

#include <cstdint>

namespace kavex::cli {

class Output {
public:
    // `progress`: progress lines on stderr (only when it is a terminal and not --quiet).
    Output(int outFd, int errFd, bool quiet, bool verbose, bool progress);

    // Writes all `len` bytes to stdout at once (a line is never half written). False once
    // stdout is gone (a closed pipe) or failed; nothing is written after that.
    bool write(const char* data, int len);
    bool write(const QByteArray& data) { return write(data.constData(), int(data.size())); }
    bool outputLost() const { return lost_; }

    // A note on stderr (not with --quiet); a newline is added.
    void note(const QString& text);
    // An error on stderr, always; a newline is added.
    void error(const QString& text);
    // The progress line, replaced by the next one; cleared by clearProgress.
    void progress(const QString& text);
    void clearProgress();
    bool showsProgress() const { return progress_; }

    bool verbose() const { return verbose_; }
    // One exchange of the service trace: "NAME > command hex..." or "NAME < hex..." with `n`
    // bytes of `frame`; `frame` null for "no answer".
    void trace(const QString& sensor, char direction, const QString& what,
               const std::uint8_t* frame, int n);

private:
    void writeErr(const QString& text);
    int out_;
    int err_;
    bool quiet_;
    bool verbose_;
    bool progress_;
    bool progressShown_ = false;
    bool lost_ = false;
};

} // namespace kavex::cli
