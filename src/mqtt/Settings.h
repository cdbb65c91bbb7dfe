#pragma once

// The publishing settings, kept in `Mqtt.cfg` in the program's directory: one `key = value` a
// line, `#` starts a comment line. The file holds the broker's password in plain text, since a
// client has to present the credential itself (it cannot be stored as a hash), so it is
// written readable by its owner only (0600). Qt Core only.

#include <QByteArray>
#include <QString>
#include <QStringList>

namespace kavex::mqtt {

struct Settings {
    static constexpr int kDefaultPort = 1883;
    static constexpr int kDefaultKeepAlive = 60;
    static constexpr int kDefaultQueue = 1000;
    static constexpr int kMinKeepAlive = 5; // the broker's own lower limit
    static constexpr int kMaxQueue = 100000;
    static constexpr int kMaxStation = 64;
    static constexpr int kMaxPrefix = 200;
    static constexpr int kMaxText = 1024; // host, user, password, file paths

    bool enabled = false;
    QString host = QStringLiteral("127.0.0.1");
    int port = kDefaultPort;
    QString station; // empty: the host name
    QString prefix;  // empty: kavex/<station>
    int qos = 0;     // 0 or 1
    int keepAlive = kDefaultKeepAlive;
    QString user;
    QString password;
    QString caFile; // TLS on when set
    QString certFile;
    QString keyFile;
    int queue = kDefaultQueue; // messages that may wait for the broker

    // The station name and topic prefix in use: the settings' own, or the defaults.
    QString stationName() const;
    QString topicPrefix() const;

    bool operator==(const Settings&) const = default;
};

// The file's name in the program's directory.
inline constexpr char kSettingsFile[] = "Mqtt.cfg";
constexpr qint64 kMaxSettingsFileBytes = 64 * 1024;

// Reads the settings from the file's content. A line that cannot be read, an unknown key or a
// value out of range leaves that setting at its default and adds a problem ("line 3: port
// 70000 is not 1..65535") to `problems`; the rest is taken.
Settings ParseSettings(const QByteArray& content, QStringList* problems = nullptr);

// Why `s` cannot be stored or used as it is, or empty: a value out of range, a station or
// prefix with the topic wildcards + or #, or a text with a control character or leading or
// trailing blanks (the file could not give it back).
QString SettingsProblem(const Settings& s);

// The file's content for `s` (which SettingsProblem passes).
QByteArray FormatSettings(const Settings& s);

// Reads the file at `path`; a missing file gives the defaults and no error. False with the
// reason in `error` when the file cannot be read (the defaults are given then).
bool LoadSettings(const QString& path, Settings& out, QString* error = nullptr,
                  QStringList* problems = nullptr);

// Writes `s` to `path` with permissions 0600, replacing the old file whole or not at all.
// False with the reason (naming the path) in `error`.
bool SaveSettings(const QString& path, const Settings& s, QString* error = nullptr);

} // namespace kavex::mqtt
