/*
 * Runs the parameter list dialog: the user picks a kind (only in family 0) and a comment, then
 * Print or Show CSV. Both go through writeList, which checks that the list can be made, builds it
 * from the tables and the store and replaces DATA/ParameterOutputList.csv. Print then writes the
 * LDPrint.wrk control file and hands LDPrint.xls to the spreadsheet program when that workbook
 * exists in the working directory; otherwise it asks for a printer and prints the CSV just written
 * as a table. Show CSV opens the CSV in the spreadsheet program. The dialog closes on success and
 * stays open on failure.
 */
#include "paralistdlg.h"

#include "addedtexts.h"

#include "fileutil.h"
#include "launcher.h"
#include "loadercore.h"
#include "paralist.h"
#include "paramtree.h"
#include "tableprint.h"
#include "textcodec.h"
#include "uitext.h"

#include <QComboBox>
#include <QDir>
#include <QFileInfo>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QMessageBox>
#include <QPrintDialog>
#include <QPrinter>
#include <QProcess>
#include <QPushButton>
#include <QVBoxLayout>

CParaListDlg::CParaListDlg(LoaderCore& core, QPrinter& printer, QWidget* parent)
    : QDialog(parent), m_core(core), m_printer(printer)
{
    setObjectName("ParameterList");
    setWindowTitle(core.text(90, "Parameter list"));
    auto* layout = new QVBoxLayout(this);
    auto* kindBox = new QGroupBox(core.text(91, "Kind"), this);
    auto* kl = new QVBoxLayout(kindBox);
    m_kind = new QComboBox(kindBox);
    m_kind->setObjectName("kind");
    // The captions of tree sections 1 to 5; the communication families have one list each.
    for (int k = 1; k <= 5; ++k)
        m_kind->addItem(vok::decodeText(tree::sectionCaption(*core.tables, paralist::listTypeOfKind(k))), k);
    m_kind->setCurrentIndex(0);
    // Other families have a single list, so the choice stays locked at its first entry.
    m_kind->setEnabled(core.family == 0);
    kl->addWidget(m_kind);
    layout->addWidget(kindBox);
    auto* commentBox = new QGroupBox(core.text(92, "Comment"), this);
    auto* cl = new QVBoxLayout(commentBox);
    m_comment = new QLineEdit(QStringLiteral("user comment"), commentBox);
    m_comment->setObjectName("comment");
    cl->addWidget(m_comment);
    layout->addWidget(commentBox);
    auto* buttons = new QHBoxLayout;
    auto* print = new QPushButton(core.text(93, "Print"), this);
    print->setObjectName("print");
    print->setDefault(true);
    auto* csv = new QPushButton(core.text(94, "Show CSV"), this);
    csv->setObjectName("csvDisp");
    auto* cancel = new QPushButton(uiText(core.texts, 98, "Cancel"), this);
    buttons->addWidget(print);
    buttons->addWidget(csv);
    buttons->addStretch(1);
    buttons->addWidget(cancel);
    layout->addLayout(buttons);
    connect(print, &QPushButton::clicked, this, &CParaListDlg::print);
    connect(csv, &QPushButton::clicked, this, &CParaListDlg::showCsv);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
}

int CParaListDlg::kind() const
{
    // The combo's data, not its index, is mapped with the family into the list kind used by every
    // call below.
    return paralist::kindOfFamily(m_core.family, m_kind->currentData().toInt());
}

bool CParaListDlg::writeList(bool forSpreadsheet)
{
    // A list the tables cannot make is refused before any file is touched, so the old file stays
    // as it was.
    if (const std::string problem = paralist::listProblem(*m_core.tables, kind()); !problem.empty()) {
        QMessageBox::warning(this, windowTitle(),
                             m_core.text(added::ListCannotBeMade).arg(QString::fromStdString(problem)));
        return false;
    }
    // The comment is encoded like the language folder's text table, so it matches the rest of the
    // list's text.
    const std::string comment = vok::encodeText(m_comment->text(), m_core.textEncoding());
    const std::string list = paralist::buildList(*m_core.tables, m_core.store, kind(), comment, forSpreadsheet);
    // Either a failed makeDirectories or a failed replace ends in the warning below, which names
    // the error or, when there is none, the folder.
    const std::string folder = vok::joinPath(m_core.settings.workingDir, "DATA");
    std::string error;
    // A list that cannot be written is said: nobody must print an old list believing it new.
    if (!vok::makeDirectories(folder)
        || vok::replaceFile(vok::joinPath(folder, "ParameterOutputList.csv"), list, &error) != vok::WriteResult::Ok) {
        QMessageBox::warning(this, windowTitle(),
                             m_core.text(added::ListCannotBeWritten).arg(QString::fromStdString(error.empty() ? folder : error)));
        return false;
    }
    return true;
}

void CParaListDlg::print()
{
    if (!writeList(false))
        return;
    // Absolute, since it goes into the control file and is passed to the spreadsheet program as
    // its working directory.
    const QString workingDir = QDir(QString::fromStdString(m_core.settings.workingDir)).absolutePath();
    const int columns = paralist::printColumnCount(m_core.store, kind());
    std::string error;
    // The control file is made from the working directory, the printer name and the column count
    // of the chosen kind.
    const std::string control = paralist::printControl(workingDir.toStdString(), m_core.printerName, columns);
    const bool controlWritten =
        vok::replaceFile(vok::joinPath(m_core.settings.workingDir, "LDPrint.wrk"), control, &error) == vok::WriteResult::Ok;
    // The print workbook where there is one; else the list printed here.
    const QString workbook = QDir(workingDir).filePath(QStringLiteral("LDPrint.xls"));
    // The workbook is used only when the file exists; openInSpreadsheet finds LDPrint.xls inside
    // workingDir.
    if (QFileInfo::exists(workbook)) {
        // The workbook reads its orders from the control file: never an old one.
        if (!controlWritten) {
            QMessageBox::warning(this, windowTitle(),
                                 m_core.text(added::ControlFileNotWritten)
                                     .arg(QString::fromStdString(error)));
            return;
        }
        QString why;
        if (!launcher::openInSpreadsheet(m_core.profile, workingDir, QStringLiteral("LDPrint.xls"), &why)) {
            QMessageBox::information(this, windowTitle(), m_core.text(102, "The program could not be started.") + "\n" + why);
            return;
        }
        // The dialog closes only after the program has started; on failure it stays open.
        accept();
        return;
    }
    // Cancelling the printer dialog leaves this dialog open, with the list already written.
    QPrintDialog dialog(&m_printer, this);
    if (dialog.exec() != QDialog::Accepted)
        return;
    // The file just written is read back; when it cannot be read, no rows are printed.
    auto bytes = vok::readWholeFile(vok::dataPath(m_core.settings, "ParameterOutputList.csv"));
    PrintTable table;
    table.title = m_kind->currentText() + QStringLiteral(" - ") + m_comment->text();
    table.fixedColumns = 3;
    for (const auto& cells : paralist::cellsOf(bytes ? std::string(bytes->view()) : std::string())) {
        QStringList row;
        for (const std::string& c : cells)
            row << vok::decodeText(c);
        table.rows.push_back(row);
    }
    // The list's header line is the table's heading row. In the file an item's unit comes one
    // field after the values, a field right of the "unit" heading: printed, it stands under it.
    if (table.rows.size() >= 3) {
        table.headings = table.rows[2];
        table.rows.erase(table.rows.begin(), table.rows.begin() + 3);
        const int gap = static_cast<int>(table.headings.size()) - 1;
        for (QStringList& row : table.rows) {
            if (row.size() > gap && row[gap].isEmpty())
                row.removeAt(gap);
        }
    }
    // A zero result is reported as nothing printed, but the dialog still closes.
    if (printTable(m_printer, table) == 0)
        QMessageBox::warning(this, windowTitle(), m_core.text(added::NothingPrinted));
    accept();
}

void CParaListDlg::showCsv()
{
    if (!writeList(true))
        return;
    QString error;
    // dataPath with an empty name gives the folder passed as the spreadsheet program's working
    // directory.
    if (!launcher::openInSpreadsheet(m_core.profile, QString::fromStdString(vok::dataPath(m_core.settings, "")),
                                     QStringLiteral("ParameterOutputList.csv"), &error)) {
        // The dialog stays, so that the user can print instead or try again.
        QMessageBox::information(this, windowTitle(), m_core.text(102, "The program could not be started.") + "\n" + error);
        return;
    }
    accept();
}
