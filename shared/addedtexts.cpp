/*
 * Keeps a built-in English text for each message id and fills the numbered placeholders of such
 * texts with caller-supplied strings. The texts live in one compile-time table of id and text
 * pairs. english() finds a text by its id, ids() lists the ids the table holds, and fill()
 * replaces %1 to %9 in a text with its arguments. The three functions share only that constant
 * table, so they need no call order and no set-up.
 */
#include "addedtexts.h"

#include <iterator>

namespace added {

namespace {

// One row of the table, tying a message id to its text; the texts are string literals with static
// storage, so a pointer to one stays valid for the whole run of the program.
struct Entry {
    int id;
    // May hold placeholders %1 to %9, which fill() replaces; texts without arguments, such as
    // "&Edit", are meant to be used as they are.
    const char* text;
};

// Ascending by id, as the table must be.
constexpr Entry kEnglish[] = {
    {Edit, "&Edit"},
    {Undo, "&Undo"},
    {Redo, "&Redo"},
    {CopyPage, "&Copy page"},
    {FindParameter, "&Find parameter..."},
    {DownloadChanges, "DownLoad changes (PC->Module)"},
    {Compare, "Compare (PC<->Module)"},
    {RelatedParameters, "&Related parameters..."},
    {UndoOnline, "&Undo (online changes are on the module)"},
    {UndoWhat, "&Undo %1"},
    {RedoWhat, "&Redo %1"},
    {NotNow, "Not now: %1."},
    {SavedTo, "Saved to %1"},
    {Undone, "Undone: %1"},
    {Redone, "Redone: %1"},
    {NothingToUndo, "Nothing to undo"},
    {NothingToUndoOnline, "Nothing to undo: online changes are on the module"},
    {NothingToRedo, "Nothing to redo"},
    {WrittenOnline, "Written to the module: online changes cannot be undone"},
    {PageCopied, "The page is on the clipboard (tab-separated)"},
    {ChooseACell, "Choose a page in the tree and a cell in the grid first."},
    {NoFile, "(no file)"},
    {FavouritesNotSaved, "The favourites could not be saved: %1"},
    {MarksNotSaved, "The hidden marks could not be saved: %1"},
    {FailedSince, " (since %1)"},
    {OnlineTip, "Online: every value typed is written to the module at once."},
    {OfflineTipSetup, "Offline: values typed change the PC's copy only. To write them as they are typed, choose "
                      "Online in File, \"Communication setup...\"."},
    {OfflineTipRestart, "Offline: values typed change the PC's copy only. To work online, start the loader again and "
                        "choose the online start in its first dialog; then File, \"Communication setup...\" switches "
                        "between the two."},
    {HiddenOnPage, "\"%1\" is hidden on its page: F4 on the item in the tree shows it"},
    {ConsequencesOffline, "Changing %1 of %2 also changes other values (%3):"},
    {ConsequencesOnline, "Changing %1 of %2 makes the module recalculate; by the loader's rule other values change (%3):"},
    {AndMore, "... and %1 more (Show Details...)"},
    {GoAhead, "Go ahead?"},
    {CompareQuestion, "Compare the module's parameters with the PC's?"},
    {VerifyAfterDownload, "Verify after download"},
    {NoDifferences, "No differences: %1 registers compared."},
    {DownloadVerified, "Download verified: %1 written, %2 read back and confirmed."},
    {DownloadNotVerified, "Download not verified: %1 of the registers written could not be read back, so they are "
                          "not confirmed."},
    {Registers, "%1 registers"},
    {DownloadAnyway, ". Download anyway?"},
    {RegisterOne, "%1 register"},
    {ManualCannotOpen, "The manual %1 cannot be opened: %2."},
    {NoSuchFile, "the file does not exist"},
    {NoProgramOpensIt, "no program of this desktop opens it"},
    {PenStationUndefined, "Pen %1: station \"%2\" is not defined; choose one of the list."},
    {ControlFileNotWritten, "The print control file LDPrint.wrk cannot be written (%1); the print workbook is not "
                            "started."},
    {StationChannel, "station %1, channel %2"},
    {StationOnly, "station %1"},
    {ModuleValue, "Module: %1"},
    {SerialPorts, "Serial ports"},
    {NoSerialPort, "No serial port found (is the adapter plugged in?)"},
    {UseForComPort, "Use for the COM port"},
    {RemotePort, "Remote port"},
    {RemotePortHint, "tcp://HOST:PORT or rfc2217://HOST:PORT"},
    {LanguageChangeNote, "Parameter names change at once; menus and messages at the next start."},
    {CloseKeepsGroups, "Close (keeps the groups)"},
    {SavePicture, "Save picture..."},
    {CannotWrite, "%1 cannot be written."},
    {CannotRead, "%1 cannot be read."},
    {LogReadUpTo, "%1, %2; what comes before it is shown."},
    {LoaderCannotReachTrend, "The loader cannot reach Trend (%1); close Trend yourself."},
    {SectionCutShort, "The shared trend section %1 was cut short by another program; the live trend stops here."},
    {IncompleteSave, "Values of station %1 were never read from the module. They are saved marked incomplete, and a download leaves them out until they are uploaded again. Save?"},
    {NothingPrinted, "Nothing could be printed: no printer and no file to print to."},
    {PrintSetup, "Print Setup"},
    {RegistersDiffer, "Registers that differ: %1"},
    {HeadingStation, "Station"},
    {HeadingChannel, "Channel"},
    {HeadingRegister, "Register"},
    {HeadingParameter, "Parameter"},
    {HeadingPcValue, "PC value"},
    {HeadingModuleValue, "Module value"},
    {SaveAsCsv, "Save as CSV..."},
    {FindPlaceholder, "Find a parameter (Ctrl+F)"},
    {HiddenMark, " (hidden)"},
    {NoParameterHolds, "No parameter holds \"%1\""},
    {VerifyReadBack, "Verify after download (read back what was written and compare)"},
    {ReadingModules, "Reading the modules..."},
    {ListCannotBeMade, "The parameter list cannot be made: %1."},
    {ListCannotBeWritten, "The parameter list cannot be written: %1"},
    {LineLostSince, "The line is lost since %1 (%2); logging goes on and leaves the cells empty."},
    {LoggingCounts, "Logging: %1 cycles, %2 values read, %3 not."},
    {SectionCutLogOnly, "The shared trend section was cut short by another program; only the log file is written."},
    {OnlyLogFile, "%1; only the log file is written."},
    {LoggingEnded, "Logging ended: %1."},
    {ChannelCopyChanged, "Channel copy: %1 values changed"},
    {StationCopyChanged, "Station copy: %1 values changed"},
    {ChannelCopyStep, "channel copy"},
    {StationCopyStep, "station copy"},
    {Synchronise, "Synchronise (PC->Module)"},
    {UndoDownload, "Undo last download"},
    {KeepRestorePoint, "Keep a restore point first (what the modules hold where the download writes)"},
    {NoRestorePoint, "There is no restore point in %1: a download keeps one before it writes."},
    {UndoQuestion, "Write back what the modules held before the download of %1 (stations %2; %3 registers), and verify it?"},
    {ChangedSinceQuestion, "The modules no longer hold what that download wrote:\n%1\nWrite the restore point anyway?"},
    {RestorePointKept, "Restore point %1 kept before writing"},
    {NoStationChosen, "No station is chosen, so nothing is transferred."},
    {DownloadUndone, "Restore point %1 written back; the undo kept its own point %2."},
    {ReviewCurrentLog, "&Review the current log"},
    {LiveTrend, "&Live trend"},
    {OpenLogs, "&Open logs..."},
    {OpenLogFolder, "Open a &folder of logs..."},
    {ExportReport, "&Export report..."},
    {WholeLog, "Whole log"},
    {GoToTime, "Go to"},
    {RunLabel, "Run:"},
    {RunText, "%1 to %2, %3 file(s)"},
    {ShownRange, "%1 to %2 (%3)"},
    {Minimum, "Minimum"},
    {Maximum, "Maximum"},
    {Mean, "Mean"},
    {BadTime, "\"%1\" is not a time of the log: YYYY-MM-DD hh:mm:ss between %2 and %3."},
    {LogProblems, "%1 line(s) of the logs could not be read and are skipped:\n%2"},
    {NoLogData, "%1 holds no sample to show."},
    {ReportTitle, "Trend report"},
    {ReportFiles, "Files"},
    {ReportRange, "Range"},
    {ReportWritten, "Report written to %1 and %2."},
    {ReviewHelp, "Wheel or +/-: zoom at the pointer; drag or arrow keys: pan; Home/End: start/end; W: whole log."},
    {SeparateRuns, "The logs hold %1 runs with other pens or times; each is shown on its own (Run)."},
    {Samples, "Samples"},
    {CannotWriteReport, "The report cannot be written: %1"},
    {StationOne, "station %1"},
    {StationsMany, "stations %1"},
    {NothingWritten, "Nothing was written: %1."},
    {NotStartedLineDead, "the line stopped answering while the modules were read before writing"},
    {NotStartedStopped, "stopped while the modules were read before writing"},
    {NotStartedChanged, "the modules no longer hold what that download wrote"},
    {NotStartedNoPoint, "the restore point cannot be written (%1)"},
    {UnreadBeforeWriting, "Not downloaded, because what they hold could not be read first: %1."},
    {ChangedSinceList, "Nothing was written: the modules no longer hold what that download wrote: %1."},
    {ChangedRegister, "station %1 register %2 (written %3, now %4)"},
    {ListAndMore, "%1 and %2 more"},
    {RecordFailed, "The download could not be recorded in the download log: %1."},
    {TransferNotStarted, "The transfer was not started: %1."},
    {LeftOutOfDownload, "Left out of the download: %1. Some of their values were never read from the modules (an incomplete upload, or a parameter file that says so or does not cover them); upload them again first."},
    {NeverReadNotWritten, "Not written, because the module's value was never read: %1. They stay red; upload the station and enter them again."},
    {StationRegisters, "%1: %2"},
    {JournalNotStarted, "The download cannot be recorded as started (%1); if it is interrupted, nothing will say so later."},
    {StationLeftSilent, "Station %1 does not answer: it is left."},
    {DownloadEndedDead, "The line stopped answering, so the download was ended."},
    {NoAnswerFrom, "No answer from %1."},
    {DownloadStopped, "The download was stopped."},
    {NotWrittenStay, "Not written: %1; those changes stay red."},
    {NotWrittenList, "Not written: %1."},
    {StationRegisterCount, "station %1 (%2 registers)"},
    {StationRegisterOne, "station %1 (1 register)"},
    {EndedDead, "The line stopped answering, so the %1 was ended."},
    {WordComparison, "comparison"},
    {WordDownload, "download"},
    {WordUpload, "upload"},
    {NotTransferredCompletely, "Not transferred completely: %1."},
    {NoAnswerPartWay, "No answer from %1: left out part-way, their values not all read."},
    {DownloadInterrupted, "A download to %1 did not finish: these modules may hold a mix of old and new values. Download to them again."},
    {OnPort, "%1 on %2"},
    {StartedAt, "%1, started %2"},
    {QtTranslation, "en"},
    {NotWholeNumber, "%1 is not a whole number: type digits only, such as 120."},
    {NotHexValue, "%1 is not a hexadecimal value: type the digits 0-9 and A-F only, such as 1F."},
    {NotATime, "%1 is not a time: type h:mm or hh:mm with minutes below 60, such as 7:05."},
    {NotBitPattern, "%1 is not a bit pattern: type four digits 0 or 1, such as 0101."},
    {CommaForPoint, "%1 is not a number: use a point, not a comma, for the decimals, such as 12.5."},
    {NotANumber, "%1 is not a number: type digits with an optional sign and at most one decimal point, such as -12.5."},
    {UndoValueInput, "value input"},
    {UndoCodeInput, "code input"},
    {NameOnChannel, "%1 (ch%2)"},
    {RegisterNumber, "register %1"},
    {GateTransfer, "a transfer is running"},
    {GateReread, "a station is being read again"},
    {GateModuleStatus, "the module status is being read"},
    {GateLogging, "the data trend is logging"},
    {GateMonitor, "a command is being followed"},
    {PortHolderProgram, "a program"},
    {PortNotPresentShort, "not present"},
    {PortJoinGroup, "no permission: join the group \"%1\" (sudo adduser $USER %1, then log in again)"},
    {SerialPortKind, "serial port"},
    {PortNotPresent, "%1 is not present (is the adapter plugged in?)"},
    {NotASerialDevice, "%1 is not a serial device"},
    {PortNoPermission, "no permission to use %1: it belongs to the group \"%2\"; add the user to it (sudo adduser $USER %2) and log in again"},
    {PortInUseBy, "%1 is in use by another program: %2"},
    {PortInUse, "%1 is in use by another program (run: fuser -v %1)"},
    {NoDeviceForPort, "no device is configured for this port"},
    {CannotReadLineSettings, "cannot read the line settings"},
    {RefusesLineSettings, "refuses the line settings"},
    {DriverRefusedSettings, "%1: the driver did not take the line settings"},
    {CannotMakeWakeUp, "cannot create a wake-up event"},
    {ComNamesNoPort, "COM%1 names no port"},
    {HostNotFound, "host not found"},
    {NoConnectionWithin, "no connection within %1 s"},
    {ConnectionRefused, "connection refused"},
    {ServerClosed, "%1: the server closed the connection"},
    {LostPortHungUp, "the port hung up or reported an I/O error"},
    {LostPortCannotOpen, "the port cannot be opened"},
    {LostTwoStations, "two stations in a row answer nothing"},
    {LostCommandRegister, "a watched command register does not answer"},
    {LostPens, "no pen answered for %1 cycles"},
    {PreviousLogNotKept, "the previous log %1 cannot be kept (%2)"},
    {FullLogNotKept, "the full log %1 cannot be kept (%2)"},
    {LogWriteError, "the log %1"},
    {SectionNotOpen, "the shared trend section is not open"},
    {SectionOtherWriter, "another program writes the shared trend section %1"},
    {SectionCannotLock, "the shared trend section %1 cannot be locked: %2"},
    {SectionProblem, "the shared trend section %1 %2"},
    {SectionOtherUser, "belongs to user %1, not to this user; it is not used"},
    {SectionCannotOpen, "cannot be opened: %1"},
    {SectionCannotCheck, "cannot be checked: %1"},
    {SectionOpenNew, "was made anew but is open to group or others (mode %1); it is not used"},
    {SectionOpenToOthers, "is open to group or others (mode %1) and cannot be removed: %2"},
    {SectionCannotSize, "cannot be sized: %1"},
    {SectionCannotMap, "cannot be mapped: %1"},
    {CommDone, "done"},
    {CommOpenFailed, "the port could not be opened"},
    {CommNoPort, "no port open"},
    {CommNoGatewayAnswer, "no valid gateway answer"},
    {CommShortWrite, "the request was not sent completely"},
    {CommNoAnswer, "no answer"},
    {CommCrcError, "CRC error in the answer"},
    {CommWrongAddress, "the answer came from another address"},
    {CommWrongLength, "the answer has another length (or exception 4)"},
    {CommRefused, "the module refused it (exception %1)"},
    {CommGatewayStatus, "gateway status %1"},
    {CommResult, "result %1"},
};

} // namespace

// Copies the text one character at a time and replaces each %k, with k from 1 to 9, by args[k-1].
// For example, "Pen %1: station \"%2\" is not defined" with {"3", "A"} gives "Pen 3: station \"A\"
// is not defined". A placeholder with no matching argument is kept literally, so "%3" with two
// arguments stays "%3". Each argument is inserted as it is and not scanned again, so a "%1" inside
// an argument stays in the output unchanged.
std::string fill(std::string_view text, const std::vector<std::string>& args)
{
    std::string out;
    // Reserves only the template's length; arguments longer than their two-character placeholders
    // let the string grow past this as usual.
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Turns the character after the current one into an argument index: '1' gives 0 and '9'
        // gives 8. A character below '1', such as '0', '%' or a space, gives a negative int, which
        // the cast to size_t makes huge, so it fails the bound check below. At the last character
        // there is no next one, and n is set to args.size() so that the check also fails.
        const std::size_t n = i + 1 < text.size() ? static_cast<std::size_t>(text[i + 1] - '1') : args.size();
        // The n < 9 bound limits placeholders to the single digits 1 to 9. Without it, with ten or
        // more arguments, "%:" (':' comes right after '9') would be taken as the tenth argument,
        // and letters would be read as further indices. So "%10" with ten arguments gives args[0]
        // followed by a literal "0".
        if (text[i] == '%' && n < args.size() && n < 9) {
            // The value replaces both the '%' and its digit; the ++i here together with the loop's
            // own ++i steps past the digit.
            out += args[n];
            ++i;
        } else {
            // Any other character is copied as it is, including a '%' that starts no valid
            // placeholder, such as "%0", "%%" or a '%' at the very end.
            out += text[i];
        }
    }
    return out;
}

// Scans the table from the start and returns the text of the first entry whose id is equal. The
// search does not use the table's order, so it finds an id wherever it stands, at a cost that
// grows with the position of the entry.
const char* english(int id)
{
    for (const Entry& e : kEnglish) {
        if (e.id == id)
            return e.text;
    }
    // For an id that the table lacks, it returns a pointer to an empty literal rather than
    // nullptr, so callers can pass the result on without a null check.
    return "";
}

// Returns every id in the table, one element per entry and in the table's own order; nothing is
// sorted or merged here. It lets callers check which ids have an English text.
std::vector<int> ids()
{
    std::vector<int> out;
    for (const Entry& e : kEnglish)
        out.push_back(e.id);
    return out;
}

} // namespace added
