/*
 * Builds the main window's four tab pages and keeps them in step with the controls model. Widgets
 * are created once in the constructor. User edits are written straight into TControls, while
 * clicks go through Call, which runs the core operation inside the event loop's guard and then
 * refreshes. RefreshOnce copies the model into the widgets, and each Sync helper touches a widget
 * only where its state differs from its control. Window and tray visibility are applied only after
 * Start.
 */
#include "integrator/qt/main_window.h"

#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QFontDatabase>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QStyle>
#include <QTabBar>
#include <QTabWidget>
#include <QToolButton>
#include <QVBoxLayout>

#include "integrator/main_window.h"
#include "integrator/qt/qt_event_loop.h"
#include "integrator/qt/tray_icon.h"
#include "integrator/window_operations.h"

namespace integrator::qt {

namespace {

QString Q(const std::string& text) {
    return QString::fromStdString(text);
}

// Sets the Qt object name and returns the same widget, so creation and naming fit in one
// expression.
template <typename TWidget>
TWidget* Named(TWidget* widget, const char* name) {
    widget->setObjectName(QLatin1String(name));
    return widget;
}

void SyncState(QWidget* widget, const TControl& control) {
    // isHidden equal to Visible means the two disagree: hidden while the model wants it shown, or
    // shown while the model hides it.
    if (widget->isHidden() == control.Visible) {
        widget->setHidden(!control.Visible);
    }
    if (widget->isEnabled() != control.Enabled) {
        widget->setEnabled(control.Enabled);
    }
}

void SyncEdit(QLineEdit* edit, const TControl& control) {
    SyncState(edit, control);
    const QString text = Q(control.Text);
    // Text is set only when it differs, since setText also moves the cursor to the end and would
    // disturb a user who is typing.
    if (edit->text() != text) {
        edit->setText(text);
    }
}

template <typename TWidget>
void SyncCaption(TWidget* widget, const TControl& control) {
    SyncState(widget, control);
    const QString caption = Q(control.Caption);
    if (widget->text() != caption) {
        widget->setText(caption);
    }
}

template <typename TButton>
void SyncCheck(TButton* button, const TControl& control) {
    SyncCaption(button, control);
    if (button->isChecked() != control.Checked) {
        button->setChecked(control.Checked);
    }
}

void SyncCombo(QComboBox* combo, const TControl& control) {
    SyncState(combo, control);
    // Items are compared one by one. Only a different count or any different text rebuilds the
    // list, because clearing it also resets the current index.
    bool same = combo->count() == static_cast<int>(control.Items.size());
    for (int i = 0; same && i < combo->count(); ++i) {
        same = combo->itemText(i) == Q(control.Items[static_cast<std::size_t>(i)]);
    }
    if (!same) {
        combo->clear();
        for (const std::string& item : control.Items) {
            combo->addItem(Q(item));
        }
    }
    // The index is applied after any rebuild, since clear and addItem change the current index. An
    // ItemIndex of -1 leaves nothing selected.
    if (combo->currentIndex() != control.ItemIndex) {
        combo->setCurrentIndex(control.ItemIndex);
    }
}

// Buttons never act on Enter by themselves: Enter starts the session only from the password box.
QPushButton* PlainButton(const char* name) {
    auto* button = Named(new QPushButton, name);
    button->setAutoDefault(false);
    button->setDefault(false);
    return button;
}

// Width the tab captions need in `font`, with the style's margins around each.
int TabBarWidth(const QTabBar& bar, const QFont& font) {
    const QFontMetrics metrics(font);
    const int margin = bar.style()->pixelMetric(QStyle::PM_TabBarTabHSpace, nullptr, &bar);
    int width = 0;
    for (int i = 0; i < bar.count(); ++i) {
        // Each tab adds its caption width, the style's horizontal space and two pixels. For
        // example, three 60 px captions with a 12 px space need 3 × 74 = 222 px.
        width += metrics.horizontalAdvance(bar.tabText(i)) + margin + 2;
    }
    return width;
}

}  // namespace

// The indices must match the order in which the constructor adds the tabs.
int TabIndex(TTab tab) {
    switch (tab) {
        case TTab::Login:
            return 0;
        case TTab::DadosSAT:
            return 1;
        case TTab::DadosNfe:
            return 2;
        case TTab::LogComandos:
            return 3;
    }
    // Reached only for a value outside the enumeration.
    return 0;
}

// Any index outside 1 to 3, including -1, maps back to the Login tab.
TTab TabAt(int index) {
    switch (index) {
        case 1:
            return TTab::DadosSAT;
        case 2:
            return TTab::DadosNfe;
        case 3:
            return TTab::LogComandos;
        default:
            return TTab::Login;
    }
}

TMainWindow::TMainWindow(TControls& controls, TWindowOperations& operations, TQtEventLoop& loop,
                         TTrayIcon& tray)
    : QWidget(nullptr, Qt::Window | Qt::MSWindowsFixedSizeDialogHint | Qt::CustomizeWindowHint |
                           Qt::WindowTitleHint | Qt::WindowCloseButtonHint),
      FControls(controls),
      FOperations(operations),
      FLoop(loop),
      FTray(tray) {
    setObjectName(QStringLiteral("frmPrincipal"));
    setWindowTitle(QString::fromUtf8(kWindowCaption));
    // The size is fixed at 375 × 453, so every page layout must fit inside it.
    setFixedSize(kClientWidth, kClientHeight);

    FTabs = Named(new QTabWidget, "PageControl1");
    FTabLogin = BuildLoginTab();
    FTabSat = BuildSatTab();
    FTabNfe = BuildNfeTab();
    FTabLog = BuildLogTab();
    FTabs->addTab(FTabLogin, QStringLiteral("Login"));
    FTabs->addTab(FTabSat, QStringLiteral("Dados do SAT CFe"));
    FTabs->addTab(FTabNfe, QStringLiteral("Certificado A3"));
    FTabs->addTab(FTabLog, QStringLiteral("Log de comandos"));
    // All four captions must show at once in the narrow window: no scroll arrows hiding a tab, and a
    // slightly smaller font for the tab captions where the desktop's font is a wide one.
    QTabBar* bar = FTabs->tabBar();
    bar->setUsesScrollButtons(false);
    bar->setElideMode(Qt::ElideNone);
    bar->setExpanding(false);
    QFont tabFont = bar->font();
    // The font shrinks by half points, but never below 6 points, until the captions fit within the
    // client width minus 8. For example, a 10 pt font needing 400 px steps to 9.5, 9 and so on
    // until the sum is at most 367 px.
    while (tabFont.pointSizeF() > 6 && TabBarWidth(*bar, tabFont) > kClientWidth - 8) {
        tabFont.setPointSizeF(tabFont.pointSizeF() - 0.5);
    }
    bar->setFont(tabFont);
    // A tab change made while a refresh pass runs comes from RefreshOnce itself and is not written
    // back. An index of -1, which means no tab, is ignored.
    connect(FTabs, &QTabWidget::currentChanged, this, [this](int index) {
        if (!FPasses.Running() && index >= 0) {
            FControls.ActiveTab = TabAt(index);
        }
    });

    lbinfo = Named(new QLabel, "lbinfo");
    lbinfo->setAutoFillBackground(true);
    QPalette grey = lbinfo->palette();
    // A fixed grey background with black text makes the status line look the same under any
    // desktop palette.
    grey.setColor(QPalette::Window, QColor(0xD4, 0xD0, 0xC8));
    grey.setColor(QPalette::WindowText, Qt::black);
    lbinfo->setPalette(grey);
    lbinfo->setContentsMargins(4, 2, 4, 2);
    lbinfo->setTextFormat(Qt::PlainText);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(4, 4, 4, 0);
    layout->setSpacing(4);
    layout->addWidget(FTabs, 1);
    layout->addWidget(lbinfo);

    // Centres the window on the primary screen's available area. Without a screen, the window
    // keeps the toolkit's default position.
    if (const QScreen* screen = QApplication::primaryScreen()) {
        const QRect area = screen->availableGeometry();
        move(area.center() - QPoint(kClientWidth / 2, kClientHeight / 2));
    }
    // This first refresh fills every widget from the model. Window and tray state still wait for
    // Start.
    Refresh();
}

QWidget* TMainWindow::BuildLoginTab() {
    auto* page = Named(new QWidget, "tsLogin");
    lbFacaLogin = Named(new QLabel, "lbFacaLogin");
    QFont bold = lbFacaLogin->font();
    bold.setBold(true);
    bold.setPointSizeF(bold.pointSizeF() * 1.2);
    lbFacaLogin->setFont(bold);

    edtEmail = Named(new QLineEdit, "edtEmail");
    edtSenha = Named(new QLineEdit, "edtSenha");
    edtSenha->setEchoMode(QLineEdit::Password);
    edtSenha->setStyleSheet(QStringLiteral("QLineEdit { lineedit-password-character: 42; }"));
    lbSenha = Named(new QLabel, "lbSenha");
    auto* lbLogin = Named(new QLabel(QStringLiteral("Login:")), "lbLogin");
    // The buddies let each label's mnemonic move focus to its edit.
    lbLogin->setBuddy(edtEmail);
    lbSenha->setBuddy(edtSenha);

    rbNfe = Named(new QRadioButton, "rbNfe");
    rbSat = Named(new QRadioButton, "rbSat");
    btIniciar = PlainButton("btIniciar");
    Button2 = PlainButton("Button2");
    Label2 = Named(new QLabel, "Label2");
    Label2->setWordWrap(true);
    Label2->setAlignment(Qt::AlignCenter);
    Label2->setAutoFillBackground(true);
    QPalette yellow = Label2->palette();
    yellow.setColor(QPalette::Window, Qt::yellow);
    yellow.setColor(QPalette::WindowText, Qt::black);
    Label2->setPalette(yellow);
    QFont labelFont = Label2->font();
    labelFont.setBold(true);
    Label2->setFont(labelFont);

    auto* form = new QFormLayout;
    form->addRow(lbLogin, edtEmail);
    form->addRow(lbSenha, edtSenha);

    auto* modes = new QHBoxLayout;
    modes->addWidget(rbNfe);
    modes->addWidget(rbSat);
    modes->addStretch(1);

    auto* buttons = new QHBoxLayout;
    buttons->addWidget(btIniciar);
    buttons->addWidget(Button2);

    auto* layout = new QVBoxLayout(page);
    layout->addSpacing(8);
    layout->addWidget(lbFacaLogin, 0, Qt::AlignHCenter);
    layout->addSpacing(8);
    layout->addLayout(form);
    layout->addSpacing(4);
    layout->addLayout(modes);
    layout->addSpacing(8);
    layout->addLayout(buttons);
    layout->addStretch(1);
    layout->addWidget(Label2);

    // textEdited fires only on user typing, not on setText. A refresh that copies the model into
    // an edit therefore never writes back into the model.
    connect(edtEmail, &QLineEdit::textEdited, this,
            [this](const QString& text) { FControls.edtEmail.Text = text.toStdString(); });
    connect(edtSenha, &QLineEdit::textEdited, this,
            [this](const QString& text) { FControls.edtSenha.Text = text.toStdString(); });
    // Enter in the password box starts the session, just like the button.
    connect(edtSenha, &QLineEdit::returnPressed, this, [this] { Call(&TWindowOperations::btIniciarClick); });
    connect(btIniciar, &QPushButton::clicked, this, [this] { Call(&TWindowOperations::btIniciarClick); });
    connect(Button2, &QPushButton::clicked, this, [this] { Call(&TWindowOperations::Button2Click); });
    // clicked fires only on user action. The setChecked calls made during a refresh therefore
    // never call the operations.
    connect(rbNfe, &QRadioButton::clicked, this, [this] { Call(&TWindowOperations::rbNfeClick); });
    connect(rbSat, &QRadioButton::clicked, this, [this] { Call(&TWindowOperations::rbSatClick); });
    return page;
}

QWidget* TMainWindow::BuildSatTab() {
    auto* page = Named(new QWidget, "tsDadosSAT");
    cbModeloSAT = Named(new QComboBox, "cbModeloSAT");
    cbModeloSAT->setMaxVisibleItems(14);
    edNomeDLL = Named(new QLineEdit, "edNomeDLL");
    sbNomeDLL = Named(new QToolButton, "sbNomeDLL");
    cbxModelo = Named(new QComboBox, "cbxModelo");
    Button1 = PlainButton("Button1");

    auto* lbModelo = new QLabel(QStringLiteral("Modelo SAT:"));
    lbModelo->setBuddy(cbModeloSAT);
    auto* lbDll = new QLabel(QStringLiteral("Local DLL:"));
    lbDll->setBuddy(edNomeDLL);

    auto* path = new QHBoxLayout;
    path->addWidget(edNomeDLL, 1);
    path->addWidget(sbNomeDLL);

    auto* layout = new QVBoxLayout(page);
    layout->addWidget(lbModelo);
    layout->addWidget(cbModeloSAT);
    layout->addSpacing(6);
    layout->addWidget(lbDll);
    layout->addLayout(path);
    layout->addSpacing(6);
    layout->addWidget(cbxModelo);
    layout->addSpacing(6);
    layout->addWidget(Button1, 0, Qt::AlignLeft);
    layout->addStretch(1);

    // activated fires only for picks made by the user, so SyncCombo's setCurrentIndex does not
    // trigger the change handler. The new index is stored before the operation runs so that the
    // operation sees it.
    connect(cbModeloSAT, &QComboBox::activated, this, [this](int index) {
        FControls.cbModeloSAT.ItemIndex = index;
        Call(&TWindowOperations::cbModeloSATChange);
    });
    connect(cbxModelo, &QComboBox::activated, this, [this](int index) {
        FControls.cbxModelo.ItemIndex = index;
        Call(&TWindowOperations::cbxModeloChange);
    });
    connect(edNomeDLL, &QLineEdit::textEdited, this,
            [this](const QString& text) { FControls.edNomeDLL.Text = text.toStdString(); });
    connect(sbNomeDLL, &QToolButton::clicked, this, [this] { Call(&TWindowOperations::sbNomeDLLClick); });
    connect(Button1, &QPushButton::clicked, this, [this] { Call(&TWindowOperations::Button1Click); });
    return page;
}

QWidget* TMainWindow::BuildNfeTab() {
    auto* page = Named(new QWidget, "tsDadosNfe");
    auto* lbCertificado = new QLabel(QStringLiteral("Informe o número de série do certificado digital:"));
    lbCertificado->setWordWrap(true);
    edtNumCertificado = Named(new QLineEdit, "edtNumCertificado");
    lbCertificado->setBuddy(edtNumCertificado);
    BitBtn1 = Named(new QToolButton, "BitBtn1");
    BitBtn1->setIcon(style()->standardIcon(QStyle::SP_DirOpenIcon));
    BitBtn1->setToolTip(QStringLiteral("Escolher o certificado digital"));

    rgAmbiente = Named(new QGroupBox, "rgAmbiente");
    FAmbienteButtons = new QButtonGroup(this);
    auto* ambienteLayout = new QVBoxLayout(rgAmbiente);
    // Creates two options with ids 0 and 1. The ids serve as indices into rgAmbiente.Items and
    // match its ItemIndex.
    for (int i = 0; i < 2; ++i) {
        auto* option = new QRadioButton;
        option->setObjectName(QStringLiteral("rgAmbiente%1").arg(i));
        FAmbienteButtons->addButton(option, i);
        ambienteLayout->addWidget(option);
    }

    auto* csc = Named(new QGroupBox(QStringLiteral("NFC-e")), "gbNfce");
    edtIDCSC = Named(new QLineEdit, "edtIDCSC");
    edtCSC = Named(new QLineEdit, "edtCSC");
    // The CSC is a secret like the password: masked the same way.
    edtCSC->setEchoMode(QLineEdit::Password);
    edtCSC->setStyleSheet(QStringLiteral("QLineEdit { lineedit-password-character: 42; }"));
    auto* cscLayout = new QFormLayout(csc);
    cscLayout->addRow(QStringLiteral("IdCSC"), edtIDCSC);
    cscLayout->addRow(QStringLiteral("CSC"), edtCSC);

    auto* serial = new QHBoxLayout;
    serial->addWidget(edtNumCertificado, 1);
    serial->addWidget(BitBtn1);

    auto* layout = new QVBoxLayout(page);
    layout->addWidget(lbCertificado);
    layout->addLayout(serial);
    layout->addSpacing(6);
    layout->addWidget(rgAmbiente);
    layout->addWidget(csc);
    layout->addStretch(1);

    connect(edtNumCertificado, &QLineEdit::textEdited, this,
            [this](const QString& text) { FControls.edtNumCertificado.Text = text.toStdString(); });
    connect(BitBtn1, &QToolButton::clicked, this, [this] { Call(&TWindowOperations::PickCertificate); });
    connect(edtIDCSC, &QLineEdit::textEdited, this,
            [this](const QString& text) { FControls.edtIDCSC.Text = text.toStdString(); });
    connect(edtCSC, &QLineEdit::textEdited, this,
            [this](const QString& text) { FControls.edtCSC.Text = text.toStdString(); });
    // The choice only updates the model and calls no core operation, so Refresh runs directly
    // instead of going through Call.
    connect(FAmbienteButtons, &QButtonGroup::idClicked, this, [this](int id) {
        FControls.rgAmbiente.ItemIndex = id;
        Refresh();
    });
    return page;
}

QWidget* TMainWindow::BuildLogTab() {
    auto* page = Named(new QWidget, "tsLog");
    chkSaveLog = Named(new QCheckBox, "chkSaveLog");
    chkLogDetalhado = Named(new QCheckBox, "chkLogDetalhado");
    mLog = Named(new QPlainTextEdit, "mLog");
    // The log is read-only and unwrapped, in a small fixed-width font, so that columns in the log
    // lines stay aligned.
    mLog->setReadOnly(true);
    mLog->setLineWrapMode(QPlainTextEdit::NoWrap);
    QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    mono.setPointSize(7);
    mLog->setFont(mono);

    auto* checks = new QHBoxLayout;
    checks->addWidget(chkSaveLog);
    checks->addWidget(chkLogDetalhado);
    checks->addStretch(1);

    auto* layout = new QVBoxLayout(page);
    layout->setContentsMargins(4, 4, 4, 4);
    layout->addLayout(checks);
    layout->addWidget(mLog, 1);

    // clicked rather than toggled is used so that SyncCheck's setChecked does not write back into
    // the model.
    connect(chkSaveLog, &QCheckBox::clicked, this,
            [this](bool checked) { FControls.chkSaveLog.Checked = checked; });
    connect(chkLogDetalhado, &QCheckBox::clicked, this,
            [this](bool checked) { FControls.chkLogDetalhado.Checked = checked; });
    return page;
}

// Every operation is followed by a refresh, so the widgets show whatever the operation changed in
// the model.
void TMainWindow::Call(void (TWindowOperations::*operation)()) {
    FLoop.Guarded([this, operation] { (FOperations.*operation)(); });
    Refresh();
}

void TMainWindow::Refresh() {
    // RefreshOnce runs through FPasses, whose Running state the slots check to tell changes made
    // by a refresh from changes made by the user.
    FPasses.Run([this] { RefreshOnce(); });
}

// Page contents are synced first, then tab visibility and the active tab, and the window state
// last.
void TMainWindow::RefreshOnce() {
    const TControls& c = FControls;
    SyncEdit(edtEmail, c.edtEmail);
    SyncEdit(edtSenha, c.edtSenha);
    SyncCaption(lbSenha, c.lbSenha);
    SyncCaption(lbFacaLogin, c.lbFacaLogin);
    SyncCaption(btIniciar, c.btIniciar);
    SyncCaption(Button2, c.Button2);
    SyncCheck(rbNfe, c.rbNfe);
    SyncCheck(rbSat, c.rbSat);
    SyncCaption(Label2, c.Label2);

    SyncCombo(cbModeloSAT, c.cbModeloSAT);
    SyncEdit(edNomeDLL, c.edNomeDLL);
    SyncCaption(sbNomeDLL, c.sbNomeDLL);
    SyncCombo(cbxModelo, c.cbxModelo);
    SyncCaption(Button1, c.Button1);

    SyncEdit(edtNumCertificado, c.edtNumCertificado);
    // For BitBtn1 only visibility is synced. Its enabled state stays as built.
    if (BitBtn1->isHidden() == c.BitBtn1.Visible) {
        BitBtn1->setHidden(!c.BitBtn1.Visible);
    }
    RefreshAmbiente();
    SyncEdit(edtIDCSC, c.edtIDCSC);
    SyncEdit(edtCSC, c.edtCSC);

    SyncCheck(chkSaveLog, c.chkSaveLog);
    SyncCheck(chkLogDetalhado, c.chkLogDetalhado);
    RefreshLog();
    SyncCaption(lbinfo, c.lbinfo);

    const int satIndex = TabIndex(TTab::DadosSAT);
    const int nfeIndex = TabIndex(TTab::DadosNfe);
    if (FTabs->isTabVisible(satIndex) != c.tsDadosSAT.Visible) {
        FTabs->setTabVisible(satIndex, c.tsDadosSAT.Visible);
    }
    if (FTabs->isTabVisible(nfeIndex) != c.tsDadosNfe.Visible) {
        FTabs->setTabVisible(nfeIndex, c.tsDadosNfe.Visible);
    }
    // The active tab is set after the visibility changes, so a tab shown in this same pass can
    // also be selected in it.
    if (FTabs->currentIndex() != TabIndex(c.ActiveTab)) {
        FTabs->setCurrentIndex(TabIndex(c.ActiveTab));
    }
    RefreshWindowState();
}

void TMainWindow::RefreshAmbiente() {
    const TControl& model = FControls.rgAmbiente;
    SyncState(rgAmbiente, model);
    if (rgAmbiente->title() != Q(model.Caption)) {
        rgAmbiente->setTitle(Q(model.Caption));
    }
    const auto buttons = FAmbienteButtons->buttons();
    for (QAbstractButton* button : buttons) {
        const int id = FAmbienteButtons->id(button);
        // Only ids inside Items get a caption and stay shown. With a single item, the second
        // button is blank and hidden.
        const bool present = id >= 0 && static_cast<std::size_t>(id) < model.Items.size();
        const QString caption = present ? Q(model.Items[static_cast<std::size_t>(id)]) : QString();
        if (button->text() != caption) {
            button->setText(caption);
        }
        if (button->isHidden() == present) {
            button->setHidden(!present);
        }
    }
    // button() returns null for -1 or any id without a button. Every button is then unchecked.
    QAbstractButton* wanted = FAmbienteButtons->button(model.ItemIndex);
    if (FAmbienteButtons->checkedButton() != wanted) {
        // An exclusive group cannot show "nothing chosen", so exclusivity is lifted to clear it.
        FAmbienteButtons->setExclusive(false);
        for (QAbstractButton* button : buttons) {
            button->setChecked(button == wanted);
        }
        FAmbienteButtons->setExclusive(true);
    }
}

void TMainWindow::RefreshLog() {
    const std::vector<std::string>& lines = FControls.mLog;
    const auto change = FLogView.Follow(lines, FControls.mLogRevision);
    // No change from FLogView means nothing new to show, and the widget is left untouched.
    if (!change) {
        return;
    }
    // On a redraw the text is cleared first, so the lines from From onward replace the whole log.
    if (change->Redraw) {
        mLog->clear();
    }
    if (change->From < lines.size()) {
        QStringList added;
        added.reserve(static_cast<qsizetype>(lines.size() - change->From));
        for (std::size_t i = change->From; i < lines.size(); ++i) {
            added << Q(lines[i]);
        }
        mLog->appendPlainText(added.join(QLatin1Char('\n')));
    }
}

void TMainWindow::Start() {
    FStarted = true;
    Refresh();
}

void TMainWindow::RefreshWindowState() {
    // Before Start, window and tray are left alone, so the window does not appear during the
    // core's start-up.
    if (!FStarted) {
        return;
    }
    const TControls& c = FControls;
    FTray.SetVisible(c.TrayIconVisible);
    if (c.WindowVisible) {
        // The window changes only when it is unshown or its minimised state differs from the
        // model. For example, a minimised window that the model wants normal gets showNormal, then
        // is raised and activated.
        if (!isVisible() || isMinimized() != c.WindowMinimized) {
            if (c.WindowMinimized) {
                showMinimized();
            } else {
                showNormal();
                raise();
                activateWindow();
            }
        }
    } else if (!FTray.Available()) {
        // Without a notification area a hidden window could never be found again: it stays on the
        // task bar, minimised.
        if (!isVisible() || !isMinimized()) {
            showMinimized();
        }
    } else if (isVisible()) {
        hide();
    }
}

void TMainWindow::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Spontaneous show events come from the window system. Only shows caused by the program run
    // FormShow, followed by a refresh.
    if (!event->spontaneous()) {
        FLoop.Guarded([this] { FOperations.FormShow(); });
        Refresh();
    }
}

void TMainWindow::closeEvent(QCloseEvent* event) {
    // The program ends through the core, which quits the loop; the window goes with it.
    event->ignore();
    // The close request goes to the core's Encerrar operation, which decides whether and how the
    // program ends.
    Call(&TWindowOperations::Encerrar);
}

void TMainWindow::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    // The user brought back, from the task bar, a window the model keeps hidden in the tray.
    if (event->type() == QEvent::WindowStateChange && !FPasses.Running() && !isMinimized() && isVisible() &&
        !FControls.WindowVisible) {
        Call(&TWindowOperations::ShowMainWindow);
    }
}

}  // namespace integrator::qt
