#include "integrator/sat_cycle/sat_cycle.h"

#include "platform/code_page.h"
#include "sat_client/sat_types.h"

namespace integrator {
namespace {

constexpr double kDefaultLayoutVersion = 0.07;

}  // namespace

TSatCycle::TSatCycle(TWindowContext& context, TCloudOperations& cloud, sat_client::TSatClient& sat)
    : FContext(context), FCloud(cloud), FSat(sat) {
    FSat.OnGetcodigoDeAtivacao = [this](std::string& Chave) { SatClientGetcodigoDeAtivacao(Chave); };
    FSat.OnGetsignAC = [this](std::string& Chave) { SatClientGetsignAC(Chave); };
    FSat.OnMensagemSEFAZ = [this](int ACod, const std::string& AMensagem) {
        SatClientMensagemSEFAZ(ACod, AMensagem);
    };
}

void TSatCycle::ConfigureSat() {
    TFormState& state = FContext.State;
    TControls& c = state.Controls;
    state.FHomologSEFAZ = state.FServidorHomologLorimax;
    if (state.fAssinatura.empty()) {
        return;
    }
    FSat.Config.XmlSignLib = sat_client::TSSLXmlSignLib::xsMsXml;
    // No binding model chosen means the standard one of every SAT library.
    if (c.cbxModelo.ItemIndex < 1) {
        c.cbxModelo.ItemIndex = static_cast<int>(sat_client::TSatModelo::satDinamico_stdcall);
    }
    FSat.SetModelo(static_cast<sat_client::TSatModelo>(c.cbxModelo.ItemIndex));
    FSat.SetNomeDLL(c.edNomeDLL.Text);
    FSat.Config.ide_numeroCaixa = 1;
    FSat.Config.ide_tpAmb =
        state.FHomologSEFAZ ? sat_client::TTipoAmbiente::taHomologacao : sat_client::TTipoAmbiente::taProducao;
    FSat.Config.SetEhUTF8(true);
    FSat.Config.infCFe_versaoDadosEnt = sat_client::LerNumeroFlexivel(state.fVersaoSAT, kDefaultLayoutVersion);
    FSat.CFe.IdentarXML = true;
}

void TSatCycle::ReinitSat() {
    ConfigureSat();
    FSat.SetInicializado(false);
    FSat.SetInicializado(true);
}

void TSatCycle::StopSat() {
    FSat.DesInicializar();
    FContext.tmBuscaXMLS.SetEnabled(false);
    FContext.Log.AddLogLine("SAT DesInicializado");
    FContext.Shell.ShowLoginFields();
}

void TSatCycle::ApplySatLibrary() {
    TControls& c = FContext.State.Controls;
    try {
        FSat.SetNomeDLL(c.edNomeDLL.Text);
        FSat.SetModelo(static_cast<sat_client::TSatModelo>(c.cbxModelo.ItemIndex < 0 ? 0 : c.cbxModelo.ItemIndex));
    } catch (const sat_client::ESatErro&) {
        c.cbxModelo.ItemIndex = static_cast<int>(FSat.Modelo());
        throw;
    }
}

bool TSatCycle::Inicializado() const { return FSat.Inicializado(); }

void TSatCycle::RunJob() {
    TFormState& state = FContext.State;
    FContext.Log.SetStatusLine("Buscando CFe...");
    FContext.Loop.ProcessMessages();
    FCloud.FetchSatJob();
    if (state.aSAT_id < 1) {
        FContext.Log.SetStatusLine("Nenhum CFe encontrado para a transmissão");
    }
    FContext.Loop.ProcessMessages();
}

void TSatCycle::SatClientGetcodigoDeAtivacao(std::string& Chave) {
    Chave = platform::Utf8ToAnsi(FContext.State.fCodigoAtivacao);
}

void TSatCycle::SatClientGetsignAC(std::string& Chave) { Chave = platform::Utf8ToAnsi(FContext.State.fAssinatura); }

void TSatCycle::SatClientMensagemSEFAZ(int ACod, const std::string& AMensagem) {
    FContext.Dialogs.MessageBox(std::to_string(ACod) + "-" + AMensagem, "", platform::TMessageKind::Warning);
}

}  // namespace integrator
