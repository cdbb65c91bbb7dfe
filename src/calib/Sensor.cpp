// The calibration table and the calibration data in the sensor's EEPROM.
#include "calib/Calib.h"

#include "link/Link.h"
#include "platform/ui/Ui.h"

namespace kavex::calib {

namespace {
constexpr std::uint16_t kWriteTable = 32;
constexpr std::uint16_t kReadTable = 33;
constexpr std::uint16_t kPrepareStore = 180;
constexpr std::uint16_t kWriteStore = 182;
// Ten blocks of ten words make 100 words, two for each of the 50 table rows.
constexpr int kTableBlocks = 10;
constexpr int kTableAckWords = 13;
constexpr int kPrepareAckWords = 2;
constexpr int kStoreAckWords = 17;
constexpr int kStoreFrameWords = 13;
constexpr platform::Rgb kRed = 0xFF0000;
constexpr platform::Rgb kGrey = 0xE0E0E0;
} // namespace

// Expects cells that have passed CheckRanges, as the button handler ensures. Blocks go out one at
// a time, and the first one that fails ends the transfer: if block 3 gets no acknowledgement,
// blocks 0 to 2 have already been acknowledged. The caller learns the outcome from AckFlag.
void Calib::SaveTableToSensor() {
    CellsToTableWords(ReadCells(), link_.CalibTableWords);
    link_.FlushLink();
    link_.CurrentCommand = kWriteTable;
    for (int k = 0; k < kTableBlocks; ++k) {
        link_.BuildFrame(link_.CurrentCommand, static_cast<std::uint32_t>(k), 0, 10);
        link_.SendFrame();
        if (link_.BytesWritten != link::Link::kFrameBytes) {
            link_.EnterTimeoutState();
            return;
        }
        link_.WaitForAck(kTableAckWords);
        if (link_.AckFlag == 0)
            return;
    }
}

// Collects all ten blocks in CalibTableWords before it touches the grid, so the operator never
// sees a mixture of old and new rows. After a broken transfer the word buffer holds the blocks
// read so far and zeros for the rest.
void Calib::LoadTableFromSensor() {
    link_.CalibTableWords.fill(0);
    link_.CurrentCommand = kReadTable;
    for (int k = 0; k < kTableBlocks; ++k) {
        link_.BuildFrame(link_.CurrentCommand, static_cast<std::uint32_t>(k), 0, 0);
        link_.FlushLink();
        link_.ExchangeDataFrame();
        if (link_.BytesMissing != 0) {
            link_.EnterTimeoutState();
            return; // the cells stay as they were
        }
        link_.AnswerToParameterWords();
        // The data start at answer word 3, so for k = 3 and i = 4 word 7 goes to table index 34.
        // The cast brings back the sign: 65526 becomes -10, which is the -1 of an unused row at
        // ten times its value.
        for (int i = 0; i < 10; ++i)
            link_.CalibTableWords[static_cast<std::size_t>(10 * k + i)] =
                static_cast<std::int16_t>(link_.ParameterWords[static_cast<std::size_t>(3 + i)]);
    }
    CalibCells cells;
    TableWordsToCells(link_.CalibTableWords, cells);
    WriteCells(cells);
}

// Works in two phases: four prepare frames, one for each block of the chosen area, then the curve
// in kStoreFrames frames. The first missing acknowledgement ends it, and the progress text then
// still names the frame that failed, which sendCalibrationDataButton builds on.
void Calib::SendCalibrationData(Area area) {
    const std::uint16_t* blocks = area == Area::User ? kUserArea : kFactoryArea;
    FillStoreWords(CalibrationCurve, link_.CalibStoreWords);
    link_.FlushLink();
    const int total = 4 + kStoreFrames;
    link_.CurrentCommand = kPrepareStore;
    for (int b = 0; b < 4; ++b) {
        progress(ids_.DispSendProgress, QStringLiteral("Frame %1 of %2").arg(b + 1).arg(total));
        link_.BuildFrame(link_.CurrentCommand, 0, blocks[b], 0);
        link_.SendFrame();
        link_.WaitForAck(kPrepareAckWords);
        if (link_.AckFlag == 0)
            return;
        // The sensor prepares the block; no events meanwhile, and no busy loop either.
        ui_.sleepMs(kStorePauseMs);
    }
    link_.CurrentCommand = kWriteStore;
    for (int f = 0; f < kStoreFrames; ++f) {
        progress(ids_.DispSendProgress, QStringLiteral("Frame %1 of %2").arg(4 + f + 1).arg(total));
        // The same offset counts through the stored words and from the start address blocks[0].
        // Frame f = 2 begins at word 26 and at address blocks[0] + 26, so the store frames run on
        // from the first block without a gap.
        const auto first = static_cast<std::uint32_t>(kStoreFrameWords * f);
        link_.BuildFrame(link_.CurrentCommand, first, blocks[0] + first, kStoreFrameWords);
        link_.SendFrame();
        if (link_.BytesWritten != link::Link::kFrameBytes) {
            link_.EnterTimeoutState();
            return;
        }
        link_.WaitForAck(kStoreAckWords);
        if (link_.AckFlag == 0)
            return;
    }
}

void Calib::sendCalibrationDataButton(Area area) {
    ui_.setButtonColor(ids_.ButtonSendCalibData, kRed);
    lock(1);
    progress(ids_.DispSendProgress, QString());
    // The curve is computed anew from the grid, so what is stored matches the table on the screen
    // and not an earlier calculation. When the table is refused, ComputeCalibrationCurve has
    // already pointed out the cell and nothing is sent.
    if (ComputeCalibrationCurve()) {
        SendCalibrationData(area);
        if (link_.AckFlag == 1) {
            progress(ids_.DispSendProgress,
                     QStringLiteral("All %1 frames acknowledged.").arg(4 + kStoreFrames));
            ui_.message(QStringLiteral("INFO!"),
                        QStringLiteral("Calibration data were saved to EE."));
        } else {
            // Adds to the text left by SendCalibrationData, giving for example "Frame 7 of" the
            // total followed by ": not acknowledged".
            progress(ids_.DispSendProgress,
                     ui_.text(ids_.DispSendProgress) + QStringLiteral(": not acknowledged"));
            ui_.message(QStringLiteral("ATTENTION!"), QStringLiteral("Calibration failed."));
        }
    } else {
        ui_.message(QStringLiteral("ATTENTION!"),
                    QStringLiteral("Data can not be saved. \nCheck grid and repeat calculation."));
    }
    ui_.setButtonColor(ids_.ButtonSendCalibData, kGrey);
    lock(0);
}

int Calib::CBF_ButtonSaveTableToEE(int, int, platform::Event event, int) {
    if (event != platform::Event::Commit)
        return 0;
    lock(1);
    // Ten times every cell must fit its word; a value that would wrap is refused, not stored.
    const TableCheck ranges = CheckRanges(ReadCells());
    if (!ranges.ok()) {
        showTableFault(ranges);
        ui_.message(QStringLiteral("ATTENTION!"),
                    QStringLiteral("Calibration table was NOT saved to EE."));
        // This early return has to release the lock itself, since it skips the release at the end.
        lock(0);
        return 0;
    }
    SaveTableToSensor();
    if (link_.AckFlag == 1)
        ui_.message(QStringLiteral("INFO!"), QStringLiteral("Calibration table was saved to EE."));
    else
        ui_.message(QStringLiteral("ATTENTION!"),
                    QStringLiteral("Calibration table was NOT saved to EE."));
    lock(0);
    return 0;
}

int Calib::CBF_ButtonGetTableFromEE(int, int, platform::Event event, int) {
    if (event != platform::Event::Commit)
        return 0;
    lock(1);
    // On success the new cells appear in the grid. The curve is not computed here; that waits for
    // the calculate or send button.
    LoadTableFromSensor();
    lock(0);
    return 0;
}

int Calib::CBF_ButtonSendCalibData(int, int, platform::Event event, int) {
    if (event == platform::Event::Commit)
        sendCalibrationDataButton(Area::User);
    return 0;
}

} // namespace kavex::calib
