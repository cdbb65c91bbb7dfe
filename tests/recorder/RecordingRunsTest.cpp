// Timed and triggered runs against a scripted sensor on loopback TCP: a time-out inside a
// timed run, and lines that cannot be written while a run goes on.
#include "FakeSensor.h"
#include "FullDisk.h"
#include "RecorderEnv.h"

#include <gtest/gtest.h>

#include <ctime>

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QTimer>

using kavex::platform::Event;
using kavex::recorder::Recorder;
using kavex::test::FakeSensor;
using kavex::test::pumpUntil;
using kavex::test::RecorderEnv;

namespace {

class Runs : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(e.m.env.loaded);
        ASSERT_TRUE(e.m.connectTcp(sensor.port()));
        ASSERT_TRUE(pumpUntil([this] { return sensor.connected(); }));
    }
    void selectMode(int mode) {
        ui.setValue(ids.EditSelectDataRec, mode);
        ui.fire(ids.EditSelectDataRec, Event::Commit);
    }
    // Answers every measurement request with NORM = 100 + its number, from 1.
    void answerNumbered(int silentFrom = 0) {
        sensor.reply = [this, silentFrom](const FakeSensor::Request& r, FakeSensor::Words& w) {
            if (r.command != 5)
                return false;
            ++answered;
            if (silentFrom > 0 && answered >= silentFrom)
                return false;
            w = FakeSensor::measurement(
                5, {1, 2, 3, static_cast<std::uint16_t>(100 + answered), 5, 973, 4, 25, 0, 12});
            return true;
        };
    }

    // 3 s time-outs and 1 s intervals pass in 1/20 of the time; loopback answers come far
    // sooner.
    kavex::platform::ScaledClock clock{20.0};
    RecorderEnv e{&clock};
    FakeSensor sensor;
    kavex::platform::Ui& ui = e.ui();
    const Recorder::Ids& ids = e.ids();
    int answered = 0;
};

TEST_F(Runs, TimedRunOfThreeValuesWritesThreeLinesAndStopsByItself) {
    const QString p = e.useNewFile();
    answerNumbered();
    ui.setValue(ids.EditInterval, 1);
    ui.setValue(ids.EditRecVal, 3);
    e.popups().clear();
    std::vector<int> remaining;
    sensor.onRequest = [&](const FakeSensor::Request&) {
        remaining.push_back(ui.intValue(ids.DispRemaining));
    };
    ui.fire(ids.ButtonStartRecord, Event::Commit);

    EXPECT_EQ(answered, 3);
    EXPECT_EQ(remaining, (std::vector<int>{3, 2, 1})); // as each request went out
    EXPECT_EQ(ui.intValue(ids.DispRemaining), 0);
    EXPECT_EQ(ui.intValue(ids.DispRecordedValues), 3);
    const auto lines = RecorderEnv::dataLines(p);
    ASSERT_EQ(lines.size(), 3);
    EXPECT_EQ(lines[0], "01-31-2024\t14:05:09\t1\t2\t3\t101\t5\t97.300000\t1.200000\t4\t25\r");
    EXPECT_TRUE(lines[2].contains("\t103\t"));
    ASSERT_EQ(e.popups().popups.size(), 3u);
    EXPECT_EQ(e.popups().popups[0].text,
              "Are you sure, that you have selected the right file name?");
    EXPECT_EQ(e.popups().popups[2].title, "INFO!");
    EXPECT_EQ(e.popups().popups[2].text, "File has been saved!");
    EXPECT_EQ(ui.buttonColor(ids.ButtonStartRecord), 0xE0E0E0u);
    EXPECT_FALSE(ui.dimmed(ids.EditInterval));
    EXPECT_EQ(e.m.locks, (std::vector<int>{1, 0}));
    EXPECT_EQ(e.rec.Graph.PointCounter, 3);
}

TEST_F(Runs, ATimeoutEndsTheRunAfterOneLastLineWithThePreviousValues) {
    const QString p = e.useNewFile();
    answerNumbered(3); // the third request stays unanswered
    ui.setValue(ids.EditInterval, 0);
    ui.setValue(ids.EditRecVal, 10);
    e.popups().clear();
    ui.fire(ids.ButtonStartRecord, Event::Commit);

    const auto lines = RecorderEnv::dataLines(p);
    ASSERT_EQ(lines.size(), 3);
    EXPECT_TRUE(lines[1].contains("\t102\t"));
    EXPECT_EQ(lines[2], lines[1]); // the time-out's line repeats the last good measurement
    EXPECT_EQ(ui.text(e.m.id(e.m.env.panels.DATAP, "DispStatus")), "TIMEOUT");
    EXPECT_EQ(e.m.connectionPanelShown, 1);
    EXPECT_EQ(e.m.link.RunFlag, 0);
    EXPECT_EQ(ui.intValue(ids.DispRecordedValues), 3);
    EXPECT_EQ(e.rec.Graph.PointCounter, 2); // no point for the failed exchange
    EXPECT_EQ(e.popups().popups.back().text, "File has been saved!");
    EXPECT_EQ(e.m.locks, (std::vector<int>{1, 0}));
}

TEST_F(Runs, StopEndsAnOpenEndedRunInsideItsWait) {
    const QString p = e.useNewFile();
    answerNumbered();
    selectMode(Recorder::TimedOpenEnd);
    ui.setValue(ids.EditInterval, 60); // a long wait: STOP must end it, not the interval
    // A press arrives as an event, once the first line is written: inside the interval wait.
    QTimer press;
    QObject::connect(&press, &QTimer::timeout, [&] {
        if (ui.value(ids.DispRecordCounter) >= 1.0) {
            press.stop();
            ui.fire(ids.ButtonStopRecord, Event::Commit);
        }
    });
    press.start(2);
    ui.fire(ids.ButtonStartRecord, Event::Commit);
    EXPECT_EQ(answered, 1);
    EXPECT_DOUBLE_EQ(ui.value(ids.DispRecordCounter), 1.0);
    EXPECT_EQ(RecorderEnv::dataLines(p).size(), 1);
    // Far less than the interval passed (the scaled clock runs 20 times faster).
    EXPECT_LT(clock.now(), 60.0);
}

// Lines that cannot be written while a run goes on are counted, shown and reported; the run
// never claims the file was saved.
TEST_F(Runs, LinesThatCannotBeWrittenAreCountedAndNeverReportedSaved) {
    struct Case {
        const char* name;
        bool removeFolder; // else the disk is full
    } cases[] = {{"folder removed", true}, {"disk full", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QDir(e.files.path()).mkpath("sub");
        const QString p = e.files.filePath("sub/rec.dat");
        // A really full disk: no line fits under the file size limit.
        kavex::test::FullDisk disk(kavex::test::FullDisk::FileSizeLimit);
        if (c.removeFolder) {
            e.popups().files.push_back({kavex::platform::FileSelection::New, p});
            ui.fire(ids.ButtonSelRecFile, Event::Commit);
        } else {
            ASSERT_EQ(disk.prepare(), "");
            e.rec.SetRecordFilePath(disk.path("rec.dat"));
            ASSERT_TRUE(disk.begin());
        }
        answered = 0;
        answerNumbered();
        ui.setValue(ids.EditInterval, 0);
        ui.setValue(ids.EditRecVal, 4);
        int notWrittenSeen = -1;
        sensor.onRequest = [&](const FakeSensor::Request&) {
            if (answered == 2 && c.removeFolder)
                QDir(e.files.filePath("sub")).removeRecursively(); // after the first line
            if (answered == 4)
                notWrittenSeen = ui.intValue(ids.DispNotWritten); // while the run goes on
        };
        e.popups().clear();
        ui.fire(ids.ButtonStartRecord, Event::Commit);
        disk.end();

        const unsigned lost = c.removeFolder ? 3u : 4u;
        EXPECT_EQ(answered, 4);
        EXPECT_EQ(e.rec.LinesNotWritten, lost);
        EXPECT_EQ(notWrittenSeen, static_cast<int>(lost) - 1);
        EXPECT_EQ(ui.intValue(ids.DispNotWritten), static_cast<int>(lost));
        const QString last = e.popups().popups.back().text;
        EXPECT_EQ(e.popups().popups.back().title, "ATTENTION!");
        EXPECT_TRUE(last.contains(QStringLiteral(" %1 of 4 lines could not be written").arg(lost)))
            << last.toStdString();
        EXPECT_TRUE(last.contains(e.rec.RecordFilePath()));
        for (const auto& popup : e.popups().popups)
            EXPECT_NE(popup.text, "File has been saved!");
        if (!c.removeFolder) {
            EXPECT_EQ(QFileInfo(disk.path("rec.dat")).size(), 0) << "no half line is left";
        }
    }
}

TEST_F(Runs, TriggeredRunKeepsOnlyWholeMeasurementFramesAndStopsStreaming) {
    const QString p = e.useNewFile();
    selectMode(Recorder::Triggered);
    // Once streaming is on: a measurement, a foreign frame, two measurements; then STOP.
    sensor.onRequest = [&](const FakeSensor::Request& r) {
        if (r.command != 50 || r.index != 1)
            return;
        sensor.send(FakeSensor::measurement(50, {1, 2, 3, 201}));
        FakeSensor::Words foreign = FakeSensor::measurement(50, {1, 2, 3, 999});
        foreign[0] = 0x0055;
        sensor.send(foreign);
        sensor.send(FakeSensor::measurement(50, {1, 2, 3, 202}));
        sensor.send(FakeSensor::measurement(50, {1, 2, 3, 203}));
    };
    QTimer stopper;
    QObject::connect(&stopper, &QTimer::timeout, [&] {
        if (ui.value(ids.DispRecordCounter) >= 3.0)
            ui.fire(ids.ButtonStopTrigRec, Event::Commit);
    });
    stopper.start(2);
    e.popups().clear();
    ui.fire(ids.ButtonStartTrigRec, Event::Commit);
    stopper.stop();

    const auto lines = RecorderEnv::dataLines(p);
    ASSERT_EQ(lines.size(), 3);
    EXPECT_TRUE(lines[0].contains("\t201\t"));
    EXPECT_TRUE(lines[2].contains("\t203\t"));
    EXPECT_EQ(e.rec.Graph.PointCounter, 3);
    ASSERT_TRUE(pumpUntil([&] { return sensor.requests.size() >= 2; }, 1.0));
    EXPECT_EQ(sensor.requests.front().command, 50);
    EXPECT_EQ(sensor.requests.front().index, 1);
    EXPECT_EQ(sensor.requests.back().command, 50);
    EXPECT_EQ(sensor.requests.back().index, 0);
    ASSERT_EQ(e.popups().popups.size(), 3u);
    EXPECT_EQ(e.popups().popups[1].text,
              " Make sure, that the file is not opened by any other program." + QString(42, ' ') +
                  "\n Otherwise it can not be saved.");
    EXPECT_EQ(e.popups().popups[2].text, "File has been saved!");
    EXPECT_EQ(ui.buttonColor(ids.ButtonStartTrigRec), 0xE0E0E0u);
    EXPECT_EQ(e.m.locks, (std::vector<int>{1, 0}));
}

} // namespace

namespace {

// The interval wait blocks on events: a second of waiting costs next to no processor time.
TEST(IntervalWait, DoesNotSpinACore) {
    kavex::platform::SteadyClock steady;
    RecorderEnv e(&steady);
    ASSERT_TRUE(e.m.env.loaded);
    FakeSensor sensor;
    ASSERT_TRUE(e.m.connectTcp(sensor.port()));
    ASSERT_TRUE(pumpUntil([&] { return sensor.connected(); }));
    sensor.reply = [](const FakeSensor::Request&, FakeSensor::Words& w) {
        w = FakeSensor::measurement(5, {1, 2, 3, 4});
        return true;
    };
    // Processor and real time at each request: from the second to the third lies one whole
    // cycle after the first, mostly its wait.
    std::vector<std::clock_t> cpuAt;
    std::vector<double> realAt;
    QElapsedTimer wall;
    wall.start();
    sensor.onRequest = [&](const FakeSensor::Request&) {
        cpuAt.push_back(std::clock());
        realAt.push_back(wall.nsecsElapsed() * 1e-9);
    };
    e.useNewFile();
    e.ui().setValue(e.ids().EditInterval, 1);
    e.ui().setValue(e.ids().EditRecVal, 3);
    e.ui().fire(e.ids().ButtonStartRecord, Event::Commit);
    ASSERT_EQ(cpuAt.size(), 3u);
    const double cpu = static_cast<double>(cpuAt[2] - cpuAt[1]) / CLOCKS_PER_SEC;
    const double real = realAt[2] - realAt[1];
    EXPECT_GE(real, 0.9);
    EXPECT_LT(cpu, 0.05 * real) << "cpu " << cpu << " s in " << real << " s";
    EXPECT_EQ(RecorderEnv::dataLines(e.rec.RecordFilePath()).size(), 3);
}

} // namespace
