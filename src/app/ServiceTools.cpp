// The service tools beside the specified panels: chart export, the parameter compare and the
// communication trace.
#include "app/App.h"

#include "platform/ui/ChartExport.h"

#include <QDir>
#include <QFileInfo>

namespace kavex::app {

using platform::Event;
using platform::Kind;

namespace {

// The panel is a pointer to member because the table is constant while the panel ids are known
// only at run time; panels_.*c.panel fetches the id when it is needed.
struct Chart {
    int platform::Panels::*panel;
    const char* name;
};

// Every chart of the program: the live chart of each SOURCE, the profile, the monitor's
// trend, the recorded graph and the calibration curve.
constexpr Chart kCharts[] = {
    {&platform::Panels::DATAP, "GraphRaw1"},      {&platform::Panels::DATAP, "GraphNorm"},
    {&platform::Panels::DATAP, "GraphInt"},       {&platform::Panels::DATAP, "GraphGF"},
    {&platform::Panels::DATAP, "GraphProfile"},   {&platform::Panels::MONITORP, "GraphMonitor"},
    {&platform::Panels::GRAPHP, "GraphRecChRef"}, {&platform::Panels::GRAPHP, "GraphRecChDir"},
    {&platform::Panels::GRAPHP, "GraphRecChDif"}, {&platform::Panels::GRAPHP, "GraphRecNorm"},
    {&platform::Panels::GRAPHP, "GraphRecInt"},   {&platform::Panels::GRAPHP, "GraphRecGF"},
    {&platform::Panels::GRAPHP, "GraphRecTemp"},  {&platform::Panels::CALIBP3, "GraphCalibBuf"},
};

// Shared by all export buttons. The shell stores only the pointer, which a string literal keeps
// valid for the whole run.
constexpr const char* kExportHelp =
    " Save this chart as a picture (PNG), a document (PDF) \n or its points (CSV). \n Ctrl+S saves "
    "the chart under the mouse. ";

} // namespace

// Call it after Shell::attach, which empties the help map, and before bindChartExport, which binds
// only the pairs collected here.
void App::addChartExport() {
    for (const Chart& c : kCharts) {
        const int chart = ui_.control(panels_.*c.panel, c.name, Kind::Chart);
        // A chart that was not found gives -1 here, so the one test below skips both a missing
        // chart and a button that could not be made.
        const int button = chart > 0 ? platform::addChartExportButton(ui_, chart) : -1;
        if (button > 0) {
            exportButtons_.push_back({button, chart});
            shell_.addHelp(button, "INFO!", kExportHelp);
        }
    }
}

void App::bindChartExport() {
    for (const auto& [button, chart] : exportButtons_) {
        // The chart id is copied into the callback, which outlives the loop and its variables.
        callbacks_.setControl(button, [this, chart = chart](int, int, Event e, int) {
            if (e == Event::Commit)
                ExportChart(chart);
            return 0;
        });
    }
}

void App::ExportChart(int chart) {
    platform::FileRequest request;
    // The first export starts in the project folder, later ones where the last file was chosen.
    request.startDir = ChartExportDir.isEmpty() ? ProjectDir : ChartExportDir;
    request.defaultName = ui_.controlName(chart) + QStringLiteral(".png");
    request.filter = QStringLiteral("*.png *.pdf *.csv");
    request.title = QStringLiteral("Save chart");
    const platform::FileSelection sel = ui_.selectFile(request);
    // Any other status ends the export before the remembered folder changes.
    if (sel.status != platform::FileSelection::Existing &&
        sel.status != platform::FileSelection::New)
        return;
    // Kept before the question below, so the folder is remembered even when the operator declines
    // to replace the file or the export fails.
    ChartExportDir = QFileInfo(sel.path).absolutePath();
    // Only an existing file leads to the question; a new name goes straight to the export.
    if (sel.status == platform::FileSelection::Existing &&
        !ui_.confirm(QStringLiteral("ATTENTION!"),
                     QStringLiteral("File already exist! \nDo you want to replace it?")))
        return;
    const QString error = platform::exportChart(ui_, chart, sel.path);
    // An empty string means success. Both arguments go into one arg call, so a "%2" inside the
    // path is not taken for the place of the error text.
    if (!error.isEmpty())
        ui_.message(QStringLiteral("ATTENTION!"),
                    QStringLiteral("The chart could not be saved to \r\n%1 \r\n%2")
                        .arg(QDir::toNativeSeparators(sel.path), error));
}

// Call it after Shell::attach, which rebuilds the busy list and the help map and would drop the
// entries added here.
void App::addParameterCompare(const std::function<void(int)>& busyLock) {
    compare_.attach(panels_.PARAP);
    compare_.BusyLock = busyLock;
    compare_.bindCallbacks(callbacks_);
    for (const auto& [control, text] : compare_.helpTexts())
        shell_.addHelp(control, "INFO!", text);
    // Reading the sensor for a compare waits for no other operation.
    shell_.addBusyControl(compare_.ids().ButtonCompare);
}

// The trace window is attached with the button ButtonAccept as its neighbour. If that fails, its
// folder and help texts are skipped. Like the other additions it has to follow Shell::attach.
void App::addTrace() {
    const int beside = ui_.control(panels_.INTERFACEP, "ButtonAccept", Kind::Button);
    if (!traceWindow_.attach(beside, panels_.MAINP))
        return;
    traceWindow_.ProjectDir = config_.programDir;
    for (const auto& [control, text] : traceWindow_.helpTexts())
        shell_.addHelp(control, "INFO!", text);
}

void App::bindTrace() {
    traceWindow_.bindCallbacks(callbacks_);
    // Nobody listening costs the link one test per report point.
    tracer_.ListeningChanged = [this] {
        // The link's hook is set only while somebody listens and is emptied again afterwards. This
        // runs on a change of listening, so binding alone does not touch the hook.
        if (tracer_.listening())
            link_.TraceExchange = [this](link::TraceOutcome o, std::uint16_t command,
                                         const std::uint8_t* bytes,
                                         int count) { tracer_.record(o, command, bytes, count); };
        else
            link_.TraceExchange = nullptr;
    };
}

} // namespace kavex::app
