#pragma once

namespace integrator {

// The core's operations the window calls on user input. Each call may change the model
// (`TControls`); the window shows the changes when control comes back to the event loop. None of
// them lets an exception escape: the core ends its actions through its own error handler.
class TWindowOperations {
public:
    virtual ~TWindowOperations() = default;

    virtual void FormShow() = 0;
    virtual void btIniciarClick() = 0;
    virtual void Button1Click() = 0;
    virtual void Button2Click() = 0;
    virtual void sbNomeDLLClick() = 0;
    virtual void PickCertificate() = 0;
    virtual void cbModeloSATChange() = 0;
    virtual void cbxModeloChange() = 0;
    virtual void rbNfeClick() = 0;
    virtual void rbSatClick() = 0;
    virtual void ShowMainWindow() = 0;
    // Tray menu "Encerrar" and the window's close box: the program ends.
    virtual void Encerrar() = 0;
};

}  // namespace integrator
