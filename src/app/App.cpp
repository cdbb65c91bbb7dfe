#include "app/App.h"

#include "platform/ui/WindowPlace.h"

#include <QCoreApplication>

#include <cstdio>

namespace kavex::app {

using platform::Event;
using platform::Kind;

namespace {

QString orDefault(const QString& value, const QString& fallback) {
    return value.isEmpty() ? fallback : value;
}

} // namespace

App::App(Config config)
    : config_(std::move(config)),
      pump_(config_.clock ? *config_.clock : static_cast<platform::Clock&>(steadyClock_)),
      ui_(pump_), serial_(config_.programDir), link_(pump_, serial_, tcp_),
      connection_(ui_, link_, serial_, tcp_, config_.programDir),
      shell_(ui_, panels_, link_.RunFlag), logo_(ui_, panels_, config_.programDir),
      measure_(ui_, link_), params_(ui_, link_), compare_(ui_, link_, params_),
      recorder_(ui_, link_, measure_),
      calib_(ui_, link_, measure_, params_.SensorParameters.baseWords, shell_.CalibrationActive,
             config_.programDir),
      mqttPanel_(ui_, publisher_,
                 config_.programDir + QStringLiteral("/") + QLatin1String(mqtt::kSettingsFile)),
      tracer_(config_.programDir), traceWindow_(ui_, tracer_), memory_(config_.settingsFile) {
    if (config_.responder)
        ui_.setResponder(config_.responder);
    if (memory_.enabled()) {
        remembering_ = std::make_unique<RememberingResponder>(
            memory_,
            config_.responder ? *config_.responder : static_cast<platform::Responder&>(dialogs_));
        remembering_->ReportSaveError = [](const QString& error) {
            std::fprintf(stderr, "kavex: %s\n", qPrintable(error));
        };
        ui_.setResponder(remembering_.get());
    }
    ui_.setHandler([this](int panel, int control, Event event) {
        shell_.dispatch(callbacks_, panel, control, event);
    });
}

App::~App() {
    ui_.setHandler(nullptr);
    if (started_)
        shutdown();
}

int App::start() {
    // Every panel or none: a damaged resource ends the program before anything is shown.
    const QString resource =
        orDefault(config_.resourceFile, config_.programDir + QStringLiteral("/KavexV48.rcc"));
    if (!platform::loadPanelSet(ui_, resource, panels_))
        return -1;
    const platform::Panels& p = panels_;
    ui_.setPanelTitle(p.MAINP, QStringLiteral("KAVEX-Rudaz V4.8"));
    for (int child : {p.PARAP, p.TTP, p.INTERFACEP, p.RECP, p.CALIBP1, p.CALIBP2}) {
        ui_.setPanelPos(child, 119, 8);
        // The work area reaches down to the navigation buttons and scrolls inside itself.
        ui_.setPanelAnchors(child,
                            platform::AnchorLeft | platform::AnchorTop | platform::AnchorBottom);
    }
    for (int child : {p.CALIBP3, p.DATAP, p.GRAPHP}) {
        ui_.setPanelPos(child, 63, 288);
        // The data area takes the room of a window larger than the design and, down to the
        // main canvas's least height, gives it up (its charts first).
        ui_.setPanelAnchors(child, platform::AnchorAll);
    }

    shell_.attach();
    addChartExport();
    addTrace();
    link::showOnPanels(link_, ui_, p); // TIMEOUT and the closed connection
    connection_.attach(p);
    measure_.attach(p);
    params_.attach(p);
    calib_.attach(p);
    auto busyLock = [this](int on) {
        // Running already while the lock's own event pump runs.
        if (on)
            operationRunning_ = true;
        shell_.BusyLock(on);
        if (!on) {
            operationRunning_ = false;
            calib_.RunPendingRestore(); // a leave of the calibration that had to wait
        }
    };
    link_.ShowConnectionPanel = [this] { shell_.ShowChildPanel(1, 0); };
    connection_.ShowChildPanel = [this](int c, int fromButton) {
        shell_.ShowChildPanel(c, fromButton);
    };
    connection_.BusyLock = busyLock;
    measure_.BusyLock = busyLock;
    // The sensor parameters.
    params_.BusyLock = busyLock;
    params_.SetupSignalView = [this] { measure_.SetupSignalView(); };
    params_.CurrentValues = [this] {
        const measure::MeasurementRecord& r = measure_.Record;
        return params::TeachSource{static_cast<double>(r.Norm), static_cast<double>(r.Int), r.Gf};
    };
    link_.AnswerToParameters = [this] { params_.AnswerToParameters(); };
    connection_.GetParameters = [this] { params_.GetParameters(); };
    PanelsToParameters = [this] { params_.PanelsToParameters(); };
    wireCalibration(busyLock);
    shell_.bindCallbacks(callbacks_);
    connection_.bindCallbacks(callbacks_);
    measure_.bindCallbacks(callbacks_);
    params_.bindCallbacks(callbacks_);
    calib_.bindCallbacks(callbacks_);
    // Data recorder and recorded-signal graph.
    recorder_.attach(p);
    recorder_.BusyLock = busyLock;
    recorder_.ShowChildPanel = [this](int c, int fromButton) {
        shell_.ShowChildPanel(c, fromButton);
    };
    recorder_.bindCallbacks(callbacks_);
    wirePublishing();
    addParameterCompare(busyLock);
    bindMainCallbacks();
    bindRunningIndicator();
    bindChartExport();
    bindTrace();

    shell_.ShowChildPanel(2, 0);
    ui_.displayPanel(p.DATAP);
    showMainWindow();
    started_ = true;
    InitApplication();
    restoreSession();
    return 0;
}

void App::showMainWindow() {
    const platform::Panels& p = panels_;
    if (const auto monitor = memory_.window(QStringLiteral("monitor")))
        platform::setPanelGeometry(ui_, p.MONITORP, monitor->geometry);
    const auto main = memory_.window(QStringLiteral("main"));
    // Maximised as the program opens it, unless the last run left it smaller on a screen
    // that is still there.
    if (main && !main->maximized) {
        ui_.displayPanel(p.MAINP);
        if (platform::setPanelGeometry(ui_, p.MAINP, main->geometry))
            return;
    }
    ui_.displayPanelMaximized(p.MAINP);
}

void App::restoreSession() {
    // After the start-up connection, whose parameters choose the source of their evaluation.
    const int source = memory_.source();
    if (source < 0)
        return;
    ui_.setValue(ui_.control(panels_.DATAP, "SelectSource", Kind::Ring), source);
    measure_.SetupSignalView();
}

void App::keepSession() {
    if (!memory_.enabled())
        return;
    const platform::Panels& p = panels_;
    memory_.setWindow(QStringLiteral("main"), {platform::panelGeometry(ui_, p.MAINP),
                                               platform::panelMaximized(ui_, p.MAINP)});
    memory_.setWindow(QStringLiteral("monitor"), {platform::panelGeometry(ui_, p.MONITORP), false});
    memory_.setSource(ui_.intValue(ui_.control(p.DATAP, "SelectSource", Kind::Ring)));
    QString error;
    if (!memory_.save(&error))
        std::fprintf(stderr, "kavex: %s\n", qPrintable(error));
}

void App::wireCalibration(const std::function<void(int)>& busyLock) {
    // The calibration works on the parameter record's base words and sends them itself.
    calib_.PanelsToParameters = [this] { params_.PanelsToParameters(); };
    calib_.ParametersToPanels = [this] { params_.ParametersToPanels(); };
    calib_.SendBaseWords = [this] { params_.SendBaseWords(); };
    calib_.BaseWordsAcknowledged = [this] { params_.BaseWordsAcknowledged(); };
    calib_.BusyLock = busyLock;
    calib_.ShowChildPanel = [this](int c, int fromButton) { shell_.ShowChildPanel(c, fromButton); };
    calib_.OperationRunning = [this] { return operationRunning_; };
    shell_.LeaveCalibration = [this] { calib_.LeaveCalibration(); };
}

void App::wirePublishing() {
    mqttPanel_.attach(panels_.MAINP);
    mqttPanel_.bindCallbacks(callbacks_);
    auto publish = [this](mqtt::Source source) {
        publisher_.publishMeasurement(source, mqtt::ValuesOf(measure_.Record));
    };
    measure_.Measured = [publish](measure::Measure::MeasuredBy by) {
        publish(by == measure::Measure::MeasuredBy::Monitor ? mqtt::Source::Monitor
                                                            : mqtt::Source::Go);
    };
    recorder_.LineRecorded = [publish] { publish(mqtt::Source::Recorder); };
    connection_.StatusRead = [this](const QByteArray& s) { publisher_.setSensorStatus(s); };
    params_.ParametersExchanged = [this](const params::Words& w) {
        publisher_.publishParameters(w);
    };
}

void App::bindMainCallbacks() {
    const platform::Panels& p = panels_;
    callbacks_.setPanel(p.MAINP, [this](int, int, Event e, int) {
        if (e == Event::Close) {
            link_.RunFlag = 0; // a running loop ends after its current pass
            quitRequested_ = true;
            ui_.quitLoop(0);
        }
        // Qt keeps the traces' look across a resize; nothing to re-apply.
        return 0;
    });
    const std::pair<int, const char*> keys[] = {{ui_.control(p.MAINP, "ButtonSend"), "F9"},
                                                {ui_.control(p.MAINP, "ButtonGet"), "F10"},
                                                {ui_.control(p.DATAP, "ButtonGo"), "F11"},
                                                {ui_.control(p.DATAP, "ButtonStop"), "F12"}};
    for (auto [button, key] : keys)
        ui_.setShortcutKey(button, QString::fromLatin1(key));
}

void App::bindRunningIndicator() {
    const platform::Panels& p = panels_;
    const int panels[2] = {p.DATAP, p.MONITORP};
    for (int i = 0; i < 2; ++i) {
        runningLeds_[i] = ui_.control(panels[i], "LedRunning", Kind::Led);
        runningTexts_[i] = ui_.control(panels[i], "DispRunning", Kind::String);
    }
    const std::pair<int, const char*> runs[] = {
        {ui_.control(p.DATAP, "ButtonGo"), "GO: MEASURING"},
        {ui_.control(p.MONITORP, "ButtonStartMonitor"), "MONITOR RUNNING"},
        {ui_.control(p.RECP, "ButtonStartRecord"), "RECORDING"},
        {ui_.control(p.RECP, "ButtonStartTrigRec"), "RECORDING TRIGGERED"},
    };
    for (auto [button, name] : runs) {
        const platform::Callback* bound = callbacks_.control(button);
        if (!bound)
            continue;
        // The operation runs inside its callback: lit before it starts, out when it returns.
        callbacks_.setControl(button, [this, inner = *bound, text = QString::fromLatin1(name)](
                                          int panel, int control, Event e, int data) {
            if (e != Event::Commit)
                return inner(panel, control, e, data);
            const QString before = ui_.text(runningTexts_[0]);
            showRunning(text);
            const int r = inner(panel, control, e, data);
            showRunning(before);
            return r;
        });
    }
}

void App::showRunning(const QString& name) {
    for (int i = 0; i < 2; ++i) {
        ui_.setValue(runningLeds_[i], name.isEmpty() ? 0 : 1);
        ui_.setText(runningTexts_[i], name);
    }
}

void App::InitApplication() {
    const platform::Panels& p = panels_;
    link_.ParameterWordCount = 140;
    link_.FrameWordCount = 18;
    TeachVectorCount = 31;
    MaxVecDirect = 5;
    link_.TcpConnected = 0;
    link_.SyncWord = 0x0055;
    link_.CurrentCommand = 1;
    params_.TransferTarget = 1;
    link_.RunFlag = 0;

    ProjectDir = config_.programDir;
    IpHistoryPath = connection_.ipHistoryPath();
    ComSettingsPath = connection_.comSettingsPath();
    RecordFilePath = ProjectDir + QStringLiteral("/RecordFile.dat");
    recorder_.SetRecordFilePath(RecordFilePath); // shown in DispRecFile
    params_.ParameterFilePath = ProjectDir;
    CalibTableDir = ProjectDir;
    calib_.CalibTablePath = CalibTableDir;

    ui_.makePasswordControl(ui_.control(p.PASSWORDP, "StringEnterPW", Kind::String), 20);
    measure_.SetupSignalView();
    logo_.DrawEditionHeader(config_.edition);
    if (PanelsToParameters)
        PanelsToParameters();
    ui_.setFrameColor(ui_.control(p.INTERFACEP, "StringIpAdress", Kind::String), 0xE0E0E0);
    mqttPanel_.LoadSettings(); // before the first connect, which reads the sensor's status
    connection_.LoadIpHistory();
    connection_.LoadComSettings();
    connection_.ApplyProtocolVisibility();
    if (config_.connectAtStart) {
        // No event has run since the window was shown, so no control can be used before the
        // connect's wait draws it dimmed: the window's first drawing shows "TRY" at once,
        // instead of drawing the whole window twice before the connect starts.
        shell_.DimBusyControls(true);
        connection_.ConnectSensor(false);
        shell_.BusyLock(0);
    }
}

int App::exec() {
    // A close during the first connection attempt came before the loop could run.
    const int code = quitRequested_ ? 0 : ui_.runLoop();
    shutdown();
    return code;
}

void App::shutdown() {
    if (!started_)
        return;
    started_ = false;
    keepSession();
    traceWindow_.Close();
    link_.TraceExchange = nullptr;
    link_.RunFlag = 0;
    publisher_.stop(); // "offline" on the broker before the goodbye
    if (link_.TcpConnected != 0)
        tcp_.disconnect(link_.TcpHandle);
    serial_.close();
    ui_.discardPanel(panels_.MAINP);
}

} // namespace kavex::app
