#pragma once

// The sensors file of a production line: one sensor a line, a name and how to reach it.
//
//     # station  link
//     press-1    tcp 10.0.0.21
//     press-2    tcp 10.0.0.22:10002
//     coater     serial /dev/ttyUSB0 38400
//
// `#` starts a comment; blank lines are skipped; LF or CR LF line ends. A name becomes a file
// name (`DIR/<name>.ini`), so it must be one: no "/", not "." or "..", no control characters,
// at most kMaxNameBytes bytes of UTF-8; and no two sensors share one.

#include "cli/Target.h"

#include <QByteArray>
#include <QList>
#include <QString>

namespace kavex::cli {

constexpr qsizetype kMaxSensorsFileBytes = 1 << 20;
constexpr qsizetype kMaxNameBytes = 251; // with ".ini", a file name of at most 255 bytes

struct Sensor {
    QString name;
    Target target;
    int line = 0; // where the sensors file names it, counted from 1
};

struct SensorListResult {
    enum Status {
        Ok,
        CannotOpen, // missing or unreadable
        TooLarge,   // more than kMaxSensorsFileBytes
        BadLine,    // a line that is not a sensor
        Empty,      // no sensor at all
    };
    Status status = Ok;
    int line = 0;   // the bad line, counted from 1
    QString reason; // what is wrong with it
    QList<Sensor> sensors;

    // One sentence naming the file (and the line).
    QString describe(const QString& path) const;
    // kExitFileError when the file cannot be read, kExitUsage when its content is wrong.
    int exitCode() const;
};

// The sensors of `content`; on any fault no sensor at all.
SensorListResult ParseSensorList(const QByteArray& content);
// The same, read from the file at `path`.
SensorListResult ReadSensorList(const QString& path);

// Empty when `name` can be a sensor's name; otherwise why not.
QString CheckSensorName(const QByteArray& name);

} // namespace kavex::cli
