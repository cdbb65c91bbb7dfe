#pragma once

// The communication trace: every frame the link writes or takes and what became of it, kept
// in a ring of the latest entries and, when asked for, in a bounded text file. It is fed by the
// link's TraceExchange hook, which the composition root sets only while someone listens (the
// trace window is open or the file is on), so a trace nobody reads costs the link one test.

#include "link/Link.h"
#include "trace/TraceFile.h"

#include <QString>

#include <cstdint>
#include <functional>
#include <memory>

namespace kavex::trace {

using Outcome = link::TraceOutcome;

// One frame on the link. Plain and of fixed size, so the ring overwrites its slots in place.
struct Entry {
    std::int64_t msecs = 0;    // wall-clock time, milliseconds since the epoch
    std::uint16_t command = 0; // the request's command (a streamed frame's own)
    Outcome outcome = Outcome::Sent;
    std::int32_t count = 0; // bytes that came, or stray bytes dropped, or the bytes written
    std::uint8_t held = 0;  // bytes kept in `bytes`, at most 36
    std::uint8_t bytes[link::Link::kFrameBytes] = {};

    bool sent() const { return outcome == Outcome::Sent || outcome == Outcome::WriteFailed; }
};

// The latest `capacity` entries, allocated once; the oldest slot is overwritten when it is full.
class Ring {
public:
    explicit Ring(int capacity);

    int capacity() const { return capacity_; }
    int size() const { return size_; }
    // Entry i counting from the oldest kept (0 <= i < size()).
    const Entry& at(int i) const;
    // The slot of the next entry, taken from the oldest when the ring is full.
    Entry& append();
    void clear();
    // Moves on with every append and clear: a reader sees that something changed.
    std::uint64_t version() const { return version_; }

private:
    std::unique_ptr<Entry[]> slots_;
    int capacity_;
    int first_ = 0;
    int size_ = 0;
    std::uint64_t version_ = 0;
};

// The name of a command as the trace lists it ("measurement"); empty for a code the program
// does not use.
const char* CommandName(std::uint16_t command);
// The commands the program uses, in rising order (for the filter), ending with 0.
extern const std::uint16_t kCommands[];

// One entry as a line of text without its line end, e.g.
// "12:34:56.789  sent       5 measurement          00 55 00 05 ...  sent".
// Writes at most `size` - 1 characters and a terminating zero into `out` and returns the
// length; allocates nothing.
int FormatEntry(const Entry& e, char* out, int size);
QString EntryText(const Entry& e);
// Long enough for every line FormatEntry writes.
constexpr int kLineSize = 256;

class Tracer {
public:
    static constexpr int kDefaultCapacity = 5000;
    // The trace file's bound: it rolls over beyond this size, keeping one previous file.
    static constexpr qint64 kDefaultFileLimit = 8 * 1024 * 1024;

    // `fileDir` is where the trace file goes (the program's directory).
    explicit Tracer(QString fileDir, int capacity = kDefaultCapacity,
                    qint64 fileLimit = kDefaultFileLimit);

    // What the link reports (the TraceExchange hook's arguments).
    void record(Outcome outcome, std::uint16_t command, const std::uint8_t* bytes, int count);

    const Ring& ring() const { return ring_; }
    void clear();

    // Paused, the ring keeps what it holds (the list stands still) and the entries that would
    // have come are counted; the file goes on.
    void setPaused(bool paused);
    bool paused() const { return paused_; }
    std::uint64_t missedWhilePaused() const { return missed_; }

    // The trace file in the program's directory. On: opened for appending; a failure to open
    // is returned and leaves it off. A write that fails later turns it off and is reported
    // once through FileFailed; measuring goes on.
    bool setFileOn(bool on, QString* error = nullptr);
    bool fileOn() const { return file_.isOpen(); }
    const TraceFile& file() const { return file_; }
    std::function<void(const QString& error)> FileFailed;

    // Someone listens: the window is open or the file is on. ListeningChanged reports a change
    // made by the calls below (not the file's failure inside `record`, which happens inside the
    // link's hook; until the next change, the hook's calls come back at once).
    void setWindowOpen(bool open);
    bool listening() const { return windowOpen_ || file_.isOpen(); }
    std::function<void()> ListeningChanged;

    // Where the time of an entry comes from; wall-clock milliseconds by default.
    std::function<std::int64_t()> Now;

private:
    Ring ring_;
    TraceFile file_;
    bool paused_ = false;
    bool windowOpen_ = false;
    std::uint64_t missed_ = 0;
    char line_[kLineSize + 2] = {};
};

} // namespace kavex::trace
