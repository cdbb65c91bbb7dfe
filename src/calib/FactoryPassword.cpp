/*
 * Keeps a password as a salted PBKDF2 record in a text file and checks entries against it. When a
 * password is set, write checks the limits, makeRecord derives a key with a new salt, and the file
 * is replaced. For a check, load parses the record into the iteration count, salt and key, and
 * matches derives a key from the entry with these values and compares. Until load has succeeded,
 * matches returns false.
 */
#include "calib/FactoryPassword.h"

#include "platform/io/Files.h"

#include <QCryptographicHash>
#include <QList>
#include <QPasswordDigestor>
#include <QRandomGenerator>

namespace kavex::calib {

namespace {

// Written by makeRecord and required by load, so changing it makes existing files unreadable.
constexpr const char kScheme[] = "pbkdf2-sha256";
constexpr int kSaltBytes = 16;
constexpr int kKeyBytes = 32;
// A record with 100000 iterations takes 13 + 1 + 6 + 1 + 32 + 1 + 64 = 118 characters, which
// leaves ample room for comment lines.
constexpr qint64 kMaxFileBytes = 4096;

QByteArray derive(const QByteArray& password, const QByteArray& salt, int iterations) {
    return QPasswordDigestor::deriveKeyPbkdf2(QCryptographicHash::Sha256, password, salt,
                                              iterations, kKeyBytes);
}

// Compares every byte whatever the first difference, so the time says nothing.
bool sameBytes(const QByteArray& a, const QByteArray& b) {
    if (a.size() != b.size())
        return false;
    // Collects differing bits: 0x41 against 0x43 leaves 0x02, and later equal bytes can't clear
    // it.
    unsigned char diff = 0;
    for (qsizetype i = 0; i < a.size(); ++i)
        diff |= static_cast<unsigned char>(a[i] ^ b[i]);
    return diff == 0;
}

} // namespace

bool FactoryPassword::load(const QString& path) {
    // Clearing first means that a failed load leaves the object unset, not holding an earlier
    // record.
    iterations_ = 0;
    salt_.clear();
    key_.clear();
    // Only a regular file: a FIFO or a device at the path would block the gate.
    QByteArray content;
    if (!platform::readRegularFile(path, kMaxFileBytes, content))
        return false;
    const QList<QByteArray> lines = content.split('\n');
    for (const QByteArray& raw : lines) {
        // Also removes a trailing CR and collapses runs of blanks, so the split gives exactly four
        // fields for a well-formed line.
        const QByteArray line = raw.simplified();
        if (line.isEmpty() || line.startsWith('#'))
            continue;
        const QList<QByteArray> f = line.split(' ');
        if (f.size() != 4 || f[0] != kScheme)
            return false;
        bool ok = false;
        const int iterations = f[1].toInt(&ok);
        const QByteArray salt = QByteArray::fromHex(f[2]);
        const QByteArray key = QByteArray::fromHex(f[3]);
        // fromHex skips characters that are not hex digits, so encoding the result again is what
        // reveals a damaged field: "zz12" decodes to one byte and comes back as "12". Upper-case
        // digits are accepted.
        if (!ok || iterations < kMinIterations || iterations > kMaxIterations || salt.size() < 8 ||
            salt.toHex() != f[2].toLower() || key.size() != kKeyBytes ||
            key.toHex() != f[3].toLower())
            return false;
        iterations_ = iterations;
        salt_ = salt;
        key_ = key;
        return true;
    }
    // Only blank lines and comments were found, which counts as no setting.
    return false;
}

bool FactoryPassword::matches(const QByteArray& entered) const {
    if (!isSet() || entered.isEmpty() || entered.size() > kMaxLength)
        return false;
    // Uses the count from the record, not the default, so records written with another count still
    // match.
    QByteArray key = derive(entered, salt_, iterations_);
    const bool same = sameBytes(key, key_);
    key.fill('\0');
    return same;
}

// Does not check its arguments; write does so before calling it.
QByteArray FactoryPassword::makeRecord(const QByteArray& password, int iterations) {
    QByteArray salt(kSaltBytes, '\0');
    QRandomGenerator::system()->generate(salt.begin(), salt.end());
    QByteArray key = derive(password, salt, iterations);
    QByteArray record = QByteArray(kScheme) + ' ' + QByteArray::number(iterations) + ' ' +
                        salt.toHex() + ' ' + key.toHex();
    key.fill('\0');
    return record;
}

bool FactoryPassword::write(const QString& path, const QByteArray& password, int iterations,
                            QString* error) {
    // The caller may pass a null error pointer and gets just the false result.
    auto fail = [error](const QString& why) {
        if (error)
            *error = why;
        return false;
    };
    if (password.isEmpty() || password.size() > kMaxLength)
        return fail(QStringLiteral("the password must have 1 to %1 characters").arg(kMaxLength));
    if (iterations < kMinIterations || iterations > kMaxIterations)
        return fail(QStringLiteral("iterations must lie between %1 and %2")
                        .arg(kMinIterations)
                        .arg(kMaxIterations));
    const QByteArray text =
        "# Factory password of the KAVEX program: a salted PBKDF2-HMAC-SHA256 key.\n"
        "# Written by kavex-factory-password; delete this file to close the factory area.\n" +
        makeRecord(password, iterations) + '\n';
    // Readable by its owner only, from its first byte: the key makes an offline search cheap
    // for anyone who can read it. A failed write leaves the old setting as it was.
    platform::ReplaceOptions owner;
    owner.mode = 0600;
    const platform::FileError e = platform::replaceFile(path, text, owner);
    if (e)
        return fail(QStringLiteral("%1 cannot be written: %2").arg(path, e.text()));
    return true;
}

} // namespace kavex::calib
