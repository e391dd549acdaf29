/*
 * Puts texts from the text table on widgets, falling back to given or built-in English when the
 * table's entry is empty.
 */
#include "uitext.h"

#include "addedtexts.h"
#include "textcodec.h"
#include "texttable.h"

#include <QDialog>
#include <QDialogButtonBox>
#include <QPushButton>

// The id picks the table by comparing it against three thresholds, highest first. For additional
// ids an empty entry falls back to the caller's fallback, or to added::english when that fallback
// is empty. For the other ids it falls back to the caller's fallback, which is "" by default.
QString uiText(const vok::TextTable& texts, int id, const char* fallback)
{
    // The texts beyond the table: the additional table, else the program's English.
    if (id >= vok::TextTable::kFirstAdded) {
        const std::string& a = texts.added(id);
        return a.empty() ? QString::fromUtf8(fallback && *fallback ? fallback : added::english(id)) : vok::decodeText(a);
    }
    const std::string& t = id >= vok::TextTable::kFirstNamed ? texts.named(id)
                           : id >= vok::TextTable::kFirstSlot ? texts.slot(id)
                                                                : texts.text(id);
    return t.empty() ? QString::fromUtf8(fallback) : vok::decodeText(t);
}

QDialogButtonBox* okCancelButtons(QDialog* dialog, const vok::TextTable& texts)
{
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, dialog);
    buttons->button(QDialogButtonBox::Ok)->setText(uiText(texts, 97, "OK"));
    buttons->button(QDialogButtonBox::Cancel)->setText(uiText(texts, 98, "Cancel"));
    QObject::connect(buttons, &QDialogButtonBox::accepted, dialog, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
    return buttons;
}

QString stationChannelText(const vok::TextTable& texts, int channel)
{
    // Channels run four to a station from 0: channel 6 gives "station 2, channel 3", and channel
    // 70 gives station 18, which is named without a channel.
    const int station = channel / 4 + 1;
    if (station > 16)
        return uiText(texts, added::StationOnly).arg(station);
    return uiText(texts, added::StationChannel).arg(station).arg(channel % 4 + 1);
}
