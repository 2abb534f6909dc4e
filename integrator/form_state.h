#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "integrator/journal/run_status.h"

// The state of the main window: its fields and, as plain data, every control that carries state.
// The core reads and writes this model; a front-end mirrors it into widgets and turns user input
// back into model changes and calls of the core's operations. Nothing here knows a widget toolkit.

namespace integrator {

// One control. Only the members that make sense for its kind are used: an edit has `Text`, a check
// box or radio button `Checked`, a button or label `Caption`, a list `Items` and `ItemIndex` (-1 when
// nothing is chosen).
struct TControl {
    std::string Text;
    std::string Caption;
    bool Checked = false;
    bool Visible = true;
    bool Enabled = true;
    std::vector<std::string> Items;
    int ItemIndex = -1;
};

enum class TTab { Login, DadosSAT, DadosNfe, LogComandos };

struct TControls {
    // Window and tray.
    bool WindowVisible = true;
    bool WindowMinimized = false;
    bool TrayIconVisible = false;
    std::string BalloonText;
    TTab ActiveTab = TTab::Login;

    // Tab sheets: only their visibility carries state ("Login" and "Log de comandos" always show).
    TControl tsDadosSAT;
    TControl tsDadosNfe;

    // "Login"
    TControl edtEmail;
    TControl edtSenha;
    TControl lbSenha;
    TControl lbFacaLogin;
    TControl btIniciar;
    TControl Button2;
    TControl rbNfe;
    TControl rbSat;
    TControl Label2;

    // "Dados do SAT CFe"
    TControl cbModeloSAT;
    TControl edNomeDLL;
    TControl sbNomeDLL;
    TControl cbxModelo;
    TControl Button1;

    // "Certificado A3"
    TControl edtNumCertificado;
    TControl BitBtn1;
    TControl rgAmbiente;
    TControl edtIDCSC;
    TControl edtCSC;

    // "Log de comandos"
    TControl chkSaveLog;
    TControl chkLogDetalhado;
    std::vector<std::string> mLog;
    // Grows with every change of `mLog`, so a front-end can tell cheaply whether to redraw it.
    std::uint64_t mLogRevision = 0;

    // Status line at the bottom of the window.
    TControl lbinfo;
};

// The fields of the main window, in declaration order.
struct TFormFields {
    std::string aToken;
    std::string aXML;
    std::string AXML_Retorno;
    std::int32_t aSAT_id = 0;
    std::int32_t FNFE_id = 0;
    std::string FAction;
    std::string aNfe_key;
    std::string FNFe_serie;
    std::string FNFe_modelo;
    std::string FJustificativa;
    std::string FIdentification;
    std::string FUF;
    std::string FnSeqEvento;
    std::string FPrintDANFE;
    std::string aSWHCNPJ;
    std::string aCNPJEMP;
    std::string aIEEMP;
    bool FHomologSEFAZ = false;
    bool FServidorHomologLorimax = false;
    std::int32_t aContador = 0;
    std::string fVersaoSAT;
    std::string fCodigoAtivacao;
    std::string fAssinatura;
    std::string C_Url_login;
    std::string C_Url_response;
    std::string C_Url_transmitter;
    std::string C_Url_Devolucao;
    std::string C_sat_authorization;
    bool aCancelamentoSAT = false;
    bool FTransmitiu = false;
    std::int32_t FFaixaInicial = 0;
    std::int32_t FFaixaFinal = 0;
};

struct TFormState : TFormFields {
    TControls Controls;
    // What the status file tells of this run; the window writes it after each poller tick.
    TRunStatus Run;
    // The service's answer to the last result it refused (the body of its HTTP error), for the journal.
    std::string LastPostRefusal;
};

}  // namespace integrator
