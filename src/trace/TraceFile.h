#pragma once

// The trace file: lines appended to a text file whose size stays bounded. Past its bound it
// rolls over: the file becomes the one previous file (which it replaces) and a new one starts.

#include <QString>

namespace kavex::trace {

class TraceFile {
public:
    // `path`: the file; the previous one is `path` with ".1" before the ending
    // ("CommTrace.txt" keeps "CommTrace.1.txt"). `limit`: the most bytes either file holds.
    TraceFile(QString path, qint64 limit);
    ~TraceFile();
    TraceFile(const TraceFile&) = delete;
    TraceFile& operator=(const TraceFile&) = delete;

    // Opens the file for appending (made when missing); false with the reason when it cannot
    // be (something other than a regular file there, no permission). Lines go after what an
    // earlier run left.
    bool open(QString* error);
    void close();
    bool isOpen() const { return fd_ >= 0; }

    // Appends one line (`size` bytes, its line end included), rolling over first when it would
    // pass the bound. A line is written whole or not at all: on a failure the file is cut back
    // to the last whole line, closed, and false returned with the reason. Allocates nothing on
    // success.
    bool write(const char* line, int size, QString* error);

    const QString& path() const { return path_; }
    const QString& previousPath() const { return previous_; }
    qint64 limit() const { return limit_; }
    qint64 size() const { return size_; }

private:
    bool rollOver(QString* error);

    QString path_;
    QString previous_;
    QByteArray nativePath_;
    QByteArray nativePrevious_;
    qint64 limit_;
    qint64 size_ = 0;
    int fd_ = -1;
};

} // namespace kavex::trace
