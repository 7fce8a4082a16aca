#pragma once

#include <QTimer>
#include <QWidget>
#include <string>

class QLabel;
class QTreeWidget;

// The history of calls and pages, newest first, in a window of its own that
// follows the file while it is open: new events appear as the monitor (or a
// headless one) writes them, also across the file's rotation.
class CHistoryWnd : public QWidget {
    Q_OBJECT
  public:
    // path: the history file; empty: the user's default.
    explicit CHistoryWnd(std::string path = {}, QWidget* parent = nullptr);

    // How often the file is looked at for new events.
    static constexpr int kFollowMs = 1000;

    // Reads the file again when it has changed since the last look.
    void Refresh();

    QTreeWidget* Events() const { return m_events; }

  private:
    std::string Signature() const;
    void Reload();

    std::string m_path;
    std::string m_signature;
    bool m_loaded = false;
    QLabel* m_note;
    QTreeWidget* m_events;
    QTimer m_follow;
};
