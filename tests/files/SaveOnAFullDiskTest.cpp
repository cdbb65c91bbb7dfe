// Every file the program and its tools write, saved the way the operator saves it onto a disk
// that is really full: the good old file stays byte for byte, the failure is reported with the
// file and the reason, and no success is claimed.
#include "app/App.h"
#include "calib/FactoryPassword.h"
#include "sim/SensorModel.h"

#include "AppStart.h"
#include "FullDisk.h"
#include "TestEnv.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

using namespace kavex;
using platform::Event;
using platform::FileSelection;
using test::FullDisk;

namespace {

// A file that cannot be opened gives a marker text instead of an empty array, so a missing file is
// not mistaken for an empty one.
QByteArray content(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<unreadable>");
}

// Overwrites in place and counts a short write as failure. It prepares the old files, so it has to
// run while the disk still has room.
bool put(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
}

// Hidden and system entries are included, because a temporary file left by a failed save may have
// a dotted name. The listing is sorted by name, so two of them can be compared directly.
QStringList entries(const QString& dir) {
    return QDir(dir).entryList(QDir::AllEntries | QDir::Hidden | QDir::System |
                               QDir::NoDotAndDotDot);
}

QByteArray repeated(const char* line, int times) {
    QByteArray b;
    for (int i = 0; i < times; ++i)
        b += line;
    return b;
}

// One writer: the operator's save and how its outcome shows.
struct Writer {
    const char* name;
    const char* file;
    QByteArray old; // a good file, other than anything the save writes
    // Run twice for each writer, first with room and then on the full disk, so it must queue its
    // own dialog answers and clear its own leftovers each time.
    std::function<void()> save;
    std::function<QString()> failure;     // what reported the failure; empty when none
    std::function<bool()> claimedSuccess; // a success message or status
};

class SaveOnAFullDisk : public ::testing::TestWithParam<FullDisk::Kind> {
protected:
    void SetUp() override {
        disk = std::make_unique<FullDisk>(GetParam());
        // A non-empty answer says why this kind of disk cannot be had here. The test is then
        // skipped, not failed, and TearDown meets an app that is still null, which reset accepts.
        const std::string why = disk->prepare();
        if (!why.empty())
            GTEST_SKIP() << why;
        test::ensureApplication();
        app = std::make_unique<app::App>(
            test::appConfig(disk->dir(), clock, responder, /*connectAtStart=*/false));
        ASSERT_EQ(app->start(), 0);
    }
    void TearDown() override { app.reset(); }

    int ctrl(int panel, const char* name) { return app->ui().control(panel, name); }
    void press(int panel, const char* name) { app->ui().fire(ctrl(panel, name), Event::Commit); }
    // The text of the first message that contains `marker`; empty when none does.
    QString message(const char* marker) const {
        // Only plain messages count, so a question or a file dialog that happens to contain the
        // marker is not taken for a failure report.
        for (const auto& p : responder.popups)
            if (p.kind == platform::ScriptedResponder::Kind::Message && p.text.contains(marker))
                return p.text;
        return {};
    }
    // kavex-factory-password --dir <the full disk>, with the password on its input.
    void runPasswordTool() {
        QProcess tool;
        // The modifier runs in the child process before the tool's program is loaded, so what
        // applyInChild sets up holds for the tool and not for the test itself.
        tool.setChildProcessModifier([d = disk.get()] { d->applyInChild(); });
        tool.start(QCoreApplication::applicationDirPath() + "/kavex-factory-password",
                   {"--dir", disk->dir(), "--iterations", "10000"});
        ASSERT_TRUE(tool.waitForStarted(10000));
        tool.write("sesame\n");
        tool.closeWriteChannel();
        ASSERT_TRUE(tool.waitForFinished(30000));
        // A crash has no usable exit code and is stored as -1, so it counts as a failure just like
        // a non-zero exit.
        toolExit = tool.exitStatus() == QProcess::NormalExit ? tool.exitCode() : -1;
        toolOut = QString::fromLocal8Bit(tool.readAllStandardOutput());
        toolErr = QString::fromLocal8Bit(tool.readAllStandardError());
    }

    // Builds the list once; the closures work on this fixture and its running app, so they may be
    // called only while the app lives. Each old content differs from what its save writes, which
    // is how an overwritten file is noticed.
    std::vector<Writer> writers() {
        const platform::Panels& p = app->panels();
        auto& ui = app->ui();
        std::vector<Writer> w;
        w.push_back(
            {"parameter file", "Parameter.ini", repeated("    7\r\n", 140),
             [this, &p, &ui] {
                 // Needed only on the first save; on the second the target is still 3.
                 if (app->params().TransferTarget != 3) {
                     const int file = ctrl(p.MAINP, "SelectFILE");
                     ui.setValue(file, 1);
                     ui.fire(file, Event::ValueChanged);
                     ui.fire(file, Event::Commit);
                 }
                 // Empties the status, so that the "saved" left by the successful first round is
                 // not read as a success claimed on the full disk.
                 ui.setText(ctrl(p.DATAP, "DispStatus"), QString());
                 responder.files.push_back({FileSelection::Existing, disk->path("Parameter.ini")});
                 press(p.MAINP, "ButtonSend");
             },
             [this] { return message("cannot be written"); },
             [this, &p, &ui] { return ui.text(ctrl(p.DATAP, "DispStatus")).contains("saved"); }});
        w.push_back(
            {"calibration table", "CalibData.cfg", repeated("      12.5\r\n", 100),
             [this, &p] {
                 responder.files.push_back({FileSelection::Existing, disk->path("CalibData.cfg")});
                 press(p.CALIBP2, "ButtonSaveTableToFile");
             },
             [this] { return message("could not be saved"); }, [] { return false; }});
        w.push_back({"connection settings", "ComSettings.cfg", "1\r\n3\r\n2\r\n10.1.2.3\r\n77\r\n",
                     [this, &p] { press(p.INTERFACEP, "ButtonAccept"); },
                     [this] { return message("ComSettings.cfg not saved!"); },
                     [this] { return false; }});
        w.push_back({"address history", "IPComboBox.cfg",
                     QByteArray("192.168.7.7").leftJustified(100, '\0') + "\r\n",
                     [this, &p, &ui] {
                         const int address = ctrl(p.INTERFACEP, "StringIpAdress");
                         // The counter makes every commit a new address, ending in 1 with room and
                         // in 2 on the full disk, so the second save is not a mere repeat of the
                         // first.
                         ui.setText(address, QStringLiteral("10.0.0.%1").arg(++addresses));
                         ui.fire(address, Event::Commit);
                     },
                     [this] { return message("IPComboBox.cfg not saved!"); },
                     [] { return false; }});
        w.push_back(
            {"record file header", "RecordFile.dat", "DATE\tTIME\t\r\n01-31-2024\t14:05:09\t1\r\n",
             [this, &p] {
                 responder.files.push_back({FileSelection::Existing, disk->path("RecordFile.dat")});
                 responder.confirms.push_back(true);
                 press(p.RECP, "ButtonSelRecFile");
             },
             [this] { return message("can not be written"); }, [] { return false; }});
        // The old record is made from another password than the one the tool is given, so a
        // replaced record cannot equal it. The tool's error text counts as a report only together
        // with a failing exit.
        w.push_back(
            {"factory password tool", calib::FactoryPassword::kFileName,
             calib::FactoryPassword::makeRecord("oldpass", calib::FactoryPassword::kMinIterations) +
                 '\n',
             [this] { runPasswordTool(); }, [this] { return toolExit != 0 ? toolErr : QString(); },
             [this] { return toolOut.contains("factory password set"); }});
        w.push_back({"simulator EEPROM", "sim-eeprom.txt", "not this time\n",
                     [this] {
                         // Clearing the responder does not touch this string, so an error from an
                         // earlier save has to be removed here.
                         simError.clear();
                         sim::SensorModel model;
                         model.saveEeprom(disk->path("sim-eeprom.txt"), &simError);
                     },
                     [this] { return simError; }, [] { return false; }});
        return w;
    }

    std::unique_ptr<FullDisk> disk; // outlives the program that writes on it
    platform::ManualClock clock;
    platform::ScriptedResponder responder;
    std::unique_ptr<app::App> app;
    int addresses = 0;
    // Outcome of the latest tool run, kept in the fixture because one closure runs the tool and
    // others judge it.
    int toolExit = 0;
    QString toolOut, toolErr, simError;
};

} // namespace

TEST_P(SaveOnAFullDisk, EveryWriterKeepsTheOldFileAndSaysSo) {
    std::vector<Writer> all = writers();
    // With room on the disk every save works and says nothing of a failure: the actions reach
    // their writers.
    for (Writer& w : all) {
        SCOPED_TRACE(w.name);
        responder.clear();
        w.save();
        EXPECT_TRUE(w.failure().isEmpty()) << w.failure().toStdString();
        const QByteArray written = content(disk->path(w.file));
        // Checks that the save really produced a file, and that its content is not the old text
        // used below. Without the second point, finding the old text later would not prove that
        // the file was left alone.
        EXPECT_FALSE(written.isEmpty() || written == w.old || written == "<unreadable>");
    }
    // Good old files, then the disk runs full.
    for (const Writer& w : all)
        ASSERT_TRUE(put(disk->path(w.file), w.old)) << w.name;
    ASSERT_TRUE(disk->begin()) << "the disk could not be made full";
    // Taken once the old files are in place, so a name that is there only at the end comes from a
    // failed save.
    const QStringList before = entries(disk->dir());
    for (Writer& w : all) {
        SCOPED_TRACE(w.name);
        responder.clear();
        w.save();
        const QString report = w.failure();
        EXPECT_TRUE(report.contains(disk->path(w.file))) << report.toStdString();
        // The disk object supplies the expected reason, so the same check serves both kinds of
        // disk.
        EXPECT_TRUE(report.contains(disk->expectedReason())) << report.toStdString();
        EXPECT_FALSE(w.claimedSuccess());
        // Read while the disk is still full, right after this writer's attempt, so a damaged file
        // is blamed on the writer that caused it.
        EXPECT_EQ(content(disk->path(w.file)), w.old);
    }
    disk->end();
    EXPECT_EQ(entries(disk->dir()), before) << "no half-written file is left beside them";
}

// Runs the whole test once for each kind of disk, and each kind can be skipped on its own where it
// cannot be prepared.
INSTANTIATE_TEST_SUITE_P(Disks, SaveOnAFullDisk,
                         ::testing::Values(FullDisk::Tmpfs, FullDisk::FileSizeLimit),
                         [](const auto& info) { return FullDisk::name(info.param); });
