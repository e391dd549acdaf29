/*
 * Drives the parameter search box: each edit of the field runs find, which asks the tree for hits,
 * keeps at most 300 and lists each one on two lines under the field, hiding the list while the
 * field is blank. Enter, activating an item, or a call to choose from outside passes the chosen
 * hit to onChoose. Up, Down and Escape typed in the field are taken by the event filter to move
 * through the list or to clear the field.
 */
#include "searchbox.h"

#include "addedtexts.h"
#include "uitext.h"

#include <QKeyEvent>
#include <QLineEdit>
#include <QListWidget>
#include <QVBoxLayout>

namespace {
// More would only be scrolled through: a longer word finds fewer.
constexpr std::size_t kMaxShown = 300;
} // namespace

CSearchBox::CSearchBox(const vok::TextTable& texts, QWidget* parent) : QWidget(parent), m_texts(texts)
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(2);
    m_field = new QLineEdit(this);
    m_field->setObjectName("search");
    m_field->setPlaceholderText(uiText(m_texts, added::FindPlaceholder));
    m_field->setClearButtonEnabled(true);
    m_results = new QListWidget(this);
    m_results->setObjectName("searchResults");
    m_results->hide();
    m_results->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_results->setTextElideMode(Qt::ElideMiddle);
    layout->addWidget(m_field);
    layout->addWidget(m_results);
    connect(m_field, &QLineEdit::textChanged, this, &CSearchBox::find);
    // Enter takes the highlighted row, else the first; with no hits, choose ignores it.
    connect(m_field, &QLineEdit::returnPressed, this, [this] { choose(m_results->currentRow() >= 0 ? m_results->currentRow() : 0); });
    connect(m_results, &QListWidget::itemActivated, this, [this](QListWidgetItem* item) { choose(m_results->row(item)); });
    m_field->installEventFilter(this);
}

void CSearchBox::setTree(const tree::ParameterTree* tree)
{
    m_tree = tree;
    // Searching again at once refreshes the list for the new tree, or empties it when the tree is
    // null.
    find(m_field->text());
}

void CSearchBox::activate()
{
    m_field->setFocus();
    m_field->selectAll();
}

void CSearchBox::find(const QString& text)
{
    m_results->clear();
    // The hits are cut to the same 300 that are shown, so a row number in the list indexes m_hits
    // directly.
    m_hits = m_tree ? m_tree->search(text) : std::vector<tree::SearchHit>();
    if (m_hits.size() > kMaxShown)
        m_hits.resize(kMaxShown);
    for (const tree::SearchHit& h : m_hits) {
        // The name, and under it where it stands: the pane is narrow.
        QString line = h.name + QStringLiteral("\n    ") + h.where;
        if (h.hidden)
            line += uiText(m_texts, added::HiddenMark);
        auto* item = new QListWidgetItem(line, m_results);
        item->setToolTip(h.key.isEmpty() ? h.where : h.key + QStringLiteral(": ") + h.where);
    }
    if (!m_hits.empty())
        m_results->setCurrentRow(0);
    // Blank text hides the list; text with no hits shows a single row naming the text, which
    // choose ignores because m_hits is empty.
    m_results->setVisible(!text.trimmed().isEmpty());
    if (m_results->isVisible() && m_hits.empty())
        new QListWidgetItem(uiText(m_texts, added::NoParameterHolds).arg(text.trimmed()), m_results);
}

void CSearchBox::choose(int index)
{
    if (index < 0 || index >= static_cast<int>(m_hits.size()))
        return;
    // Copied before the call, so the hit stays valid even if onChoose leads to find rebuilding
    // m_hits.
    const tree::SearchHit hit = m_hits[static_cast<std::size_t>(index)];
    if (onChoose)
        onChoose(hit);
}

bool CSearchBox::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_field && event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() == Qt::Key_Down || key->key() == Qt::Key_Up) {
            // Example: at row 0, Up gives -1 and is ignored; the key is taken either way, so the
            // cursor in the field does not move.
            const int row = m_results->currentRow() + (key->key() == Qt::Key_Down ? 1 : -1);
            if (row >= 0 && row < m_results->count())
                m_results->setCurrentRow(row);
            return true;
        }
        if (key->key() == Qt::Key_Escape) {
            // Clearing fires textChanged, so find runs and hides the list.
            m_field->clear();
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}
