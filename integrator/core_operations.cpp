/*
 * Forwards each window operation to the main window's method of the same name, always through the
 * window's Guarded wrapper. The class holds only a reference to the window, so the window must
 * outlive it.
 */
#include "integrator/core_operations.h"

namespace integrator {

void TCoreOperations::FormShow() {
    // The lambda captures `this`, so FForm is reached when Guarded runs it, not when the lambda is
    // built.
    FForm.Guarded([this] { FForm.FormShow(); });
}
void TCoreOperations::btIniciarClick() {
    FForm.Guarded([this] { FForm.btIniciarClick(); });
}
void TCoreOperations::Button1Click() {
    FForm.Guarded([this] { FForm.Button1Click(); });
}
void TCoreOperations::Button2Click() {
    FForm.Guarded([this] { FForm.Button2Click(); });
}
void TCoreOperations::sbNomeDLLClick() {
    FForm.Guarded([this] { FForm.sbNomeDLLClick(); });
}
void TCoreOperations::PickCertificate() {
    FForm.Guarded([this] { FForm.PickCertificate(); });
}
void TCoreOperations::cbModeloSATChange() {
    FForm.Guarded([this] { FForm.cbModeloSATChange(); });
}
void TCoreOperations::cbxModeloChange() {
    FForm.Guarded([this] { FForm.cbxModeloChange(); });
}
void TCoreOperations::rbNfeClick() {
    FForm.Guarded([this] { FForm.rbNfeClick(); });
}
void TCoreOperations::rbSatClick() {
    FForm.Guarded([this] { FForm.rbSatClick(); });
}
void TCoreOperations::ShowMainWindow() {
    FForm.Guarded([this] { FForm.ShowMainWindow(); });
}
void TCoreOperations::Encerrar() {
    FForm.Guarded([this] { FForm.Encerrar(); });
}

}  // namespace integrator
