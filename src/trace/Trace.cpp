/*
 * Turns each reported exchange into a fixed-size entry in a circular buffer and, while the file is
 * on, into one line of text on disk. `record` is the way in: it returns at once when nobody
 * listens, takes a ring slot (or a scratch entry while paused), fills it and formats that same
 * entry for the file. `FormatEntry` makes the text for both the list and the file, so the two
 * agree. Nothing here takes a lock, so recording, clearing and reading must not overlap across
 * threads.
 */
#include "trace/Trace.h"

#include <QDateTime>
#include <QDir>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>

namespace kavex::trace {

namespace {

constexpr int kFrame = link::Link::kFrameBytes;

const char* directionOf(const Entry& e) {
    return e.sent() ? "sent" : "received";
}

} // namespace

// ---- ring --------------------------------------------------------------------------------

Ring::Ring(int capacity)
    : slots_(std::make_unique<Entry[]>(static_cast<std::size_t>(std::max(1, capacity)))),
      capacity_(std::max(1, capacity)) {}

// Positions count from first_ and wrap: with capacity 5 and first_ 3, i = 4 is slot 7 % 5 = 2. i
// is not checked against size(), and the reference shows a newer entry once its slot is reused.
const Entry& Ring::at(int i) const {
    return slots_[static_cast<std::size_t>((first_ + i) % capacity_)];
}

// The returned slot may still hold an old entry, so the caller has to set every field that readers
// use. Once full, the oldest slot becomes the newest: with capacity 3 and first_ 0, the fourth
// append returns slot 0 and leaves first_ at 1, so at(2) is that slot.
Entry& Ring::append() {
    ++version_;
    if (size_ < capacity_)
        return slots_[static_cast<std::size_t>((first_ + size_++) % capacity_)];
    Entry& oldest = slots_[static_cast<std::size_t>(first_)];
    first_ = (first_ + 1) % capacity_;
    return oldest;
}

// The slots are not wiped, only put out of reach. The version goes up instead of back to 0, or a
// reader could take the emptied ring for one it has already shown.
void Ring::clear() {
    first_ = 0;
    size_ = 0;
    ++version_;
}

// ---- names and lines ---------------------------------------------------------------------

const std::uint16_t kCommands[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 30, 32, 33, 50, 180, 182, 190, 0};

// Names must stay within 19 characters, the column width in `FormatEntry`, or the columns after
// them shift. A new command needs its entry in kCommands too, or the filter does not offer it.
const char* CommandName(std::uint16_t command) {
    switch (command) {
    case 1:
        return "write base words";
    case 2:
        return "write teach vector";
    case 3:
        return "read base words";
    case 4:
        return "read teach vector";
    case 5:
        return "measurement";
    case 6:
        return "store EEPROM";
    case 7:
        return "status";
    case 8:
        return "load EEPROM";
    case 9:
        return "profile block";
    case 30:
        return "calibration result";
    case 32:
        return "write calib table";
    case 33:
        return "read calib table";
    case 50:
        return "sending on/off";
    case 180:
        return "calib data address";
    case 182:
        return "write calib data";
    case 190:
        return "change baud rate";
    default:
        return "";
    }
}

int FormatEntry(const Entry& e, char* out, int size) {
    if (size <= 0)
        return 0;
    const std::time_t seconds = static_cast<std::time_t>(e.msecs / 1000);
    std::tm t{};
    localtime_r(&seconds, &t);
    // Two digits and a space for each byte, plus the terminating zero. The last byte gets no
    // space, so a full frame of 36 takes 36 * 3 - 1 = 107 characters, the width of the hex column
    // below.
    char hex[kFrame * 3 + 1] = {};
    const int held = std::min<int>(e.held, kFrame);
    for (int i = 0; i < held; ++i)
        std::snprintf(hex + 3 * i, 4, i + 1 < held ? "%02X " : "%02X", e.bytes[i]);
    char outcome[64];
    switch (e.outcome) {
    case Outcome::Sent:
        std::snprintf(outcome, sizeof outcome, "sent");
        break;
    case Outcome::WriteFailed:
        std::snprintf(outcome, sizeof outcome, "not sent: the write failed");
        break;
    case Outcome::Answered:
        std::snprintf(outcome, sizeof outcome, "answered");
        break;
    case Outcome::Timeout:
        if (e.count > kFrame)
            std::snprintf(outcome, sizeof outcome, "time-out: %d bytes, more than a frame",
                          static_cast<int>(e.count));
        else
            std::snprintf(outcome, sizeof outcome, "time-out: %d of %d bytes",
                          static_cast<int>(e.count), kFrame);
        break;
    case Outcome::Foreign:
        std::snprintf(outcome, sizeof outcome, "foreign answer discarded");
        break;
    case Outcome::Unmarked:
        std::snprintf(outcome, sizeof outcome, "unmarked answer discarded");
        break;
    case Outcome::WrongEcho:
        std::snprintf(outcome, sizeof outcome, "echo differs: refused");
        break;
    case Outcome::StrayBytes:
        std::snprintf(outcome, sizeof outcome, "%d stray bytes dropped", static_cast<int>(e.count));
        break;
    case Outcome::Streamed:
        std::snprintf(outcome, sizeof outcome, "sent by the sensor");
        break;
    }
    const int n = std::snprintf(
        out, static_cast<std::size_t>(size), "%02d:%02d:%02d.%03d  %-8s  %3u %-19s  %-107s  %s",
        t.tm_hour, t.tm_min, t.tm_sec, static_cast<int>(e.msecs % 1000), directionOf(e),
        static_cast<unsigned>(e.command), CommandName(e.command), hex, outcome);
    // snprintf returns the length the whole line would need, not what was stored. The clamp brings
    // a cut line back to size - 1 and an error's negative value to 0.
    return std::clamp(n, 0, size - 1);
}

QString EntryText(const Entry& e) {
    char line[kLineSize];
    const int n = FormatEntry(e, line, kLineSize);
    return QString::fromLatin1(line, n);
}

// ---- tracer ------------------------------------------------------------------------------

Tracer::Tracer(QString fileDir, int capacity, qint64 fileLimit)
    : ring_(capacity), file_(QDir(fileDir).filePath(QStringLiteral("CommTrace.txt")), fileLimit) {
    Now = [] { return static_cast<std::int64_t>(QDateTime::currentMSecsSinceEpoch()); };
}

void Tracer::record(Outcome outcome, std::uint16_t command, const std::uint8_t* bytes, int count) {
    // A hook left set after the file failed with the window closed: nothing to do.
    if (!listening())
        return;
    const bool toRing = !paused_;
    if (!toRing)
        ++missed_;
    if (!toRing && !file_.isOpen())
        return;
    Entry scratch;
    Entry& e = toRing ? ring_.append() : scratch;
    e.msecs = Now ? Now() : 0;
    e.command = command;
    e.outcome = outcome;
    e.count = count;
    // count keeps the reported number while held is limited to what fits: 40 bytes give count 40
    // and held 36, a null pointer gives held 0. Bytes past held may be left from the slot's
    // earlier entry, so readers must stop at held.
    e.held = static_cast<std::uint8_t>(bytes ? std::clamp(count, 0, kFrame) : 0);
    if (e.held > 0)
        std::memcpy(e.bytes, bytes, e.held);
    if (!file_.isOpen())
        return;
    // n is at most kLineSize - 1, and line_ has two bytes more than kLineSize, so the line end
    // always fits. It overwrites the terminating zero, which is why the length goes along to the
    // file.
    int n = FormatEntry(e, line_, kLineSize);
    line_[n++] = '\r';
    line_[n++] = '\n';
    QString error;
    if (!file_.write(line_, n, &error)) {
        // Reported once: the file is closed now and stays off until it is switched on again.
        if (FileFailed)
            FileFailed(error);
    }
}

void Tracer::clear() {
    ring_.clear();
    missed_ = 0;
}

void Tracer::setPaused(bool paused) {
    // Only the step from running to paused restarts the count; pausing again keeps it, and
    // resuming leaves the last number readable.
    if (paused && !paused_)
        missed_ = 0;
    paused_ = paused;
}

bool Tracer::setFileOn(bool on, QString* error) {
    const bool before = listening();
    bool ok = true;
    if (on && !file_.isOpen())
        ok = file_.open(error);
    else if (!on)
        file_.close();
    // Compared before and after, so switching the file while the window is open, or failing to
    // open it, reports no change.
    if (listening() != before && ListeningChanged)
        ListeningChanged();
    return ok;
}

void Tracer::setWindowOpen(bool open) {
    const bool before = listening();
    windowOpen_ = open;
    if (listening() != before && ListeningChanged)
        ListeningChanged();
}

} // namespace kavex::trace
