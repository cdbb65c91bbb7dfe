#pragma once

#include "calib/Curve.h"
#include "calib/FactoryPassword.h"

#include <QString>

#include <array>
#include <cstdint>
#include <functional>

namespace kavex::platform {
class Ui;
struct Panels;
class CallbackTable;
enum class Event;
} // namespace kavex::platform

namespace kavex::link {
class Link;
}
namespace kavex::measure {
class Measure;
}

namespace kavex::calib {

// Indices of the base parameter words the calibration changes.
namespace word {
constexpr int Power = 0;
constexpr int Pmode = 1;
constexpr int Average = 2;
constexpr int Evalmode = 3;
constexpr int Trigger = 8;
} // namespace word

using BaseWords = std::array<std::uint16_t, 16>;

// The calibration: the reference calibration with its power search, the calibration table and
// curve, the factory-settings password gate, the axis scaling of the curve's graph and the
// transfers of the table and the curve to the sensor. One instance lives for the whole run;
// nothing here allocates per exchange or per calculation.
class Calib {
public:
    static constexpr int kSearchPasses = 10;
    static constexpr std::uint16_t kStartPower = 512;
    static constexpr std::uint16_t kMaxPower = 1000;
    static constexpr int kTargetLevel = 3750;
    static constexpr int kLowestAccepted = 2500;  // exclusive
    static constexpr int kHighestAccepted = 3900; // exclusive
    static constexpr std::uint16_t kSearchAverage = 4096;
    static constexpr std::uint16_t kFinalAverage = 32768;
    static constexpr double kFirstSettle = 3.0;
    static constexpr double kSettle = 0.5;
    static constexpr double kFinalSettle = 3.0;
    static constexpr int kStorePauseMs = 200;
    static constexpr int kStoreFrames = 77; // of 13 words: exactly the 1001 store words
    static constexpr std::uint16_t kUserArea[4] = {0x1700, 0x1800, 0x1900, 0x1A00};
    static constexpr std::uint16_t kFactoryArea[4] = {0x1B00, 0x1C00, 0x1D00, 0x1E00};
    enum class Area { User, Factory };

    // `baseWords` are the base words of the parameter record; `calibrationActive` is the
    // navigation's flag, 1 while the calibration to another system is open.
    Calib(platform::Ui& ui, link::Link& link, measure::Measure& measure, BaseWords& baseWords,
          std::uint16_t& calibrationActive, const QString& programDir);

    void attach(const platform::Panels& panels);
    void bindCallbacks(platform::CallbackTable& table);

    // --- wired by the composition root ----------------------------------------------------
    std::function<void()> PanelsToParameters; // panels -> record
    std::function<void()> ParametersToPanels; // record -> panels
    // Record's base words into the link's parameter words 0..15, flush, build and send
    // command 1; returns without waiting for the acknowledgement.
    std::function<void()> SendBaseWords;
    // The sensor acknowledged the base words just sent: the parameter record may count them as
    // the sensor's.
    std::function<void()> BaseWordsAcknowledged;
    std::function<void(int on)> BusyLock;
    std::function<void(int panelCase, int fromButton)> ShowChildPanel;
    // True while a long operation holds the busy lock underneath the current callback.
    std::function<bool()> OperationRunning;

    // --- state ----------------------------------------------------------------------------
    Curve CalibrationCurve{};
    std::uint16_t CalibrationOk = 0;
    std::array<std::uint16_t, 4> SavedModes{}; // PMODE, AVERAGE, EVALMODE, TRIGGER
    QString CalibTablePath;                    // where the table file dialog starts
    std::uint16_t FinalChDir = 0;              // of the final measurement
    std::uint16_t FinalChRef = 0;
    std::uint16_t LastLevel = 0; // max(CH_REF, CH_DIR) of the last search pass

    // --- reference calibration -------------------------------------------------------------
    void EnterCalibration(); // ButtonCalibrate
    // The ten passes, the judgement, the final measurement and the restore. False when the
    // operator declined the start.
    bool PowerSearch();
    void FinalMeasurement();
    void SendCalibrationResult();

    // --- calibration to another system ------------------------------------------------------
    void OpenOtherSystem();
    void LeaveCalibration();
    // Sends the restore that a leave had to hold back while another operation ran.
    void RunPendingRestore();
    bool ComputeCalibrationCurve();
    void DrawCalibrationCurve();
    void AssignGfRaw();
    void ResetCalibTable();
    void SaveTableToFile();
    void LoadTableFromFile();
    CalibCells ReadCells() const;
    void WriteCells(const CalibCells& cells);

    // --- sensor transfers -------------------------------------------------------------------
    void SaveTableToSensor();
    void LoadTableFromSensor();
    void SendCalibrationData(Area area);

    // --- factory password gate and axis scaling ---------------------------------------------
    QString PasswordFile() const;
    void OpenPasswordGate();
    void CheckPassword();
    void ApplyAxisScaling();

    // --- control callbacks ------------------------------------------------------------------
    int CBF_ButtonCalibrate(int panel, int control, platform::Event event, int data);
    int CBF_ButtonStartCalib(int panel, int control, platform::Event event, int data);
    int CBF_ButtonCalibToOtherSystem(int panel, int control, platform::Event event, int data);
    int CBF_ButtonAssignCal2(int panel, int control, platform::Event event, int data);
    int CBF_ButtonResetCalibTable(int panel, int control, platform::Event event, int data);
    int CBF_ButtonSaveTableToFile(int panel, int control, platform::Event event, int data);
    int CBF_ButtonGetTableFromFile(int panel, int control, platform::Event event, int data);
    int CBF_ButtonSaveTableToEE(int panel, int control, platform::Event event, int data);
    int CBF_ButtonGetTableFromEE(int panel, int control, platform::Event event, int data);
    int CBF_ButtonCalcCalibData(int panel, int control, platform::Event event, int data);
    int CBF_ButtonSendCalibData(int panel, int control, platform::Event event, int data);
    int CBF_GridMeasuredValues(int panel, int control, platform::Event event, int data);
    int CBF_GraphCalibBuf(int panel, int control, platform::Event event, int data);
    int CBF_CALIBP3(int panel, int control, platform::Event event, int data);
    int CBF_StringEnterPW(int panel, int control, platform::Event event, int data);
    int CBF_PASSWORDP(int panel, int control, platform::Event event, int data);
    int CBF_EditScaleAxis(int panel, int control, platform::Event event, int data);
    int CBF_ButtonScaleReset(int panel, int control, platform::Event event, int data);
    int CBF_ButtonCloseScaleAxis(int panel, int control, platform::Event event, int data);
    int CBF_ScaleAxisPanel(int panel, int control, platform::Event event, int data);

    struct Ids {
        int MAINP = 0, PARAP = 0, CALIBP1 = 0, CALIBP2 = 0, CALIBP3 = 0;
        int ScaleAxisPanel = 0, PASSWORDP = 0;
        int ButtonCalibrate = 0, SlidePower = 0, SlidePowerValue = 0;
        int ButtonStartCalib = 0, SlideRefPower = 0, SlideRefPowerValue = 0;
        int ButtonCalibToOtherSystem = 0;
        int DispCalibProgress = 0;
        int GridMeasuredValues = 0, DispGfRaw = 0, ButtonAssignCal2 = 0;
        int ButtonResetCalibTable = 0, ButtonSaveTableToFile = 0, ButtonGetTableFromFile = 0;
        int ButtonSaveTableToEE = 0, ButtonGetTableFromEE = 0, ButtonCalcCalibData = 0;
        int GraphCalibBuf = 0, ButtonSendCalibData = 0, DispSendProgress = 0;
        int StringEnterPW = 0;
        int EditXAxisMin = 0, EditXAxisMax = 0, EditYAxisMin = 0, EditYAxisMax = 0;
        int ButtonScaleReset = 0, ButtonCloseScaleAxis = 0;
    };
    const Ids& ids() const { return ids_; }

private:
    void lock(int on);
    void settle(double seconds);
    bool measureOnce(); // command 5; false (TIMEOUT entered) when the answer is missing
    void sendBaseWordsWithAck();
    void restoreSavedModes();
    void reportModesNotRestored(); // the sensor may still hold the search's modes
    void showTableFault(const TableCheck& check);
    void sendCalibrationDataButton(Area area);
    void progress(int control, const QString& text);
    void showPower(std::uint16_t power);

    platform::Ui& ui_;
    link::Link& link_;
    measure::Measure& measure_;
    BaseWords& base_;
    std::uint16_t& calibrationActive_;
    QString programDir_;
    Ids ids_;
    CurveWork work_;
    std::array<double, kCurvePoints> plotX_{};
    std::array<double, kCurvePoints> plotY_{};
    FactoryPassword password_;
    bool pendingRestore_ = false;
    bool checkingPassword_ = false;
};

} // namespace kavex::calib
