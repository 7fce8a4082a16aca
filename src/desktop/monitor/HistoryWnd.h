#pragma once

#include <QTimer>
#include <QWidget>
#include <string>
#include <vector>

#include "watch/History.h"

class QLabel;
class QTreeWidget;

// The history of calls and pages, newest first, in a window of its own that
// follows the file while it is open: new events appear as the monitor (or a
// headless one) writes them, also across the file's rotation.
class CHistoryWnd : public QWidget {
    Q_OBJECT
  public:
    // path: the history file; empty: the user's default. cardNumber: the one
    // set now, masked where old records kept it (history::MaskCardNumber).
    explicit CHistoryWnd(std::string path = {}, QWidget* parent = nullptr,
                         std::string cardNumber = {});

    // How often the file is looked at for new events.
    static constexpr int kFollowMs = 1000;

    // At most this many events are shown, the newest.
    static constexpr int kMaxEvents = 10000;

    // Shows what was appended to the file since the last look.
    void Refresh();

    QTreeWidget* Events() const { return m_events; }

    // The bytes of the history read so far.
    uint64_t BytesRead() const { return m_follower.BytesRead(); }

  private:
    void Show(const std::vector<HistoryEvent>& events, bool reset);

    std::string m_path;
    std::string m_cardNumber;
    CHistoryFollower m_follower;
    bool m_cut = false;
    QLabel* m_note;
    QTreeWidget* m_events;
    QTimer m_follow;
};
