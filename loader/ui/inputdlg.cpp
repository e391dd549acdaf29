/*
 * Provides the two value inputs and the function that chooses between them. openInput refuses
 * while the store is busy or when the editor refuses the parameter. Otherwise it opens a list of
 * codes for data type 2 and a text field for anything else. Each dialog's accept hands the new
 * value, together with the old one, to the editor, and closes only if the editor accepts it. A
 * busy cursor covers the commit while online.
 */
#include "inputdlg.h"

#include "addedtexts.h"

#include "loadercore.h"
#include "textcodec.h"
#include "uitext.h"

#include <QApplication>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QTimer>
#include <QVBoxLayout>

namespace {

// A busy cursor while an online write waits for the module (at most the master's retries).
class BusyCursor {
public:
    // The override is undone when the object goes out of scope, on every path out of accept.
    explicit BusyCursor(bool on) : m_on(on)
    {
        if (m_on)
            QApplication::setOverrideCursor(Qt::WaitCursor);
    }
    ~BusyCursor()
    {
        if (m_on)
            QApplication::restoreOverrideCursor();
    }

private:
    bool m_on;
};

} // namespace

CInputDataDlg::CInputDataDlg(LoaderCore& core, int channel, const vok::ParameterDefinition& d, std::uint16_t current,
                             edit::Mode mode, QWidget* parent)
    : QDialog(parent), m_core(core), m_channel(channel), m_def(d), m_current(current), m_mode(mode)
{
    setObjectName("Input");
    setWindowTitle(core.text(58, "Input") + QStringLiteral(" - ") + stationChannelText(core.texts, channel));
    auto* layout = new QVBoxLayout(this);
    auto* name = new QLabel(vok::decodeText(d.name), this);
    name->setObjectName("name");
    layout->addWidget(name);
    const vok::ValueFormatter f = core.editor->formatter();
    // The prompt gives the accepted range and form for this channel.
    m_prompt = new QLabel(vok::decodeText(edit::rangePrompt(f, core.tables->specials(), core.texts, channel, d)), this);
    m_prompt->setObjectName("prompt");
    layout->addWidget(m_prompt);
    // The field opens with the current value formatted and all selected, so the first key typed
    // replaces it.
    m_field = new QLineEdit(vok::decodeText(f.formatValue(channel, current, d)), this);
    m_field->setObjectName("value");
    m_field->selectAll();
    layout->addWidget(m_field);
    layout->addWidget(okCancelButtons(this, core.texts));
    m_field->setFocus();
}

void CInputDataDlg::startWith(const QString& text)
{
    m_field->setText(text);
    // The cursor goes to the end with nothing selected, so further keys are added after the given
    // text.
    auto keepTyping = [field = m_field] {
        field->deselect();
        field->setCursorPosition(static_cast<int>(field->text().size()));
    };
    keepTyping();
    // Showing the dialog gives the field the focus, which selects its text: the next key
    // typed would replace the one that opened the input.
    QTimer::singleShot(0, m_field, keepTyping);
}

QString CInputDataDlg::prompt() const
{
    return m_prompt->text();
}

void CInputDataDlg::accept()
{
    const vok::ValueFormatter f = m_core.editor->formatter();
    // In percent mode, both the form check and the conversion read the text as a percentage.
    const bool percent = edit::percentMode(f, m_channel, m_def);
    // Text that is not a number of the expected form is refused here, and the dialog stays.
    // Blanks around it are not part of it, for the check and the conversion alike.
    const std::string typed = m_field->text().trimmed().toStdString();
    if (const std::string problem = edit::formProblem(typed, m_def.dataType, percent); !problem.empty()) {
        QMessageBox::information(this, windowTitle(), QString::fromStdString(problem));
        return;
    }
    const auto value = edit::convert(typed, m_def.dataType, m_def.decimals,
                                     f.channelDecimals(m_channel, m_def.decimals), percent);
    // A failed conversion leaves the dialog open without a message.
    if (!value)
        return;
    BusyCursor busy(m_core.settings.online != 0);
    // Any result other than Accepted leaves the dialog open.
    if (m_core.editor->commitValue(m_channel, m_def, m_current, *value, m_mode) == edit::Editor::Result::Accepted)
        QDialog::accept();
}

CInputCodeDlg::CInputCodeDlg(LoaderCore& core, int channel, const vok::ParameterDefinition& d, std::uint16_t current,
                             edit::Mode mode, QWidget* parent)
    : QDialog(parent), m_core(core), m_channel(channel), m_def(d), m_current(current), m_mode(mode)
{
    setObjectName("Input");
    setWindowTitle(core.text(58, "Input") + QStringLiteral(" - ") + stationChannelText(core.texts, channel));
    auto* layout = new QVBoxLayout(this);
    auto* name = new QLabel(vok::decodeText(d.name), this);
    name->setObjectName("name");
    layout->addWidget(name);
    m_list = new QComboBox(this);
    m_list->setObjectName("codes");
    const vok::ValueFormatter f = core.editor->formatter();
    // The number of entries depends on the channel's formatter and the specials table.
    const int entries = edit::codeEntryCount(f, core.tables->specials(), d, channel, core.texts.slot(202));
    // Entry i is raw value i, whatever the minimum.
    for (int i = 0; i < entries; ++i)
        m_list->addItem(vok::decodeText(d.choiceText(i)));
    // The current raw value decides which entry is selected first.
    m_list->setCurrentIndex(edit::codePreselection(d, current, entries));
    layout->addWidget(m_list);
    layout->addWidget(okCancelButtons(this, core.texts));
}

void CInputCodeDlg::accept()
{
    // When no entry is chosen, nothing is committed and the dialog stays open.
    if (m_list->currentIndex() < 0)
        return;
    BusyCursor busy(m_core.settings.online != 0);
    if (m_core.editor->commitCode(m_channel, m_def, m_current, m_list->currentIndex(), m_mode)
        == edit::Editor::Result::Accepted)
        QDialog::accept();
}

bool openInput(LoaderCore& core, int channel, const vok::ParameterDefinition& d, std::uint16_t current, edit::Mode mode,
               QWidget* parent, const QString& typed)
{
    // Nothing is typed into the store while a transfer or a re-read writes into it.
    if (const vok::CommandGates g = vok::commandGates(*core.workers, *core.link); !g.editStore) {
        QMessageBox::information(parent, QApplication::applicationName(),
                                 core.text(added::NotNow).arg(QString::fromStdString(g.why)));
        return false;
    }
    // A nonzero result is the text id of the reason that is shown.
    if (const int refused = edit::refusal(core.store, core.tables->specials(), channel, d)) {
        QMessageBox::information(parent, QApplication::applicationName(), core.text(refused));
        return false;
    }
    // Data type 2 uses the code list, and any typed start text is ignored.
    if (d.dataType == 2) {
        CInputCodeDlg dialog(core, channel, d, current, mode, parent);
        return dialog.exec() == QDialog::Accepted;
    }
    CInputDataDlg dialog(core, channel, d, current, mode, parent);
    // A key that opened the input arrives here as text, and the field starts from it.
    if (!typed.isEmpty())
        dialog.startWith(typed);
    return dialog.exec() == QDialog::Accepted;
}
