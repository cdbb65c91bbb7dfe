#pragma once

// The program's side of publishing: a compact indicator on the main panel (off, connecting,
// connected, broker unreachable, and the messages dropped) that opens the settings dialog
// MQTTP on a click, and the dialog that edits and saves Mqtt.cfg. Only this part touches the
// panels; the publisher itself needs no window.

#include "mqtt/Publisher.h"
#include "mqtt/Settings.h"

#include <QString>

#include <cstdint>

class QTimer;

namespace kavex::platform {
class Ui;
class CallbackTable;
enum class Event;
} // namespace kavex::platform

namespace kavex::mqtt {

class Panel {
public:
    // `settingsPath` is Mqtt.cfg in the program's directory.
    Panel(platform::Ui& ui, Publisher& publisher, QString settingsPath);
    ~Panel();

    // Puts the indicator on `mainPanel` and loads the dialog; false when the dialog's
    // resource is missing.
    bool attach(int mainPanel);
    void bindCallbacks(platform::CallbackTable& table);

    // Reads Mqtt.cfg and starts or stops publishing accordingly.
    void LoadSettings();
    // Shows the dialog with the settings in use.
    void OpenDialog();
    // Takes the dialog's fields; when they can be stored and the file is written, publishing
    // follows them and the dialog closes. Otherwise a message says why and nothing changes.
    bool SaveDialog();
    void CloseDialog();
    // The indicator's text for the publisher's state now.
    QString IndicatorText() const;
    void RefreshIndicator();

    int indicator() const { return indicator_; }
    int dialog() const { return dialog_; }
    const Settings& settings() const { return settings_; }
    // What loading the file reported (a damaged line, an unreadable file), for the dialog.
    const QString& loadProblem() const { return loadProblem_; }

    struct Ids {
        int Publish = 0, Host = 0, Port = 0, Station = 0, Prefix = 0, Qos = 0, KeepAlive = 0;
        int Queue = 0, User = 0, Password = 0, CaFile = 0, CertFile = 0, KeyFile = 0;
        int State = 0, Save = 0, Close = 0;
    };
    const Ids& ids() const { return ids_; }

private:
    void showState();
    Settings readDialog() const;

    platform::Ui& ui_;
    Publisher& publisher_;
    QString settingsPath_;
    Settings settings_;
    QString loadProblem_;
    int main_ = 0;
    int indicator_ = 0;
    int dialog_ = 0;
    Ids ids_;
    QTimer* refresh_ = nullptr;
    std::uint64_t shownDropped_ = 0;
};

// The help text of the indicator.
extern const char* const kIndicatorHelp;

} // namespace kavex::mqtt
