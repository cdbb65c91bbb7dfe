// The factory-settings password gate and the axis scaling panel of the calibration graph.
#include "calib/Calib.h"

#include "platform/io/Files.h"
#include "platform/ui/Ui.h"

namespace kavex::calib {

QString Calib::PasswordFile() const {
    return programDir_ + QLatin1Char('/') + QLatin1String(FactoryPassword::kFileName);
}

// Loads the setting and shows the password popup only if that succeeds. Otherwise a message gives
// the reason and the popup stays closed, which also makes CheckPassword ignore any commit.
void Calib::OpenPasswordGate() {
    // Read on every opening, so a password set while the program runs counts at once.
    if (!password_.load(PasswordFile())) {
        // A FIFO or a device at the path is never read (it could block); the message names it.
        if (platform::pathKind(PasswordFile()) == platform::PathKind::Other)
            ui_.message(QStringLiteral("ATTENTION!"),
                        QStringLiteral("%1 \nis not a regular file. \nThe factory settings can "
                                       "not be changed.")
                            .arg(PasswordFile()));
        else
            ui_.message(QStringLiteral("ATTENTION!"),
                        QStringLiteral("No factory password is set up for this program. \nThe "
                                       "factory settings can not be changed."));
        return;
    }
    ui_.setText(ids_.StringEnterPW, QString());
    ui_.installPopup(ids_.PASSWORDP);
}

// Takes the entry out of the popup, compares it, and after a match and a confirmation starts
// sending the calibration data to the factory area. A wrong entry leaves the popup open for
// another try.
void Calib::CheckPassword() {
    // Only an entry confirmed in the open popup is an attempt, an empty one too; one check
    // runs at a time.
    if (checkingPassword_ || !ui_.panelVisible(ids_.PASSWORDP))
        return;
    QString text = ui_.text(ids_.StringEnterPW);
    // Set before the slow comparison and the message, so a further commit arriving meanwhile
    // returns at the check above. Every path from here on must reset it.
    checkingPassword_ = true;
    ui_.setText(ids_.StringEnterPW, QString()); // the typed text stays nowhere
    QByteArray entered = text.toUtf8();
    // The UTF-8 copy is made first, so overwriting the text does not touch what is compared.
    text.fill(QLatin1Char('\0'));
    // The key derivation runs at least 10000 iterations, so the check may take noticeable time.
    ui_.setWaitCursor(true);
    const bool right = password_.matches(entered);
    ui_.setWaitCursor(false);
    entered.fill('\0');
    if (!right) {
        ui_.message(QStringLiteral("ATTENTION!"),
                    QStringLiteral("Wrong password. \nPlease try again."));
        checkingPassword_ = false;
        return;
    }
    // With the popup gone, the visibility check turns further commits away, so the flag can be
    // reset before the confirmation is asked.
    ui_.removePopup(ids_.PASSWORDP);
    checkingPassword_ = false;
    // The right password alone sends nothing; declining here ends the attempt, and a new one
    // starts again at the gate.
    if (!ui_.confirm(QStringLiteral("CONFIRM!"),
                     QStringLiteral("Do you want to save  CALIB DATA as factory settings?"))) {
        ui_.message(QStringLiteral("ATTENTION!"),
                    QStringLiteral("Calibration data were not saved to EE."));
        return;
    }
    sendCalibrationDataButton(Area::Factory);
}

// Checks each axis on its own: with X from 500 to 100 and Y from 0 to 2200, X keeps its old range
// and a message appears, while Y is still applied. Equal limits are refused too.
void Calib::ApplyAxisScaling() {
    const double xMin = ui_.value(ids_.EditXAxisMin);
    const double xMax = ui_.value(ids_.EditXAxisMax);
    const double yMin = ui_.value(ids_.EditYAxisMin);
    const double yMax = ui_.value(ids_.EditYAxisMax);
    if (xMax > xMin)
        ui_.setXRange(ids_.GraphCalibBuf, xMin, xMax);
    else
        ui_.message(QStringLiteral("ATTENTION!"),
                    QStringLiteral("X AXIS MIN must be lower than X AXIS MAX"));
    if (yMax > yMin)
        ui_.setYRange(ids_.GraphCalibBuf, yMin, yMax);
    else
        ui_.message(QStringLiteral("ATTENTION!"),
                    QStringLiteral("Y AXIS MIN must be lower than Y AXIS MAX"));
}

int Calib::CBF_CALIBP3(int, int, platform::Event event, int) {
    if (event == platform::Event::RightDoubleClick)
        OpenPasswordGate();
    return 0;
}

int Calib::CBF_StringEnterPW(int, int, platform::Event event, int) {
    if (event == platform::Event::Commit)
        CheckPassword();
    return 0;
}

int Calib::CBF_PASSWORDP(int, int, platform::Event event, int) {
    // Closing the popup discards a half-typed entry without counting it as an attempt.
    if (event == platform::Event::Close) {
        ui_.setText(ids_.StringEnterPW, QString());
        ui_.removePopup(ids_.PASSWORDP);
    }
    return 0;
}

int Calib::CBF_EditScaleAxis(int, int, platform::Event event, int) {
    if (event == platform::Event::Commit)
        ApplyAxisScaling();
    return 0;
}

int Calib::CBF_ButtonScaleReset(int, int, platform::Event event, int) {
    if (event != platform::Event::Commit)
        return 0;
    ui_.setValue(ids_.EditXAxisMin, 0.0);
    // Reaches a little beyond 2000.0, the raw value at which the curve ends, so that its last
    // point does not lie on the border.
    ui_.setValue(ids_.EditXAxisMax, 2100.0);
    ui_.setValue(ids_.EditYAxisMin, 0.0);
    ui_.setValue(ids_.EditYAxisMax, 2200.0);
    // Applied explicitly, so the reset does not depend on setValue raising a commit event.
    ApplyAxisScaling();
    return 0;
}

int Calib::CBF_ButtonCloseScaleAxis(int, int, platform::Event event, int) {
    // Hiding leaves the fields and the graph's ranges as they are.
    if (event == platform::Event::Commit)
        ui_.hidePanel(ids_.ScaleAxisPanel);
    return 0;
}

int Calib::CBF_ScaleAxisPanel(int, int, platform::Event event, int) {
    if (event == platform::Event::Close)
        ui_.hidePanel(ids_.ScaleAxisPanel);
    return 0;
}

} // namespace kavex::calib
