/*
 * Turns the text of a sensors file into a list of sensors, or into one described fault.
 * ReadSensorList loads a bounded amount of the file and hands it to ParseSensorList, which cuts it
 * into lines and fields, has the name checked by CheckSensorName and leaves the link to the target
 * parsers. The first bad line ends the parsing. The result carries its status, line and reason,
 * from which describe() makes the message and exitCode() the exit status.
 */
#include "cli/SensorList.h"

#include "cli/ExitCodes.h"

#include <QFile>
#include <QHash>
#include <QStringDecoder>

namespace kavex::cli {

namespace {

// A carriage return is not a separator: one in the middle of a line stays in its field.
bool isBlank(char c) {
    return c == ' ' || c == '\t';
}

// Starts from a fresh result, so the sensors parsed before the bad line are dropped with it.
SensorListResult bad(int line, const QString& reason) {
    SensorListResult r;
    r.status = SensorListResult::BadLine;
    r.line = line;
    r.reason = reason;
    return r;
}

// Valid UTF-8 as a text, or a null string.
QString utf8(const QByteArray& bytes) {
    // Stateless makes a character cut off at the end count as an error instead of being kept for a
    // next call. The conversion runs when its result becomes a QString, so hasError() must be
    // asked after that.
    QStringDecoder decode(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString s = decode(bytes);
    return decode.hasError() ? QString() : s;
}

// Shown in a message: printable as it is, anything else as an escape.
QString shown(const QByteArray& bytes) {
    QString s;
    for (char c : bytes) {
        // char may be signed, so the ranges are tested on the unsigned value. A tab is shown as
        // \x09, and the two bytes of an accented letter as \xc3\xa9, which keeps a message
        // readable whatever the file holds.
        const auto u = static_cast<unsigned char>(c);
        if (u < 0x20 || u == 0x7F || u >= 0x80)
            s += QStringLiteral("\\x%1").arg(u, 2, 16, QLatin1Char('0'));
        else
            s += QLatin1Char(c);
    }
    return s;
}

} // namespace

// The tests on bytes can come before the decoding, because in UTF-8 a byte below 0x80 stands for
// that character alone and is not part of a longer one.
QString CheckSensorName(const QByteArray& name) {
    if (name.isEmpty())
        return QStringLiteral("the name is empty");
    for (char c : name) {
        const auto u = static_cast<unsigned char>(c);
        if (u < 0x20 || u == 0x7F)
            return QStringLiteral("the name \"%1\" holds a control character (it names a file)")
                .arg(shown(name));
    }
    if (name.contains('/'))
        return QStringLiteral("the name \"%1\" holds a \"/\" (it names a file)").arg(shown(name));
    if (name == "." || name == "..")
        return QStringLiteral("the name \"%1\" is a directory, not a file name").arg(shown(name));
    // Counted in bytes, not characters: 130 two-byte letters make 260 and are refused.
    if (name.size() > kMaxNameBytes)
        return QStringLiteral("the name is longer than %1 bytes (it names a file)")
            .arg(kMaxNameBytes);
    const QString text = utf8(name);
    if (text.isNull())
        return QStringLiteral("the name \"%1\" is not UTF-8 text").arg(shown(name));
    // The controls U+0080 to U+009F take two bytes in UTF-8, both above 0x7F, so the byte test
    // further up lets them through; they are caught once decoded.
    for (QChar c : text)
        if (c.category() == QChar::Other_Control)
            return QStringLiteral("the name \"%1\" holds a control character (it names a file)")
                .arg(shown(name));
    return {};
}

SensorListResult ParseSensorList(const QByteArray& content) {
    // A file of exactly the limit is still accepted.
    if (content.size() > kMaxSensorsFileBytes) {
        SensorListResult r;
        r.status = SensorListResult::TooLarge;
        return r;
    }
    SensorListResult out;
    QHash<QString, int> seen; // name -> line
    int lineNo = 0;
    qsizetype at = 0;
    while (at < content.size()) {
        // A last line without a line end runs to the end of the content. A final line end adds no
        // empty line, because at then equals the size and the loop stops.
        qsizetype end = content.indexOf('\n', at);
        if (end < 0)
            end = content.size();
        QByteArray line = content.mid(at, end - at);
        at = end + 1;
        ++lineNo;
        if (line.endsWith('\r'))
            line.chop(1);
        // Cuts at the first # wherever it stands, even inside a field: press#1 leaves the name
        // press. It therefore cannot be part of a name or a device path.
        const qsizetype hash = line.indexOf('#');
        if (hash >= 0)
            line.truncate(hash);

        // Fields between blanks and tabs; any other control character is an error of the
        // field it stands in.
        QList<QByteArray> f;
        qsizetype i = 0;
        while (i < line.size()) {
            while (i < line.size() && isBlank(line[i]))
                ++i;
            const qsizetype start = i;
            while (i < line.size() && !isBlank(line[i]))
                ++i;
            // The start equals i when trailing blanks were skipped up to the end of the line; no
            // empty field is made of them.
            if (i > start)
                f.append(line.mid(start, i - start));
        }
        // Skipped lines have been counted already, so the numbers in messages match those of an
        // editor.
        if (f.isEmpty())
            continue;

        const QString problem = CheckSensorName(f[0]);
        if (!problem.isEmpty())
            return bad(lineNo, problem);
        // Cannot be null here, as CheckSensorName has refused names that are not UTF-8.
        const QString name = utf8(f[0]);
        if (f.size() < 2)
            return bad(lineNo, QStringLiteral("\"%1\" has no link (tcp HOST[:PORT] or serial "
                                              "DEVICE [BAUD])")
                                   .arg(name));
        Sensor s;
        s.name = name;
        s.line = lineNo;
        QString error;
        // The link words are compared as bytes, so TCP in capitals is an unknown link.
        if (f[1] == "tcp") {
            if (f.size() != 3)
                return bad(
                    lineNo,
                    f.size() < 3
                        ? QStringLiteral("tcp needs HOST[:PORT]")
                        : QStringLiteral("more than tcp HOST[:PORT]: \"%1\"").arg(shown(f[3])));
            const QString host = utf8(f[2]);
            if (host.isNull())
                return bad(lineNo, QStringLiteral("the host name is not UTF-8 text"));
            if (!ParseTcpTarget(host, s.target, error))
                return bad(lineNo, error);
        } else if (f[1] == "serial") {
            // Three or four fields are allowed. The message quotes the first one too many, f[4],
            // which exists in that branch because the size is then at least 5.
            if (f.size() < 3 || f.size() > 4)
                return bad(lineNo, f.size() < 3 ? QStringLiteral("serial needs DEVICE [BAUD]")
                                                : QStringLiteral("more than serial DEVICE [BAUD]: "
                                                                 "\"%1\"")
                                                      .arg(shown(f[4])));
            const QString device = utf8(f[2]);
            if (device.isNull())
                return bad(lineNo, QStringLiteral("the device path is not UTF-8 text"));
            // A missing baud field is passed on as a null string, which leaves that case to
            // ParseSerialTarget.
            const QString baud = f.size() == 4 ? QString::fromLatin1(f[3]) : QString();
            if (!ParseSerialTarget(device, baud, s.target, error))
                return bad(lineNo, error);
        } else {
            return bad(lineNo,
                       QStringLiteral("unknown link \"%1\" (tcp or serial)").arg(shown(f[1])));
        }
        // Names are compared exactly, so Press and press are two sensors to this test. It runs
        // after the link is parsed; a line with both faults reports the link.
        if (const auto it = seen.constFind(name); it != seen.constEnd())
            return bad(lineNo, QStringLiteral("the name \"%1\" is already used on line %2")
                                   .arg(name, QString::number(*it)));
        seen.insert(name, lineNo);
        out.sensors.append(s);
    }
    // A file of comments and blank lines parses without a bad line and ends here.
    if (out.sensors.isEmpty())
        out.status = SensorListResult::Empty;
    return out;
}

SensorListResult ReadSensorList(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        SensorListResult r;
        r.status = SensorListResult::CannotOpen;
        r.reason = file.errorString();
        return r;
    }
    // One byte more than allowed tells a file that is too large without reading all of it.
    const QByteArray content = file.read(kMaxSensorsFileBytes + 1);
    // A read that fails midway can return a part of the file; parsed as it is, that could pass for
    // a shorter list.
    if (file.error() != QFileDevice::NoError) {
        SensorListResult r;
        r.status = SensorListResult::CannotOpen;
        r.reason = file.errorString();
        return r;
    }
    return ParseSensorList(content);
}

QString SensorListResult::describe(const QString& path) const {
    switch (status) {
    case Ok:
        return {};
    case CannotOpen:
        return QStringLiteral("Sensors file %1 cannot be read: %2").arg(path, reason);
    case TooLarge:
        return QStringLiteral("Sensors file %1 is larger than %2 bytes")
            .arg(path, QString::number(kMaxSensorsFileBytes));
    case BadLine:
        return QStringLiteral("Sensors file %1, line %2: %3")
            .arg(path, QString::number(line), reason);
    case Empty:
        return QStringLiteral("Sensors file %1 names no sensor").arg(path);
    }
    // Reached for a value outside the enumeration alone; the switch has no default, so a compiler
    // can warn when a new status is not handled.
    return {};
}

int SensorListResult::exitCode() const {
    switch (status) {
    case Ok:
        return kExitSuccess;
    case CannotOpen:
    case TooLarge:
        return kExitFileError;
    case BadLine:
    case Empty:
        return kExitUsage;
    }
    return kExitUsage;
}

} // namespace kavex::cli
