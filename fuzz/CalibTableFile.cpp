// The calibration table file as LOAD TABLE FROM FILE reads it: a fault leaves the table as it
// was; a table that was read is saved and read again to the same table.
#include "FuzzSupport.h"

#include "calib/Curve.h"

#include <QFile>

#include <cmath>
#include <cstring>

using namespace kavex;

namespace {

bool sameCells(const calib::CalibCells& a, const calib::CalibCells& b) {
    return std::memcmp(&a, &b, sizeof a) == 0;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const QString path = fuzz::scratchDir() + "/CalibData.cfg";
    fuzz::writeFile(path, data, size);
    QFile file(path);
    FUZZ_CHECK(file.open(QIODevice::ReadOnly));

    calib::CalibCells cells = calib::ResetCells();
    const calib::CalibCells before = cells;
    const calib::FileParse parsed = calib::ParseTableFile(file.readAll(), cells);
    if (parsed.fault != calib::FileFault::None) {
        FUZZ_CHECK(sameCells(cells, before));
        FUZZ_CHECK(parsed.line >= 1);
        return 0;
    }
    for (const auto& row : cells)
        for (double v : row)
            FUZZ_CHECK(std::isfinite(v));
    // SAVE TABLE TO FILE writes four decimals; that file reads back as what it shows.
    const QByteArray saved = calib::FormatTableFile(cells);
    calib::CalibCells reread{};
    FUZZ_CHECK(calib::ParseTableFile(saved, reread).fault == calib::FileFault::None);
    FUZZ_CHECK(calib::FormatTableFile(reread) == saved);
    // The checks and the words of the table take any table.
    calib::CheckTable(cells);
    calib::TableWords words;
    calib::CellsToTableWords(cells, words);
    return 0;
}
