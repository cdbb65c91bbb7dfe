// The fault matrix: every fault the simulator can play against every operation that exchanges
// frames, over loopback TCP and a pseudo-terminal. Each cell runs the real program against a
// fresh simulator and checks four things:
//   1. the end the program promises for that fault (kMatrix below);
//   2. no wait of the operation lasts longer than its own limit;
//   3. nothing shown or stored holds a value the sensor did not send: every panel, display,
//      history, record line, table cell and sensor memory word holds either what the sensor
//      sent (or the program wrote) or what it held before;
//   4. with the fault gone the program connects, repeats the operation successfully and
//      answers a queued click.
#include "app/App.h"
#include "app/HelpTexts.h"
#include "calib/Curve.h"

#include "AppStart.h"
#include "PanelWords.h"
#include "SimLink.h"
#include "TestEnv.h"
#include "sim/Simulator.h"

#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

using namespace kavex;
using platform::Event;
using sim::Simulator;

namespace {

enum class Op {
    Connect,
    Get,
    SendRam,
    SendEeprom,
    Go,
    Profile,
    Monitor,
    TriggeredRecord,
    ReferenceCalibration,
    TableToSensor,
    TableFromSensor,
    CurveToSensor,
};
constexpr int kOps = 12;

enum class Fault {
    Drop,
    CorruptEcho,
    Split,
    Delay,
    Extra,
    CloseAfter,
    Silent,
    Garbage,
    Duplicate,
    Late
};
constexpr int kFaults = 10;

const char* const kOpNames[kOps] = {
    "Connect",         "Get",          "SendRam",         "SendEeprom",           "Go",
    "Profile",         "Monitor",      "TriggeredRecord", "ReferenceCalibration", "TableToSensor",
    "TableFromSensor", "CurveToSensor"};
const char* const kFaultNames[kFaults] = {"Drop",      "CorruptEcho", "Split",  "Delay",
                                          "Extra",     "CloseAfter",  "Silent", "Garbage",
                                          "Duplicate", "Late"};

enum class End {
    Ok,           // the operation succeeds as it does without the fault
    Timeout,      // "TIMEOUT" in both status displays, the connection panel in front, no success
    Closed,       // "Server has closed connection!", then the TIMEOUT state at the next exchange
    ClosedStream, // "Server has closed connection!" and the TIMEOUT state at once, before STOP;
                  // the measurements taken and the lines recorded so far are kept
    Skipped,      // streamed garbage is dropped, the measurements around it are taken
    OkOrTimeout,  // the right data, or TIMEOUT with nothing stale taken: which one depends on
                  // whether a repeated answer arrives together with the next one
    NotApplicable,
};

struct Cell {
    End tcp;
    End pty;
};

// What each fault does to each operation, over TCP and the serial line.
//
// Faults, as the simulator plays them here:
//   Drop         every 2nd answer is not sent
//   CorruptEcho  every echo of a write command has byte 3 (the command's low byte) inverted
//   Split        every answer comes in two pieces, 20 bytes, 20 ms gap, 16 bytes
//   Delay        every answer comes 1.2 s (real, 6 s of the program's clock) late: past the
//                3 s and 5 s time-outs
//   Extra        every answer carries 4 stray bytes after its 36
//   CloseAfter   the sensor closes the TCP connection after the operation's first frame
//                (a serial line cannot be closed by the sensor: not applicable)
//   Silent       the operation's own command gets no answer (column kSilent)
//   Garbage      every 2nd streamed frame is noise that starts like a request
//   Duplicate    every answer comes a second time, whole, 20 ms (real) after it; the answer
//                to the next request comes behind the copy
//   Late         every 2nd answer comes 1.2 s (real) late, past the time-out; the answers
//                behind it wait for it
//
//                        Drop  Corrupt  Split  Delay  Extra  Close  Silent  Garbage  Dup  Late
// Connect                 T     ok       ok     T      X      C      T(7)    ok       T    T
// GET                     T     ok       ok     T      X      C      T(4)    ok       Dp   T
// SEND to RAM             T     T        ok     T      X      C      T(2)    ok       Dp   T
// SEND to EEPROM          T     T        ok     T      X      C      T(6)    ok       Dp   T
// GO                      T     ok       ok     T      X      C      T(5)    ok       D    T
// PROFILE                 T     ok       ok     T      X      C      T(9)    ok       D    T
// Monitor                 ok    ok       ok     ok     ok     CS     ok(50)  S        ok   ok
// Triggered recording     ok    ok       ok     ok     ok     CS     ok(50)  S        ok   ok
// Reference calibration   T     T        ok     T      X      C      T(30)   ok       D    T
// Table to sensor         T     T        ok     T      X      C      T(32)   ok       Dp   T
// Table from sensor       T     ok       ok     T      X      C      T(33)   ok       Dp   T
// Curve to sensor         T     T        ok     T      X      C      T(182)  ok       Dp   T
//
// ok: unaffected. T: TIMEOUT. X: ok over TCP (stray bytes after a complete answer are dropped
// before the next request), TIMEOUT over the serial line (they make the answer too long).
// C: connection closed message and TIMEOUT; n/a on the serial line. CS: the closed message and
// TIMEOUT at once, what was measured and recorded kept; n/a on the serial line. S: garbage
// dropped, the rest taken.
// Duplicate: an answer that names another command, or another row, block or address, is
// dropped and the wait goes on, so the transfers end right. The status text carries no answer
// mark: its copy, taken for the answer to command 3, ends the connect in TIMEOUT. Measurements
// and profile frames carry no number: over TCP GO takes the copy of the last measurement (what
// the sensor sent), over a serial line the copy and the next answer come as one too-long
// answer (TIMEOUT); a profile that meets a surplus answer gives its points back (TIMEOUT). D:
// OkOrTimeout, the two cases depending on how the bytes meet the wait. Dp: ok over TCP (bytes
// behind the answer stay for the next request, which drops them); over a serial line ok, or
// TIMEOUT when an answer's own copy is already queued behind it (more than a frame).
// Late: the first late answer ends a request operation in TIMEOUT; streaming has no answers.
// Streamed frames get no answer treatment, so drop, corrupt, split, delay, extra and silence
// cannot touch them; nothing streams during the request operations, so garbage cannot touch
// those.
constexpr Cell ok{End::Ok, End::Ok};
constexpr Cell T{End::Timeout, End::Timeout};
constexpr Cell X{End::Ok, End::Timeout};
constexpr Cell C{End::Closed, End::NotApplicable};
constexpr Cell CS{End::ClosedStream, End::NotApplicable};
constexpr Cell S{End::Skipped, End::Skipped};
constexpr Cell D{End::OkOrTimeout, End::OkOrTimeout};
constexpr Cell Dp{End::Ok, End::OkOrTimeout};

constexpr Cell kMatrix[kOps][kFaults] = {
    /* Connect              */ {T, ok, ok, T, X, C, T, ok, T, T},
    /* GET                  */ {T, ok, ok, T, X, C, T, ok, Dp, T},
    /* SEND to RAM          */ {T, T, ok, T, X, C, T, ok, Dp, T},
    /* SEND to EEPROM       */ {T, T, ok, T, X, C, T, ok, Dp, T},
    /* GO                   */ {T, ok, ok, T, X, C, T, ok, D, T},
    /* PROFILE              */ {T, ok, ok, T, X, C, T, ok, D, T},
    /* Monitor              */ {ok, ok, ok, ok, ok, CS, ok, S, ok, ok},
    /* Triggered recording  */ {ok, ok, ok, ok, ok, CS, ok, S, ok, ok},
    /* Reference calibration*/ {T, T, ok, T, X, C, T, ok, D, T},
    /* Table to sensor      */ {T, T, ok, T, X, C, T, ok, Dp, T},
    /* Table from sensor    */ {T, ok, ok, T, X, C, T, ok, Dp, T},
    /* Curve to sensor      */ {T, T, ok, T, X, C, T, ok, Dp, T},
};

// The command each operation is built around, for the Silent column.
constexpr std::uint16_t kSilent[kOps] = {7, 4, 2, 6, 5, 9, 50, 50, 30, 32, 33, 182};

struct Param {
    Simulator::LinkKind link;
    Op op;
    Fault fault;
    End expected;
};

std::vector<Param> allCells() {
    std::vector<Param> v;
    for (Simulator::LinkKind link : {Simulator::Tcp, Simulator::Pty})
        for (int o = 0; o < kOps; ++o)
            for (int f = 0; f < kFaults; ++f) {
                const Cell& c = kMatrix[o][f];
                const End e = link == Simulator::Tcp ? c.tcp : c.pty;
                if (e != End::NotApplicable)
                    v.push_back({link, static_cast<Op>(o), static_cast<Fault>(f), e});
            }
    return v;
}

// Real time runs five times faster for the program: a 3 s time-out passes in 0.6 s.
constexpr double kScale = 5.0;
constexpr int kDelayMs = 1200; // past the 5 s of the status read (1 s real)
constexpr int kDuplicateGapMs = 20;
// What a wait may overrun its limit by on a loaded machine (0.5 s real), less than a time-out.
constexpr double kSlack = 2.5;
constexpr double kAnswerTimeout = 3.0;
constexpr double kStatusTimeoutTcp = 5.0;
constexpr double kEepromWrite = 0.5;
constexpr double kStreamWake = 0.5;
constexpr int kStreamMs = 400; // real time a streaming operation runs at least before STOP
// A loaded machine streams slowly: STOP waits for this many measurements taken, or for the
// bound when the fault lets none through.
constexpr int kStreamTaken = 4;
constexpr int kStreamBoundMs = 4000;

// The sensor's set: CONT trigger in GF evaluation, so the live gloss is the line's own and every
// measurement is near kGloss; a teach table of distinct words.
constexpr double kGloss = 73.7;
constexpr double kGlossSpan = 10.0; // noise stays well inside; a shifted or foreign word does not
constexpr std::uint16_t kBaseA[16] = {612, 0, 8, 1, 20, 60, 31, 1, 0, 0, 100, 900, 0, 1200, 15, 85};
// A second set: every numeric word other, rings and switches the same.
constexpr std::uint16_t kBaseB[16] = {587, 0, 16,  1,   23, 64,   31, 1,
                                      0,   0, 120, 870, 0,  1250, 18, 82};

std::uint16_t teachWord(int row, int column, int offset) {
    const int w = row == 0 ? (column == 0   ? 950
                              : column == 1 ? 50
                                            : 30)
                           : 100 * row + 10 * column + 7;
    return static_cast<std::uint16_t>(w + offset);
}

sim::ParamWords paramSet(const std::uint16_t (&base)[16], int teachOffset) {
    sim::ParamWords w{};
    for (int i = 0; i < 16; ++i)
        w[static_cast<std::size_t>(i)] = base[i];
    for (int r = 0; r < 31; ++r)
        for (int c = 0; c < 4; ++c)
            w[static_cast<std::size_t>(16 + 4 * r + c)] = teachWord(r, c, teachOffset);
    return w;
}

bool plausibleGf(double v) {
    return std::abs(v - kGloss) <= kGlossSpan;
}

// A table for the calibration transfers: the two end points and `rows` set rows.
calib::CalibCells tableWith(std::initializer_list<std::array<double, 3>> rows) {
    calib::CalibCells cells = calib::ResetCells();
    for (const auto& r : rows)
        cells[static_cast<std::size_t>(r[0])] = {r[1], r[2]};
    return cells;
}

class FaultMatrix : public ::testing::TestWithParam<Param> {
protected:
    void SetUp() override {
        test::ensureApplication();
        ASSERT_TRUE(dir.isValid());
        const Param& c = GetParam();
        sim::SimOptions o;
        o.seed = 5;
        o.targetGloss = kGloss;
        o.reference = c.op == Op::ReferenceCalibration;
        sensor = std::make_unique<Simulator>(o);
        sensor->model().ram() = paramSet(kBaseA, 0);
        sensor->model().eeprom() = paramSet(kBaseA, 0);
        ASSERT_TRUE(test::openSimLink(*sensor, c.link, dir.path()));
        ASSERT_TRUE(test::writeComSettings(
            dir.path(), c.link == Simulator::Pty ? quint16{0} : sensor->tcpPort()));
        QObject::connect(sensor.get(), &Simulator::frameHandled, [this](int, int command) {
            frames.push_back({command, clock.now()});
        });
        QObject::connect(&ticker, &QTimer::timeout, [this] {
            if (!stopPressed && stopWhen && stopWhen()) {
                stopPressed = true;
                stopAt = clock.now();
                ui().fire(stopControl, Event::Commit);
            }
        });

        app = std::make_unique<app::App>(test::appConfig(dir.path(), clock, responder, true));
        ASSERT_EQ(app->start(), 0);
        p = app->panels();
        ASSERT_EQ(status().toStdString(), sim::SensorModel::statusText());
        ASSERT_EQ(panelWords(), paramSet(kBaseA, 0)) << "the panels show the sensor's set";
    }
    void TearDown() override {
        ticker.stop();
        app.reset();
        sensor.reset();
    }

    // ---- helpers -----------------------------------------------------------------------

    void write(const char* name, const QString& text) {
        QFile f(dir.filePath(name));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(text.toUtf8());
    }
    platform::Ui& ui() { return app->ui(); }
    int ctrl(int panel, const char* name) { return ui().control(panel, name); }
    void press(int panel, const char* name) { ui().fire(ctrl(panel, name), Event::Commit); }
    QString status() { return ui().text(ctrl(p.DATAP, "DispStatus")); }
    QString interfaceStatus() { return ui().text(ctrl(p.INTERFACEP, "DispInterfaceStatus")); }
    double display(const char* name) { return ui().value(ctrl(p.DATAP, name)); }
    bool popupShown(const QString& title, const QString& text) const {
        return std::any_of(responder.popups.begin(), responder.popups.end(),
                           [&](const auto& m) { return m.title == title && m.text == text; });
    }
    bool popupStartingWith(const QString& text) const {
        return std::any_of(responder.popups.begin(), responder.popups.end(),
                           [&](const auto& m) { return m.text.startsWith(text); });
    }
    int framesOf(int command) const {
        return static_cast<int>(std::count_if(frames.begin(), frames.end(),
                                              [&](const auto& f) { return f.first == command; }));
    }
    sim::ParamWords panelWords() { return test::panelWords(ui(), p); }
    // Every word is one of the two sets; `where` names the memory in the failure message.
    static void expectEachFrom(const sim::ParamWords& got, const sim::ParamWords& a,
                               const sim::ParamWords& b, const char* where) {
        for (std::size_t i = 0; i < got.size(); ++i)
            EXPECT_TRUE(got[i] == a[i] || got[i] == b[i])
                << where << " word " << i << " = " << got[i] << ", neither " << a[i] << " nor "
                << b[i];
    }
    // Runs `action` with STOP pressed from inside the running loop once `when` holds.
    void withStop(int control, std::function<bool()> when, const std::function<void()>& action) {
        stopControl = control;
        stopWhen = std::move(when);
        stopPressed = false;
        stopAt = -1.0;
        ticker.start(2);
        action();
        ticker.stop();
        stopWhen = nullptr;
    }

    // ---- the operations ----------------------------------------------------------------

    // Makes the operation's effect visible: the sensor or the panels get values the operation
    // must replace.
    void prepare() {
        Op op = GetParam().op;
        before = panelWords();
        switch (op) {
        case Op::Connect:
        case Op::Get:
            sensor->model().ram() = paramSet(kBaseB, 3);
            break;
        case Op::SendRam:
            sensor->model().ram() = paramSet(kBaseB, 3);
            break;
        case Op::SendEeprom:
            ui().setValue(ctrl(p.MAINP, "SelectEEPROM"), 1);
            press(p.MAINP, "SelectEEPROM");
            sensor->model().ram() = paramSet(kBaseB, 3);
            sensor->model().eeprom() = paramSet(kBaseB, 3);
            break;
        case Op::Go:
            break;
        case Op::Profile: {
            // One piece passes, then the line runs on without pieces: the profile stays.
            auto& m = sensor->model();
            m.ram()[sim::param::Trigger] = sim::trigger::Self;
            m.setPieceRate(20.0);
            sensor->advance(0.2);
            m.ram()[sim::param::Trigger] = sim::trigger::Cont;
            ASSERT_GT(m.profile().count, 0);
            profileBefore = app->measure().ProfilePoints;
            break;
        }
        case Op::Monitor:
            press(p.MAINP, "ButtonMonitor");
            ASSERT_TRUE(ui().panelVisible(p.MONITORP));
            break;
        case Op::TriggeredRecord:
            ui().setValue(ctrl(p.RECP, "EditSelectDataRec"), 3);
            press(p.RECP, "EditSelectDataRec");
            QFile::remove(app->RecordFilePath);
            break;
        case Op::ReferenceCalibration:
            press(p.MAINP, "ButtonCalibrate");
            refBefore = sensor->model().refCalibration();
            break;
        case Op::TableToSensor:
            sensor->model().table().fill(0);
            app->calib().WriteCells(tableWith({{1, 50.0, 55.0}, {2, 81.5, 90.1}}));
            break;
        case Op::TableFromSensor: {
            cellsBefore = calib::ResetCells();
            app->calib().WriteCells(cellsBefore);
            calib::TableWords words{};
            calib::CellsToTableWords(tableWith({{1, 43.2, 47.9}, {2, 81.5, 90.1}}), words);
            std::copy(words.begin(), words.end(), sensor->model().table().begin());
            calib::TableWordsToCells(words, cellsSent);
            break;
        }
        case Op::CurveToSensor:
            sensor->model().userArea().fill(0);
            app->calib().WriteCells(tableWith({{1, 50.0, 55.0}}));
            break;
        }
        trendBefore = nonZero(app->measure().GfTrendHistory);
        streamedBefore = sensor->framesStreamed();
    }

    void run() {
        Op op = GetParam().op;
        frames.clear();
        opStart = clock.now();
        stopAt = -1.0;
        QElapsedTimer real;
        real.start();
        switch (op) {
        case Op::Connect:
            press(p.INTERFACEP, "ButtonTryToConnect");
            break;
        case Op::Get:
            press(p.MAINP, "ButtonGet");
            break;
        case Op::SendRam:
        case Op::SendEeprom:
            press(p.MAINP, "ButtonSend");
            break;
        case Op::Go:
            withStop(
                ctrl(p.DATAP, "ButtonStop"),
                [&] { return framesOf(5) >= 5 || real.elapsed() > 3000; },
                [&] { press(p.DATAP, "ButtonGo"); });
            break;
        case Op::Profile:
            press(p.DATAP, "ButtonProfile");
            break;
        case Op::Monitor:
            withStop(
                ctrl(p.MONITORP, "ButtonStopMonitor"), [&] { return streamedEnough(real); },
                [&] { press(p.MONITORP, "ButtonStartMonitor"); });
            break;
        case Op::TriggeredRecord:
            withStop(
                ctrl(p.RECP, "ButtonStopTrigRec"), [&] { return streamedEnough(real); },
                [&] { press(p.RECP, "ButtonStartTrigRec"); });
            break;
        case Op::ReferenceCalibration:
            press(p.CALIBP1, "ButtonStartCalib");
            break;
        case Op::TableToSensor:
            press(p.CALIBP2, "ButtonSaveTableToEE");
            break;
        case Op::TableFromSensor:
            press(p.CALIBP2, "ButtonGetTableFromEE");
            break;
        case Op::CurveToSensor:
            press(p.CALIBP3, "ButtonSendCalibData");
            break;
        }
        opEnd = clock.now();
        if (op == Op::Monitor)
            ui().firePanel(p.MONITORP, Event::Close);
    }

    bool streamedEnough(const QElapsedTimer& real) const {
        const qint64 ms = real.elapsed();
        return ms > kStreamBoundMs ||
               (ms > kStreamMs &&
                nonZero(app->measure().GfTrendHistory) - trendBefore >= kStreamTaken);
    }

    static int nonZero(const std::array<double, measure::Measure::kTrend>& h) {
        return static_cast<int>(
            std::count_if(h.begin(), h.end(), [](double v) { return v != 0.0; }));
    }
    std::vector<QList<QByteArray>> recordLines() {
        std::vector<QList<QByteArray>> lines;
        QFile f(app->RecordFilePath);
        if (!f.open(QIODevice::ReadOnly))
            return lines;
        for (const QByteArray& l : f.readAll().split('\n')) {
            const QByteArray line = l.trimmed();
            if (!line.isEmpty() && !line.startsWith("DATE\t"))
                lines.push_back(line.split('\t'));
        }
        return lines;
    }

    // ---- the checks --------------------------------------------------------------------

    bool streamed() const {
        return GetParam().op == Op::Monitor || GetParam().op == Op::TriggeredRecord;
    }
    // What the status display shows after a successful connect or GET.
    QString okStatus() const {
        return GetParam().op == Op::Connect ? QString::fromLatin1(sim::SensorModel::statusText())
                                            : QStringLiteral("GET from RAM: all parameters read");
    }
    bool timedOut() { return status() == "TIMEOUT" && interfaceStatus() == "TIMEOUT"; }

    // (1) The end the program promises.
    void checkEnd(End expected) {
        const Op op = GetParam().op;
        const bool closed = popupShown("TCP Client", "Server has closed connection!");
        switch (expected) {
        case End::Ok:
        case End::Skipped:
            EXPECT_FALSE(closed);
            EXPECT_FALSE(timedOut()) << "status " << status().toStdString();
            checkSuccess(op, true);
            break;
        case End::Timeout:
        case End::Closed:
            EXPECT_EQ(closed, expected == End::Closed);
            EXPECT_EQ(status().toStdString(), "TIMEOUT");
            EXPECT_EQ(interfaceStatus().toStdString(), "TIMEOUT");
            EXPECT_TRUE(ui().panelVisible(p.INTERFACEP)) << "the connection panel in front";
            EXPECT_EQ(app->link().AckFlag, 0);
            EXPECT_EQ(app->link().RunFlag, 0);
            checkSuccess(op, false);
            break;
        case End::ClosedStream: {
            EXPECT_TRUE(closed);
            EXPECT_EQ(app->link().TcpConnected, 0);
            EXPECT_EQ(app->link().RunFlag, 0);
            EXPECT_FALSE(stopPressed) << "the run ends when the connection closes, not at STOP";
            EXPECT_EQ(status().toStdString(), "TIMEOUT");
            EXPECT_EQ(interfaceStatus().toStdString(), "TIMEOUT");
            const int taken = nonZero(app->measure().GfTrendHistory) - trendBefore;
            if (op == Op::TriggeredRecord) {
                EXPECT_EQ(static_cast<int>(recordLines().size()), taken) << "lines kept";
            }
            break;
        }
        case End::OkOrTimeout:
            EXPECT_FALSE(closed);
            checkSuccess(op, !timedOut());
            if (timedOut()) {
                EXPECT_TRUE(ui().panelVisible(p.INTERFACEP)) << "the connection panel in front";
                EXPECT_EQ(app->link().AckFlag, 0);
            }
            break;
        case End::NotApplicable:
            FAIL();
        }
        EXPECT_FALSE(ui().dimmed(ctrl(p.DATAP, "ButtonGo"))) << "the busy lock is released";
    }

    // Whether the operation's own result is there (ok) or, on failure, no success is claimed.
    void checkSuccess(Op op, bool ok) {
        auto& s = *sensor;
        switch (op) {
        case Op::Connect:
        case Op::Get:
            if (ok) {
                EXPECT_EQ(status(), okStatus());
                EXPECT_EQ(panelWords(), s.model().ram());
            } else {
                EXPECT_EQ(panelWords(), before) << "a failed read leaves the panels";
            }
            break;
        case Op::SendRam:
            if (ok) {
                EXPECT_EQ(status().toStdString(), "SEND to RAM: all parameters sent");
                EXPECT_EQ(s.model().ram(), before);
            }
            break;
        case Op::SendEeprom:
            if (ok) {
                EXPECT_EQ(status().toStdString(), "SEND to EEPROM: all parameters stored");
                EXPECT_EQ(s.model().eeprom(), before);
            }
            break;
        case Op::Go:
            if (ok) {
                EXPECT_GE(framesOf(5), 5);
                EXPECT_GE(nonZero(app->measure().GfTrendHistory) - trendBefore, 4);
            }
            break;
        case Op::Profile:
            if (ok) {
                const sim::Profile& prof = s.model().profile();
                for (int i = 0; i < measure::Measure::kProfile; ++i)
                    ASSERT_DOUBLE_EQ(app->measure().ProfilePoints[static_cast<std::size_t>(i)],
                                     prof.points[static_cast<std::size_t>(i)] / 10.0)
                        << "point " << i;
                EXPECT_EQ(app->measure().ProfileCount, prof.count);
            }
            break;
        case Op::Monitor:
        case Op::TriggeredRecord:
            if (ok) {
                const int taken = nonZero(app->measure().GfTrendHistory) - trendBefore;
                const auto sent = static_cast<int>(s.framesStreamed() - streamedBefore);
                EXPECT_GE(taken, 2) << "measurements taken from the stream";
                // Every measurement is taken, every garbage frame dropped; the last frame or two
                // may still have been on their way when STOP came.
                const bool garbage = GetParam().fault == Fault::Garbage && !recovering;
                EXPECT_LE(taken, garbage ? (sent + 1) / 2 : sent) << sent << " frames sent";
                EXPECT_GE(taken, (garbage ? sent / 2 : sent) - 2) << sent << " frames sent";
                EXPECT_FALSE(s.streaming(GetParam().link)) << "the sensor was told to stop";
                if (op == Op::TriggeredRecord) {
                    EXPECT_EQ(static_cast<int>(recordLines().size()), taken);
                    EXPECT_TRUE(popupShown("INFO!", "File has been saved!"));
                }
            }
            break;
        case Op::ReferenceCalibration: {
            const bool said = popupStartingWith(" Calibration successful!");
            EXPECT_EQ(said, ok);
            if (ok) {
                const calib::Calib& c = app->calib();
                EXPECT_EQ(c.CalibrationOk, 1);
                EXPECT_EQ(s.model().refCalibration().chDir, c.FinalChDir);
                EXPECT_EQ(s.model().refCalibration().chRef, c.FinalChRef);
            }
            break;
        }
        case Op::TableToSensor:
            EXPECT_EQ(popupShown("INFO!", "Calibration table was saved to EE."), ok);
            EXPECT_EQ(popupShown("ATTENTION!", "Calibration table was NOT saved to EE."), !ok);
            if (ok) {
                calib::TableWords words{};
                calib::CellsToTableWords(app->calib().ReadCells(), words);
                for (std::size_t i = 0; i < words.size(); ++i)
                    ASSERT_EQ(s.model().table()[i], words[i]) << "table word " << i;
            }
            break;
        case Op::TableFromSensor:
            if (ok)
                EXPECT_EQ(app->calib().ReadCells(), cellsSent);
            else
                EXPECT_EQ(app->calib().ReadCells(), cellsBefore) << "the cells stay as they were";
            break;
        case Op::CurveToSensor:
            EXPECT_EQ(popupShown("INFO!", "Calibration data were saved to EE."), ok);
            EXPECT_EQ(popupShown("ATTENTION!", "Calibration failed."), !ok);
            if (ok) {
                calib::StoreWords store{};
                calib::FillStoreWords(app->calib().CalibrationCurve, store);
                for (std::size_t i = 0; i < store.size(); ++i)
                    ASSERT_EQ(s.model().userArea()[i], store[i]) << "store word " << i;
            }
            break;
        }
    }

    // (2) No wait of the operation lasted longer than its limit: between the start, every
    // request the sensor saw and the end, no gap is longer than the operation's longest wait.
    void checkTime() {
        const Param& c = GetParam();
        double longest = kAnswerTimeout;
        if (c.op == Op::Connect && c.link == Simulator::Tcp)
            longest = kStatusTimeoutTcp;
        if (c.op == Op::SendEeprom)
            longest = kAnswerTimeout + kEepromWrite; // a failed store still gets its write time
        std::vector<double> t{opStart};
        for (const auto& f : frames)
            t.push_back(f.second);
        t.push_back(opEnd);
        for (std::size_t i = 1; i < t.size(); ++i) {
            // A streaming loop has no time-out: it runs until STOP.
            if (streamed() && stopAt >= t[i - 1] && stopAt <= t[i])
                continue;
            double limit = longest;
            // Once the connection is closed no request reaches the sensor, so the end may follow
            // two waits: the calibration settles before the measurement that fails, the profile
            // takes its live measurement after the lost frame.
            if (c.expected == End::Closed && i == t.size() - 1 &&
                (c.op == Op::ReferenceCalibration || c.op == Op::Profile))
                limit = 2 * kAnswerTimeout;
            EXPECT_LE(t[i] - t[i - 1], limit + kSlack)
                << "a wait of " << (t[i] - t[i - 1]) << " s between events " << i - 1 << " and "
                << i << " of " << t.size();
        }
        if (streamed() && c.expected == End::ClosedStream) {
            // Ended by the close, at once: the last frame the sensor took was the start.
            ASSERT_FALSE(frames.empty());
            EXPECT_LE(opEnd - frames.back().second, kStreamWake + kSlack)
                << "the closed connection ends the loop";
        } else if (streamed()) {
            ASSERT_GE(stopAt, 0.0);
            EXPECT_LE(opEnd - stopAt, kStreamWake + kSlack) << "STOP ends the loop";
        }
        EXPECT_LE(opEnd - opStart, 120.0) << "the operation as a whole";
    }

    // (3) Nothing shown or stored that the sensor did not send.
    void checkValues() {
        const Op op = GetParam().op;
        const measure::Measure& m = app->measure();
        // The live displays and the histories: values near the line's gloss, or never filled.
        if (op != Op::ReferenceCalibration) {
            const double gf = display("DispGF");
            EXPECT_TRUE(gf == 0.0 || plausibleGf(gf)) << "DispGF " << gf;
            for (const char* ch : {"DispChRef", "DispChDir", "DispChDif"}) {
                const double v = display(ch);
                EXPECT_TRUE(v >= 0.0 && v <= 4095.0) << ch << " " << v;
            }
            for (std::size_t i = 0; i < m.GfHistory.size(); i += 3)
                EXPECT_TRUE(m.GfHistory[i] == 0.0 || plausibleGf(m.GfHistory[i]))
                    << "GF history " << i << ": " << m.GfHistory[i];
            for (std::size_t i = 0; i < m.GfTrendHistory.size(); ++i)
                ASSERT_TRUE(m.GfTrendHistory[i] == 0.0 || plausibleGf(m.GfTrendHistory[i]))
                    << "GF trend " << i << ": " << m.GfTrendHistory[i];
            for (std::size_t i = 0; i < m.RawHistory.size(); ++i)
                ASSERT_TRUE(m.RawHistory[i] >= 0.0 && m.RawHistory[i] <= 4095.0)
                    << "channel history " << i << ": " << m.RawHistory[i];
        }
        const sim::ParamWords sentB = paramSet(kBaseB, 3);
        switch (op) {
        case Op::Connect:
        case Op::Get:
            expectEachFrom(panelWords(), before, sensor->model().ram(), "panel");
            EXPECT_TRUE(status() == "TIMEOUT" || status() == okStatus()) << status().toStdString();
            break;
        case Op::SendRam:
            expectEachFrom(sensor->model().ram(), before, sentB, "sensor RAM");
            EXPECT_EQ(panelWords(), before) << "SEND leaves the panels";
            break;
        case Op::SendEeprom:
            expectEachFrom(sensor->model().ram(), before, sentB, "sensor RAM");
            expectEachFrom(sensor->model().eeprom(), before, sentB, "sensor EEPROM");
            EXPECT_EQ(panelWords(), before) << "SEND leaves the panels";
            break;
        case Op::Profile: {
            const sim::Profile& prof = sensor->model().profile();
            for (int i = 0; i < measure::Measure::kProfile; ++i) {
                const auto k = static_cast<std::size_t>(i);
                const double v = m.ProfilePoints[k];
                EXPECT_TRUE(v == profileBefore[k] || v == prof.points[k] / 10.0)
                    << "profile point " << i << " = " << v;
            }
            break;
        }
        case Op::TriggeredRecord:
            for (const auto& fields : recordLines()) {
                ASSERT_EQ(fields.size(), 11);
                EXPECT_TRUE(plausibleGf(fields[7].toDouble())) << fields.join('\t').toStdString();
            }
            break;
        case Op::Monitor: {
            const double gf = ui().value(ctrl(p.MONITORP, "DispGfMonitor"));
            EXPECT_TRUE(gf == 0.0 || plausibleGf(gf)) << "monitor GF " << gf;
            break;
        }
        case Op::ReferenceCalibration: {
            const sim::RefCalibration& now = sensor->model().refCalibration();
            const calib::Calib& c = app->calib();
            const bool unchanged = now.power == refBefore.power && now.chDir == refBefore.chDir &&
                                   now.chRef == refBefore.chRef;
            const bool sent = now.chDir == c.FinalChDir && now.chRef == c.FinalChRef;
            EXPECT_TRUE(unchanged || sent)
                << "the sensor's calibration " << now.power << " " << now.chDir << " " << now.chRef;
            break;
        }
        case Op::TableToSensor: {
            calib::TableWords words{};
            calib::CellsToTableWords(app->calib().ReadCells(), words);
            for (std::size_t i = 0; i < words.size(); ++i)
                EXPECT_TRUE(sensor->model().table()[i] == 0 ||
                            sensor->model().table()[i] == words[i])
                    << "table word " << i;
            break;
        }
        case Op::TableFromSensor: {
            const calib::CalibCells cells = app->calib().ReadCells();
            EXPECT_TRUE(cells == cellsBefore || cells == cellsSent);
            break;
        }
        case Op::CurveToSensor: {
            calib::StoreWords store{};
            calib::FillStoreWords(app->calib().CalibrationCurve, store);
            for (std::size_t i = 0; i < store.size(); ++i)
                ASSERT_TRUE(sensor->model().userArea()[i] == 0 ||
                            sensor->model().userArea()[i] == store[i])
                    << "store word " << i;
            break;
        }
        case Op::Go:
            break;
        }
    }

    void applyFault() {
        const Param& c = GetParam();
        sim::Faults& f = sensor->model().faults();
        switch (c.fault) {
        case Fault::Drop:
            f.dropEvery = 2;
            break;
        case Fault::CorruptEcho:
            f.corruptEvery = 1;
            f.corruptByte = 3;
            break;
        case Fault::Split:
            f.splitAt = 20;
            f.splitGapMs = 20;
            break;
        case Fault::Delay:
            f.delayMs = kDelayMs;
            break;
        case Fault::Extra:
            f.extraBytes = 4;
            break;
        case Fault::CloseAfter:
            // Counted on the connection: a new one for the connect, the start's one otherwise.
            f.closeAfter = c.op == Op::Connect ? 1 : static_cast<int>(sensor->framesHandled()) + 1;
            break;
        case Fault::Silent:
            f.addSilent(kSilent[static_cast<int>(c.op)]);
            break;
        case Fault::Garbage:
            f.garbageEvery = 2;
            break;
        case Fault::Duplicate:
            f.duplicateEvery = 1;
            f.duplicateGapMs = kDuplicateGapMs;
            break;
        case Fault::Late:
            f.lateEvery = 2;
            f.lateMs = kDelayMs;
            break;
        }
    }

    // (4) Responsive afterwards: the fault goes, the connection comes back, the operation
    // works again and a queued click is answered.
    void checkRecovery() {
        sensor->model().faults() = sim::Faults{};
        // Answers the sensor still holds back go out now; the program must drop them.
        if (GetParam().fault == Fault::Delay || GetParam().fault == Fault::Late)
            QTest::qWait(kDelayMs + 100);
        if (GetParam().fault == Fault::Duplicate)
            QTest::qWait(kDuplicateGapMs + 100);
        responder.clear();
        press(p.INTERFACEP, "ButtonTryToConnect");
        ASSERT_EQ(status().toStdString(), sim::SensorModel::statusText()) << "connects again";
        recovering = true;
        prepare();
        run();
        {
            SCOPED_TRACE("the operation repeated without the fault");
            checkEnd(End::Ok);
            checkValues();
        }
        responder.clear();
        const int go = ctrl(p.DATAP, "ButtonGo");
        ui().queueFire(go, Event::RightClick);
        ui().processEvents();
        const auto help = app::helpTexts();
        const auto it = std::find_if(help.begin(), help.end(), [](const app::HelpText& h) {
            return std::strcmp(h.control, "ButtonGo") == 0;
        });
        ASSERT_NE(it, help.end());
        ASSERT_EQ(responder.popups.size(), 1u) << "the queued right click is answered";
        EXPECT_EQ(responder.popups[0].text, QString::fromUtf8(it->text));
    }

    QTemporaryDir dir;
    platform::ScaledClock clock{kScale};
    platform::ScriptedResponder responder;
    std::unique_ptr<Simulator> sensor;
    std::unique_ptr<app::App> app;
    platform::Panels p;
    std::vector<std::pair<int, double>> frames; // command, program time the sensor saw it
    QTimer ticker;
    std::function<bool()> stopWhen;
    int stopControl = 0;
    bool stopPressed = false;
    double stopAt = -1.0;
    double opStart = 0.0;
    double opEnd = 0.0;
    sim::ParamWords before{};
    std::array<double, measure::Measure::kProfile> profileBefore{};
    sim::RefCalibration refBefore;
    calib::CalibCells cellsBefore{};
    calib::CalibCells cellsSent{};
    int trendBefore = 0;
    quint64 streamedBefore = 0;
    bool recovering = false;
};

TEST_P(FaultMatrix, EndsAsPromisedInTimeWithTheSensorsValuesAndStaysResponsive) {
    const Param& c = GetParam();
    prepare();
    applyFault();
    run();
    {
        SCOPED_TRACE("with the fault");
        checkEnd(c.expected);
        checkTime();
        checkValues();
    }
    checkRecovery();
}

INSTANTIATE_TEST_SUITE_P(Cells, FaultMatrix, ::testing::ValuesIn(allCells()),
                         [](const ::testing::TestParamInfo<Param>& info) {
                             return std::string(info.param.link == Simulator::Tcp ? "Tcp" : "Pty") +
                                    "_" + kOpNames[static_cast<int>(info.param.op)] + "_" +
                                    kFaultNames[static_cast<int>(info.param.fault)];
                         });

} // namespace
