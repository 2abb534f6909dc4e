#pragma once

#include "integrator/main_window.h"
#include "integrator/window_operations.h"

namespace integrator {

// The window's operations carried out by the core: each runs as the message loop runs a user
// action, so a silent abort ends it quietly and any other error reaches the application's handler.
class TCoreOperations : public TWindowOperations {
public:
    explicit TCoreOperations(TfrmPrincipal& form) : FForm(form) {}

    void FormShow() override;
    void btIniciarClick() override;
    void Button1Click() override;
    void Button2Click() override;
    void sbNomeDLLClick() override;
    void PickCertificate() override;
    void cbModeloSATChange() override;
    void cbxModeloChange() override;
    void rbNfeClick() override;
    void rbSatClick() override;
    void ShowMainWindow() override;
    void Encerrar() override;

private:
    TfrmPrincipal& FForm;
};

}  // namespace integrator
