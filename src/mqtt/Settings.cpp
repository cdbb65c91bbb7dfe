/*
 * Turns the text of a settings file into a Settings value and back, and holds such a value to the
 * limits. Loading runs from LoadSettings into ParseSettings, which takes the good lines one by one
 * and reports the others; saving runs from SaveSettings through SettingsProblem, which refuses the
 * whole value at its first problem, to FormatSettings. Both directions share the text, station and
 * prefix checks of the unnamed namespace, so the reader and the writer agree on what fits. Nothing
 * is kept between calls.
 */
#include "mqtt/Settings.h"

#include "platform/io/Files.h"

#include <QList>
#include <QSysInfo>

namespace kavex::mqtt {

namespace {

// Line breaks count here too: a newline inside a value would end its line in the file, and the
// rest would be read as another line.
bool hasControl(const QString& s) {
    for (QChar c : s)
        if (c.unicode() < 0x20 || c.unicode() == 0x7F)
            return true;
    return false;
}

// ParseSettings trims each value, so outer blanks would be lost on the way back. The empty test
// comes first because front() and back() need a character.
bool hasOuterBlank(const QString& s) {
    return !s.isEmpty() && (s.front().isSpace() || s.back().isSpace());
}

// MQTT keeps + and # for subscription filters; a topic that is published to may not hold them.
bool hasWildcard(const QString& s) {
    return s.contains(u'+') || s.contains(u'#');
}

// A text a line of the file can give back, of at most `max` characters.
QString textProblem(const char* key, const QString& value, int max) {
    if (value.size() > max)
        return QStringLiteral("%1 is longer than %2 characters").arg(QLatin1String(key)).arg(max);
    // The message names the key and leaves the value out, so a refused password does not show up
    // in it.
    if (hasControl(value) || hasOuterBlank(value))
        return QStringLiteral("%1 holds a control character or leading or trailing blanks")
            .arg(QLatin1String(key));
    return {};
}

QString stationProblem(const QString& station) {
    QString p = textProblem("station", station, Settings::kMaxStation);
    // The slash is refused here but allowed in a prefix, because the station is a single topic
    // level: a/b would make two.
    if (p.isEmpty() && (hasWildcard(station) || station.contains(u'/')))
        p = QStringLiteral("station holds + # or /");
    return p;
}

QString prefixProblem(const QString& prefix) {
    QString p = textProblem("prefix", prefix, Settings::kMaxPrefix);
    if (p.isEmpty() && hasWildcard(prefix))
        p = QStringLiteral("prefix holds the wildcard + or #");
    return p;
}

// `out` is written only on success, so a refused number leaves the setting as it was. toInt fails
// on empty text, trailing letters and overflow; 70000 for a port parses, but is above 65535 and is
// refused as well.
bool readInt(const QString& text, int low, int high, int& out) {
    bool ok = false;
    const int v = text.toInt(&ok);
    if (!ok || v < low || v > high)
        return false;
    out = v;
    return true;
}

} // namespace

QString Settings::stationName() const {
    if (!station.isEmpty())
        return station;
    // The host name, made fit for a topic level.
    QString name = QSysInfo::machineHostName().left(kMaxStation);
    // One character replaces one, so the cut to kMaxStation still holds: the host name lab/2 gives
    // lab_2.
    for (QChar& c : name)
        if (c == u'/' || c == u'+' || c == u'#' || c.unicode() < 0x20)
            c = u'_';
    return name.isEmpty() ? QStringLiteral("station") : name;
}

// A prefix that is set is used whole, without adding the station; with no prefix and the station
// hall3 the result is kavex/hall3.
QString Settings::topicPrefix() const {
    return prefix.isEmpty() ? QStringLiteral("kavex/") + stationName() : prefix;
}

// Starts from the defaults and applies the lines in order. A refused line leaves its setting at
// the value it has by then: port = 1884 followed by port = 70000 keeps 1884. Of two good lines for
// one key the later wins.
Settings ParseSettings(const QByteArray& content, QStringList* problems) {
    Settings s;
    auto problem = [&](int line, const QString& text) {
        if (problems)
            problems->append(QStringLiteral("line %1: %2").arg(line).arg(text));
    };
    const QList<QByteArray> lines = content.split('\n');
    for (int i = 0; i < lines.size(); ++i) {
        const int lineNo = i + 1;
        QByteArray raw = lines[i];
        if (raw.endsWith('\r'))
            raw.chop(1);
        const QString line = QString::fromUtf8(raw).trimmed();
        if (line.isEmpty() || line.startsWith(u'#'))
            continue;
        // Only the first = splits the line, so password = a=b gives a=b. A # starts a comment only
        // at the front of a line and stays part of a value elsewhere.
        const qsizetype eq = line.indexOf(u'=');
        if (eq < 0) {
            problem(lineNo, QStringLiteral("no key = value"));
            continue;
        }
        const QString key = line.left(eq).trimmed().toLower();
        const QString value = line.mid(eq + 1).trimmed();
        auto text = [&](QString& field, int max) {
            const QString p = textProblem(key.toLatin1().constData(), value, max);
            if (p.isEmpty())
                field = value;
            else
                problem(lineNo, p);
        };
        auto number = [&](int& field, int low, int high) {
            if (!readInt(value, low, high, field))
                problem(lineNo,
                        QStringLiteral("%1 %2 is not %3..%4").arg(key, value).arg(low).arg(high));
        };
        if (key == u"enabled") {
            if (value == u"1" || value == u"0")
                s.enabled = value == u"1";
            else
                problem(lineNo, QStringLiteral("enabled %1 is not 0 or 1").arg(value));
        } else if (key == u"host") {
            // An empty host is refused, while an empty station or prefix is taken and selects the
            // default name.
            if (value.isEmpty() || value.contains(u' '))
                problem(lineNo, QStringLiteral("host is empty or holds a blank"));
            else
                text(s.host, Settings::kMaxText);
        } else if (key == u"port") {
            number(s.port, 1, 65535);
        } else if (key == u"station") {
            const QString p = stationProblem(value);
            if (p.isEmpty())
                s.station = value;
            else
                problem(lineNo, p);
        } else if (key == u"prefix") {
            const QString p = prefixProblem(value);
            if (p.isEmpty())
                s.prefix = value;
            else
                problem(lineNo, p);
        } else if (key == u"qos") {
            number(s.qos, 0, 1);
        } else if (key == u"keepalive") {
            number(s.keepAlive, Settings::kMinKeepAlive, 65535);
        } else if (key == u"user") {
            text(s.user, Settings::kMaxText);
        } else if (key == u"password") {
            text(s.password, Settings::kMaxText);
        } else if (key == u"cafile") {
            text(s.caFile, Settings::kMaxText);
        } else if (key == u"certfile") {
            text(s.certFile, Settings::kMaxText);
        } else if (key == u"keyfile") {
            text(s.keyFile, Settings::kMaxText);
        } else if (key == u"queue") {
            number(s.queue, 1, Settings::kMaxQueue);
        } else {
            problem(lineNo, QStringLiteral("unknown key %1").arg(key.left(40)));
        }
    }
    return s;
}

// Reports the first problem only, so a caller that corrects it has to ask again for the next.
QString SettingsProblem(const Settings& s) {
    if (s.host.isEmpty() || s.host.contains(u' '))
        return QStringLiteral("host is empty or holds a blank");
    const std::pair<const char*, const QString*> texts[] = {{"host", &s.host},
                                                            {"user", &s.user},
                                                            {"password", &s.password},
                                                            {"CA file", &s.caFile},
                                                            {"certificate file", &s.certFile},
                                                            {"key file", &s.keyFile}};
    for (auto [name, value] : texts) {
        const QString p = textProblem(name, *value, Settings::kMaxText);
        if (!p.isEmpty())
            return p;
    }
    if (QString p = stationProblem(s.station); !p.isEmpty())
        return p;
    if (QString p = prefixProblem(s.prefix); !p.isEmpty())
        return p;
    if (s.port < 1 || s.port > 65535)
        return QStringLiteral("port %1 is not 1..65535").arg(s.port);
    if (s.qos != 0 && s.qos != 1)
        return QStringLiteral("QoS %1 is not 0 or 1").arg(s.qos);
    if (s.keepAlive < Settings::kMinKeepAlive || s.keepAlive > 65535)
        return QStringLiteral("keep-alive %1 is not %2..65535")
            .arg(s.keepAlive)
            .arg(Settings::kMinKeepAlive);
    if (s.queue < 1 || s.queue > Settings::kMaxQueue)
        return QStringLiteral("queue %1 is not 1..%2").arg(s.queue).arg(Settings::kMaxQueue);
    // Both files or neither. ParseSettings looks at each line alone and does not test this pair.
    if (s.certFile.isEmpty() != s.keyFile.isEmpty())
        return QStringLiteral("a client certificate needs its key file and the key its "
                              "certificate");
    return {};
}

// Values are written without any escaping, which is why `s` has to pass SettingsProblem first.
// Each value goes in with its own arg() call, so a %1 inside a password stays as it is.
QByteArray FormatSettings(const Settings& s) {
    QString t;
    t += QStringLiteral("# KAVEX publishing over MQTT. Readable by its owner only: it holds the "
                        "broker password.\n");
    t += QStringLiteral("enabled = %1\n").arg(s.enabled ? 1 : 0);
    t += QStringLiteral("host = %1\n").arg(s.host);
    t += QStringLiteral("port = %1\n").arg(s.port);
    t += QStringLiteral("station = %1\n").arg(s.station);
    t += QStringLiteral("prefix = %1\n").arg(s.prefix);
    t += QStringLiteral("qos = %1\n").arg(s.qos);
    t += QStringLiteral("keepalive = %1\n").arg(s.keepAlive);
    t += QStringLiteral("user = %1\n").arg(s.user);
    t += QStringLiteral("password = %1\n").arg(s.password);
    t += QStringLiteral("cafile = %1\n").arg(s.caFile);
    t += QStringLiteral("certfile = %1\n").arg(s.certFile);
    t += QStringLiteral("keyfile = %1\n").arg(s.keyFile);
    t += QStringLiteral("queue = %1\n").arg(s.queue);
    return t.toUtf8();
}

bool LoadSettings(const QString& path, Settings& out, QString* error, QStringList* problems) {
    // Reset before anything can fail, so the caller gets the defaults and not its old values when
    // the read fails.
    out = Settings{};
    if (platform::pathKind(path) == platform::PathKind::Missing)
        return true;
    QByteArray content;
    platform::FileError e;
    if (!platform::readRegularFile(path, kMaxSettingsFileBytes, content, &e)) {
        if (error)
            *error = QStringLiteral("%1: %2").arg(path, e.text());
        return false;
    }
    // Problems in single lines do not make the load fail: the result is still true, and only
    // `problems` tells of them.
    out = ParseSettings(content, problems);
    return true;
}

bool SaveSettings(const QString& path, const Settings& s, QString* error) {
    // Checked before the file is touched, so refused settings leave the old file in place.
    if (const QString p = SettingsProblem(s); !p.isEmpty()) {
        if (error)
            *error = QStringLiteral("%1 was not saved: %2").arg(path, p);
        return false;
    }
    platform::ReplaceOptions options;
    options.mode = 0600;
    const platform::FileError e = platform::replaceFile(path, FormatSettings(s), options);
    if (e) {
        if (error)
            *error = QStringLiteral("%1 was not saved: %2").arg(path, e.text());
        return false;
    }
    return true;
}

} // namespace kavex::mqtt
