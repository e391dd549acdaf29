#pragma once
// The texts the tools show beyond the language folder's text table. Each has an id of the
// additional table "NameStringTBL_add.csv" (1000-1999), which gives it in the folder's
// language; the English here is shown where the folder lacks the file or the id.

#include <vector>

namespace added {

enum Id : int {
    Edit = 1000,
    Undo = 1001,
    Redo = 1002,
    CopyPage = 1003,
    FindParameter = 1004,
    DownloadChanges = 1005,
    Compare = 1006,
    RelatedParameters = 1007,
    UndoOnline = 1008,
    UndoWhat = 1009,
    RedoWhat = 1010,

    NotNow = 1020,
    SavedTo = 1021,
    Undone = 1022,
    Redone = 1023,
    NothingToUndo = 1024,
    NothingToUndoOnline = 1025,
    NothingToRedo = 1026,
    WrittenOnline = 1027,
    PageCopied = 1028,
    ChooseACell = 1029,
    NoFile = 1030,
    FavouritesNotSaved = 1031,
    MarksNotSaved = 1032,
    FailedSince = 1033,
    OnlineTip = 1034,
    OfflineTipSetup = 1035,
    OfflineTipRestart = 1036,
    HiddenOnPage = 1037,

    ConsequencesOffline = 1040,
    ConsequencesOnline = 1041,
    AndMore = 1042,
    GoAhead = 1043,

    CompareQuestion = 1050,
    VerifyAfterDownload = 1051,
    NoDifferences = 1052,
    DownloadVerified = 1053,
    DownloadNotVerified = 1054,
    Registers = 1055,
    DownloadAnyway = 1056,
    RegisterOne = 1057,

    ManualCannotOpen = 1060,
    NoSuchFile = 1061,
    NoProgramOpensIt = 1062,
    PenStationUndefined = 1063,
    ControlFileNotWritten = 1064,
    StationChannel = 1065,
    StationOnly = 1066,
    ModuleValue = 1067,

    SerialPorts = 1070,
    NoSerialPort = 1071,
    UseForComPort = 1072,
    RemotePort = 1073,
    RemotePortHint = 1074,
    LanguageChangeNote = 1075,
    CloseKeepsGroups = 1076,

    SavePicture = 1080,
    CannotWrite = 1081,
    CannotRead = 1082,
    LogReadUpTo = 1083,
    LoaderCannotReachTrend = 1084,
    SectionCutShort = 1085,

    IncompleteSave = 1090,
    NothingPrinted = 1091,
    PrintSetup = 1092,
    RegistersDiffer = 1093,
    HeadingStation = 1094,
    HeadingChannel = 1095,
    HeadingRegister = 1096,
    HeadingParameter = 1097,
    HeadingPcValue = 1098,
    HeadingModuleValue = 1099,
    SaveAsCsv = 1100,
    FindPlaceholder = 1101,
    HiddenMark = 1102,
    NoParameterHolds = 1103,
    VerifyReadBack = 1104,
    ReadingModules = 1105,
    ListCannotBeMade = 1106,
    ListCannotBeWritten = 1107,
    LineLostSince = 1108,
    LoggingCounts = 1109,
    SectionCutLogOnly = 1110,
    OnlyLogFile = 1111,
    LoggingEnded = 1112,
    ChannelCopyChanged = 1113,
    StationCopyChanged = 1114,
    ChannelCopyStep = 1115,
    StationCopyStep = 1116,
    Synchronise = 1117,
    UndoDownload = 1118,
    KeepRestorePoint = 1119,
    NoRestorePoint = 1120,
    UndoQuestion = 1121,
    ChangedSinceQuestion = 1122,
    RestorePointKept = 1123,
    NoStationChosen = 1124,
    DownloadUndone = 1125,
};

// The English text of an id; empty for an id this list does not have.
const char* english(int id);

// Every id of the list, ascending.
std::vector<int> ids();

} // namespace added
