#pragma once

#include <QByteArray>
#include <QString>

namespace kavex::calib {

// The factory password setting: a salted PBKDF2-HMAC-SHA256 key in "FactoryPassword.cfg" in
// the program's directory, never the password itself. Without a readable setting the factory
// area stays closed. The file is one line (lines starting with '#' are comments):
//
//   pbkdf2-sha256 <iterations> <salt, hex> <key, hex>
//
// A service technician writes it with the kavex-factory-password tool.
class FactoryPassword {
public:
    static constexpr const char* kFileName = "FactoryPassword.cfg";
    static constexpr int kDefaultIterations = 100000;
    // Fewer would make a stolen file cheap to attack; more would make a check hang.
    static constexpr int kMinIterations = 10000;
    static constexpr int kMaxIterations = 5000000;
    static constexpr int kMaxLength = 20; // what the entry field takes

    // Reads the setting; false (and not set) when the file is missing or damaged.
    bool load(const QString& path);
    bool isSet() const { return !key_.isEmpty(); }
    // Exact comparison (case matters) through the slow hash; false when not set.
    bool matches(const QByteArray& entered) const;

    // The setting's line for `password` with a fresh random salt.
    static QByteArray makeRecord(const QByteArray& password, int iterations = kDefaultIterations);
    // Writes the setting with mode 0600, replacing the old file whole or not at all; false with
    // a reason naming the path on failure.
    static bool write(const QString& path, const QByteArray& password, int iterations,
                      QString* error);

private:
    int iterations_ = 0;
    QByteArray salt_;
    QByteArray key_;
};

} // namespace kavex::calib
