// Mqtt.cfg: defaults, what a damaged line does, the round trip and the file's permissions.
#include "mqtt/Settings.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace kavex;
using mqtt::Settings;

namespace {

// Checks the settings functions against real files and compares whole Settings values, so one
// differing field is enough to fail a test. full() supplies a filled set to start from, while
// modeOf and readAll look at the file directly, without going through the code under test. Tests
// that expect defaults load into a filled object, so that a value left over from before cannot
// pass for a default. Each test that touches the disk makes its own temporary folder, so the tests
// need no order.
int modeOf(const QString& path) {
    struct stat st {};
    // A failed stat gives -1, which no masked mode can equal, so a file that is absent fails the
    // 0600 comparison.
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return -1;
    // The mask drops the file type bits and keeps the setuid, setgid and sticky bits, so 0600 also
    // requires those three to be clear.
    return static_cast<int>(st.st_mode & 07777);
}

QByteArray readAll(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Port 8883, qos 1 and queue 250 differ from the defaults 1883, 0 and 1000, so a field the file
// lost would show up in the round trip.
Settings full() {
    Settings s;
    s.enabled = true;
    s.host = QStringLiteral("broker.plant.example");
    s.port = 8883;
    s.station = QStringLiteral("Line 3 Gloss");
    s.prefix = QStringLiteral("plant/hall2/kavex");
    s.qos = 1;
    s.keepAlive = 15;
    s.user = QStringLiteral("station3");
    // The equals sign, blank, hash and non-ASCII letter are the characters a key = value text
    // could split, cut or encode wrongly.
    s.password = QStringLiteral("p=w #x ü");
    s.caFile = QStringLiteral("/etc/kavex/ca.pem");
    s.certFile = QStringLiteral("/etc/kavex/client.pem");
    s.keyFile = QStringLiteral("/etc/kavex/client.key");
    s.queue = 250;
    return s;
}

} // namespace

TEST(MqttSettingsFile, MissingFileGivesPublishingOffAndTheDefaults) {
    QTemporaryDir dir;
    Settings s = full();
    QString error;
    ASSERT_TRUE(mqtt::LoadSettings(dir.filePath("Mqtt.cfg"), s, &error));
    EXPECT_EQ(s, Settings{});
    EXPECT_FALSE(s.enabled);
    EXPECT_EQ(s.port, 1883);
    EXPECT_EQ(s.queue, 1000);
    EXPECT_EQ(s.qos, 0);
    // The default station name is not fixed here: it only has to be non-empty, and the topic
    // prefix has to be built from it.
    EXPECT_FALSE(s.stationName().isEmpty());
    EXPECT_EQ(s.topicPrefix(), "kavex/" + s.stationName());
}

TEST(MqttSettingsFile, SavedSettingsReadBackAndTheFileIsTheOwnersOnly) {
    QTemporaryDir dir;
    const QString path = dir.filePath("Mqtt.cfg");
    // An old file readable by everyone is replaced by one that is not.
    {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("enabled = 0\n");
    }
    // The mode at creation depends on the umask of the process, so it is set explicitly before
    // saving.
    ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), 0644), 0);
    QString error;
    ASSERT_TRUE(mqtt::SaveSettings(path, full(), &error)) << error.toStdString();
    EXPECT_EQ(modeOf(path), 0600);
    Settings back;
    QStringList problems;
    ASSERT_TRUE(mqtt::LoadSettings(path, back, &error, &problems));
    EXPECT_TRUE(problems.isEmpty()) << problems.join('\n').toStdString();
    EXPECT_EQ(back, full());
    EXPECT_EQ(back.topicPrefix(), "plant/hall2/kavex");
}

TEST(MqttSettingsFile, ADamagedLineKeepsThatDefaultAndNamesTheLine) {
    struct Case {
        const char* line;
        const char* problem;
    };
    const Case cases[] = {
        {"port = 70000", "line 2: port 70000 is not 1..65535"},
        {"port = 12ab", "line 2: port 12ab is not 1..65535"},
        {"qos = 2", "line 2: qos 2 is not 0..1"},
        {"keepalive = 4", "line 2: keepalive 4 is not 5..65535"},
        {"queue = 0", "line 2: queue 0 is not 1..100000"},
        {"enabled = yes", "line 2: enabled yes is not 0 or 1"},
        {"station = hall/3", "line 2: station holds + # or /"},
        {"prefix = kavex/#", "line 2: prefix holds the wildcard + or #"},
        {"host = two words", "line 2: host is empty or holds a blank"},
        {"colour = blue", "line 2: unknown key colour"},
        {"just words", "line 2: no key = value"},
    };
    for (const Case& c : cases) {
        QStringList problems;
        const QByteArray content = QByteArray("user = kept\n") + c.line + "\nqos = 1\n";
        const Settings s = mqtt::ParseSettings(content, &problems);
        ASSERT_EQ(problems.size(), 1) << c.line;
        EXPECT_EQ(problems[0].toStdString(), c.problem);
        // Only user and qos differ from the defaults. For "qos = 2" this also shows that a refused
        // line does not block a later good one: qos ends up 1.
        Settings expected;
        expected.user = QStringLiteral("kept");
        expected.qos = 1;
        EXPECT_EQ(s, expected) << c.line;
    }
}

TEST(MqttSettingsFile, ATextTheFileCouldNotGiveBackIsNotSavedAndTheOldFileStays) {
    QTemporaryDir dir;
    const QString path = dir.filePath("Mqtt.cfg");
    ASSERT_TRUE(mqtt::SaveSettings(path, full()));
    const QByteArray before = readAll(path);
    struct Case {
        QString Settings::*field;
        QString value;
    };
    // Written as it stands, the first password would end at the line break and leave "enabled = 0"
    // as a setting of its own.
    const Case cases[] = {
        {&Settings::password, QStringLiteral("secret\nenabled = 0")},
        {&Settings::password, QStringLiteral(" secret")},
        {&Settings::user, QStringLiteral("tab\there")},
        {&Settings::station, QStringLiteral("a+b")},
        {&Settings::prefix, QStringLiteral("a/+/b")},
        {&Settings::host, QString()},
    };
    for (const Case& c : cases) {
        // Starting from full() each time leaves one bad field per case, so the refusal can only
        // come from that field.
        Settings s = full();
        s.*c.field = c.value;
        QString error;
        EXPECT_FALSE(mqtt::SaveSettings(path, s, &error)) << c.value.toStdString();
        EXPECT_TRUE(error.startsWith(path)) << error.toStdString();
        // The message may end up in a log or on a screen, so it names the path but must not repeat
        // the password.
        EXPECT_FALSE(error.contains(QStringLiteral("secret")));
        EXPECT_EQ(readAll(path), before);
    }
    Settings s = full();
    s.keyFile.clear(); // a certificate without its key
    EXPECT_FALSE(mqtt::SaveSettings(path, s));
}

TEST(MqttSettingsFile, AFileThatCannotBeWrittenIsReportedWithThePath) {
    QTemporaryDir dir;
    // The parent folder is never created, so the file cannot be opened for writing.
    const QString path = dir.filePath("missing-folder/Mqtt.cfg");
    QString error;
    EXPECT_FALSE(mqtt::SaveSettings(path, full(), &error));
    EXPECT_TRUE(error.startsWith(path + " was not saved: ")) << error.toStdString();
    EXPECT_FALSE(error.contains(full().password));
}

TEST(MqttSettingsFile, AFolderAtThePathIsRefusedAndGivesTheDefaults) {
    QTemporaryDir dir;
    // Unlike a missing file, which loads successfully as defaults, a folder at the path makes the
    // load fail. The settings are still reset.
    ASSERT_TRUE(QDir(dir.path()).mkdir("Mqtt.cfg"));
    Settings s = full();
    QString error;
    EXPECT_FALSE(mqtt::LoadSettings(dir.filePath("Mqtt.cfg"), s, &error));
    EXPECT_EQ(s, Settings{});
    EXPECT_TRUE(error.contains("Mqtt.cfg"));
}
