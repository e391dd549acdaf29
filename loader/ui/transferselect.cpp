/*
 * Builds the station selection dialog: two group boxes of sixteen rows hold stations 1 to 16 and
 * 17 to 32, each with its number, a module code label and a transfer check box preset from the
 * caller's array. showCodes fills the code labels from the store. offerVerify and
 * offerRestorePoint reveal the two extra check boxes, which stay hidden until offered. selection,
 * verify and restorePoint read the choices back.
 */
#include "transferselect.h"

#include "addedtexts.h"

#include "loadercore.h"
#include "pilc.h"
#include "store.h"
#include "uitext.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

CCStSetDlg2::CCStSetDlg2(const vok::TextTable& texts, const std::array<std::int32_t, 32>& preset, QWidget* parent)
    : QDialog(parent)
{
    setWindowTitle(uiText(texts, 145, "Station selection"));
    auto* layout = new QVBoxLayout(this);
    auto* groups = new QHBoxLayout;
    for (int g = 0; g < 2; ++g) {
        auto* box = new QGroupBox(uiText(texts, g == 0 ? 146 : 147, g == 0 ? "ControlModule" : "Event (In/Output) Module"), this);
        auto* grid = new QGridLayout(box);
        grid->addWidget(new QLabel(uiText(texts, 148, "Station"), box), 0, 0);
        grid->addWidget(new QLabel(uiText(texts, 149, "Module code"), box), 0, 1);
        grid->addWidget(new QLabel(uiText(texts, 150, "Transfer"), box), 0, 2);
        for (int row = 0; row < 16; ++row) {
            // Example: group 1, row 3 is index 19, labelled station 20; m_codes and m_boxes use
            // the same index.
            const int index = 16 * g + row;
            grid->addWidget(new QLabel(QString::number(index + 1), box), row + 1, 0);
            auto* code = new QLabel(box);
            // The width of a sample code plus a space keeps the column from resizing when
            // showCodes fills it later.
            code->setMinimumWidth(code->fontMetrics().horizontalAdvance(QStringLiteral("VOKA112N01000 ")));
            m_codes[static_cast<std::size_t>(index)] = code;
            grid->addWidget(code, row + 1, 1);
            auto* check = new QCheckBox(box);
            check->setObjectName(QStringLiteral("station%1").arg(index + 1));
            // Any non-zero preset value checks the box; selection gives back only 0 or 1.
            check->setChecked(preset[static_cast<std::size_t>(index)] != 0);
            m_boxes[static_cast<std::size_t>(index)] = check;
            grid->addWidget(check, row + 1, 2);
        }
        groups->addWidget(box);
    }
    layout->addLayout(groups);
    m_verify = new QCheckBox(uiText(texts, added::VerifyReadBack), this);
    m_verify->setObjectName("verify");
    m_verify->hide();
    layout->addWidget(m_verify);
    m_restorePoint = new QCheckBox(uiText(texts, added::KeepRestorePoint), this);
    m_restorePoint->setObjectName("restorePoint");
    m_restorePoint->hide();
    layout->addWidget(m_restorePoint);
    layout->addWidget(okCancelButtons(this, texts));
}

std::array<std::int32_t, 32> CCStSetDlg2::selection() const
{
    std::array<std::int32_t, 32> out{};
    for (std::size_t i = 0; i < 32; ++i)
        out[i] = m_boxes[i]->isChecked() ? 1 : 0;
    return out;
}

void CCStSetDlg2::showCodes(const vok::DataStore& store)
{
    for (int i = 0; i < 32; ++i) {
        // An absent station gets an empty label, so code() returns an empty string for it.
        const bool present = store.stationPresent[static_cast<std::size_t>(i)] != 0;
        m_codes[static_cast<std::size_t>(i)]->setText(present ? QString::fromStdString(stationCode(store, i)) : QString());
    }
}

QString CCStSetDlg2::code(int stationIndex) const
{
    return m_codes[static_cast<std::size_t>(stationIndex)]->text();
}

void CCStSetDlg2::offerVerify(bool checked)
{
    m_verify->setChecked(checked);
    m_verify->show();
}

void CCStSetDlg2::offerRestorePoint(bool checked)
{
    m_restorePoint->setChecked(checked);
    m_restorePoint->show();
}

bool CCStSetDlg2::restorePoint() const
{
    // A box that was never offered counts as unchecked, whatever state it holds.
    return !m_restorePoint->isHidden() && m_restorePoint->isChecked();
}

bool CCStSetDlg2::verify() const
{
    return !m_verify->isHidden() && m_verify->isChecked();
}
