// Every chart saved as PNG, PDF and CSV from the button beside it and with Ctrl+S.
#include "AppStart.h"
#include "TestEnv.h"
#include "app/App.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QWidget>

#include <gtest/gtest.h>

#include <memory>

using namespace kavex;
using platform::Event;
using platform::FileSelection;
using platform::Kind;
using platform::ScriptedResponder;

namespace {

// Each test starts with the NORM chart on show and filled with the same known samples, so the
// exported files can be compared with exact values.
struct ChartExport : ::testing::Test {
    QTemporaryDir dir;
    ScriptedResponder responder;
    platform::ManualClock clock;
    // Built on clock, responder and dir, and declared after them so that it is destroyed before
    // they are.
    std::unique_ptr<app::App> app;
    // Handles of the chart and of its export button. They are 0 until SetUp has looked them up,
    // and a valid handle is greater than 0.
    int chart = 0;
    int button = 0;

    void SetUp() override {
        test::ensureApplication();
        ASSERT_TRUE(dir.isValid());
        app = std::make_unique<app::App>(test::appConfig(dir.path(), clock, responder, false));
        ASSERT_EQ(app->start(), 0);
        // NORM: its chart is the one shown.
        const int source = ui().control(app->panels().DATAP, "SelectSource", Kind::Ring);
        // The value is set first and then committed, so that the handler finds the new choice when
        // it runs.
        ui().setValue(source, 0);
        ui().fire(source, Event::Commit);
        chart = ui().control(app->panels().DATAP, "GraphNorm", Kind::Chart);
        button = ui().control(app->panels().DATAP, "GraphNormExport", Kind::Button);
        ASSERT_GT(button, 0);
        // 120 samples of three lines; the strip shows the last 101 of them.
        std::vector<double> v;
        // The samples are interleaved, one value for each line in turn. Sample 0 is 1000, 1100,
        // 900 and sample 119 is 1029.75, 1100, 781; the middle line stays flat.
        for (int i = 0; i < 120; ++i) {
            v.push_back(1000.0 + i * 0.25);
            v.push_back(1100.0);
            v.push_back(900.0 - i);
        }
        // Set before plotting. With 120 samples and room for 101, samples 0 to 18 scroll out and
        // 19 to 119 remain.
        ui().setPointsPerScreen(chart, 101);
        // The count is that of single values, 360, and not of samples; the 3 says how many lines
        // they are shared among.
        ui().plotStrip(chart, v.data(), static_cast<int>(v.size()), 3);
        // Forgets whatever was asked or shown during the start, so that a test counts only its own
        // dialogs.
        responder.clear();
    }
    platform::Ui& ui() { return app->ui(); }
    // The answer is queued before the button is pressed, because the file dialog is answered
    // during the press. The path is returned whether or not a file was written, so the caller has
    // to look for itself.
    QString saveAs(const char* name, FileSelection::Status status = FileSelection::New) {
        const QString path = dir.filePath(QString::fromLatin1(name));
        responder.files.push_back({status, path});
        ui().fire(button, Event::Commit);
        return path;
    }
    // The marker keeps a file that cannot be opened apart from an empty one, and it is readable in
    // a failed comparison.
    static QByteArray content(const QString& path) {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
    }
};

TEST_F(ChartExport, CsvHoldsExactlyThePointsTheChartShowsUnderItsAxisTitles) {
    const QString path = saveAs("norm.csv");
    ASSERT_EQ(responder.lastFileRequest.title, QStringLiteral("Save chart"));
    EXPECT_EQ(responder.lastFileRequest.defaultName, QStringLiteral("GraphNorm.png"));
    // The three bytes are the per mille sign in UTF-8. The bracket after them is no hex digit, so
    // the last escape ends where it should.
    QByteArray expected = "line,samples,NORM [\xE2\x80\xB0]\r\n"; // per mille
    const char* names[] = {"NORM", "upper band", "lower band"};
    // The file lists one line of the chart after the other: 101 rows for NORM, then 101 for each
    // band, 303 rows below the header.
    for (int t = 0; t < 3; ++t) {
        // Starts at 19 because 120 - 101 = 19. The samples column keeps counting from the first
        // sample plotted, not from the left edge of the chart.
        for (int i = 19; i < 120; ++i) {
            const double y = t == 0 ? 1000.0 + i * 0.25 : t == 1 ? 1100.0 : 900.0 - i;
            // Numbers have the fewest digits that still read back as the same double. The first
            // row is NORM,19,1004.75 and the first of the lower band ends in 881.
            expected += QByteArray(names[t]) + ',' + QByteArray::number(i) + ',' +
                        QByteArray::number(y, 'g', QLocale::FloatingPointShortest) + "\r\n";
        }
    }
    const QByteArray csv = content(path);
    // The header is compared by itself first, so that a wrong title gives a short message and not
    // a difference over the whole file.
    EXPECT_EQ(csv.left(csv.indexOf('\n') + 1), expected.left(expected.indexOf('\n') + 1));
    EXPECT_EQ(csv, expected);
    // A successful save must not bring up a message; the file dialog itself is also in this list
    // and is allowed.
    for (const auto& p : responder.popups)
        EXPECT_NE(p.kind, ScriptedResponder::Kind::Message) << p.text.toStdString();
}

TEST_F(ChartExport, PngHasTheChartsSizeAndPdfRenders) {
    QWidget* w = ui().controlWidget(chart);
    // saveAs() presses the button and returns the path, so the image is loaded after the file has
    // been written.
    const QImage png(saveAs("norm.png"));
    ASSERT_FALSE(png.isNull());
    EXPECT_EQ(png.size(), w->size());
    // Not a blank picture: the axes and lines are drawn.
    int drawn = 0;
    // The top left pixel is taken as the background, and each pixel that differs from it counts as
    // drawn.
    for (int y = 0; y < png.height(); ++y) {
        for (int x = 0; x < png.width(); ++x)
            drawn += png.pixel(x, y) != png.pixel(0, 0);
    }
    EXPECT_GT(drawn, 500);

    const QString pdf = saveAs("norm.pdf");
    EXPECT_TRUE(content(pdf).startsWith("%PDF"));
    const QString pdftoppm = QStandardPaths::findExecutable(QStringLiteral("pdftoppm"));
    // The tool is required: without it the test fails and is not skipped.
    ASSERT_FALSE(pdftoppm.isEmpty()) << "pdftoppm (poppler-utils) is needed";
    QProcess render;
    // A PDF point is 1/72 inch, so at 72 dpi one point becomes one pixel and the page size can be
    // compared with the widget's. With -singlefile the output is named rendered.png, without a
    // page number.
    render.start(pdftoppm, {QStringLiteral("-png"), QStringLiteral("-r"), QStringLiteral("72"),
                            QStringLiteral("-singlefile"), pdf, dir.filePath("rendered")});
    ASSERT_TRUE(render.waitForFinished(30000));
    EXPECT_EQ(render.exitCode(), 0) << render.readAllStandardError().toStdString();
    const QImage page(dir.filePath("rendered.png"));
    ASSERT_FALSE(page.isNull());
    // One point of the page is one pixel of the chart.
    EXPECT_NEAR(page.width(), w->width(), 1);
    // One pixel of tolerance allows for rounding in the rendering.
    EXPECT_NEAR(page.height(), w->height(), 1);
}

TEST_F(ChartExport, FailuresSayWhyAndLeaveTheOldFileWhole) {
    // The folders in this path do not exist, so the file cannot be created.
    saveAs("missing/dir/norm.csv");
    ASSERT_FALSE(responder.popups.empty());
    EXPECT_EQ(responder.popups.back().title, QStringLiteral("ATTENTION!"));
    EXPECT_TRUE(
        responder.popups.back().text.startsWith(QStringLiteral("The chart could not be saved to")));

    responder.clear();
    // An ending that is not one of the three formats must be refused with a message that names
    // them, and no file may appear.
    saveAs("norm.jpg");
    EXPECT_EQ(responder.popups.back().title, QStringLiteral("ATTENTION!"));
    EXPECT_TRUE(responder.popups.back().text.contains(QStringLiteral(".png, .pdf or .csv")));
    EXPECT_FALSE(QFile::exists(dir.filePath("norm.jpg")));

    // An existing file: replaced only on yes.
    const QString old = dir.filePath("old.csv");
    {
        // The inner block closes the file, so its content is on disk before the export touches it.
        QFile f(old);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("old");
    }
    // Scripts a single no. It is used up by the first save, and the second one goes through
    // without a scripted answer.
    responder.confirms.push_back(false);
    saveAs("old.csv", FileSelection::Existing);
    EXPECT_EQ(content(old), QByteArray("old"));
    saveAs("old.csv", FileSelection::Existing); // yes
    EXPECT_TRUE(content(old).startsWith("line,samples,NORM"));

    // A cancelled dialog writes nothing and says nothing.
    responder.clear();
    // No file is queued this time, so the dialog comes back as cancelled.
    ui().fire(button, Event::Commit);
    // The one entry is the file dialog itself; a message after the cancel would make it two.
    ASSERT_EQ(responder.popups.size(), 1u);
    EXPECT_EQ(responder.popups[0].kind, ScriptedResponder::Kind::File);
}

TEST_F(ChartExport, CtrlSSavesTheChartThatHasTheFocusAndRightClickShowsHelp) {
    QWidget* main = ui().panelWidget(app->panels().MAINP);
    main->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(main));
    QWidget* b = ui().controlWidget(button);
    // The focus is on the export button and not on the chart, and the key must still find the
    // chart that belongs to it.
    b->setFocus();
    ASSERT_TRUE(b->hasFocus());
    responder.files.push_back({FileSelection::New, dir.filePath("keys.csv")});
    QTest::keyClick(b, Qt::Key_S, Qt::ControlModifier);
    EXPECT_TRUE(content(dir.filePath("keys.csv")).startsWith("line,samples,NORM"));

    // Focus elsewhere and the mouse over no chart: Ctrl+S does nothing.
    responder.clear();
    QWidget* go = ui().controlWidget(ui().control(app->panels().DATAP, "ButtonGo"));
    go->setFocus();
    // The chart under the mouse counts as well, so the pointer is moved to the window's corner,
    // away from the charts.
    QCursor::setPos(main->mapToGlobal(QPoint(1, 1)));
    QTest::keyClick(go, Qt::Key_S, Qt::ControlModifier);
    EXPECT_TRUE(responder.popups.empty());

    // Every chart has its button, visible and reachable by the keyboard, with a help text.
    const char* charts[] = {"GraphRaw1", "GraphNorm", "GraphInt", "GraphGF", "GraphProfile"};
    for (const char* name : charts) {
        // The button is named after its chart with Export added. The temporary byte array lives
        // until the whole call is done, so the pointer into it stays valid.
        const int id = ui().control(app->panels().DATAP, (QByteArray(name) + "Export").constData(),
                                    Kind::Button);
        ASSERT_GT(id, 0) << name;
        // StrongFocus accepts both the Tab key and a click.
        EXPECT_EQ(ui().controlWidget(id)->focusPolicy(), Qt::StrongFocus);
        // isHidden() tells whether the button itself was hidden, not whether it can be seen now; a
        // button inside a hidden parent passes.
        EXPECT_FALSE(ui().controlWidget(id)->isHidden());
        responder.clear();
        ui().fire(id, Event::RightClick);
        ASSERT_EQ(responder.popups.size(), 1u);
        EXPECT_EQ(responder.popups[0].title, QStringLiteral("INFO!"));
        EXPECT_TRUE(responder.popups[0].text.contains(QStringLiteral("(CSV)")));
    }
    // One chart from each of three other panels; here only the existence of the button is checked.
    for (auto [panel, name] : {std::pair{app->panels().MONITORP, "GraphMonitorExport"},
                               std::pair{app->panels().GRAPHP, "GraphRecGFExport"},
                               std::pair{app->panels().CALIBP3, "GraphCalibBufExport"}})
        EXPECT_GT(ui().control(panel, name, Kind::Button), 0) << name;
}

} // namespace
