#pragma once

#include "app/Logo.h"
#include "app/SessionMemory.h"
#include "app/Shell.h"
#include "calib/Calib.h"
#include "link/Connection.h"
#include "link/Link.h"
#include "link/LinkDisplays.h"
#include "measure/Measure.h"
#include "mqtt/Panel.h"
#include "mqtt/Publisher.h"
#include "params/Compare.h"
#include "params/Params.h"
#include "platform/io/Clock.h"
#include "platform/io/EventPump.h"
#include "platform/io/SerialPort.h"
#include "platform/io/TcpClient.h"
#include "platform/ui/Callbacks.h"
#include "platform/ui/Panels.h"
#include "platform/ui/Responder.h"
#include "platform/ui/Ui.h"
#include "recorder/Recorder.h"
#include "trace/Trace.h"
#include "trace/TraceWindow.h"

#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

#ifndef KAVEX_EDITION
#define KAVEX_EDITION 1
#endif

namespace kavex::app {

struct Config {
    QString programDir;                       // base of every file path
    QString resourceFile;                     // default: programDir + "/KavexV48.rcc"
    platform::Clock* clock = nullptr;         // default: the monotonic clock
    platform::Responder* responder = nullptr; // default: real dialogs
    int edition = KAVEX_EDITION;
    bool connectAtStart = true;
    // Where the windows, the chart SOURCE and the dialogs' folders are kept between runs (in
    // the user's configuration folder); empty keeps nothing.
    QString settingsFile;
};

// The composition root: owns every subsystem, wires the calls between them and runs the
// start-up, the event loop and the shutdown.
class App {
public:
    explicit App(Config config);
    ~App();

    // Loads and places the panels, shows the main window and initialises the program.
    // Returns 0, or -1 when a panel cannot be loaded (nothing is shown then).
    int start();
    // Runs the event loop until the main window closes, then shuts down. Returns 0.
    int exec();
    void shutdown();

    platform::Ui& ui() { return ui_; }
    const platform::Panels& panels() const { return panels_; }
    Shell& shell() { return shell_; }
    Logo& logo() { return logo_; }
    const platform::CallbackTable& callbacks() const { return callbacks_; }
    link::Link& link() { return link_; }
    link::Connection& connection() { return connection_; }
    measure::Measure& measure() { return measure_; }
    params::Params& params() { return params_; }
    params::Compare& compare() { return compare_; }
    recorder::Recorder& recorder() { return recorder_; }
    calib::Calib& calib() { return calib_; }
    mqtt::Publisher& publisher() { return publisher_; }
    mqtt::Panel& mqttPanel() { return mqttPanel_; }
    trace::Tracer& tracer() { return tracer_; }
    trace::Window& traceWindow() { return traceWindow_; }

    // Start-up values and paths.
    std::uint16_t TeachVectorCount = 0;
    std::uint16_t MaxVecDirect = 0;
    QString ProjectDir;
    QString IpHistoryPath;
    QString ComSettingsPath;
    QString RecordFilePath;
    QString CalibTableDir;

    // Chart export: a file dialog, then the chart under the chosen name (.png, .pdf, .csv).
    void ExportChart(int chart);
    QString ChartExportDir; // the folder of the last chart saved

    // Later subsystems hook into the start-up sequence here.
    std::function<void()> PanelsToParameters;

private:
    void InitApplication();
    void bindMainCallbacks();
    // GO, the monitor and the recordings light an indicator and name themselves while they run.
    void bindRunningIndicator();
    void showRunning(const QString& name);
    void wireCalibration(const std::function<void(int)>& busyLock);
    // Puts the windows and the SOURCE back as the last run left them, and keeps them at the end.
    void showMainWindow();
    void restoreSession();
    void keepSession();
    // Chart export (ServiceTools.cpp): buttons made after the help texts were resolved, their
    // callbacks bound with the others.
    void addChartExport();
    void bindChartExport();
    // The parameter compare (ServiceTools.cpp): its button on the parameter panel and window.
    void addParameterCompare(const std::function<void(int)>& busyLock);
    // The communication trace (ServiceTools.cpp): its window and button, and the link's hook
    // set only while the trace listens.
    void addTrace();
    void bindTrace();
    // Measurements, the sensor's status and the parameter set out to an MQTT broker.
    void wirePublishing();

    Config config_;
    platform::SteadyClock steadyClock_;
    platform::EventPump pump_; // the waits; Ui and the link wait on it
    platform::Ui ui_;
    platform::Panels panels_;
    platform::CallbackTable callbacks_;
    platform::SerialPort serial_;
    platform::TcpClient tcp_;
    link::Link link_;
    link::Connection connection_;
    Shell shell_;
    Logo logo_;
    measure::Measure measure_;
    params::Params params_; // owns TransferTarget and the parameter file path
    params::Compare compare_;
    recorder::Recorder recorder_;
    calib::Calib calib_;
    mqtt::Publisher publisher_;
    mqtt::Panel mqttPanel_;
    trace::Tracer tracer_;
    trace::Window traceWindow_;
    bool operationRunning_ = false; // a long operation holds the busy lock
    int runningLeds_[2] = {};       // DATAP, MONITORP
    int runningTexts_[2] = {};
    bool started_ = false;
    bool quitRequested_ = false;
    SessionMemory memory_;
    platform::DialogResponder dialogs_;
    std::unique_ptr<RememberingResponder> remembering_;
    std::vector<std::pair<int, int>> exportButtons_; // button, chart
};

} // namespace kavex::app
