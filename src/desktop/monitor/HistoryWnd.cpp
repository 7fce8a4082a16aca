/*
 * Shows the history file as a tree of events by polling a follower: the constructor loads it once,
 * then a timer repeats Refresh. Refresh turns each poll into the note line and hands new events to
 * Show, which puts them above the older rows and trims the bottom. Both set m_cut, which tells the
 * note that older events are left out.
 */
#include "monitor/HistoryWnd.h"

#include <QHeaderView>
#include <QLabel>
#include <QTreeWidget>
#include <QVBoxLayout>

// m_path is declared before m_follower, so the follower is built with the default path already
// filled in; keep that order in the class.
CHistoryWnd::CHistoryWnd(std::string path, QWidget* parent, std::string cardNumber)
    : QWidget(parent, Qt::Window),
      m_path(path.empty() ? history::DefaultPath() : std::move(path)),
      m_cardNumber(std::move(cardNumber)),
      m_follower(m_path, kMaxEvents),
      m_note(new QLabel(this)),
      m_events(new QTreeWidget(this)) {
    setObjectName(QStringLiteral("historyWindow"));
    setWindowTitle(QStringLiteral("Lumido History"));
    m_note->setObjectName(QStringLiteral("historyNote"));
    m_events->setObjectName(QStringLiteral("historyEvents"));
    m_events->setRootIsDecorated(false);
    m_events->setUniformRowHeights(true);
    m_events->setHeaderLabels(
        {QStringLiteral("Time"), QStringLiteral("Event"), QStringLiteral("Details")});
    m_events->header()->setSectionResizeMode(0, QHeaderView::ResizeToContents);
    m_events->header()->setSectionResizeMode(1, QHeaderView::ResizeToContents);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_note);
    layout->addWidget(m_events);
    resize(640, 320);
    m_follow.setInterval(kFollowMs);
    connect(&m_follow, &QTimer::timeout, this, &CHistoryWnd::Refresh);
    m_follow.start();
    Refresh();
}

void CHistoryWnd::Refresh() {
    CHistoryFollower::Update update = m_follower.Poll();
    // Between resets m_cut keeps its value, so a trim done in Show still counts at later polls.
    if (update.reset)
        m_cut = update.cut;
    const QString path = QString::fromStdString(m_path);
    if (!update.read)
        m_note->setText(QString::fromStdString(update.read.Detail()));
    else if (!update.exists)
        m_note->setText(QStringLiteral("No history yet: ") + path);
    else if (m_cut)
        m_note->setText(path + QStringLiteral(" (the newest %1 events)").arg(kMaxEvents));
    else
        m_note->setText(path);
    if (update.reset || !update.events.empty())
        Show(update.events, update.reset);
}

// The events given (oldest first) go on top, newest first; past the limit
// the oldest shown go.
void CHistoryWnd::Show(const std::vector<HistoryEvent>& events, bool reset) {
    if (reset)
        m_events->clear();
    QList<QTreeWidgetItem*> rows;
    rows.reserve(static_cast<qsizetype>(events.size()));
    for (auto e = events.rbegin(); e != events.rend(); ++e) {
        rows.append(new QTreeWidgetItem(
            {QString::fromStdString(e->when), QString::fromStdString(history::KindLabel(e->kind)),
             QString::fromStdString(history::Details(*e, m_cardNumber))}));
    }
    m_events->insertTopLevelItems(0, rows);
    // With 10000 rows shown and 3 added, n runs 10003, 10002, 10001, taking the last row each
    // time. The tree gives up ownership of a taken item, hence the delete.
    for (int n = m_events->topLevelItemCount(); n > kMaxEvents; --n) {
        delete m_events->takeTopLevelItem(n - 1);
        m_cut = true;
    }
}
