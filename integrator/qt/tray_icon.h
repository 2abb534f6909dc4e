#pragma once

#include <functional>
#include <memory>

#include <QMenu>
#include <QObject>
#include <QSystemTrayIcon>

namespace integrator::qt {

// The notification-area icon with its menu "Abrir", a separator, "Encerrar". A double click or
// "Abrir" runs `OnOpen`, "Encerrar" runs `OnQuit`. On a desktop without a notification area the
// icon never shows; the window then stays reachable on the task bar (see TMainWindow).
class TTrayIcon : public QObject {
public:
    explicit TTrayIcon(bool available);

    bool Available() const { return FAvailable; }
    void SetVisible(bool visible);
    bool Visible() const;
    void ShowBalloon(const QString& title, const QString& text);

    QMenu& Menu() { return FMenu; }
    QSystemTrayIcon& Icon() { return FIcon; }

    std::function<void()> OnOpen;
    std::function<void()> OnQuit;

private:
    bool FAvailable;
    QMenu FMenu;
    QSystemTrayIcon FIcon;
};

}  // namespace integrator::qt
