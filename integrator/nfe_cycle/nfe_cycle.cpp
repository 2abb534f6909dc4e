#include "integrator/nfe_cycle/nfe_cycle.h"

#include <filesystem>

namespace integrator {

TNfeCycle::TNfeCycle(TWindowContext& context, TCloudOperations& cloud, nfe::TNfeComponent& component)
    : FContext(context), FCloud(cloud), FComponent(component) {}

void TNfeCycle::ConfigureNfe() {
    TFormState& state = FContext.State;
    const TControls& c = state.Controls;
    nfe::TConfiguracoes& config = FComponent.Configuracoes;
    const std::filesystem::path folder(FContext.ProgramFolder);

    config.Geral.VersaoDF = nfe::TVersaoDF::ve400;
    config.Geral.VersaoQRCode = nfe::TVersaoQRCode::veqr200;
    const bool homologacao = c.rgAmbiente.ItemIndex == 1;
    config.WebServices.Ambiente = homologacao ? nfe::TAmbiente::taHomologacao : nfe::TAmbiente::taProducao;
    config.Certificados.NumeroSerie = c.edtNumCertificado.Text;
    config.Arquivos.AdicionarLiteral = true;
    config.Geral.Salvar = true;
    config.Arquivos.Salvar = true;
    config.Arquivos.PathNFe = (folder / "logNF" / "NF").string();
    config.Arquivos.PathInu = (folder / "logNF").string();
    config.Arquivos.PathEvento = (folder / "logNF").string();
    config.Arquivos.PathSalvar = (folder / "logNF").string();
    config.Arquivos.PathSchemas = (folder / "Schemas").string();
    config.Geral.IdCSC = c.edtIDCSC.Text;
    config.Geral.CSC = c.edtCSC.Text;
    config.Geral.SSLLib = nfe::TSSLLib::libCapicom;
    if (!state.FUF.empty()) {
        config.WebServices.UF = state.FUF;
    }
    state.FHomologSEFAZ = homologacao;
    FContext.Log.AddLogLine(homologacao ? "NF-e em Homologação." : "NF-e em Produção.");
}

void TNfeCycle::RunJob() {
    FContext.Log.SetStatusLine("Buscando NF-e ou NFC-e...");
    FContext.Loop.ProcessMessages();
    FCloud.FetchNfeJob();
    if (FContext.State.FNFE_id < 1 && FContext.State.FAction != "invalidate") {
        FContext.Log.SetStatusLine("Nenhuma NF encontrada para a transmissão");
    }
    FContext.Loop.ProcessMessages();
}

}  // namespace integrator
