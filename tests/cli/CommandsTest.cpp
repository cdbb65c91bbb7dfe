// kavex-cli's commands on one sensor, against the simulator over loopback TCP and a
// pseudo-terminal: get and put, verification, differences, damaged files, a sensor that stops
// answering in the middle, measuring, files that cannot be written.
#include "CliHarness.h"

#include "IoTestEnv.h"
#include "Simulator.h"
#include "cli/ExitCodes.h"
#include "cli/MeasurementLine.h"
#include "params/ParameterNames.h"
#include "params/ParameterSet.h"

#include <QDir>
#include <QFileInfo>
#include <QHostAddress>
#include <QTemporaryDir>

#include <memory>

using namespace kavex;

namespace {

// Builds a whole parameter set: 16 base words, then 31 rows of 4 teach cells. The offset moves
// only word 0 and the teach cells, so sets with different offsets differ in 1 + 124 = 125 words
// and agree in the other 15 base words. With offset 3, word 0 is 615 and row 0 holds 10, 20, 30,
// 40.
sim::ParamWords paramSet(int offset) {
    const std::uint16_t base[16] = {612, 0, 8, 1, 20, 60, 31, 1, 0, 0, 100, 900, 0, 1200, 15, 85};
    sim::ParamWords w{};
    for (int i = 0; i < 16; ++i)
        w[static_cast<std::size_t>(i)] = base[i];
    w[0] = static_cast<std::uint16_t>(w[0] + offset);
    // Within a set the teach cells all differ, so a swapped row or column shows up in a
    // comparison. Row 4, column 1 lands at index 16 + 16 + 1 = 33 and holds 417 with offset 0; the
    // last cell is index 139.
    for (int r = 0; r < 31; ++r)
        for (int c = 0; c < 4; ++c)
            w[static_cast<std::size_t>(16 + 4 * r + c)] =
                static_cast<std::uint16_t>(100 * r + 10 * c + 7 + offset);
    return w;
}

// Turns the simulator's array type into the one the params functions take, so both sides of a
// comparison have the same type. The copy relies on the target having room for every simulator
// word.
params::Words asWords(const sim::ParamWords& w) {
    params::Words out{};
    std::copy(w.begin(), w.end(), out.begin());
    return out;
}

// Each test runs once per link kind against its own simulator. SetUp leaves the way to reach it in
// target, run() appends that to the command line, and handled counts the frames by command number,
// so a test can check what reached the sensor as well as what was printed.
class Commands : public ::testing::TestWithParam<sim::Simulator::LinkKind> {
protected:
    // A failed ASSERT here keeps the test body from running, so no command is started against a
    // simulator that has no link.
    void SetUp() override {
        test::ensureCoreApplication();
        ASSERT_TRUE(dir.isValid());
        sim = std::make_unique<sim::Simulator>();
        // Both memories start with the same set; when only one of them changes later, that tells
        // which memory a command has written.
        sim->model().ram() = paramSet(0);
        sim->model().eeprom() = paramSet(0);
        if (GetParam() == sim::Simulator::Pty) {
            const QString device = dir.filePath(QStringLiteral("ttyKAVEX"));
            ASSERT_TRUE(sim->openPty(device)) << sim->lastError().toStdString();
            target = {QStringLiteral("--serial"), device};
        } else {
            // Port 0 lets the system pick a free port, which tcpPort() then reports, so test
            // processes running side by side do not collide.
            ASSERT_TRUE(sim->listenTcp(QHostAddress::LocalHost, 0));
            target = {QStringLiteral("--tcp"), QStringLiteral("127.0.0.1:%1").arg(sim->tcpPort())};
        }
        // The mask keeps the index within the 256 counters whatever number is reported; -1 would
        // count as 255.
        QObject::connect(sim.get(), &sim::Simulator::frameHandled,
                         [this](int, int command) { ++handled[command & 0xFF]; });
    }

    test::CliRun run(QStringList args) { return test::runCli(args + target, clock); }
    QString path(const char* name) const { return dir.filePath(QLatin1String(name)); }
    // Adds up the commands that change the sensor. Among them 2 carries a teach row and 6 stores
    // to EEPROM, as the test of the interrupted put relies on.
    int writes() const { return handled[1] + handled[2] + handled[6]; }

    // Declared before sim and so destroyed after it: the simulator with its pseudo-terminal is
    // gone before the directory holding the device path is removed.
    QTemporaryDir dir;
    std::unique_ptr<sim::Simulator> sim;
    QStringList target;
    // Five times real time: a 3 s time-out costs 0.6 s.
    platform::ScaledClock clock{5.0};
    // Starts at zero for each test, as every test gets a new fixture, but adds up over all the
    // runs within one test.
    int handled[256] = {};
};

TEST_P(Commands, GetThenPutGivesTheSensorItsSetBack) {
    for (const char* memory : {"ram", "eeprom"}) {
        SCOPED_TRACE(memory);
        const bool eeprom = QLatin1String(memory) == QLatin1String("eeprom");
        const QString file = path("set.ini");
        const test::CliRun get = run({QStringLiteral("get"), QStringLiteral("--from"),
                                      QLatin1String(memory), QStringLiteral("-o"), file});
        ASSERT_EQ(get.code, cli::kExitSuccess) << get.err.toStdString();
        params::Words words{};
        // Reading the file back with the program's own reader shows that it is a valid parameter
        // file, not just that the command reported success.
        ASSERT_EQ(params::ReadParameterFile(file, words).status, params::FileResult::Ok);
        EXPECT_EQ(words, asWords(paramSet(0)));

        // The sensor's set changes; the file brings it back.
        sim->model().ram() = paramSet(3);
        // EEPROM is changed in the RAM pass too; otherwise a put that wrongly stored the set would
        // go unnoticed there.
        sim->model().eeprom() = paramSet(3);
        const test::CliRun put =
            run({QStringLiteral("put"), file, QStringLiteral("--to"), QLatin1String(memory)});
        ASSERT_EQ(put.code, cli::kExitSuccess) << put.err.toStdString();
        // Checked in both passes: a put to EEPROM must leave the set in RAM as well.
        EXPECT_EQ(asWords(sim->model().ram()), words);
        if (eeprom)
            EXPECT_EQ(asWords(sim->model().eeprom()), words);
        else
            EXPECT_EQ(sim->model().eeprom(), paramSet(3)); // RAM only
        // The RAM pass leaves EEPROM at offset 3. Without this reset the second get would read
        // that set and fail the comparison with offset 0.
        sim->model().ram() = paramSet(0);
        sim->model().eeprom() = paramSet(0);
    }
}

TEST_P(Commands, GetWithoutAFileWritesTheParameterFileToStdout) {
    const test::CliRun get =
        run({QStringLiteral("get"), QStringLiteral("--from"), QStringLiteral("ram")});
    ASSERT_EQ(get.code, cli::kExitSuccess) << get.err.toStdString();
    params::ParameterFileText text;
    const int n = params::FormatParameterFile(asWords(paramSet(0)), text);
    // The length comes from the formatter, so the comparison is byte for byte and also catches
    // extra text before or after the file's content.
    EXPECT_EQ(get.out, QByteArray(text.data(), n));
}

TEST_P(Commands, VerifyFindsAWordTheSensorSilentlyKept) {
    const QString file = path("new.ini");
    params::Words words = asWords(paramSet(5));
    // The offset does not reach most base words, so HOLD needs a value of its own. 77 occurs
    // nowhere in the base words, which makes it differ from the sensor's old value.
    words[params::word::Hold] = 77;
    ASSERT_EQ(params::WriteParameterFile(file, words).status, params::FileResult::Ok);
    // The sensor acknowledges every write but keeps its old HOLD.
    const std::uint16_t oldHold = paramSet(0)[params::word::Hold];
    // The old value is put back after each handled frame. All other words of the file arrive, so
    // verification must find exactly one difference.
    QObject::connect(sim.get(), &sim::Simulator::frameHandled, [this, oldHold](int, int) {
        sim->model().ram()[params::word::Hold] = oldHold;
    });
    const QStringList put = {QStringLiteral("put"), file, QStringLiteral("--to"),
                             QStringLiteral("ram")};
    const test::CliRun trusting = run(put);
    EXPECT_EQ(trusting.code, cli::kExitSuccess) << "without --verify the acknowledgements count";
    const test::CliRun verified = run(put + QStringList{QStringLiteral("--verify")});
    EXPECT_EQ(verified.code, cli::kExitDifferences);
    EXPECT_TRUE(verified.err.contains("verification found 1 word")) << verified.err.toStdString();
    // A difference is reported as the word's name, the file's value and the sensor's value,
    // separated by tabs.
    EXPECT_TRUE(verified.err.contains(params::BaseWordName(params::word::Hold).toUtf8() + "\t" +
                                      QByteArray::number(77) + "\t" + QByteArray::number(oldHold)))
        << verified.err.toStdString();
}

TEST_P(Commands, DiffNamesTheOneChangedTeachCell) {
    const QString file = path("set.ini");
    const params::Words original = asWords(paramSet(0));
    ASSERT_EQ(params::WriteParameterFile(file, original).status, params::FileResult::Ok);
    const QStringList diff = {QStringLiteral("diff"), file, QStringLiteral("--against"),
                              QStringLiteral("ram")};
    const test::CliRun same = run(diff);
    EXPECT_EQ(same.code, cli::kExitSuccess) << same.err.toStdString();
    EXPECT_TRUE(same.out.isEmpty());

    const int cell = params::kBaseWords + params::kColumns * 4 + 1; // row 4, second column
    sim->model().ram()[cell] = 4242;
    // Mirrors the simulator's changed RAM so that WordText can supply the expected text for the
    // sensor's side.
    params::Words sensor = original;
    sensor[cell] = 4242;
    const test::CliRun changed = run(diff);
    EXPECT_EQ(changed.code, cli::kExitDifferences) << changed.err.toStdString();
    const QString name = params::WordName(original, cell);
    EXPECT_TRUE(name.startsWith(QStringLiteral("row 4 "))) << name.toStdString();
    // Comparing the whole output proves that no second cell is listed. The file's value comes
    // before the sensor's.
    EXPECT_EQ(QString::fromUtf8(changed.out),
              name + QLatin1Char('\t') + params::WordText(original, cell) + QLatin1Char('\t') +
                  params::WordText(sensor, cell) + QLatin1Char('\n'));
    // --dry-run of put shows the same and sends nothing.
    const test::CliRun dry = run({QStringLiteral("put"), file, QStringLiteral("--to"),
                                  QStringLiteral("ram"), QStringLiteral("--dry-run")});
    EXPECT_EQ(dry.code, cli::kExitDifferences);
    EXPECT_EQ(dry.out, changed.out);
    // The counters cover all three runs, so this also shows that diff itself writes nothing.
    EXPECT_EQ(writes(), 0);
    EXPECT_EQ(sim->model().ram()[cell], 4242);
}

TEST_P(Commands, ADamagedFileIsRefusedAsTheProgramRefusesItAndNothingIsSent) {
    struct Case {
        const char* name;
        QByteArray content;
    };
    // Every line is 5 bytes long, so line n starts at 5 * (n - 1). Replacing the 3 bytes there
    // swaps the value and leaves the CR LF in place.
    QByteArray good;
    for (int i = 0; i < params::kParameterWords; ++i)
        good += "  1\r\n";
    // replace() changes the array it is called on, hence a fresh copy of the good content for each
    // case. 70000 is refused because a 16-bit word ends at 65535.
    const Case cases[] = {
        {"short", QByteArray("1\n2\n3\n")},
        {"letters", QByteArray(good).replace(5 * 7, 3, "abc")}, // line 8
        {"large", QByteArray(good).replace(5 * 9, 3, "70000")}, // line 10
        {"long", good + "5\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString file = path(c.name);
        QFile f(file);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(c.content);
        f.close();
        params::Words words{};
        // The expected reason is taken from the reader itself, so the command must pass on the
        // same explanation. simplified() folds line breaks and runs of blanks into single spaces
        // before the comparison.
        const params::FileResult expected = params::ReadParameterFile(file, words);
        ASSERT_NE(expected.status, params::FileResult::Ok);
        const test::CliRun put =
            run({QStringLiteral("put"), file, QStringLiteral("--to"), QStringLiteral("eeprom")});
        EXPECT_EQ(put.code, cli::kExitFileError);
        EXPECT_TRUE(put.err.contains(expected.describe(file).simplified().toUtf8()))
            << put.err.toStdString();
    }
    // diff only reads from the sensor, yet it too must look at the file before it asks for
    // anything.
    const test::CliRun missing = run({QStringLiteral("diff"), path("none.ini"),
                                      QStringLiteral("--against"), QStringLiteral("ram")});
    EXPECT_EQ(missing.code, cli::kExitFileError);
    EXPECT_TRUE(missing.err.contains("cannot be opened")) << missing.err.toStdString();
    EXPECT_EQ(handled[7] + handled[3] + writes(), 0) << "the sensor was asked nothing";
    EXPECT_EQ(sim->model().eeprom(), paramSet(0));
}

TEST_P(Commands, ASensorThatStopsAnsweringDuringPutNamesTheLastAcknowledgedRow) {
    const QString file = path("new.ini");
    ASSERT_EQ(params::WriteParameterFile(file, asWords(paramSet(5))).status,
              params::FileResult::Ok);
    int rows = 0;
    QObject::connect(sim.get(), &sim::Simulator::frameHandled, [this, &rows](int, int command) {
        // The tenth row is still acknowledged and the eleventh gets no answer. The counter moves
        // only for command 2, so other frames do not shift the moment of the failure.
        if (command == 2 && ++rows == 10)
            sim->command(QStringLiteral("fault silent 2"));
    });
    const test::CliRun put =
        run({QStringLiteral("put"), file, QStringLiteral("--to"), QStringLiteral("eeprom")});
    EXPECT_EQ(put.code, cli::kExitUnreachable);
    EXPECT_TRUE(put.err.contains("\"SEND to EEPROM: row 11 of 31\" (timed out)"))
        << put.err.toStdString();
    // Two ways of counting meet here: teach rows are numbered from 0 and the progress from 1, so
    // the tenth row sent is teach row 9.
    EXPECT_TRUE(put.err.contains("teach row 9 (row 10 of 31) was the last acknowledged"))
        << put.err.toStdString();
    EXPECT_TRUE(put.err.contains("mixed set")) << put.err.toStdString();
    EXPECT_EQ(handled[6], 0) << "nothing was stored";
}

TEST_P(Commands, StatusPrintsTheStatusText) {
    const test::CliRun status = run({QStringLiteral("status")});
    ASSERT_EQ(status.code, cli::kExitSuccess) << status.err.toStdString();
    EXPECT_TRUE(status.out.startsWith("KAVEX SIMULATOR")) << status.out.toStdString();
    EXPECT_TRUE(status.out.endsWith("\n"));
    // Silencing the status command only after one success shows that the second failure comes from
    // the missing answer, not from the link.
    sim->command(QStringLiteral("fault silent 7"));
    const test::CliRun silent = run({QStringLiteral("status")});
    EXPECT_EQ(silent.code, cli::kExitUnreachable);
    EXPECT_TRUE(silent.out.isEmpty());
    EXPECT_TRUE(silent.err.contains("no answer to the status request")) << silent.err.toStdString();
}

TEST_P(Commands, MeasureCountPrintsThatManyLinesInTheRecordFilesColumns) {
    const test::CliRun csv =
        run({QStringLiteral("measure"), QStringLiteral("--count"), QStringLiteral("5"),
             QStringLiteral("--format"), QStringLiteral("csv")});
    ASSERT_EQ(csv.code, cli::kExitSuccess) << csv.err.toStdString();
    const QList<QByteArray> lines = csv.out.split('\n');
    // Splitting text that ends in a line feed gives an empty last piece, hence 1 + 5 + 1 = 7. Each
    // other piece keeps its CR, which is why the header is compared with one.
    ASSERT_EQ(lines.size(), 7) << csv.out.toStdString(); // header, 5 lines, nothing after the last
    QByteArray header;
    for (const auto& c : cli::RecordColumns())
        header += (header.isEmpty() ? "" : ",") + QByteArray(c.data(), qsizetype(c.size()));
    EXPECT_EQ(lines[0], header + "\r");
    // Eleven columns are separated by ten commas.
    for (int i = 1; i <= 5; ++i)
        EXPECT_EQ(lines[i].count(','), 10) << lines[i].toStdString();
    EXPECT_EQ(handled[5], 5);
}

TEST_P(Commands, AFileThatCannotBeWrittenLeavesNothingBehindAndAsksTheSensorNothing) {
    // A plain file where a directory is needed makes the path impossible for any user; withdrawn
    // permissions would not stop root.
    QFile blocker(path("plain"));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    // Three different obstacles: the parent is a file, the parent does not exist, and the target
    // is itself a directory.
    for (const QString& out : {path("plain/set.ini"), path("missing/set.ini"), dir.path()}) {
        const test::CliRun get = run({QStringLiteral("get"), QStringLiteral("--from"),
                                      QStringLiteral("ram"), QStringLiteral("-o"), out});
        EXPECT_EQ(get.code, cli::kExitFileError) << out.toStdString();
        EXPECT_TRUE(get.err.contains("cannot be written")) << get.err.toStdString();
    }
    EXPECT_EQ(handled[3], 0);
    // No file and no half-written temporary one.
    EXPECT_TRUE(QDir(dir.path())
                    .entryList({QStringLiteral("*set*")},
                               QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot)
                    .isEmpty());
}

// The last argument gives the runs readable names, ending in /Tcp and /Pty instead of /0 and /1.
INSTANTIATE_TEST_SUITE_P(Links, Commands,
                         ::testing::Values(sim::Simulator::Tcp, sim::Simulator::Pty),
                         [](const auto& info) {
                             return info.param == sim::Simulator::Pty ? std::string("Pty")
                                                                      : std::string("Tcp");
                         });

} // namespace
