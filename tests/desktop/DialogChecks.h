#pragma once

// Helpers the dialog tests share: the user's INI file, answering message
// boxes that a modal step raises, and checking a dialog's picture.

#include <sys/inotify.h>
#include <unistd.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QLabel>
#include <QMessageBox>
#include <QPalette>
#include <QTimer>
#include <QtTest>
#include <functional>
#include <optional>

#include "settings/ProfileStore.h"

inline QString IniPath() {
    return QString::fromStdString(CProfileStore::DefaultPath());
}

// Removes the INI file, and its folder when a test put a file in its place.
inline void RemoveIni() {
    const QFileInfo folder(QFileInfo(IniPath()).path());
    if (folder.isFile())
        QFile::remove(folder.filePath());
    QFile::remove(IniPath());
}

inline void WriteIni(const QByteArray& text) {
    RemoveIni();
    QDir().mkpath(QFileInfo(IniPath()).path());
    QFile file(IniPath());
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(text);
}

inline std::optional<QByteArray> ReadIni() {
    QFile file(IniPath());
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    return file.readAll();
}

// A key's value in the section, or "<missing>" when the file has no entry.
inline std::string IniValue(const std::string& key) {
    return CProfileStore(IniPath().toStdString()).ReadString("Tarvox", key, "<missing>", 256);
}

// Counts the times the INI file was replaced (a file renamed onto its name)
// or written in place, from construction on.
class IniWrites {
  public:
    IniWrites() {
        const QString folder = QFileInfo(IniPath()).path();
        QDir().mkpath(folder);
        m_fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        inotify_add_watch(m_fd, folder.toLocal8Bit().constData(), IN_MOVED_TO | IN_CLOSE_WRITE);
    }
    IniWrites(const IniWrites&) = delete;
    IniWrites& operator=(const IniWrites&) = delete;
    ~IniWrites() { ::close(m_fd); }

    int Count() {
        const QByteArray name = QFileInfo(IniPath()).fileName().toLocal8Bit();
        alignas(inotify_event) char buf[4096];
        ssize_t n;
        while ((n = ::read(m_fd, buf, sizeof buf)) > 0) {
            for (char* p = buf; p < buf + n;) {
                const auto* event = reinterpret_cast<const inotify_event*>(p);
                if (event->len > 0 && name == event->name)
                    ++m_count;
                p += sizeof(inotify_event) + event->len;
            }
        }
        return m_count;
    }

  private:
    int m_fd = -1;
    int m_count = 0;
};

inline QRect FirstLabelRect(const QWidget& dialog) {
    for (const QLabel* label : dialog.findChildren<QLabel*>()) {
        if (!label->text().isEmpty() && label->isVisibleTo(&dialog))
            return label->geometry();
    }
    return {};
}

struct SeenMessageBox {
    bool seen = false;
    QString text;
    QImage picture;
    QRect labelRect;
};

// Runs the action and answers the first message box it raises.
inline SeenMessageBox AnswerMessageBox(const std::function<void()>& action) {
    SeenMessageBox seen;
    QTimer timer;
    timer.setInterval(20);
    QObject::connect(&timer, &QTimer::timeout, [&seen] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (box == nullptr || seen.seen)
            return;
        seen.seen = true;
        seen.text = box->text();
        seen.picture = box->grab().toImage();
        seen.labelRect = FirstLabelRect(*box);
        box->accept();
    });
    timer.start();
    action();
    timer.stop();
    return seen;
}

// A palette far from the dialogs' own, as a dark desktop theme would give.
inline QPalette DarkThemePalette() {
    QPalette dark(QColor(45, 45, 48));
    dark.setColor(QPalette::Window, QColor(30, 30, 30));
    dark.setColor(QPalette::WindowText, QColor(230, 230, 230));
    dark.setColor(QPalette::Base, QColor(20, 20, 20));
    dark.setColor(QPalette::Text, QColor(230, 230, 230));
    dark.setColor(QPalette::ButtonText, QColor(230, 230, 230));
    return dark;
}

// Saves the picture to the build folder and checks the dialog's colours: a
// grey background and black label text.
inline void CheckDialogPicture(const QImage& picture, const QRect& labelRect, const QString& name) {
    QVERIFY(!picture.isNull());
    const QString path = QStringLiteral(LUMIDO_GRAB_DIR "/%1.png").arg(name);
    QVERIFY(picture.save(path));

    const QImage image = picture.convertToFormat(QImage::Format_RGB32);
    const qreal scale = picture.devicePixelRatio();
    QCOMPARE(image.pixelColor(1, 1), QColor(192, 192, 192));

    int darkest = 255;
    const QRect area(labelRect.topLeft() * scale, labelRect.size() * scale);
    for (int y = area.top(); y <= area.bottom(); ++y) {
        for (int x = area.left(); x <= area.right(); ++x) {
            const QColor c = image.pixelColor(x, y);
            darkest = std::min({darkest, std::max({c.red(), c.green(), c.blue()})});
        }
    }
    QVERIFY2(darkest < 40, qPrintable(QStringLiteral("label text not black in %1").arg(path)));
}
