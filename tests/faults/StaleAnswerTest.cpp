// The whole program against a scripted sensor that repeats answers, sends them late or answers
// another row. Every transfer that reads or writes by row, frame or block ends either with the
// right data or in TIMEOUT with the old data kept; stale data is never reported as read.
#include "app/App.h"
#include "calib/Curve.h"

#include "AppStart.h"
#include "PanelWords.h"
#include "TestEnv.h"
#include "sim/SensorModel.h"

#include <QByteArray>
#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>

using namespace kavex;
using platform::Event;

namespace {

enum class Script {
    Clean,
    RepeatRows, // every teach-row answer (command 4) comes again just before the next answer
    RepeatAll,  // every answer comes again just before the next answer
    Late,       // every answer comes only after the next request, long past its time-out
    OtherRow,   // every row, block or address is answered for its neighbour
};

std::uint16_t wordAt(const QByteArray& f, int w) {
    return static_cast<std::uint16_t>(static_cast<std::uint8_t>(f[2 * w]) << 8 |
                                      static_cast<std::uint8_t>(f[2 * w + 1]));
}
void putWord(QByteArray& f, int w, std::uint16_t v) {
    f[2 * w] = static_cast<char>(v >> 8);
    f[2 * w + 1] = static_cast<char>(v & 0xFF);
}

// A sensor on a loopback port: the simulator's model answers, the script decides what goes out.
class ScriptedSensor {
public:
    ScriptedSensor() {
        server_.listen(QHostAddress::LocalHost, 0);
        QObject::connect(&server_, &QTcpServer::newConnection, [this] {
            socket_ = server_.nextPendingConnection();
            socket_->setSocketOption(QAbstractSocket::LowDelayOption, 1);
            QObject::connect(socket_, &QTcpSocket::readyRead, [this] { read(); });
        });
    }
    quint16 port() const { return server_.serverPort(); }

    sim::SensorModel model;
    Script script = Script::Clean;

private:
    void read() {
        pending_ += socket_->readAll();
        while (pending_.size() >= 36) {
            const QByteArray request = pending_.left(36);
            pending_.remove(0, 36);
            answer(request);
        }
    }
    void send(const QByteArray& bytes) {
        if (!bytes.isEmpty())
            socket_->write(bytes);
    }
    void answer(QByteArray request) {
        const std::uint16_t command = wordAt(request, 1);
        const bool indexed =
            command == 2 || command == 4 || command == 32 || command == 33 || command == 182;
        // What was held back goes out first, before this request's own answer.
        send(held_);
        held_.clear();
        std::uint8_t bytes[36]{};
        if (script == Script::OtherRow && indexed) {
            const std::uint16_t step = command == 182 ? 13 : 1;
            putWord(request, 2, static_cast<std::uint16_t>(wordAt(request, 2) ^ step));
            if (command == 2 || command == 32 || command == 182) {
                // A write answered for its neighbour: the echo of a request never carried out.
                QByteArray echo = request;
                echo[1] = static_cast<char>(0xAA);
                send(echo);
                return;
            }
        }
        const sim::Reply reply =
            model.handle(reinterpret_cast<const std::uint8_t*>(request.constData()), bytes);
        const QByteArray a(reinterpret_cast<const char*>(bytes), reply.length);
        switch (script) {
        case Script::Clean:
        case Script::OtherRow:
            send(a);
            break;
        case Script::RepeatRows:
            send(a);
            if (command == 4)
                held_ = a;
            break;
        case Script::RepeatAll:
            send(a);
            held_ = a;
            break;
        case Script::Late:
            held_ = a;
            break;
        }
        socket_->flush();
    }

    QTcpServer server_;
    QTcpSocket* socket_ = nullptr;
    QByteArray pending_;
    QByteArray held_;
};

enum class Op { Get, Profile, TableFromSensor, CurveToSensor };
enum class End { Ok, Timeout };

struct Case {
    Script script;
    Op op;
    End end;
    const char* name;
};

// Profile frames carry no number, so a neighbour's frame cannot be told from the asked one:
// OtherRow has no profile case. A repeated frame makes the answers behind it come one too many,
// and the profile gives its points back.
const Case kCases[] = {
    {Script::RepeatRows, Op::Get, End::Ok, "RepeatedRows_Get"},
    {Script::RepeatAll, Op::Get, End::Ok, "RepeatedAnswers_Get"},
    {Script::RepeatAll, Op::Profile, End::Timeout, "RepeatedAnswers_Profile"},
    {Script::RepeatAll, Op::TableFromSensor, End::Ok, "RepeatedAnswers_TableFromSensor"},
    {Script::RepeatAll, Op::CurveToSensor, End::Ok, "RepeatedAnswers_CurveToSensor"},
    {Script::Late, Op::Get, End::Timeout, "LateAnswers_Get"},
    {Script::Late, Op::Profile, End::Timeout, "LateAnswers_Profile"},
    {Script::Late, Op::TableFromSensor, End::Timeout, "LateAnswers_TableFromSensor"},
    {Script::Late, Op::CurveToSensor, End::Timeout, "LateAnswers_CurveToSensor"},
    {Script::OtherRow, Op::Get, End::Timeout, "OtherRow_Get"},
    {Script::OtherRow, Op::TableFromSensor, End::Timeout, "OtherRow_TableFromSensor"},
    {Script::OtherRow, Op::CurveToSensor, End::Timeout, "OtherRow_CurveToSensor"},
};

// A parameter set in GF evaluation whose teach words all differ; `offset` makes a second one.
sim::ParamWords paramSet(int offset) {
    const std::uint16_t base[16] = {612, 0, 8, 1, 20, 60, 31, 1, 0, 0, 100, 900, 0, 1200, 15, 85};
    sim::ParamWords w{};
    for (int i = 0; i < 16; ++i)
        w[static_cast<std::size_t>(i)] = base[i];
    w[0] = static_cast<std::uint16_t>(w[0] + offset);
    for (int r = 0; r < 31; ++r)
        for (int c = 0; c < 4; ++c)
            w[static_cast<std::size_t>(16 + 4 * r + c)] =
                static_cast<std::uint16_t>(100 * r + 10 * c + 7 + offset);
    return w;
}

class StaleAnswer : public ::testing::TestWithParam<Case> {
protected:
    void SetUp() override {
        test::ensureApplication();
        ASSERT_TRUE(dir.isValid());
        sensor = std::make_unique<ScriptedSensor>();
        sensor->model.ram() = paramSet(0);
        sensor->model.eeprom() = paramSet(0);
        ASSERT_TRUE(test::writeComSettings(dir.path(), sensor->port()));
        app = std::make_unique<app::App>(test::appConfig(dir.path(), clock, responder, true));
        ASSERT_EQ(app->start(), 0);
        p = app->panels();
        ASSERT_EQ(panelWords(), paramSet(0)) << "connected and read cleanly";
    }
    void TearDown() override {
        app.reset();
        sensor.reset();
    }

    platform::Ui& ui() { return app->ui(); }
    int ctrl(int panel, const char* name) { return ui().control(panel, name); }
    void press(int panel, const char* name) { ui().fire(ctrl(panel, name), Event::Commit); }
    QString status() { return ui().text(ctrl(p.DATAP, "DispStatus")); }
    bool timedOut() {
        return status() == "TIMEOUT" &&
               ui().text(ctrl(p.INTERFACEP, "DispInterfaceStatus")) == "TIMEOUT";
    }
    bool popupShown(const char* title, const char* text) const {
        return std::any_of(responder.popups.begin(), responder.popups.end(), [&](const auto& m) {
            return m.title == QLatin1String(title) && m.text == QLatin1String(text);
        });
    }
    sim::ParamWords panelWords() { return test::panelWords(ui(), p); }

    QTemporaryDir dir;
    platform::ScaledClock clock{20.0}; // a 3 s time-out passes in 0.15 s
    platform::ScriptedResponder responder;
    std::unique_ptr<ScriptedSensor> sensor;
    std::unique_ptr<app::App> app;
    platform::Panels p;
};

TEST_P(StaleAnswer, EndsWithTheRightDataOrTimeoutNeverStaleData) {
    const Case& c = GetParam();
    sim::SensorModel& m = sensor->model;
    const sim::ParamWords panelsBefore = panelWords();
    std::array<double, measure::Measure::kProfile> pointsBefore{};
    calib::CalibCells cellsSent{};
    calib::StoreWords store{};
    switch (c.op) {
    case Op::Get:
        m.ram() = paramSet(3);
        break;
    case Op::Profile:
        // One self-triggered piece leaves its profile in the sensor.
        m.ram()[sim::param::Trigger] = sim::trigger::Self;
        m.setPieceRate(20.0);
        m.advance(0.2);
        m.ram()[sim::param::Trigger] = sim::trigger::Cont;
        ASSERT_GT(m.profile().count, 0);
        app->measure().ProfilePoints.fill(-1.0);
        pointsBefore = app->measure().ProfilePoints;
        break;
    case Op::TableFromSensor: {
        calib::CalibCells cells = calib::ResetCells();
        cells[1] = {43.2, 47.9};
        cells[2] = {81.5, 90.1};
        calib::TableWords words{};
        calib::CellsToTableWords(cells, words);
        std::copy(words.begin(), words.end(), m.table().begin());
        calib::TableWordsToCells(words, cellsSent);
        app->calib().WriteCells(calib::ResetCells());
        break;
    }
    case Op::CurveToSensor: {
        m.userArea().fill(0);
        calib::CalibCells cells = calib::ResetCells();
        cells[1] = {50.0, 55.0};
        app->calib().WriteCells(cells);
        break;
    }
    }
    sensor->script = c.script;
    switch (c.op) {
    case Op::Get:
        press(p.MAINP, "ButtonGet");
        break;
    case Op::Profile:
        press(p.DATAP, "ButtonProfile");
        break;
    case Op::TableFromSensor:
        press(p.CALIBP2, "ButtonGetTableFromEE");
        break;
    case Op::CurveToSensor:
        press(p.CALIBP3, "ButtonSendCalibData");
        calib::FillStoreWords(app->calib().CalibrationCurve, store);
        break;
    }

    EXPECT_EQ(timedOut(), c.end == End::Timeout) << "status " << status().toStdString();
    const bool ok = c.end == End::Ok;
    switch (c.op) {
    case Op::Get:
        if (ok) {
            EXPECT_EQ(status().toStdString(), "GET from RAM: all parameters read");
            EXPECT_EQ(panelWords(), m.ram()) << "every row is the one asked for";
        } else {
            EXPECT_EQ(panelWords(), panelsBefore) << "a failed GET leaves the panels";
        }
        break;
    case Op::Profile:
        for (int i = 0; i < measure::Measure::kProfile; ++i) {
            const auto k = static_cast<std::size_t>(i);
            const double want = ok ? m.profile().points[k] / 10.0 : pointsBefore[k];
            ASSERT_DOUBLE_EQ(app->measure().ProfilePoints[k], want) << "point " << i;
        }
        break;
    case Op::TableFromSensor:
        EXPECT_EQ(app->calib().ReadCells(), ok ? cellsSent : calib::ResetCells());
        break;
    case Op::CurveToSensor:
        EXPECT_EQ(popupShown("INFO!", "Calibration data were saved to EE."), ok);
        EXPECT_EQ(popupShown("ATTENTION!", "Calibration failed."), !ok);
        if (ok) {
            for (std::size_t i = 0; i < store.size(); ++i)
                ASSERT_EQ(m.userArea()[i], store[i]) << "store word " << i;
        }
        break;
    }
    EXPECT_FALSE(ui().dimmed(ctrl(p.DATAP, "ButtonGo"))) << "the busy lock is released";
}

INSTANTIATE_TEST_SUITE_P(Scripts, StaleAnswer, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& info) {
                             return std::string(info.param.name);
                         });

} // namespace
