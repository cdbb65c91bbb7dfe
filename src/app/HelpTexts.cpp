/*
 * Supplies the help text of the panels' controls as one constant table that callers can read but
 * not change. Each row joins a panel name and a control name to a title and a message, and the
 * first two together form the key: LedRunning and DispRunning occur under both DATAP and MONITORP,
 * so a control name alone does not identify a row. The code here does no lookup and touches no
 * panel; it hands the whole table out through one function, and matching rows to controls is left
 * to the caller. The names are plain strings, so the compiler cannot notice when a control is
 * renamed and its row is not.
 */
#include "app/HelpTexts.h"

namespace kavex::app {

namespace {

// Texts are the program's own and shown exactly as written, blanks included.
const HelpText kHelp[] = {
    {"MAINP", "ButtonConnect", "INFO!", " Switch to connection settings."},
    {"MAINP", "ButtonPara", "INFO!", " Switch to sensor parameters."},
    {"MAINP", "ButtonTeachTable", "INFO!", " Switch to vector teach table."},
    {"INTERFACEP", "EditCommunicationProtocol", "INFO!", " Select RS232 or TCP/IP Interface. "},
    {"INTERFACEP", "EditSelectComPort", "INFO!", " Select a serial COM-PORT."},
    {"INTERFACEP", "EditSelectBaudrate", "INFO!",
     "Select the Baudrate for data transfer. \n\nAttention! Sensor and user surface \nmust work "
     "with the same Baudrate. "},
    {"INTERFACEP", "StringIpAdress", "INFO!", " Select a Server by name or IP address."},
    {"INTERFACEP", "StringPortNumber", "INFO!", " Select a port number."},
    {"INTERFACEP", "ButtonTryToConnect", "INFO!", " Try to connect sensor."},
    {"INTERFACEP", "ButtonAccept", "INFO!",
     " Accept settings for communication \n and switch to parapanel. "},
    {"INTERFACEP", "ButtonChangeBaudrate", "INFO!",
     "Save selected Baudrate to sensor. \n\nConfirm new baudrate with EEPROM and SEND."},
    {"INTERFACEP", "EditID", "INFO!",
     " Insert sensor identification. \n This ID will be displayed in some panels of the software."},
    {"DATAP", "LedRunning", "INFO!", " Lights while GO, the monitor or a recording runs."},
    {"DATAP", "DispRunning", "INFO!", " Names the operation that runs: GO, MONITOR or RECORDING."},
    {"MONITORP", "LedRunning", "INFO!", " Lights while GO, the monitor or a recording runs."},
    {"MONITORP", "DispRunning", "INFO!",
     " Names the operation that runs: GO, MONITOR or RECORDING."},
    {"INTERFACEP", "DispLinkCause", "INFO!",
     " Displays why the connection failed \n and what to check before TRY TO CONNECT."},
    {"MAINP", "ButtonSend", "INFO!",
     " All the parameters of the PC-User-Interface are transferred to the sensor or to a "
     "selectable file. \n The target of the parameter transfer is determined by the select button "
     "(RAM, EEPROM, FILE). \n Shortcut Key: F9. "},
    {"MAINP", "ButtonGet", "INFO!",
     " Sensor or file parameters are transferred to the PC-User-Interface. \n The source of the "
     "parameter transfer is determined by the select button (RAM, EEPROM, FILE). \n Shortcut Key: "
     "F10. "},
    {"MAINP", "SelectRAM", "INFO!",
     " Select the source respectively the target for the parameter transfer."},
    {"MAINP", "SelectEEPROM", "INFO!",
     " Select the source respectively the target for the parameter transfer."},
    {"MAINP", "SelectFILE", "INFO!",
     " Select the source respectively the target for the parameter transfer."},
    {"TTP", "EditNo", "INFO!",
     " Select the current number of a row in the TEACH TABLE for TEACH DATA TO."},
    {"TTP", "RadioInc", "INFO!", " Auto increment of Edit Field No.:"},
    {"TTP", "ButtonTeachDataTo", "INFO!",
     " Current measured values are assigned to the \n TEACH TABLE row selected in the No.: "
     "function field."},
    {"TTP", "ButtonResetTable", "INFO!", " Reset the TEACH TABLE. \n All cells are set to 1."},
    {"PARAP", "EditMaxNo", "INFO!",
     " Select the number of vectors in the TEACH TABLE to be checked (beginning from row 0). \n "
     "Aktive rows are labelled green, inaktive are labelled red. \n If OUTMODE = BINARY the "
     "maximum number of vectors to be checked is 31. \n If OUTMODE = DIRECT HI or DIRECT LO the "
     "maximum number of vectors is 5."},
    {"PARAP", "EditDigitalOutmode", "INFO!",
     " Select how to control the 5 digital outputs. \n\n BINARY   : If a vector (row 0-30 in the "
     "TEACH TABLE) is detected, \n            this vector is displayed in V-No: and is set binary "
     "to the digital outputs (OUT0-OUT4). \n\n DIRECT LO: The maximum number of vectors to be "
     "taught is 5. \n            If a vector (row 0-4 in the TEACH TABLE) is detected, \n          "
     "  the special digital output is set to LO, all others are HI. \n\n DIRECT HI: The maximum "
     "number of vectors to be taught is 5. \n            If a vector (row 0-4 in the TEACH TABLE) "
     "is detected, \n            the special digital output is set to HI, all others are LO. \n\n "
     "If no vector is detected, V-No: is 255."},
    {"PARAP", "SlidePower", "INFO!",
     " Select the intensity of the transmitter LED. \n 0 = no intensity,  1000 = full intensity."},
    {"PARAP", "EditPmode", "INFO!",
     " Select the operating mode of automatic power correction at the transmitter unit. \n\n STAT: "
     "Transmitter power is constantly kept at the POWER-SLIDER value. \n\n DYN : Transmitter power "
     "is dynamically tuned in accordance with the amount of radiation that \n       is diffusely "
     "reflected from the target. Sensor should not exceed the dynamic range."},
    {"PARAP", "EditAverage", "INFO!",
     " Select the number of scanning values (measurement values) \n over which the raw signal is "
     "averaged."},
    {"PARAP", "Evalmode", "INFO!", "See Manual."},
    {"PARAP", "EditHold", "INFO!",
     " Select the minimum pulse length \n when a digital output changes."},
    {"PARAP", "EditIntlim", "INFO!",
     " Select an intensity limit. \n Evaluation is stopped, if the current intensity INT falls "
     "below this limit. \n ERROR STATE is output (V-No: = 255)."},
    {"PARAP", "EditTrigger", "INFO!",
     " Select the trigger mode for the sensor. \n\n CONT: Continuous evaluation (no trigger event "
     "required). \n\n SELF: Self Trigger, when CH_DIR goes higher than ST TRSH -->internal "
     "trigger. \n       Average will be calculated dynamically, dependent on the high time of "
     "internal trigger. \n       Evaluation will be done when internal trigger goes low. \n       "
     "The detected row (vector) will be hold at the output. \n\n EXT1: Evaluation will be done "
     "during external trigger (IN0) is high. \n       When external trigger goes low, the last "
     "detected row (vector) will be hold at the output. \n\n EXT2: Evaluation will be done during "
     "external trigger (IN0) is high. \n       When exernal trigger goes low, fail condition is "
     "output. \n\n EXT3: Average will be calculated dynamically, dependent on the high time of the "
     "external trigger (IN0). \n       Evaluation will be done when external trigger (IN0) goes "
     "low. \n       The detected row (vector) will be hold at the output. \n\n EXT4: Transmitter "
     "is aktiv when trigger (IN0) is high. \n\n LED TRIG is green when the sensor is triggered."},
    {"PARAP", "ExternTeach", "INFO!", "See Manual."},
    {"PARAP", "AnaOutBeg", "INFO!",
     " Select how to control the analog outputs. \n Current output goes from 4mA to 20mA in the "
     "selected range. \n Voltage output goes from 0V to 10V in the selected range."},
    {"PARAP", "AnaOutEnd", "INFO!",
     " Select how to control the analog outputs. \n Current output goes from 4mA to 20mA in the "
     "selected range. \n Voltage output goes from 0V to 10V in the selected range."},
    {"PARAP", "EditBias", "INFO!",
     "Bias for gloss factor. \nSensor is calibrated with factory settings furthermore the sensor "
     "\ncan be calibrated to another system by the operator (See Manual). \n\nOFF: GF = GF without "
     "bias. \nOCAL: GF = GF value with bias to an other system. \nFCAL: GF = GF value with bias to "
     "factory settings."},
    {"PARAP", "EditStTrsh", "INFO!",
     " The sensor will be triggered internally, when CH_DIR \n goes higher than self trigger "
     "treshold (ST TRSH) \n and TRIGGER=SELF is selected."},
    {"PARAP", "ProfileBeg", "INFO!",
     " Select the profile range in [%], when \n TRIGGER=SELF or TRIGGER=EXT3. \n Push PROFILE to "
     "show the result."},
    {"PARAP", "ProfileEnd", "INFO!",
     " Select the profile range in [%], when \n TRIGGER=SELF or TRIGGER=EXT3. \n Push PROFILE to "
     "show the result."},
    {"DATAP", "ButtonGo", "INFO!",
     " Starts data transfer (CH_REF, CH_DIR, CH_DIF, NORM, INT, V-No:) from sensor to PC. \n The "
     "data are shown in the displays, bars and in the graph.\n Shortcut Key: F11. "},
    {"DATAP", "ButtonStop", "INFO!",
     " Stops data transfer from sensor to PC.\n Shortcut Key: F12. "},
    {"DATAP", "DispNorm", "INFO!",
     " Displays the calculated norm value. \n Formula for calculation: NORM = "
     "(CH_DIR*1000)/(CH_DIR+CH_DIF)."},
    {"DATAP", "DispINT", "INFO!",
     " Displays the intensity arriving at the receivers. \n Formula for calculation: INT = "
     "(CH_DIR+CH_DIF)/2."},
    {"DATAP", "DispChRef", "INFO!", " Displays the current intensity of CH_REF, CH_DIR, CH_DIF. "},
    {"DATAP", "DispChDir", "INFO!", " Displays the current intensity of CH_REF, CH_DIR, CH_DIF. "},
    {"DATAP", "DispChDif", "INFO!", " Displays the current intensity of CH_REF, CH_DIR, CH_DIF. "},
    {"DATAP", "BarChRef", "INFO!", " Displays the RAW values of CH_REF, CH_DIR  and CH_DIF."},
    {"DATAP", "BarChDir", "INFO!", " Displays the RAW values of CH_REF, CH_DIR  and CH_DIF."},
    {"DATAP", "BarChDif", "INFO!", " Displays the RAW values of CH_REF, CH_DIR  and CH_DIF."},
    {"DATAP", "DispVec", "INFO!",
     " Displays the currently detected vector number \n in accordance with the row in the TEACH "
     "TABLE. \n\n If no vector is detected, V-No: is 255."},
    {"DATAP", "DispPP", "INFO!", " Displays the peak to peak value of the current profile."},
    {"DATAP", "DispGF", "Info",
     " Displays the current gloss factor. \n Double click opens a big display. \n Close the big "
     "display with a right mouse click."},
    {"DATAP", "DispStatus", "INFO!", " Displays serial interface status messages."},
    {"DATAP", "SelectSource", "INFO!", " Select a signal to be displayed in the graph."},
    {"DATAP", "ButtonProfile", "INFO!", " Get Profile, of whole piece. "},
    {"DATAP", "GraphRaw1", "INFO!", " Displays a signal selected with SOURCE."},
    {"DATAP", "GraphNorm", "INFO!", " Displays a signal selected with SOURCE."},
    {"DATAP", "GraphInt", "INFO!", " Displays a signal selected with SOURCE."},
    {"DATAP", "GraphGF", "INFO!",
     " Displays the GLOSSY FACTOR. \n Left mouse double click on the Y-AXIS starts an auto zoom. "
     "\n Left mouse click scales the Y-AXIS fix."},
    {"DATAP", "GraphProfile", "INFO!",
     " Displays the current profile of the last piece.\n Left mouse double click starts an auto "
     "zoom of X and Y Axis. \n Left mouse click scales the AXIS fix."},
    {"MAINP", "ButtonMonitor", "INFO!",
     " Open a panel to monitor data, \n when TRIGGER = SELF, EXT1, EXT2 or EXT3."},
    {"MONITORP", "GraphMonitor", "INFO!", " Displays the Trend of the gloss factor."},
    {"MONITORP", "ButtonStartMonitor", "INFO!", " Start monitoring of the gloss factor."},
    {"MONITORP", "ButtonStopMonitor", "INFO!", " Stop monitoring of the gloss factor."},
    {"MONITORP", "ButtonMonitorReset", "INFO!", " Reset the trend graph and displays."},
    {"MONITORP", "ButtonMonitorGfBig", "INFO!",
     " Open a big display, which shows the gloss factor."},
    {"MONITORP", "ButtonMonitorVecBig", "INFO!",
     " Open a big display, which shows the detected vector number."},
    {"MONITORP", "EditTrendValues", "INFO!", " Select the number of last scans to be shown."},
    {"MONITORP", "DispGfTrend", "INFO!",
     " Displays the mean gloss factor of the values, \n which are shown in the graph."},
    {"MONITORP", "DispStdDev", "INFO!",
     " Displays the standard deviation from the mean value GF TREND, \n which are shown in the "
     "graph."},
    {"MONITORP", "DispBad", "INFO!",
     " Displays in percent, how much parts within the graph, were bad."},
    {"MAINP", "ButtonRecorder", "INFO!", " Switch to data recorder."},
    {"RECP", "ButtonSelRecFile", "INFO!", " Select a record file for data save. "},
    {"RECP", "DispRecFile", "INFO!", " Shows the path of the record file. "},
    {"RECP", "ButtonStartRecord", "INFO!", " Start data record."},
    {"RECP", "ButtonStopRecord", "INFO!", " Stop data record."},
    {"RECP", "ButtonStartTrigRec", "INFO!", " Start data record."},
    {"RECP", "ButtonStopTrigRec", "INFO!", " Stop data record."},
    {"RECP", "ButtonManualRecord", "INFO!",
     " Record one frame manually \n and append to existing file. "},
    {"RECP", "EditSelectDataRec", "INFO!", " Select how to record data frame. "},
    {"RECP", "EditInterval", "INFO!",
     " Choose a even interval for recording. \n Minimum interval is 1 second. "},
    {"RECP", "EditRecVal", "INFO!", " Choose how many data should be recorded. "},
    {"RECP", "DispRecordTime", "INFO!",
     " Displays the time for recording \n when all VALUES will be recorded."},
    {"RECP", "DispRecordedValues", "INFO!", " Displays how many values are already recorded."},
    {"RECP", "DispRemaining", "INFO!", " Displays how many values remain to be recorded."},
    // Data recorder: lines that could not be written.
    {"RECP", "DispNotWritten", "INFO!",
     " Displays how many lines of this record could not be written to the file. "},
    {"RECP", "ButtonShowGraph", "INFO!", " Open panel with graphical display."},
    {"GRAPHP", "ButtonGpClose", "INFO!", " Close PANEL and return to MAIN PANEL. "},
    {"GRAPHP", "EditSignal", "INFO!", " Select Signal to be displayed in the graph. "},
    {"GRAPHP", "GraphRecChRef", "INFO!", " Displays the signals selected with SIGNAL. "},
    {"GRAPHP", "GraphRecChDir", "INFO!", " Displays the signals selected with SIGNAL. "},
    {"GRAPHP", "GraphRecChDif", "INFO!", " Displays the signals selected with SIGNAL. "},
    {"GRAPHP", "GraphRecNorm", "INFO!", " Displays the signals selected with SIGNAL. "},
    {"GRAPHP", "GraphRecInt", "INFO!", " Displays the signals selected with SIGNAL. "},
    {"GRAPHP", "GraphRecGF", "INFO!", " Displays the signals selected with SIGNAL. "},
    {"GRAPHP", "GraphRecTemp", "INFO!", " Displays the signals selected with SIGNAL. "},
    {"MAINP", "ButtonCalibrate", "INFO!", " Switch to sensor calibration. "},
    {"CALIBP1", "ButtonStartCalib", "INFO!", " Starts calibration with Reference 100 units. "},
    {"CALIBP1", "SlideRefPower", "INFO!",
     " Select the intensity of the transmitter LED. \n 0 = no intensity,  1000 = full intensity."},
    {"CALIBP1", "ButtonCalibToOtherSystem", "INFO!",
     " When calibration with REF=100 was OK, \n a calibration to an other system can be done. \n "
     "ATTENTION! BIAS only works within GF=0 and GF=2000."},
    {"CALIBP2", "ButtonAssignCal2", "INFO!",
     " Assigne GF RAW value to selected cell in column KAVEX. \n Select cell to be assigned with "
     "left mouse click."},
    {"CALIBP2", "ButtonSaveTableToFile", "INFO!", " Save calibration table to disk."},
    {"CALIBP2", "ButtonGetTableFromFile", "INFO!", " Get calibration table from disk."},
    {"CALIBP2", "ButtonCalcCalibData", "INFO!", " Calculate calibration data an display in graph."},
    {"CALIBP2", "ButtonResetCalibTable", "INFO!", " Set all Cells to -1 (not selected) "},
    {"CALIBP2", "GridMeasuredValues", "INFO!",
     " Insert measured values. \n ATTENTION!!! Fill not used cells with -1."},
    {"CALIBP3", "GraphCalibBuf", "INFO!",
     " Displays line of best fit. \n Left double click enables to scale X and Y axis."},
    {"CALIBP2", "ButtonSaveTableToEE", "INFO!", " Save calibration table to EE of the sensor."},
    {"CALIBP2", "ButtonGetTableFromEE", "INFO!", " Get calibration table from EE of the sensor."},
    {"CALIBP3", "ButtonSendCalibData", "INFO!",
     " Calibration data are send to the EEPROM of the senor."},
};

} // namespace

// Gives a read-only view of the rows, without copying them and without any state, so repeated
// calls return the same rows in the same order. The table has static storage, so the view can be
// kept after the call returns. Rows follow no sorted order, and a panel's rows need not be
// adjacent: CALIBP2 resumes after a CALIBP3 row, and MAINP recurs in several places. A caller must
// therefore scan for the panel and control pair, and must not stop at the first change of panel or
// use a binary search.
std::span<const HelpText> helpTexts() {
    // The span takes its length from the array's type, and the array takes its own from the
    // initialiser, so a row added or removed above needs no count changed here. Adjacent string
    // literals in a row join with nothing between them, so a blank at a break must stay inside one
    // of the pieces: "must work " and "with the same" would otherwise run together. The texts for
    // ButtonSend, ButtonGet, ButtonGo and ButtonStop name F9, F10, F11 and F12, which
    // App::bindMainCallbacks assigns separately; change a key in both places, or the help will
    // name the wrong one.
    return kHelp;
}

} // namespace kavex::app
