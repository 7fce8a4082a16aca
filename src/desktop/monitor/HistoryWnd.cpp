#include "monitor/HistoryWnd.h"

#include <sys/stat.h>

#include <QHeaderView>
#include <QLabel>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <vector>

#include "watch/History.h"

CHistoryWnd::CHistoryWnd(std::string path, QWidget* parent)
    : QWidget(parent, Qt::Window),
      m_path(path.empty() ? history::DefaultPath() : std::move(path)),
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

// What tells whether either file changed: device, inode, size and time of
// the last change, of the file and of its rotated predecessor.
std::string CHistoryWnd::Signature() const {
    std::string signature;
    for (const std::string& file : {m_path + ".1", m_path}) {
        struct stat st {};
        if (::stat(file.c_str(), &st) != 0) {
            signature += "-;";
            continue;
        }
        signature += std::to_string(st.st_dev) + ':' + std::to_string(st.st_ino) + ':' +
                     std::to_string(st.st_size) + ':' + std::to_string(st.st_mtim.tv_sec) + '.' +
                     std::to_string(st.st_mtim.tv_nsec) + ';';
    }
    return signature;
}

void CHistoryWnd::Refresh() {
    const std::string signature = Signature();
    if (m_loaded && signature == m_signature)
        return;
    m_signature = signature;
    m_loaded = true;
    Reload();
}

void CHistoryWnd::Reload() {
    std::vector<HistoryEvent> events;
    std::string error;
    const bool exists = CHistoryFile::ReadLast(m_path, 0, &events, &error);
    const QString path = QString::fromStdString(m_path);
    if (!error.empty())
        m_note->setText(QString::fromStdString(error));
    else if (!exists)
        m_note->setText(QStringLiteral("No history yet: ") + path);
    else
        m_note->setText(path);

    m_events->clear();
    QList<QTreeWidgetItem*> rows;
    rows.reserve(static_cast<qsizetype>(events.size()));
    for (auto e = events.rbegin(); e != events.rend(); ++e) {
        rows.append(new QTreeWidgetItem({QString::fromStdString(e->when),
                                         QString::fromStdString(history::KindLabel(e->kind)),
                                         QString::fromStdString(history::Details(*e))}));
    }
    m_events->addTopLevelItems(rows);
}
