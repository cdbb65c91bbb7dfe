#pragma once

#include "link/SensorStatus.h"

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <functional>

namespace kavex::platform {
class Ui;
struct Panels;
class CallbackTable;
class SerialPort;
class TcpClient;
} // namespace kavex::platform

namespace kavex::link {

class Link;

// The connection panel: the settings of the link and their two files, opening the serial
// port or the TCP connection, the connect sequence that reads the sensor's status text and
// parameters, and the change of the sensor's baud rate. LinkProtocol and ComPort live in Link.
class Connection {
public:
    static constexpr int kIpAddressMax = 255;
    static constexpr int kPortTextMax = 31;
    static constexpr int kErrorTextMax = 47;
    static constexpr int kSensorIdMax = 111;
    static constexpr int kHistoryMax = 10;
    static constexpr int kHistoryField = 100; // bytes of one address record
    static constexpr int kNumberLineMax = 100;
    static constexpr double kSerialStatusTimeout = link::kSerialStatusTimeout;
    static constexpr double kTcpStatusTimeout = link::kTcpStatusTimeout;
    static constexpr int kTcpConnectTimeoutMs = link::kTcpConnectTimeoutMs;

    // `programDir` holds "ComSettings.cfg" and "IPComboBox.cfg".
    Connection(platform::Ui& ui, Link& link, platform::SerialPort& serial, platform::TcpClient& tcp,
               const QString& programDir);

    // Resolves the controls of INTERFACEP, the link displays of DATAP and the sensor-id
    // displays.
    void attach(const platform::Panels& panels);
    // Commit callbacks of the INTERFACEP controls (help on right click is the caller's).
    void bindCallbacks(platform::CallbackTable& table);

    // --- settings -----------------------------------------------------------------------
    std::uint16_t BaudSelection = 1; // 0 9600, 1 19200, 2 38400, 3 57600, 4 115200
    QString IpAddress;               // at most kIpAddressMax characters
    QString PortNumberText;          // at most kPortTextMax characters
    int TcpPort = 0;
    std::int16_t OpenResult = 0;
    QString ErrorText; // of the last open or connect error

    // --- operations ---------------------------------------------------------------------
    void LoadIpHistory();
    void LoadComSettings();
    void ApplyProtocolVisibility();
    // False when the file could not be written; `reason` then gets the popup's text.
    bool SaveComSettings(QString* reason = nullptr);
    void SaveIpHistory();
    void OpenComPort();
    void ConnectTcpServer();
    // `drawTryFirst` draws "TRY" before opening the link; without it a TCP connect leaves the
    // drawing to its own wait (a serial open, which may block, still draws first).
    void ConnectSensor(bool drawTryFirst = true);
    void ReadSensorStatus();
    void ChangeBaudRate();
    void EditID();
    // ButtonAccept: saves the settings and shows the parameter panel, unless a setting was
    // edited since it was last tried or the settings could not be saved.
    void Accept();

    // Wired by the composition root.
    std::function<void()> GetParameters;
    // The sensor's status text as it was read at a connect (Latin-1).
    std::function<void(const QByteArray& status)> StatusRead;
    std::function<void(int on)> BusyLock;
    std::function<void(int panelCase, int fromButton)> ShowChildPanel;

    QString comSettingsPath() const { return comSettingsPath_; }
    QString ipHistoryPath() const { return ipHistoryPath_; }
    static int baudRateOf(int selection);
    static const char* serialErrorText(int code);
    static const char* tcpErrorText(int code);
    // Why the link failed, in plain words with the next step, from the last open or connect
    // and the state the failed exchange left; shown in DispLinkCause beside TIMEOUT.
    QString TimeoutCause() const;
    void ShowTimeoutCause();

private:
    void showStatus(const QString& text);
    void showError(const char* text);
    void dimAcceptAndBaud(bool dimmed);
    void readSettingControls();

    platform::Ui& ui_;
    Link& link_;
    platform::SerialPort& serial_;
    platform::TcpClient& tcp_;
    QString comSettingsPath_;
    QString ipHistoryPath_;

    int editProtocol_ = 0;
    int editComPort_ = 0;
    int editBaudrate_ = 0;
    int stringIpAddress_ = 0;
    int stringPortNumber_ = 0;
    int buttonTryToConnect_ = 0;
    int buttonAccept_ = 0;
    int buttonChangeBaudrate_ = 0;
    int editId_ = 0;
    int dispInterfaceStatus_ = 0;
    int dispLinkCause_ = 0;
    int dispStatus_ = 0;
    int dispComPort_ = 0;
    int dispIpAddress_ = 0;
    int dispSensorId_[4] = {};
    // The texts of the address and port fields as the logic last read, wrote or was told of
    // them; a field that shows something else holds an edit not yet reported.
    QString seenAddress_;
    QString seenPortText_;
    bool statusRead_ = false; // the status read waits longer over TCP/IP
};

} // namespace kavex::link
