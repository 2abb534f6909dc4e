#pragma once

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "integrator/form_state.h"
#include "integrator/window_operations.h"

// What the tests of both windows (Qt, Win32) put in place of the core: a recorder of the operations
// the window calls, and the model as the core leaves it after start-up.

namespace test_support {

// Records which operation the window called and what the model held at that moment; a test may
// give an operation a body that changes the model as the core would.
class TRecordingOperations : public integrator::TWindowOperations {
public:
    explicit TRecordingOperations(integrator::TControls& controls) : FControls(controls) {}

    void FormShow() override { Record("FormShow"); }
    void btIniciarClick() override { Record("btIniciarClick"); }
    void Button1Click() override { Record("Button1Click"); }
    void Button2Click() override { Record("Button2Click"); }
    void sbNomeDLLClick() override { Record("sbNomeDLLClick"); }
    void PickCertificate() override { Record("PickCertificate"); }
    void cbModeloSATChange() override { Record("cbModeloSATChange"); }
    void cbxModeloChange() override { Record("cbxModeloChange"); }
    void rbNfeClick() override { Record("rbNfeClick"); }
    void rbSatClick() override { Record("rbSatClick"); }
    void ShowMainWindow() override { Record("ShowMainWindow"); }
    void Encerrar() override { Record("Encerrar"); }

    std::vector<std::string> Calls;
    std::vector<integrator::TControls> Seen;
    std::map<std::string, std::function<void()>> Bodies;

private:
    void Record(const std::string& name) {
        Calls.push_back(name);
        Seen.push_back(FControls);
        if (auto body = Bodies.find(name); body != Bodies.end()) {
            body->second();
        }
    }

    integrator::TControls& FControls;
};

// The model as the core leaves it after start-up with no settings file: NF-e mode, idle.
inline integrator::TControls StartupControls() {
    integrator::TControls c;
    c.tsDadosSAT.Visible = false;
    c.lbSenha.Caption = "Senha:";
    c.lbFacaLogin.Caption = "Faça seu login";
    c.btIniciar.Caption = "Inicializar";
    c.Button2.Caption = "Minimizar";
    c.rbNfe.Caption = " NFe/NFCe";
    c.rbNfe.Checked = true;
    c.rbSat.Caption = "S@T";
    c.Label2.Caption = "UTILIZANDO O SERVIDOR DE HOMOLOG DO LORIMAX";
    c.Label2.Visible = false;
    c.cbModeloSAT.Items = {"Selecione", "Bematech", "ControlID", "Daruma", "Vexor",  "Elgin", "Elgin II",
                           "Epson",     "Gertec",   "Kryptus",   "Nitere", "Tolmar", "Tanca", "Urano"};
    c.cbModeloSAT.ItemIndex = 0;
    c.sbNomeDLL.Caption = "...";
    c.cbxModelo.Items = {"satNenhum", "satDinamico_cdecl", "satDinamico_stdcall"};
    c.cbxModelo.ItemIndex = 0;
    c.Button1.Caption = "Consultar status";
    c.rgAmbiente.Caption = "Ambiente";
    c.rgAmbiente.Items = {"Produção", "Homologação"};
    c.chkSaveLog.Caption = "Salvar log de eventos";
    c.chkLogDetalhado.Caption = "Log detalhado";
    c.chkLogDetalhado.Visible = false;
    c.lbinfo.Caption = "...";
    return c;
}

}  // namespace test_support
