/*
 * Builds the communication settings dialog from the core's CommSettings and writes the choices
 * back only at OK. While the dialog is open, each device or remote address chosen for a COM port
 * is only collected in m_newDevices and shown in the port's label. accept() then copies those
 * paths into the port map together with the combo indexes and handles a language change, calling
 * onLanguageChange before the folder switches. It saves the profile and sets the online flag last.
 * Each combo's index is stored as the settings field itself, so the order in which the constructor
 * adds items must match the values those fields hold.
 */
#include "comsetdlg.h"

#include "addedtexts.h"
#include "loadercore.h"
#include "remote.h"
#include "uitext.h"
#include "serialport.h"
#include "textcodec.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QVBoxLayout>

// Every combo is filled before its index is taken from the settings at the end. The language
// signal is connected last, so setting the starting language does not show the note.
CComSetDlg::CComSetDlg(LoaderCore& core, QWidget* parent) : QDialog(parent), m_core(core)
{
    setObjectName("ComNo.");
    setWindowTitle(core.text(30, "Communication settings"));
    const vok::CommSettings& s = core.settings;
    auto* layout = new QVBoxLayout(this);
    // Each combo gets an object name and the dialog as parent, so Qt deletes it with the dialog
    // and it can be found by that name.
    auto combo = [this](const char* name) {
        auto* c = new QComboBox(this);
        c->setObjectName(name);
        return c;
    };

    auto* comm = new QGroupBox(core.text(31, "Communication"), this);
    auto* form = new QFormLayout(comm);
    m_port = combo("port");
    // Eight entries, com1 to com8, each showing the device the profile maps it to; entry n-1
    // stands for port n, which is why comNo - 1 selects it below and assign() and accept() add 1
    // back.
    for (int n = 1; n <= 8; ++n) {
        const std::string device = vok::comDevicePath(s, n);
        m_port->addItem(QStringLiteral("com%1   %2").arg(n).arg(QString::fromStdString(device)));
    }
    m_baud = combo("baud");
    for (int i = 0; i < vok::kBaudRates; ++i)
        m_baud->addItem(QString::fromLatin1(vok::baudLabel(i)));
    m_parity = combo("parity");
    // Parity is stored as the item's position: 0 None, 1 Odd, 2 Even, with the fallback picked to
    // match each text id.
    for (int id : {40, 41, 42})
        m_parity->addItem(core.text(id, id == 40 ? "None" : id == 41 ? "Odd" : "Even"));
    m_byte = combo("byte");
    // Byte length is stored as an index (0 for 7 bits, 1 for 8), and stop bits likewise (0, 1, 2
    // for 1, 1.5, 2), not as the numbers shown.
    m_byte->addItems({"7", "8"});
    m_stop = combo("stop");
    m_stop->addItems({"1", "1.5", "2"});
    form->addRow(core.text(34, "COM port"), m_port);
    form->addRow(core.text(35, "Baud rate"), m_baud);
    form->addRow(core.text(36, "Parity"), m_parity);
    form->addRow(core.text(37, "Byte length"), m_byte);
    form->addRow(core.text(38, "Stop bit"), m_stop);
    // The ports this machine has, with what a user needs to know to pick one.
    m_devices = combo("devices");
    for (const vok::SerialPortInfo& p : vok::listSerialPorts()) {
        QString text = QString::fromStdString(p.path + "   " + p.description);
        if (!p.problem.empty())
            text += QString::fromStdString("   (" + p.problem + ")");
        // The bare path travels as item data for useDevice(); the visible text adds the
        // description and any problem the listing reported.
        m_devices->addItem(text, QString::fromStdString(p.path));
    }
    // The placeholder carries no data, so itemData(0) is invalid, the Use button below stays
    // disabled, and an empty path would be ignored by assign().
    if (m_devices->count() == 0)
        m_devices->addItem(core.text(added::NoSerialPort));
    auto* use = new QPushButton(core.text(added::UseForComPort), comm);
    use->setObjectName("useDevice");
    use->setEnabled(m_devices->itemData(0).isValid());
    connect(use, &QPushButton::clicked, this, &CComSetDlg::useDevice);
    auto* deviceRow = new QHBoxLayout;
    deviceRow->addWidget(m_devices, 1);
    deviceRow->addWidget(use);
    form->addRow(core.text(added::SerialPorts), deviceRow);
    // A serial device server's port, typed; kept in the profile like a device.
    m_remote = new QLineEdit(comm);
    m_remote->setObjectName("remote");
    m_remote->setPlaceholderText(core.text(added::RemotePortHint));
    m_remote->setToolTip(core.text(added::RemotePortHint));
    // Only the mapping of the port currently in use is shown here, and only when it is a remote
    // address; a local device path leaves the field empty for its hint.
    if (const std::string current = vok::comDevicePath(s, s.comNo); vok::isRemoteAddress(current))
        m_remote->setText(QString::fromStdString(current));
    auto* useRemote = new QPushButton(core.text(added::UseForComPort), comm);
    useRemote->setObjectName("useRemote");
    connect(useRemote, &QPushButton::clicked, this, &CComSetDlg::useRemote);
    // Enter in the field does what the button does, with the same check of the address.
    connect(m_remote, &QLineEdit::returnPressed, this, &CComSetDlg::useRemote);
    auto* remoteRow = new QHBoxLayout;
    remoteRow->addWidget(m_remote, 1);
    remoteRow->addWidget(useRemote);
    form->addRow(core.text(added::RemotePort), remoteRow);
    layout->addWidget(comm);

    auto* command = new QGroupBox(core.text(32, "Command"), this);
    auto* cl = new QVBoxLayout(command);
    m_command = combo("command");
    m_command->addItem(core.text(47, "normal"));
    m_command->addItem(core.text(48, "special"));
    cl->addWidget(m_command);
    layout->addWidget(command);

    auto* online = new QGroupBox(core.text(33, "Online / offline"), this);
    auto* ol = new QVBoxLayout(online);
    m_online = combo("online");
    m_online->addItem(core.text(44, "Offline"));
    m_online->addItem(core.text(45, "Online"));
    ol->addWidget(m_online);
    layout->addWidget(online);

    auto* language = new QGroupBox(core.text(50, "Language"), this);
    auto* ll = new QVBoxLayout(language);
    m_language = combo("language");
    // A language's position in this list is the index kept in s.language and passed to
    // languageFolderName at OK.
    for (const std::string& name : vok::languageList(s.workingDir))
        m_language->addItem(vok::decodeText(name));
    ll->addWidget(m_language);
    // The text table is read once per run; the definitions follow the folder at once.
    m_languageNote = new QLabel(core.text(added::LanguageChangeNote), language);
    m_languageNote->setObjectName("languageNote");
    m_languageNote->setWordWrap(true);
    ll->addWidget(m_languageNote);
    layout->addWidget(language);

    layout->addWidget(okCancelButtons(this, core.texts));

    // The online state is a choice only after an online start; the communication families
    // speak plain frames.
    m_online->setEnabled(s.startupMode == 2);
    m_command->setEnabled(core.family == 0);

    // comNo counts from 1 and the combo from 0; the other fields are used as indexes directly.
    m_port->setCurrentIndex(s.comNo - 1);
    m_baud->setCurrentIndex(s.bps);
    m_parity->setCurrentIndex(s.parity);
    m_byte->setCurrentIndex(s.byteLength);
    m_stop->setCurrentIndex(s.stopBits);
    m_command->setCurrentIndex(s.cmdMode);
    m_online->setCurrentIndex(s.online ? 1 : 0);
    m_language->setCurrentIndex(s.language);
    m_languageNote->setVisible(false);
    // The note shows while the chosen language differs from the one in force and hides again once
    // the user goes back to it.
    connect(m_language, &QComboBox::currentIndexChanged, this,
            [this](int index) { m_languageNote->setVisible(index != m_core.settings.language); });
}

// Puts the device whose path rides on the selected list entry behind the chosen COM port.
void CComSetDlg::useDevice()
{
    assign(m_devices->currentData().toString());
}

void CComSetDlg::useRemote()
{
    // Surrounding spaces are dropped before parsing; an address that fails to parse is reported
    // with the parser's own message and the field keeps focus, with nothing assigned.
    const std::string address = m_remote->text().trimmed().toStdString();
    std::string error;
    if (!vok::parseRemoteAddress(address, &error)) {
        QMessageBox::warning(this, windowTitle(), QString::fromStdString(error));
        m_remote->setFocus();
        return;
    }
    assign(QString::fromStdString(address));
}

// Records the path for the chosen port and relabels that port's entry, so the choice shows at once
// but reaches the settings only at OK. An empty path does nothing. Example: with com3 selected
// (index 2), n is 3 and m_newDevices[3] holds the path; choosing again for com3 replaces it.
void CComSetDlg::assign(const QString& path)
{
    if (path.isEmpty())
        return;
    const int n = m_port->currentIndex() + 1;
    m_newDevices[n] = path.toStdString();
    m_port->setItemText(m_port->currentIndex(), QStringLiteral("com%1   %2").arg(n).arg(path));
}

// Applies in order: port devices, line settings, then any language change, then the profile save.
// The online flag is set only after the save, so the profile written here still holds the earlier
// online value.
void CComSetDlg::accept()
{
    vok::CommSettings& s = m_core.settings;
    for (const auto& [n, path] : m_newDevices)
        s.portDevices[n] = path;
    s.comNo = m_port->currentIndex() + 1;
    s.bps = m_baud->currentIndex();
    s.parity = m_parity->currentIndex();
    s.byteLength = m_byte->currentIndex();
    s.stopBits = m_stop->currentIndex();
    s.cmdMode = m_command->currentIndex();
    const int language = m_language->currentIndex();
    // An index of -1, from an empty language list, is never taken. The callback runs before
    // s.language changes, and `first` is true only when no language change happened earlier in the
    // run.
    if (language >= 0 && language != s.language) {
        if (onLanguageChange)
            onLanguageChange(s.languageChanges == 0);
        s.language = language;
        ++s.languageChanges;
        s.languageFolder = vok::languageFolderName(language);
        m_languageChanged = true;
    }
    std::string error;
    // A failed save is only reported; the dialog still closes, and the new values stay in memory.
    if (!vok::saveCommSettings(m_core.profile, s, &error))
        QMessageBox::warning(this, windowTitle(), QString::fromStdString(error));
    s.online = m_online->currentIndex() == 1 ? 1 : 0;
    QDialog::accept();
}
