#pragma once

#include "params/ParameterSet.h"
#include "params/ParameterTransfer.h"

#include <QString>

#include <array>
#include <cstdint>
#include <functional>

namespace kavex::platform {
class Ui;
struct Panels;
class CallbackTable;
enum class Event;
} // namespace kavex::platform

namespace kavex::link {
class Link;
}

namespace kavex::params {

// --- the subsystem ----------------------------------------------------------------------------

// Current measured values that TEACH DATA TO copies into the table.
struct TeachSource {
    double norm = 0.0;
    double intensity = 0.0;
    double gf = 0.0;
};

// The sensor parameters: the parameter set on PARAP and TTP, its transfer to the sensor's RAM
// and EEPROM and to a parameter file, the teach table and the rules of the parameter panel.
// One instance lives for the whole run.
class Params {
public:
    static constexpr double kEepromWait = kEepromStoreWait; // seconds after storing to the EEPROM

    Params(platform::Ui& ui, link::Link& link);

    // Resolves every control once.
    void attach(const platform::Panels& panels);
    void bindCallbacks(platform::CallbackTable& table);

    // --- state ----------------------------------------------------------------------------
    params::SensorParameters SensorParameters;
    std::uint16_t TransferTarget = 1; // 1 RAM, 2 EEPROM, 3 FILE
    QString ParameterFilePath;        // where the next file selection starts

    // --- parameter set --------------------------------------------------------------------
    void PanelsToParameters();
    void ParametersToPanels();
    void ParametersToWords();
    void AnswerToParameters();
    void FileWordsToParameters();

    // --- transfer -------------------------------------------------------------------------
    void SelectTarget(int target); // the select rule for the button of `target` (1..3)
    void SendParameters();
    void GetParameters();
    void SaveParameterFile();
    void LoadParameterFile();
    void RefreshParameterPanels();
    // Base words of the record to the sensor (command 1), without waiting for the answer.
    void SendBaseWords();
    // The sensor acknowledged the last SendBaseWords: it now holds those words. Until then the
    // panels count as NOT SENT.
    void BaseWordsAcknowledged();
    // Empty when every teach cell fits a word in the current evaluation mode; otherwise the
    // operator's message naming the first cells that do not, for `what` ("sent", "saved").
    QString TeachCellsThatDoNotFit(const QString& what) const;

    // --- parameter compare ----------------------------------------------------------------
    // The panels' set as the words a SEND would give, NOT SENT values included. Empty, or the
    // operator's message when a teach cell does not fit a word (then `words` is left as it was).
    QString PanelWords(Words& words) const;
    // `words` onto the panels as a file is loaded (the panel rules applied); the sensor is
    // still known to hold what it held, so the panels are NOT SENT where they differ from it.
    void TakeWords(const Words& words);
    // The sensor's RAM may no longer hold what it was last given or read from: NOT SENT shows
    // until the next GET or SEND.
    void SensorMayDiffer();

    // --- teach table ----------------------------------------------------------------------
    void TeachDataTo();
    void ResetTeachTable();
    void ApplyTableHeader();
    void MaxVecCheck();
    void ColourRows();

    // --- panel rules ----------------------------------------------------------------------
    void ApplyPowerMode();
    void ApplyEvalmode();
    void ApplyTriggerList();
    void ApplyTrigger();
    void AnalogRangeNotice();
    void ProfileRangeNotice();

    // True while the panels hold values the sensor was not last given or read from.
    bool NotSent() const { return notSent_; }

    // Wired by the composition root.
    std::function<void(int on)> BusyLock;
    std::function<void()> SetupSignalView;
    std::function<TeachSource()> CurrentValues;
    // After a GET or SEND that succeeded: the whole set the sensor now holds.
    std::function<void(const Words& words)> ParametersExchanged;

    // --- control callbacks ----------------------------------------------------------------
    int CBF_ButtonSend(int panel, int control, platform::Event event, int data);
    int CBF_ButtonGet(int panel, int control, platform::Event event, int data);
    int CBF_Select(int panel, int control, platform::Event event, int data);
    int CBF_ParameterControl(int panel, int control, platform::Event event, int data);
    int CBF_TeachTable(int panel, int control, platform::Event event, int data);
    int CBF_ButtonTeachDataTo(int panel, int control, platform::Event event, int data);
    int CBF_ButtonResetTable(int panel, int control, platform::Event event, int data);

    // Control ids, resolved by attach.
    struct Ids {
        // MAINP
        int SelectRAM = 0, SelectEEPROM = 0, SelectFILE = 0, ButtonSend = 0, ButtonGet = 0;
        int ButtonCalibrate = 0, ButtonMonitor = 0;
        // PARAP, in word order
        std::array<int, kBaseWords> base{};
        int DispNotSent = 0;
        // TTP
        int TeachTable = 0, EditNo = 0, RadioInc = 0, ButtonTeachDataTo = 0, ButtonResetTable = 0;
        int DispTableNotSent = 0;
        // DATAP
        int DispStatus = 0, SelectSource = 0, ButtonProfile = 0, DispPP = 0, LedTrig = 0;
        std::array<int, 6> channels{}; // CH_REF, CH_DIR, CH_DIF displays and bars
    };
    const Ids& ids() const { return ids_; }

private:
    int baseControl(int w) const { return ids_.base[static_cast<std::size_t>(w)]; }
    std::uint16_t readBase(int w); // the control of word w into the record
    // The word control w stands for: the program's word while the control still shows it
    // untouched, else the control's value.
    std::uint16_t panelWord(int w) const;
    void showBase(int w, std::uint16_t v); // the program puts word v into control w
    void readPanels(params::SensorParameters& record) const;
    static QString unfitCells(const params::SensorParameters& record, const QString& what);
    void writeCell(int row, int column, double value); // 0-based row and column
    bool acceptEntry(int row, int column);             // an operator's entry in one cell
    void markExchanged(const Words& words);            // the sensor now holds `words`
    void updateNotSent();
    void showStatus(const QString& text);
    void lock(int on);
    bool exchanged(int words); // SendFrameWithAck, true when acknowledged
    int memory() const { return TransferTarget == 2 ? 1 : 0; } // what GET and SEND reach

    platform::Ui& ui_;
    link::Link& link_;
    Ids ids_;
    // The cells as last written by the program or accepted from the operator.
    std::array<std::array<double, kColumns>, kVectors> acceptedCells_{};
    Words sensorWords_{};      // what the sensor was last given or read from
    bool sensorKnown_ = false; // sensorWords_ is valid
    bool notSent_ = false;
    // Each base control next to the word the program last put into it: a control shows a
    // word as far as it can (PMODE 2 as DYN), and an untouched one gives the word back as it
    // came.
    std::array<std::uint16_t, kBaseWords> heldWords_{};
    std::array<int, kBaseWords> heldShown_{}; // what the control showed for it
    std::array<bool, kBaseWords> held_{};
    // Base words sent by SendBaseWords and not yet acknowledged.
    std::array<std::uint16_t, kBaseWords> pendingBase_{};
    bool baseUnsure_ = false;
    bool sensorUnsure_ = false; // the sensor's RAM may have changed behind the program
    // The teach words as last received or loaded. An evaluation mode that is neither NORM/INT
    // nor GF takes no teach values into the record; its words go back as they came.
    Words receivedWords_{};
    void keepTeachWords(const params::SensorParameters& record, Words& words) const;
    // Progress texts, made once so a transfer formats nothing per exchange.
    // Index 0 the sensor's RAM, 1 its EEPROM.
    std::array<std::array<QString, kVectors>, 2> sendProgress_;
    std::array<std::array<QString, kVectors>, 2> getProgress_;
};

} // namespace kavex::params
