// Control ids and callbacks of the calibration panels.
#include "calib/Calib.h"

#include "platform/ui/Callbacks.h"
#include "platform/ui/Panels.h"
#include "platform/ui/Ui.h"

#include <qcustomplot.h>

namespace kavex::calib {

using platform::Event;
using platform::Kind;

// Resolves every control once by its name on its panel and stores the resulting ids in ids_, which
// bindCallbacks and the event handlers read. It must therefore run before bindCallbacks and before
// any handler can be called.
void Calib::attach(const platform::Panels& p) {
    Ids& i = ids_;
    i.MAINP = p.MAINP;
    i.PARAP = p.PARAP;
    i.CALIBP1 = p.CALIBP1;
    i.CALIBP2 = p.CALIBP2;
    i.CALIBP3 = p.CALIBP3;
    i.ScaleAxisPanel = p.ScaleAxisPanel;
    i.PASSWORDP = p.PASSWORDP;
    // Every lookup goes through this one helper, so a control is identified by its panel, its name
    // and the kind expected there. Renaming a control on a panel means changing the string here
    // too.
    auto c = [this](int panel, const char* name, Kind kind) {
        return ui_.control(panel, name, kind);
    };
    i.ButtonCalibrate = c(p.MAINP, "ButtonCalibrate", Kind::Button);
    i.SlidePower = c(p.PARAP, "SlidePower", Kind::Slider);
    // The number beside a slider follows the operator's moves only; the program sets it too.
    i.SlidePowerValue = c(p.PARAP, "lblSlidePowerValue", Kind::Any);
    i.ButtonStartCalib = c(p.CALIBP1, "ButtonStartCalib", Kind::Button);
    i.SlideRefPower = c(p.CALIBP1, "SlideRefPower", Kind::Slider);
    i.SlideRefPowerValue = c(p.CALIBP1, "lblSlideRefPowerValue", Kind::Any);
    i.ButtonCalibToOtherSystem = c(p.CALIBP1, "ButtonCalibToOtherSystem", Kind::Button);
    i.DispCalibProgress = c(p.CALIBP1, "DispCalibProgress", Kind::Picture);
    i.GridMeasuredValues = c(p.CALIBP2, "GridMeasuredValues", Kind::Table);
    i.DispGfRaw = c(p.CALIBP2, "DispGfRaw", Kind::Numeric);
    i.ButtonAssignCal2 = c(p.CALIBP2, "ButtonAssignCal2", Kind::Button);
    i.ButtonResetCalibTable = c(p.CALIBP2, "ButtonResetCalibTable", Kind::Button);
    i.ButtonSaveTableToFile = c(p.CALIBP2, "ButtonSaveTableToFile", Kind::Button);
    i.ButtonGetTableFromFile = c(p.CALIBP2, "ButtonGetTableFromFile", Kind::Button);
    i.ButtonSaveTableToEE = c(p.CALIBP2, "ButtonSaveTableToEE", Kind::Button);
    i.ButtonGetTableFromEE = c(p.CALIBP2, "ButtonGetTableFromEE", Kind::Button);
    i.ButtonCalcCalibData = c(p.CALIBP2, "ButtonCalcCalibData", Kind::Button);
    i.GraphCalibBuf = c(p.CALIBP3, "GraphCalibBuf", Kind::Chart);
    i.ButtonSendCalibData = c(p.CALIBP3, "ButtonSendCalibData", Kind::Button);
    i.DispSendProgress = c(p.CALIBP3, "DispSendProgress", Kind::Picture);
    // CheckPassword reads this field and empties it again, and closing the popup empties it as
    // well, so other code should not expect an entry to remain here.
    i.StringEnterPW = c(p.PASSWORDP, "StringEnterPW", Kind::String);
    // These four fields have to be resolved before the end of this function, where their values
    // become the first ranges of the graph.
    i.EditXAxisMin = c(p.ScaleAxisPanel, "EditXAxisMin", Kind::Numeric);
    i.EditXAxisMax = c(p.ScaleAxisPanel, "EditXAxisMax", Kind::Numeric);
    i.EditYAxisMin = c(p.ScaleAxisPanel, "EditYAxisMin", Kind::Numeric);
    i.EditYAxisMax = c(p.ScaleAxisPanel, "EditYAxisMax", Kind::Numeric);
    i.ButtonScaleReset = c(p.ScaleAxisPanel, "ButtonScaleReset", Kind::Button);
    i.ButtonCloseScaleAxis = c(p.ScaleAxisPanel, "ButtonCloseScaleAxis", Kind::Button);

    // One decimal matches the tenths in which the curve and the stored table words count: a cell
    // of 12.5 becomes the word 125.
    ui_.setCellPrecision(i.GridMeasuredValues, 1);
    ui_.setText(i.DispCalibProgress, QString());
    ui_.setText(i.DispSendProgress, QString());
    // The graph starts with the axis scaling panel's ranges and an empty curve.
    if (auto* plot = qobject_cast<QCustomPlot*>(ui_.controlWidget(i.GraphCalibBuf))) {
        // The cast gives null when the widget is not a QCustomPlot. Labels and grids are then
        // skipped, while the range calls below still go through ui_.
        plot->xAxis->setLabel(QStringLiteral("GF RAW (KAVEX)"));
        plot->yAxis->setLabel(QStringLiteral("GF (other system)"));
        // QCustomPlot leaves sub-grids hidden by default, so both axes have to switch them on.
        plot->xAxis->grid()->setSubGridVisible(true);
        plot->yAxis->grid()->setSubGridVisible(true);
    }
    // Taking the ranges from the edit fields keeps graph and panel in agreement from the start.
    // Later changes go through ApplyAxisScaling, which reads the same four fields.
    ui_.setXRange(i.GraphCalibBuf, ui_.value(i.EditXAxisMin), ui_.value(i.EditXAxisMax));
    ui_.setYRange(i.GraphCalibBuf, ui_.value(i.EditYAxisMin), ui_.value(i.EditYAxisMax));
}

// Connects the ids found by attach with the member functions that handle their events. The
// registered callables hold a plain pointer to this object, so it must stay alive and in place for
// as long as the table can call them.
void Calib::bindCallbacks(platform::CallbackTable& t) {
    using Member = int (Calib::*)(int, int, Event, int);
    // Wraps a member function in a callable with the four arguments panel, control, event and
    // data. The member pointer is captured by value because the callable outlives this function's
    // parameter m.
    auto bind = [this](Member m) {
        return [this, m](int panel, int control, Event event, int data) {
            return (this->*m)(panel, control, event, data);
        };
    };
    const Ids& i = ids_;
    t.setControl(i.ButtonCalibrate, bind(&Calib::CBF_ButtonCalibrate));
    t.setControl(i.ButtonStartCalib, bind(&Calib::CBF_ButtonStartCalib));
    t.setControl(i.ButtonCalibToOtherSystem, bind(&Calib::CBF_ButtonCalibToOtherSystem));
    t.setControl(i.ButtonAssignCal2, bind(&Calib::CBF_ButtonAssignCal2));
    t.setControl(i.ButtonResetCalibTable, bind(&Calib::CBF_ButtonResetCalibTable));
    t.setControl(i.ButtonSaveTableToFile, bind(&Calib::CBF_ButtonSaveTableToFile));
    t.setControl(i.ButtonGetTableFromFile, bind(&Calib::CBF_ButtonGetTableFromFile));
    t.setControl(i.ButtonSaveTableToEE, bind(&Calib::CBF_ButtonSaveTableToEE));
    t.setControl(i.ButtonGetTableFromEE, bind(&Calib::CBF_ButtonGetTableFromEE));
    t.setControl(i.ButtonCalcCalibData, bind(&Calib::CBF_ButtonCalcCalibData));
    t.setControl(i.ButtonSendCalibData, bind(&Calib::CBF_ButtonSendCalibData));
    t.setControl(i.GridMeasuredValues, bind(&Calib::CBF_GridMeasuredValues));
    t.setControl(i.GraphCalibBuf, bind(&Calib::CBF_GraphCalibBuf));
    t.setControl(i.StringEnterPW, bind(&Calib::CBF_StringEnterPW));
    // One handler is enough for the four limits: ApplyAxisScaling reads all of them again,
    // whichever field was changed.
    for (int edit : {i.EditXAxisMin, i.EditXAxisMax, i.EditYAxisMin, i.EditYAxisMax})
        t.setControl(edit, bind(&Calib::CBF_EditScaleAxis));
    t.setControl(i.ButtonScaleReset, bind(&Calib::CBF_ButtonScaleReset));
    t.setControl(i.ButtonCloseScaleAxis, bind(&Calib::CBF_ButtonCloseScaleAxis));
    // Events of these two panels themselves need no action, so their handlers just return 0. The
    // controls on them have their own callbacks above.
    t.setPanel(i.CALIBP1, [](int, int, Event, int) { return 0; });
    t.setPanel(i.CALIBP2, [](int, int, Event, int) { return 0; });
    // This panel does react itself: a right double click on it opens the password gate.
    t.setPanel(i.CALIBP3, bind(&Calib::CBF_CALIBP3));
    t.setPanel(i.PASSWORDP, bind(&Calib::CBF_PASSWORDP));
    t.setPanel(i.ScaleAxisPanel, bind(&Calib::CBF_ScaleAxisPanel));
}

} // namespace kavex::calib
