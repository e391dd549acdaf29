#pragma once
// Texts of the table on widgets.

#include "addedtexts.h"

#include <QString>

class QDialog;
class QDialogButtonBox;
namespace vok {
class TextTable;
}

// A text of the table for display, or the fallback when the table lacks it. Ids from 1000
// are the additional table's, whose fallback is the program's English (addedtexts.h).
QString uiText(const vok::TextTable& texts, int id, const char* fallback = "");

// Which station and channel a window works on, from a global channel number: "station 2,
// channel 3" (an event module's stations have no channels to name).
QString stationChannelText(const vok::TextTable& texts, int channel);

// OK (text 97) and Cancel (text 98), wired to the dialog's accept and reject.
QDialogButtonBox* okCancelButtons(QDialog* dialog, const vok::TextTable& texts);
