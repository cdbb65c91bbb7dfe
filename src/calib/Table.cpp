// The calibration to another system: opening and leaving it, the calibration table, its file,
// and the calibration curve with its graph.
#include "calib/Calib.h"

#include "link/Link.h"
#include "measure/Measure.h"
#include "platform/io/Files.h"
#include "platform/ui/Responder.h"
#include "platform/ui/Ui.h"

#include <QDir>

namespace kavex::calib {

namespace {
constexpr platform::Rgb kBlue = 0x0000FF;
constexpr platform::Rgb kGreen = 0x00FF00;
// 1 << 20 is 1048576 bytes, the most that LoadTableFromFile will read.
constexpr qint64 kMaxTableFileBytes = 1 << 20;
} // namespace

// Relies on EnterCalibration having filled SavedModes: the four modes are overwritten here, and
// LeaveCalibration puts the saved ones back. Nothing changes if the operator does not confirm.
void Calib::OpenOtherSystem() {
    if (!ui_.confirm(QStringLiteral("CONFIRM!"),
                     QStringLiteral("Was CALIBRATION WITH REF=100 OK?")))
        return;
    ui_.displayPanel(ids_.CALIBP2);
    ui_.displayPanel(ids_.CALIBP3);
    ui_.hidePanel(ids_.CALIBP1);
    calibrationActive_ = 1;
    base_[word::Pmode] = 1;
    base_[word::Average] = kSearchAverage;
    base_[word::Evalmode] = 1;
    base_[word::Trigger] = 0;
    if (ParametersToPanels)
        ParametersToPanels();
    lock(1);
    sendBaseWordsWithAck();
    lock(0);
}

void Calib::LeaveCalibration() {
    restoreSavedModes();
    // Without an OperationRunning hook nothing counts as running, and the modes are sent at once.
    if (OperationRunning && OperationRunning()) {
        // An exchange of that operation is waiting underneath: sending now would take its
        // answer. End a running loop and send the modes when the operation has returned.
        link_.RunFlag = 0;
        pendingRestore_ = true;
    } else {
        sendBaseWordsWithAck();
    }
    ui_.displayPanel(ids_.MAINP);
    ui_.hidePanel(ids_.CALIBP3);
    ui_.hidePanel(ids_.ScaleAxisPanel);
}

// Second half of LeaveCalibration, to be called once the interrupted operation has returned.
// Without a postponed restore it does nothing, so calling it too often does no harm.
void Calib::RunPendingRestore() {
    if (!pendingRestore_)
        return;
    // Cleared before the exchange, so that a call arriving during the wait for the acknowledgement
    // returns at once and does not send a second time.
    pendingRestore_ = false;
    // Restored again although LeaveCalibration did so already, so that anything written to the
    // four words in the meantime is replaced before they are sent.
    restoreSavedModes();
    lock(1);
    sendBaseWordsWithAck();
    lock(0);
}

// The grid counts rows and columns from 1 and the array from 0, so cells[0][1] is row 1, column 2.
// WriteCells uses the same shift, and the two must stay in step.
CalibCells Calib::ReadCells() const {
    CalibCells cells;
    for (int r = 0; r < kTableRows; ++r) {
        for (int c = 0; c < 2; ++c)
            cells[static_cast<std::size_t>(r)][static_cast<std::size_t>(c)] =
                ui_.cell(ids_.GridMeasuredValues, r + 1, c + 1);
    }
    return cells;
}

void Calib::WriteCells(const CalibCells& cells) {
    for (int r = 0; r < kTableRows; ++r) {
        for (int c = 0; c < 2; ++c)
            ui_.setCell(ids_.GridMeasuredValues, r + 1, c + 1,
                        cells[static_cast<std::size_t>(r)][static_cast<std::size_t>(c)]);
    }
}

void Calib::showTableFault(const TableCheck& check) {
    const int grid = ids_.GridMeasuredValues;
    const QString title = QStringLiteral("ATTENTION!");
    switch (check.fault) {
    case TableFault::Corner:
        ui_.message(title, QStringLiteral("Cells GF=0.0 and GF=2000.0 must be set! \r\nDefault for "
                                          "row 0 is 0.0! \r\nDefault for row 2000.0 is 2000.0!"));
        break;
    case TableFault::HalfSet:
        ui_.message(title, QStringLiteral("Both cells in a row must be set or disabled (-1)."));
        break;
    case TableFault::KavexRange:
        ui_.message(title, QStringLiteral("Values in column KAVEX must lie between 0.0 and "
                                          "2000.0! \r\nNot used rows hold -1 in both cells."));
        break;
    case TableFault::OtherRange:
        ui_.message(title, QStringLiteral("Values of the other system must lie between 0.0 and "
                                          "3276.7! \r\nNot used rows hold -1 in both cells."));
        break;
    case TableFault::EndPoints:
        ui_.message(title, QStringLiteral("Column KAVEX must hold 0.0 in row 1 and 2000.0 in "
                                          "row 50!"));
        break;
    case TableFault::None:
        // Returns here because without a fault there is no cell to point at, and the focus stays
        // where it was.
        return;
    }
    // Takes the operator to the faulty cell once the message is closed, using the row and column
    // that the check reported in grid counting.
    ui_.setActiveControl(grid);
    ui_.setActiveCell(grid, check.row, check.column);
    // A half-set row is selected from column 1 to the end, any other fault as its one cell.
    ui_.selectCells(grid, check.row, check.column, 1, check.fault == TableFault::HalfSet ? 2 : 1);
}

// The calculate button and the send button both come through here. A refused table returns before
// BuildCurve, so CalibrationCurve and the graph keep their earlier content; the operator has then
// already been shown the reason.
bool Calib::ComputeCalibrationCurve() {
    const CalibCells cells = ReadCells();
    const TableCheck check = CheckTable(cells);
    if (!check.ok()) {
        showTableFault(check);
        return false;
    }
    BuildCurve(cells, work_, CalibrationCurve);
    DrawCalibrationCurve();
    return true;
}

// Curve values are in tenths like the index, so a value of 1234 at index 1200 is drawn as the
// point 120.0, 123.4. The old plots are deleted first, otherwise each calculation would add two
// more lines.
void Calib::DrawCalibrationCurve() {
    for (int i = 0; i < kCurvePoints; ++i)
        plotY_[static_cast<std::size_t>(i)] = CalibrationCurve[static_cast<std::size_t>(i)] / 10.0;
    const int graph = ids_.GraphCalibBuf;
    ui_.deletePlots(graph);
    ui_.plotXY(graph, plotX_.data(), plotY_.data(), kCurvePoints, kBlue);
    ui_.plotXY(graph, plotX_.data(), plotX_.data(), kCurvePoints, kGreen); // identity line
}

void Calib::AssignGfRaw() {
    const int grid = ids_.GridMeasuredValues;
    const int row = ui_.activeCellRow(grid);
    const int column = ui_.activeCellColumn(grid);
    // Column 1 is the KAVEX column. Its first and last rows are shut out because the table check
    // demands 0.0 and 2000.0 there; with 50 rows this leaves rows 2 to 49.
    if (column != 1 || row < 2 || row > kTableRows - 1) {
        ui_.message(QStringLiteral("INFO!"),
                    QStringLiteral("Wrong cell selected! \r\nOnly cells in columne KAVEX can be "
                                   "selected! \r\nCell 0 and cell 2000.0 can not be changed! "));
        return;
    }
    // GfRaw is taken from the current measurement record, so the reference has to be measured
    // before its cell is assigned.
    ui_.setCell(grid, row, column, measure_.Record.GfRaw);
}

// Resets the grid alone. The computed curve, the file and the sensor keep their values until one
// of the other buttons is used.
void Calib::ResetCalibTable() {
    WriteCells(ResetCells());
}

// Writes the grid as it stands, without the table check, so a half-filled table can be put aside
// and finished later.
void Calib::SaveTableToFile() {
    platform::FileRequest request;
    request.startDir = CalibTablePath;
    request.defaultName = QStringLiteral("CalibData.cfg");
    request.filter = QStringLiteral("*.cfg");
    request.title = QStringLiteral("CalibData");
    const platform::FileSelection sel = ui_.selectFile(request);
    // Both an existing and a new name are accepted; any other status, such as a cancelled dialog,
    // ends here with the path unchanged.
    if (sel.status != platform::FileSelection::Existing &&
        sel.status != platform::FileSelection::New)
        return;
    // Remembered before the write, so the next dialog starts from this path even if the save
    // fails. Loading shares the same path.
    CalibTablePath = sel.path;
    // A failed save leaves the old file as it was.
    const platform::FileError e = platform::replaceFile(sel.path, FormatTableFile(ReadCells()));
    if (e)
        ui_.message(QStringLiteral("ATTENTION!"),
                    QStringLiteral("Calibration table could not be saved to \r\n%1 \r\n%2")
                        .arg(QDir::toNativeSeparators(sel.path), e.text()));
}

void Calib::LoadTableFromFile() {
    platform::FileRequest request;
    request.startDir = CalibTablePath;
    request.defaultName = QStringLiteral("CalibData.cfg");
    request.filter = QStringLiteral("*.cfg");
    request.title = QStringLiteral("CalibData");
    request.open = true;
    const platform::FileSelection sel = ui_.selectFile(request);
    if (sel.status != platform::FileSelection::Existing &&
        sel.status != platform::FileSelection::New)
        return;
    CalibTablePath = sel.path;
    const QString shown = QDir::toNativeSeparators(sel.path);
    const QString title = QStringLiteral("ATTENTION!");
    // Only a regular file: a FIFO or a device at the path would block the program.
    QByteArray content;
    platform::FileError e;
    if (!platform::readRegularFile(sel.path, kMaxTableFileBytes, content, &e)) {
        ui_.message(title, QStringLiteral("Calibration table could not be read from \r\n%1 "
                                          "\r\n(%2) \r\nThe table was not changed.")
                               .arg(shown, e.text()));
        return;
    }
    // Parsing works on a copy of the present cells, which goes back to the grid only if the whole
    // file was read without a fault. A bad line in the middle therefore leaves no half-loaded
    // table.
    CalibCells cells = ReadCells();
    const FileParse parsed = ParseTableFile(content, cells);
    switch (parsed.fault) {
    case FileFault::None:
        // The rules for end points and half-set rows are applied later, when the curve is
        // computed.
        WriteCells(cells);
        break;
    case FileFault::TooFew:
        ui_.message(title, QStringLiteral("%1 \r\nholds fewer than 100 numbers. \r\nThe table was "
                                          "not changed.")
                               .arg(shown));
        break;
    case FileFault::NotANumber:
        ui_.message(title, QStringLiteral("Line %1 of \r\n%2 \r\nis not a number. \r\nThe table "
                                          "was not changed.")
                               .arg(parsed.line)
                               .arg(shown));
        break;
    }
}

int Calib::CBF_ButtonCalibToOtherSystem(int, int, platform::Event event, int) {
    if (event == platform::Event::Commit)
        OpenOtherSystem();
    return 0;
}

int Calib::CBF_ButtonAssignCal2(int, int, platform::Event event, int) {
    if (event == platform::Event::Commit)
        AssignGfRaw();
    return 0;
}

int Calib::CBF_ButtonResetCalibTable(int, int, platform::Event event, int) {
    if (event == platform::Event::Commit)
        ResetCalibTable();
    return 0;
}

int Calib::CBF_ButtonSaveTableToFile(int, int, platform::Event event, int) {
    if (event == platform::Event::Commit)
        SaveTableToFile();
    return 0;
}

int Calib::CBF_ButtonGetTableFromFile(int, int, platform::Event event, int) {
    if (event == platform::Event::Commit)
        LoadTableFromFile();
    return 0;
}

int Calib::CBF_ButtonCalcCalibData(int, int, platform::Event event, int) {
    // The event is tested first, so other events do not start a calculation. On failure no message
    // is needed here, since showTableFault has already given one.
    if (event == platform::Event::Commit && ComputeCalibrationCurve())
        ui_.message(QStringLiteral("INFO!"), QStringLiteral("Calculation successful. \nCalibration "
                                                            "data can be saved to EEPROM of "
                                                            "sensor."));
    return 0;
}

int Calib::CBF_GridMeasuredValues(int, int, platform::Event event, int) {
    if (event != platform::Event::Commit)
        return 0;
    // The typed cell shows its value as every other cell does, with one decimal.
    const int grid = ids_.GridMeasuredValues;
    const int row = ui_.activeCellRow(grid);
    const int column = ui_.activeCellColumn(grid);
    // Reading the value and writing it back makes the grid format it again. The limits keep an
    // active cell outside the table from being touched.
    if (row >= 1 && row <= kTableRows && column >= 1 && column <= 2)
        ui_.setCell(grid, row, column, ui_.cell(grid, row, column));
    return 0;
}

int Calib::CBF_GraphCalibBuf(int, int, platform::Event event, int) {
    // The panel opened here is hidden again by LeaveCalibration.
    if (event == platform::Event::LeftDoubleClick)
        ui_.displayPanel(ids_.ScaleAxisPanel);
    return 0;
}

} // namespace kavex::calib
