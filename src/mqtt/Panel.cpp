/*
 * Shows the MQTT publisher's state as a text on the main panel and edits its settings in a popup
 * dialog. attach creates the indicator and resolves the dialog's controls, so it must run before
 * bindCallbacks, which registers handlers under those ids. settings_ holds the settings in use:
 * LoadSettings and SaveDialog update it and hand it to the publisher, while OpenDialog copies it
 * into the controls. The publisher's Changed hook and a timer both lead to RefreshIndicator, which
 * redraws the indicator and, while the dialog is visible, its state line.
 */
#include "mqtt/Panel.h"

#include "platform/ui/Callbacks.h"
#include "platform/ui/Ui.h"

#include <QTimer>

namespace kavex::mqtt {

using platform::Event;
using platform::Kind;

const char* const kIndicatorHelp =
    " Publishing of the measurements to an MQTT broker: \n off, connecting, connected or broker "
    "unreachable, \n and the count of messages dropped while the broker was away. \n Click opens "
    "the MQTT settings. ";

namespace {
constexpr int kIndicatorTop = 34;
constexpr int kIndicatorLeft = 760;
constexpr int kRefreshMs = 500; // the dropped count is looked at this often
constexpr std::uint32_t kWhite = 0xFFFFFF;
} // namespace

Panel::Panel(platform::Ui& ui, Publisher& publisher, QString settingsPath)
    : ui_(ui), publisher_(publisher), settingsPath_(std::move(settingsPath)) {}

// The hook and the timer's slot both capture this, so neither may outlive the panel.
Panel::~Panel() {
    publisher_.Changed = nullptr;
    delete refresh_;
}

// The indicator is made before the dialog is loaded, so it remains when this returns false. In
// that case neither hook nor timer is set up, and the text changes only through calls such as
// LoadSettings.
bool Panel::attach(int mainPanel) {
    main_ = mainPanel;
    indicator_ = ui_.newTextMessage(mainPanel, IndicatorText(), kIndicatorTop, kIndicatorLeft);
    ui_.setTextColor(indicator_, kWhite);
    dialog_ = ui_.loadPanel(0, QStringLiteral("MQTTP"));
    if (dialog_ <= 0)
        return false;
    ui_.setPanelTitle(dialog_, QStringLiteral("MQTT PUBLISHING"));
    const int d = dialog_;
    ids_.Publish = ui_.control(d, "ToggleMqttPublish", Kind::Toggle);
    ids_.Host = ui_.control(d, "StringMqttHost", Kind::String);
    ids_.Port = ui_.control(d, "NumMqttPort", Kind::Numeric);
    ids_.Station = ui_.control(d, "StringMqttStation", Kind::String);
    ids_.Prefix = ui_.control(d, "StringMqttPrefix", Kind::String);
    ids_.Qos = ui_.control(d, "NumMqttQos", Kind::Numeric);
    ids_.KeepAlive = ui_.control(d, "NumMqttKeepAlive", Kind::Numeric);
    ids_.Queue = ui_.control(d, "NumMqttQueue", Kind::Numeric);
    ids_.User = ui_.control(d, "StringMqttUser", Kind::String);
    ids_.Password = ui_.control(d, "StringMqttPassword", Kind::String);
    ids_.CaFile = ui_.control(d, "StringMqttCaFile", Kind::String);
    ids_.CertFile = ui_.control(d, "StringMqttCertFile", Kind::String);
    ids_.KeyFile = ui_.control(d, "StringMqttKeyFile", Kind::String);
    ids_.State = ui_.control(d, "DispMqttState", Kind::String);
    ids_.Save = ui_.control(d, "ButtonMqttSave", Kind::Button);
    ids_.Close = ui_.control(d, "ButtonMqttClose", Kind::Button);
    ui_.makePasswordControl(ids_.Password, Settings::kMaxText);

    publisher_.Changed = [this] { RefreshIndicator(); };
    // The timer has no parent, so the destructor deletes it, which also ends the connection.
    refresh_ = new QTimer;
    refresh_->setInterval(kRefreshMs);
    QObject::connect(refresh_, &QTimer::timeout, [this] {
        // Compares with the count last drawn, so a tick without new drops leaves the text alone.
        // With 3 shown and 5 dropped, one refresh follows and 5 becomes the shown count.
        if (publisher_.dropped() != shownDropped_)
            RefreshIndicator();
    });
    refresh_->start();
    return true;
}

void Panel::bindCallbacks(platform::CallbackTable& table) {
    table.setControl(indicator_, [this](int, int, Event e, int) {
        if (e == Event::RightClick)
            ui_.help(QStringLiteral("INFO!"), QString::fromLatin1(kIndicatorHelp));
        else if (e == Event::LeftClick || e == Event::Commit)
            OpenDialog();
        return 0;
    });
    // The indicator's handler is already set at this point, so its help works without a dialog;
    // OpenDialog makes the same check itself.
    if (dialog_ <= 0)
        return;
    table.setControl(ids_.Save, [this](int, int, Event e, int) {
        if (e == Event::Commit)
            SaveDialog();
        return 0;
    });
    table.setControl(ids_.Close, [this](int, int, Event e, int) {
        if (e == Event::Commit)
            CloseDialog();
        return 0;
    });
    // Closing the window takes the same path as the Close button: the popup goes away and
    // settings_ stays untouched, so unsaved entries are overwritten at the next OpenDialog.
    table.setPanel(dialog_, [this](int, int, Event e, int) {
        if (e == Event::Close)
            CloseDialog();
        return 0;
    });
}

void Panel::LoadSettings() {
    QString error;
    QStringList problems;
    // Cleared first, so that a problem from an earlier load does not stay in the state line after
    // a good one.
    loadProblem_.clear();
    if (!mqtt::LoadSettings(settingsPath_, settings_, &error, &problems))
        loadProblem_ = error;
    else if (!problems.isEmpty())
        loadProblem_ = QStringLiteral("%1: %2").arg(settingsPath_, problems.front());
    // Runs after a failed load too, with whatever settings_ holds by then. Of several problems
    // only the first is kept for display.
    publisher_.configure(settings_);
    RefreshIndicator();
}

void Panel::OpenDialog() {
    if (dialog_ <= 0)
        return;
    const Settings& s = settings_;
    ui_.setValue(ids_.Publish, s.enabled ? 1 : 0);
    ui_.setText(ids_.Host, s.host);
    ui_.setValue(ids_.Port, s.port);
    ui_.setText(ids_.Station, s.station);
    ui_.setText(ids_.Prefix, s.prefix);
    ui_.setValue(ids_.Qos, s.qos);
    ui_.setValue(ids_.KeepAlive, s.keepAlive);
    ui_.setValue(ids_.Queue, s.queue);
    ui_.setText(ids_.User, s.user);
    ui_.setText(ids_.Password, s.password);
    ui_.setText(ids_.CaFile, s.caFile);
    ui_.setText(ids_.CertFile, s.certFile);
    ui_.setText(ids_.KeyFile, s.keyFile);
    // Filled before the popup appears, because RefreshIndicator skips the state line while the
    // dialog is hidden.
    showState();
    ui_.installPopup(dialog_);
}

Settings Panel::readDialog() const {
    Settings s;
    s.enabled = ui_.intValue(ids_.Publish) != 0;
    s.host = ui_.text(ids_.Host).trimmed();
    s.port = ui_.intValue(ids_.Port);
    s.station = ui_.text(ids_.Station).trimmed();
    s.prefix = ui_.text(ids_.Prefix).trimmed();
    s.qos = ui_.intValue(ids_.Qos);
    s.keepAlive = ui_.intValue(ids_.KeepAlive);
    s.queue = ui_.intValue(ids_.Queue);
    // User and password are taken exactly as typed, since a space can belong to them; the other
    // texts lose blanks at both ends.
    s.user = ui_.text(ids_.User);
    s.password = ui_.text(ids_.Password);
    s.caFile = ui_.text(ids_.CaFile).trimmed();
    s.certFile = ui_.text(ids_.CertFile).trimmed();
    s.keyFile = ui_.text(ids_.KeyFile).trimmed();
    return s;
}

bool Panel::SaveDialog() {
    const Settings s = readDialog();
    QString error;
    // The file is written first. If that fails, settings_ and the publisher keep their old values
    // and the dialog stays open with the entries, so the operator can try again.
    if (!mqtt::SaveSettings(settingsPath_, s, &error)) {
        ui_.message(QStringLiteral("ATTENTION!"), error);
        return false;
    }
    settings_ = s;
    // The file now holds the saved settings, so a problem found while loading the old one no
    // longer applies.
    loadProblem_.clear();
    publisher_.configure(settings_);
    RefreshIndicator();
    CloseDialog();
    return true;
}

void Panel::CloseDialog() {
    if (dialog_ > 0)
        ui_.removePopup(dialog_);
}

QString Panel::IndicatorText() const {
    QString t = QStringLiteral("MQTT: %1").arg(QLatin1String(StateName(publisher_.state())));
    // The count appears only once something was dropped: with 3 messages lost, ", dropped 3"
    // follows the state name.
    if (publisher_.dropped() > 0)
        t += QStringLiteral(", dropped %1").arg(publisher_.dropped());
    return t;
}

void Panel::RefreshIndicator() {
    // Noted before IndicatorText reads the count again: a drop in between then causes one more
    // refresh at the next tick instead of going unnoticed.
    shownDropped_ = publisher_.dropped();
    if (indicator_ > 0)
        ui_.setText(indicator_, IndicatorText());
    if (dialog_ > 0 && ui_.panelVisible(dialog_))
        showState();
}

void Panel::showState() {
    QString t = QLatin1String(StateName(publisher_.state()));
    // The publisher's own error takes precedence; a load problem is shown, in brackets, only while
    // there is none.
    if (!publisher_.lastError().isEmpty())
        t += QStringLiteral(": ") + publisher_.lastError();
    else if (!loadProblem_.isEmpty())
        t += QStringLiteral(" (") + loadProblem_ + QStringLiteral(")");
    ui_.setText(ids_.State, t);
}

} // namespace kavex::mqtt
