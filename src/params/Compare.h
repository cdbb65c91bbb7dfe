#pragma once

// The parameter compare, a service tool beside the parameter panels: two of the panels (with
// what is NOT SENT), the sensor's RAM, its EEPROM and a parameter file side by side, only the
// words that differ, under the names `kavex-cli diff` gives them. The panels can take the other
// side's values. Reading the sensor for a compare leaves the panels and the sensor's RAM as
// they were.

#include "params/ParameterNames.h"
#include "params/ParameterSet.h"
#include "params/ParameterTransfer.h"

#include <QList>
#include <QPair>
#include <QString>

#include <array>
#include <functional>

namespace kavex::platform {
class Ui;
class CallbackTable;
} // namespace kavex::platform

namespace kavex::link {
class Link;
}

namespace kavex::params {

class Params;

class Compare {
public:
    // The sides, in the order of the window's selectors.
    enum Side { Panels = 0, Ram = 1, Eeprom = 2, File = 3 };

    Compare(platform::Ui& ui, link::Link& link, Params& params);

    // Resolves the button on the parameter panel and loads the window; false when the
    // window's resource is missing.
    bool attach(int parameterPanel);
    void bindCallbacks(platform::CallbackTable& table);

    // Opens the window: the panels against the place SEND and GET use (`transferTarget` 1..3).
    void Open(int transferTarget);
    // Reads both chosen sides and shows what differs. False when nothing could be compared
    // (cancelled, a damaged file, a time-out); the window then says why.
    bool Run();
    // The other side's values onto the panels (only when one side is the panels).
    void TakeIntoPanels();
    void Close();

    // What the last Run found.
    const QList<Difference>& differences() const { return differences_; }

    // Each control of the compare with its help text.
    QList<QPair<int, const char*>> helpTexts() const;

    // Wired by the composition root.
    std::function<void(int on)> BusyLock;

    struct Ids {
        int ButtonCompare = 0; // on the parameter panel
        int Left = 0, Right = 0, Run = 0, State = 0, Table = 0, Take = 0, Close = 0;
    };
    const Ids& ids() const { return ids_; }
    int window() const { return window_; }

private:
    enum class Failure { None, Cancelled, Refused, Timeout, RamChanged };
    Failure readSide(Side side, Words& words, QString& label);
    Failure readFile(Words& words, QString& label);
    // The sensor's RAM, and with `eeprom` its EEPROM, the RAM given back its former set.
    Failure readSensor(bool eeprom);
    bool readSet(Words& words, int progress); // false: TIMEOUT entered
    bool restoreRam();
    void show(const QString& state, bool bad);
    void clearTable();
    void enableControls(bool on);
    QString sideName(Side side) const;

    platform::Ui& ui_;
    link::Link& link_;
    Params& params_;
    Ids ids_;
    int window_ = 0;

    Words ramWords_{};
    Words eepromWords_{};
    bool ramRead_ = false;
    bool eepromRead_ = false;
    std::array<Words, 2> sides_{};
    std::array<Side, 2> sideKind_{Panels, Ram};
    std::array<QString, 2> labels_;
    QList<Difference> differences_;
    bool takeable_ = false;
    // Progress texts, made once so a read formats nothing per exchange: reading the RAM, the
    // EEPROM, writing the RAM back.
    std::array<std::array<QString, kVectors + 1>, 3> progress_;
};

} // namespace kavex::params
