// A record file as the simulator reads it for a replay: a refused file leaves nothing loaded and
// says why; a loaded one is taken the same with bad lines skipped, and every line it holds goes
// out in a frame that the program decodes and writes back as the very same line.
#include "FuzzSupport.h"

#include "Replay.h"
#include "SensorModel.h"
#include "measure/Measure.h"
#include "recorder/RecordFile.h"

#include <array>
#include <cstring>

using namespace kavex;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const char* text = reinterpret_cast<const char*>(data);
    sim::Replay strict;
    QString error;
    const bool ok = strict.loadBytes(text, size, false, &error);
    sim::Replay lenient;
    QString lenientError;
    const bool lenientOk = lenient.loadBytes(text, size, true, &lenientError);
    if (!ok) {
        FUZZ_CHECK(!error.isEmpty());
        FUZZ_CHECK(strict.lines().empty());
    }
    if (!lenientOk) {
        FUZZ_CHECK(!ok);
        FUZZ_CHECK(lenient.lines().empty());
        return 0;
    }
    if (ok) {
        FUZZ_CHECK(lenient.skipped() == 0);
        FUZZ_CHECK(lenient.lines().size() == strict.lines().size());
    }
    const std::size_t count = lenient.lines().size();
    FUZZ_CHECK(count > 0);
    sim::Replay::Columns columns;
    FUZZ_CHECK(sim::Replay::parseHeader(recorder::kHeaderLine,
                                        static_cast<int>(std::strlen(recorder::kHeaderLine)),
                                        columns, nullptr));
    std::vector<sim::ReplayLine> expected = lenient.lines();

    sim::SensorModel model;
    model.setReplay(std::move(lenient), true, 0.0);
    std::uint8_t request[36]{0x00, 0x55, 0x00, 0x05};
    std::uint8_t answer[36];
    std::tm when{};
    when.tm_year = 124;
    when.tm_mday = 1;
    for (std::size_t i = 0; i < count && i < 200; ++i) {
        FUZZ_CHECK(model.handle(request, answer).length == 36);
        std::array<std::uint16_t, 18> words{};
        for (std::size_t w = 0; w < 18; ++w)
            words[w] = static_cast<std::uint16_t>(answer[2 * w] << 8 | answer[2 * w + 1]);
        measure::MeasurementRecord record;
        measure::DecodeMeasurement(words, record);
        char line[recorder::kLineMax];
        const int len = recorder::FormatDataLine(line, sizeof line, when, record);
        FUZZ_CHECK(len > 0);
        sim::ReplayLine back;
        FUZZ_CHECK(sim::Replay::parseLine(line, len, columns, back));
        const sim::ReplayLine& e = expected[i];
        FUZZ_CHECK(back.chRef == e.chRef && back.chDir == e.chDir && back.chDif == e.chDif &&
                   back.norm == e.norm && back.intensity == e.intensity &&
                   back.gfTenths == e.gfTenths && back.ppTenths == e.ppTenths &&
                   back.vno == e.vno && back.temp == e.temp);
    }
    return 0;
}
