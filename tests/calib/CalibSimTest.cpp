// A whole calibration against the sensor simulator, over loopback TCP and a pseudo-terminal:
// the reference calibration, the table and curve to another system, the table in the sensor and
// back, the curve to the user area and, through the password, to the factory area; the measured
// GF then follows the curve.
#include "CalibEnv.h"
#include "SimLink.h"
#include "Simulator.h"
#include "calib/FactoryPassword.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>

using kavex::calib::CalibCells;
using kavex::calib::FactoryPassword;
using kavex::calib::ResetCells;
using kavex::platform::Event;
using kavex::sim::Simulator;
namespace param = kavex::sim::param;

namespace {

class CalibSim : public ::testing::TestWithParam<Simulator::LinkKind> {
protected:
    void SetUp() override {
        kavex::test::ensureApplication();
        kavex::sim::SimOptions o;
        o.seed = 11;
        o.reference = true;
        sim = std::make_unique<Simulator>(o);
        ASSERT_TRUE(kavex::test::openSimLink(*sim, GetParam(), dir.path()));
        e = std::make_unique<kavex::test::CalibEnv>(&clock, dir.path());
        ASSERT_TRUE(e->env.loaded);
        if (GetParam() == Simulator::Pty)
            ASSERT_TRUE(e->openSerial());
        else
            ASSERT_TRUE(e->connectTcp(sim->tcpPort()));
        // The panels show the sensor's parameters.
        for (int i = 0; i < 16; ++i)
            e->base[static_cast<std::size_t>(i)] = sim->model().ram()[static_cast<std::size_t>(i)];
    }
    void TearDown() override {
        e.reset();
        sim.reset();
    }
    kavex::platform::Ui& ui() { return e->ui(); }
    const kavex::calib::Calib::Ids& ids() { return e->c.ids(); }
    void commit(int control) { ui().fire(control, Event::Commit); }
    // One measurement, as GO takes it.
    const kavex::measure::MeasurementRecord& measure() {
        e->link.CurrentCommand = 5;
        e->link.BuildFrame(5, 0, 0, 0);
        e->link.ExchangeDataFrame();
        EXPECT_EQ(e->link.BytesMissing, 0);
        e->link.AnswerToMeasurementWords();
        e->m.DecodeMeasurement();
        return e->m.Record;
    }
    void sendBias(std::uint16_t bias) {
        e->base[param::Bias] = bias;
        e->c.SendBaseWords();
        e->link.WaitForAck(18);
        ASSERT_EQ(e->link.AckFlag, 1);
    }
    QString lastMessage() {
        const auto m = e->messages();
        return m.empty() ? QString() : m.back().second;
    }

    QTemporaryDir dir;
    kavex::platform::ScaledClock clock{20.0};
    std::unique_ptr<Simulator> sim;
    std::unique_ptr<kavex::test::CalibEnv> e;
};

TEST_P(CalibSim, CalibrationFromReferenceToFactoryArea) {
    // A wrong earlier calibration: the reference does not read 100.
    sim->model().refCalibration() = {900, 4000, 2000};
    ASSERT_GT(std::abs(measure().GfRaw - 100.0), 20.0);

    e->c.EnterCalibration();
    commit(ids().ButtonStartCalib);
    ASSERT_EQ(e->c.CalibrationOk, 1);
    ASSERT_EQ(e->link.AckFlag, 1);
    EXPECT_TRUE(lastMessage().startsWith(QStringLiteral(" Calibration successful!")));
    const kavex::sim::RefCalibration& cal = sim->model().refCalibration();
    EXPECT_NEAR(cal.power, 597, 3); // where CH_DIR comes to 3750
    EXPECT_EQ(cal.chDir, e->c.FinalChDir);
    EXPECT_EQ(cal.chRef, e->c.FinalChRef);
    EXPECT_EQ(sim->model().ram()[param::Average], 16); // the operator's modes are back
    EXPECT_NEAR(measure().GfRaw, 100.0, 1.0);          // with the operator's AVERAGE of 16

    // To another system, on a half-gloss target (in DYN a glossy one would overdrive CH_DIR):
    // the other system reads 55 where the sensor reads about 50.
    sim->model().setReference(false);
    sim->model().setTargetGloss(50.0);
    commit(ids().ButtonCalibToOtherSystem);
    EXPECT_EQ(sim->model().ram()[param::Pmode], 1);
    EXPECT_EQ(sim->model().ram()[param::Average], 4096);
    const int grid = ids().GridMeasuredValues;
    commit(ids().ButtonResetCalibTable);
    measure();
    ui().setActiveCell(grid, 2, 1);
    commit(ids().ButtonAssignCal2);
    const double raw = ui().cell(grid, 2, 1);
    EXPECT_NEAR(raw, 50.0, 1.0);
    ui().setCell(grid, 2, 2, 55.0);
    commit(ids().ButtonCalcCalibData);
    ASSERT_TRUE(lastMessage().startsWith(QStringLiteral("Calculation successful.")));

    // The table into the sensor and back.
    const CalibCells table = e->c.ReadCells();
    commit(ids().ButtonSaveTableToEE);
    EXPECT_EQ(lastMessage(), QStringLiteral("Calibration table was saved to EE."));
    EXPECT_EQ(sim->model().table()[2], static_cast<std::int16_t>(raw * 10.0));
    EXPECT_EQ(sim->model().table()[3], 550);
    commit(ids().ButtonResetCalibTable);
    commit(ids().ButtonGetTableFromEE);
    EXPECT_EQ(e->c.ReadCells(), table);

    // The curve into the user area; with BIAS OCAL the sensor's GF follows it.
    commit(ids().ButtonSendCalibData);
    EXPECT_EQ(lastMessage(), QStringLiteral("Calibration data were saved to EE."));
    kavex::calib::StoreWords store{};
    kavex::calib::FillStoreWords(e->c.CalibrationCurve, store);
    for (int w = 0; w < kavex::calib::kStoreWords; ++w)
        ASSERT_EQ(sim->model().userArea()[static_cast<std::size_t>(w)],
                  store[static_cast<std::size_t>(w)])
            << "store word " << w;
    sendBias(1);
    EXPECT_NEAR(measure().Gf, 55.0, 0.4);
    sendBias(0);
    EXPECT_NEAR(measure().Gf, raw, 0.3);

    // The factory area through the password: this system reads 60 there.
    QString error;
    ASSERT_TRUE(FactoryPassword::write(dir.filePath(FactoryPassword::kFileName), "quartz",
                                       FactoryPassword::kMinIterations, &error));
    ui().setCell(grid, 2, 2, 60.0);
    ui().firePanel(ids().CALIBP3, Event::RightDoubleClick);
    ui().setText(ids().StringEnterPW, QStringLiteral("quartz"));
    commit(ids().StringEnterPW);
    EXPECT_EQ(lastMessage(), QStringLiteral("Calibration data were saved to EE."));
    sendBias(2);
    EXPECT_NEAR(measure().Gf, 60.0, 0.4);
    sendBias(1);
    EXPECT_NEAR(measure().Gf, 55.0, 0.4); // the user area kept its curve

    // Leaving puts the operator's modes back into the sensor.
    e->c.LeaveCalibration();
    EXPECT_EQ(sim->model().ram()[param::Pmode], 0);
    EXPECT_EQ(sim->model().ram()[param::Average], 16);
    EXPECT_EQ(e->connectionPanelShown, 0);
}

INSTANTIATE_TEST_SUITE_P(Links, CalibSim, ::testing::Values(Simulator::Tcp, Simulator::Pty),
                         [](const auto& info) {
                             return info.param == Simulator::Tcp ? std::string("Tcp")
                                                                 : std::string("Pty");
                         });

} // namespace
