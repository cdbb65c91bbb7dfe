// The teach table: TEACH DATA TO, RESET, the column titles, the MAXVEC warning and row colours.
#include "params/Params.h"

#include "platform/ui/Ui.h"

namespace kavex::params {

namespace {

// Fills and clears teach rows and keeps the column titles, row colours and MAXVEC warning in line
// with the parameter controls. Methods that depend on a control first copy its word into the
// record with readBase. MaxVecCheck and ColourRows read only the record, so their caller has to
// refresh it beforehand. Cells are written through writeCell, which also marks them as accepted.
constexpr platform::Rgb kActiveRow = 0x008000;
constexpr platform::Rgb kInactiveRow = 0xFF0000;
constexpr int kDirectVectors = 5; // the most vectors the DIRECT output modes can show
constexpr double kNormTolerance = 25.0;
constexpr double kIntToleranceStat = 100.0;
constexpr double kIntToleranceDyn = 20.0;
constexpr double kGfTolerance = 2.0;
constexpr double kPpTolerance = 3.0;

// Shared by TeachDataTo and ApplyTableHeader, so the third GF column gets a value under the same
// triggers that give it a title. The parameter does not hide the namespace of the same name, as
// lookup before :: ignores variables.
bool profiled(int trigger) {
    return trigger == trigger::Self || trigger == trigger::Ext3;
}

} // namespace

void Params::TeachDataTo() {
    const std::uint16_t pmode = readBase(word::Pmode);
    const int n = ui_.intValue(ids_.EditNo);
    const std::uint16_t trig = readBase(word::Trigger);
    const std::uint16_t evalmode = readBase(word::Evalmode);
    // Rows count from 0 here, so 0 to 30 are valid; any other number leaves the table as it is.
    if (n < 0 || n >= kVectors)
        return;
    const TeachSource now = CurrentValues ? CurrentValues() : TeachSource{};
    if (evalmode == 0) {
        writeCell(n, 0, now.norm);
        writeCell(n, 1, kNormTolerance);
        writeCell(n, 2, now.intensity);
        // A PMODE word of 2 counts as DYN here and gets the tolerance 20.
        writeCell(n, 3, pmode == 0 ? kIntToleranceStat : kIntToleranceDyn);
    } else if (evalmode == 1) {
        writeCell(n, 0, now.gf);
        writeCell(n, 1, kGfTolerance);
        // With other triggers the third cell keeps its old content, as the fourth does throughout
        // GF evaluation.
        if (profiled(trig))
            writeCell(n, 2, kPpTolerance);
    } else {
        return;
    }
    // Advancing stops at the last row: 29 becomes 30, and 30 stays, so further teaching overwrites
    // that row.
    if (ui_.value(ids_.RadioInc) != 0.0 && n < kVectors - 1)
        ui_.setValue(ids_.EditNo, n + 1);
    updateNotSent();
}

void Params::ResetTeachTable() {
    for (int r = 0; r < kVectors; ++r)
        for (int c = 0; c < kColumns; ++c)
            writeCell(r, c, 0.0);
    ui_.setValue(ids_.EditNo, 0);
    updateNotSent();
}

void Params::ApplyTableHeader() {
    const std::uint16_t trig = readBase(word::Trigger);
    const std::uint16_t evalmode = readBase(word::Evalmode);
    if (evalmode == 0) {
        const char* titles[kColumns] = {"NORM", "N TOL", "INT", "I TOL"};
        for (int c = 0; c < kColumns; ++c)
            ui_.setColumnLabel(ids_.TeachTable, c + 1, QString::fromLatin1(titles[c]));
    } else if (evalmode == 1) {
        ui_.setColumnLabel(ids_.TeachTable, 1, QStringLiteral("GF"));
        ui_.setColumnLabel(ids_.TeachTable, 2, QStringLiteral("GF TOL"));
        ui_.setColumnLabel(ids_.TeachTable, 3,
                           profiled(trig) ? QStringLiteral("PP TOL") : QString());
        ui_.setColumnLabel(ids_.TeachTable, 4, QString());
    }
    // Must precede the two calls below, which take MAXVEC from the record.
    readBase(word::MaxVec);
    // OUTMODE as last read from or written to its control, not read again here.
    MaxVecCheck();
    ColourRows();
}

void Params::MaxVecCheck() {
    const std::uint16_t maxVec = SensorParameters.baseWords[word::MaxVec];
    const std::uint16_t outMode = SensorParameters.baseWords[word::OutMode];
    // MAXVEC 5 passes in every output mode; 6 brings the message unless OUTMODE is binary. Nothing
    // is corrected.
    if (maxVec > kDirectVectors && outMode != kOutModeBinary)
        ui_.message(
            QStringLiteral("INFO!"),
            QStringLiteral(" ATTENTION! \n \n MAXVEC-No. IS TOO HIGH \n DECREASE MAXVEC-No. "
                           "OR SWITCH TO OUTMODE=BINARY"));
}

void Params::ColourRows() {
    const int maxVec = SensorParameters.baseWords[word::MaxVec];
    // With MAXVEC 5 the rows 0 to 4 get the active colour; with 0 none does, and from 31 up all
    // do.
    for (int r = 0; r < kVectors; ++r)
        ui_.setRowLabelColor(ids_.TeachTable, r + 1, r < maxVec ? kActiveRow : kInactiveRow);
}

} // namespace kavex::params
