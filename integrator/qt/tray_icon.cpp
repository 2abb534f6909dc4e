/*
 * Builds the tray icon and its two-item menu once. The menu actions and a double click forward to
 * the OnOpen and OnQuit callbacks, either of which may be empty. Showing the icon and showing
 * balloons both depend on whether a notification area exists.
 */
#include "integrator/qt/tray_icon.h"

#include <QApplication>
#include <QStyle>

#include "integrator/main_window.h"

namespace integrator::qt {

TTrayIcon::TTrayIcon(bool available) : FAvailable(available) {
    FIcon.setIcon(QApplication::style()->standardIcon(QStyle::SP_ComputerIcon));
    FIcon.setToolTip(QString::fromUtf8(kWindowCaption));
    QAction* open = FMenu.addAction(QStringLiteral("Abrir"));
    open->setObjectName(QStringLiteral("Abrir"));
    FMenu.addSeparator();
    QAction* quit = FMenu.addAction(QStringLiteral("Encerrar"));
    quit->setObjectName(QStringLiteral("Encerrar"));
    // The callbacks are read when an action fires, not when it is connected, so they can be set or
    // cleared at any time after construction.
    QObject::connect(open, &QAction::triggered, this, [this] {
        if (OnOpen) {
            OnOpen();
        }
    });
    QObject::connect(quit, &QAction::triggered, this, [this] {
        if (OnQuit) {
            OnQuit();
        }
    });
    FIcon.setContextMenu(&FMenu);
    QObject::connect(&FIcon, &QSystemTrayIcon::activated, this,
                     [this](QSystemTrayIcon::ActivationReason reason) {
                         // Only a double click opens the window; a single click or a context-menu
                         // click does nothing here.
                         if (reason == QSystemTrayIcon::DoubleClick && OnOpen) {
                             OnOpen();
                         }
                     });
}

void TTrayIcon::SetVisible(bool visible) {
    // Without a notification area the icon stays hidden even when it is asked to show.
    const bool show = visible && FAvailable;
    if (FIcon.isVisible() != show) {
        FIcon.setVisible(show);
    }
}

bool TTrayIcon::Visible() const {
    return FIcon.isVisible();
}

void TTrayIcon::ShowBalloon(const QString& title, const QString& text) {
    // A balloon needs a visible icon; otherwise the request is dropped without notice.
    if (FAvailable && FIcon.isVisible()) {
        FIcon.showMessage(title, text, QSystemTrayIcon::Information);
    }
}

}  // namespace integrator::qt
