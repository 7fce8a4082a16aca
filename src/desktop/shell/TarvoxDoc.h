#pragma once

#include <QString>
#include <functional>

#include "shell/CmdTarget.h"

class QWidget;

// The one document. It carries no data: a new document is "Untitled", an
// opened one takes the file's name as its title, and saving stores nothing.
class CTarvoxDoc : public CCmdTarget {
  public:
    CTarvoxDoc();

    // A fresh, untitled document. Always succeeds.
    bool OnNewDocument();
    // The document "opened" from the file: nothing is read, the file's name
    // becomes the title. Always succeeds.
    bool OnOpenDocument(const QString& path);
    // Stores and loads nothing.
    void Serialize() {}

    const QString& GetTitle() const { return m_title; }
    void SetTitle(const QString& title);

    // The window over which the document's dialogs open.
    void SetOwnerWindow(QWidget* owner) { m_owner = owner; }
    // Called whenever the title changes (the frame shows it in its caption).
    void SetTitleChangedHandler(std::function<void()> handler) {
        m_titleChanged = std::move(handler);
    }

    // Save (Ctrl+S): the save dialog; whatever is chosen, nothing is written.
    void OnFileSave();

  private:
    QString m_title;
    QWidget* m_owner = nullptr;
    std::function<void()> m_titleChanged;
};
