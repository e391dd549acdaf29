/*
 * Lists the registers whose PC and module values differ, one table row each, and can save the
 * table as CSV. RegisterTexts finds each register among the owners of control or event parameters
 * and turns it into channel, parameter and value texts. The dialog asks it twice for each
 * difference, once with the PC value and once with the module's. saveCsv writes out the table's
 * cells as they are shown.
 */
#include "differencedlg.h"

#include "addedtexts.h"

#include "fileutil.h"
#include "format.h"
#include "loadercore.h"
#include "textcodec.h"

#include <QDialogButtonBox>
#include <QFileDialog>
#include <QHeaderView>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

RegisterTexts::RegisterTexts(LoaderCore& core)
    : m_core(core), m_control(core.tables->registerOwners(true)), m_event(core.tables->registerOwners(false))
{
}

RegisterTexts::Text RegisterTexts::text(int station, int reg, std::uint16_t raw) const
{
    // Stations count from 1, so stations up to kControlStations look in the control owners' map.
    const bool control = station <= vok::kControlStations;
    const auto& owners = control ? m_control : m_event;
    auto it = owners.find(reg);
    // For an unknown register, the channel is empty, the parameter shows the register number, and
    // the value shows the raw number.
    if (it == owners.end())
        return {QString(), QString::number(reg), QString::number(raw)};
    const vok::ParameterDefinition& d = it->second.definition;
    // Channels count four per station: station 2 with owner channel 3 gives 4 × 1 + 3 = 7.
    const int channel = 4 * (station - 1) + it->second.channel;
    const vok::ValueFormatter formatter(m_core.store, m_core.tables->specials());
    // Module-wide parameters and event stations show no channel; any other shows the owner's
    // channel counted from 1.
    return {d.moduleWide || !control ? QString() : QString::number(it->second.channel + 1),
            vok::decodeText(d.key + " " + d.name), vok::decodeText(formatter.formatValue(channel, raw, d))};
}

CDifferenceDlg::CDifferenceDlg(LoaderCore& core, const QString& title, const std::vector<vok::Difference>& differences,
                               QWidget* parent)
    : QDialog(parent)
{
    setObjectName("differences");
    setWindowTitle(title);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel(core.text(added::RegistersDiffer).arg(differences.size()), this));
    m_table = new QTableWidget(static_cast<int>(differences.size()), 6, this);
    m_table->setHorizontalHeaderLabels({core.text(added::HeadingStation), core.text(added::HeadingChannel),
                                        core.text(added::HeadingRegister), core.text(added::HeadingParameter),
                                        core.text(added::HeadingPcValue), core.text(added::HeadingModuleValue)});
    m_table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_table->verticalHeader()->hide();
    const RegisterTexts texts(core);
    int row = 0;
    for (const vok::Difference& d : differences) {
        // Both lookups use the same station and register, so channel and parameter are taken from
        // the first; only the values differ.
        const auto pc = texts.text(d.station, d.reg, d.pc);
        const auto module = texts.text(d.station, d.reg, d.module);
        const QStringList cells = {QString::number(d.station), pc.channel, QString::number(d.reg), pc.parameter, pc.value,
                                   module.value};
        for (int c = 0; c < cells.size(); ++c)
            m_table->setItem(row, c, new QTableWidgetItem(cells[c]));
        ++row;
    }
    m_table->resizeColumnsToContents();
    m_table->horizontalHeader()->setStretchLastSection(true);
    layout->addWidget(m_table, 1);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, this);
    QPushButton* save = buttons->addButton(core.text(added::SaveAsCsv), QDialogButtonBox::ActionRole);
    save->setObjectName("saveCsv");
    connect(save, &QPushButton::clicked, this, [this] {
        const QString path = QFileDialog::getSaveFileName(this, QString(), QStringLiteral("DATA/Differences.csv"),
                                                          QStringLiteral("CSV (*.csv)"));
        QString error;
        // An empty path means the file dialog was cancelled, and nothing is written.
        if (!path.isEmpty() && !saveCsv(path, &error))
            QMessageBox::warning(this, windowTitle(), error);
    });
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);
    resize(760, 420);
}

bool CDifferenceDlg::saveCsv(const QString& path, QString* error) const
{
    // The fields are kept free of commas, as in every CSV of the tool set.
    QString text = QStringLiteral("station,channel,register,parameter,PC value,module value\r\n");
    for (int r = 0; r < m_table->rowCount(); ++r) {
        QStringList cells;
        for (int c = 0; c < m_table->columnCount(); ++c)
            cells << m_table->item(r, c)->text().replace(',', ';');
        text += cells.join(',') + QStringLiteral("\r\n");
    }
    const QByteArray bytes = text.toUtf8();
    std::string why;
    // When the write does not report Ok, replaceFile's message becomes the error text.
    if (vok::replaceFile(path.toStdString(), std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())), &why)
        != vok::WriteResult::Ok) {
        if (error)
            *error = QString::fromStdString(why);
        return false;
    }
    return true;
}
