// The integrator's own time per NF-e job: one NF-e poller job (a consultation: the document written
// to "XML_transmitir", loaded, the journal's records with their disk flushes, the log block, the
// post) through TNfeCycle against sefaz-sim, compared with the component's own call for the same job
// (the simulator's round trip and the component's work). The cloud is a fake that answers at once,
// so the difference is what the cycle adds.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "bench/nfe/median_runs.h"
#include "integrator/log/command_log.h"
#include "integrator/nfe_cycle/nfe_cycle.h"
#include "platform/manual_event_loop.h"
#include "tests/support/nfe_rig.h"
#include "tests/support/recording_dialogs.h"

namespace {

namespace fs = std::filesystem;
using test_support::TNfePki;
using test_support::TSefazSim;

// The simulator is created on the first call, on the heap, and is kept until the process exits.
// main calls this before any benchmark so that its start-up is not timed.
TSefazSim& Sim() {
    static auto* sim = new TSefazSim();
    return *sim;
}

// Reads the whole fixture as bytes. If the file cannot be opened, the result is an empty string.
std::string Document() {
    std::ifstream file(fs::path(NFE_FIXTURES) / "nfe_assinar.xml", std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
}

// Points the component at the test PKI's certificate, PKCS#12 file and CA, and at the simulator's
// service table, in homologation. A new service table is written on each call.
void Configure(nfe::TNfeComponent& component) {
    const TNfePki& pki = TNfePki::Get();
    nfe::TConfiguracoes& c = component.Configuracoes;
    c.Certificados.NumeroSerie = pki.ClientSerial();
    c.Certificados.ArquivoPFX = pki.File("client.p12");
    c.Certificados.SenhaPFX = pki.Pkcs12Password();
    c.WebServices.CAFile = pki.File("ca.pem");
    c.WebServices.ArquivoEnderecos = Sim().WriteServiceTable();
    c.WebServices.Ambiente = nfe::TAmbiente::taHomologacao;
}

// Hands out one consultation job per fetch and takes every post.
class TInstantCloud : public integrator::TCloudOperations {
public:
    // Holds a reference, so the form state must outlive this cloud.
    explicit TInstantCloud(integrator::TFormState& state) : FState(state) {}
    void SetupEndpoints() override {}
    void Login() override {}
    void FetchSatConfig() override {}
    void FetchSatJob() override {}
    bool PostSatResult(bool) override { return true; }
    // Each fetch sets up a new consultation job with the next id (1, then 2, and so on) and a
    // distinct document URL.
    void FetchNfeJob() override {
        FState.FNFE_id = ++FNextId;
        FState.FAction = "consult";
        FState.FNFe_serie = "1";
        FState.FNFe_modelo = "55";
        FState.FUF = "SP";
        FState.aXML = "https://documents.example/" + std::to_string(FNextId);
    }
    // Counts only successful posts and always reports the post as accepted.
    bool PostNfeResult(bool success) override {
        Posted += success ? 1 : 0;
        return true;
    }
    // Ignores the URL and writes the fixture document to whatever path the cycle asks for.
    void DownloadDocument(const std::string&, const std::string& path) override {
        std::ofstream(path, std::ios::binary) << FDocument;
    }
    int Posted = 0;

private:
    integrator::TFormState& FState;
    std::string FDocument = Document();
    int FNextId = 0;
};

class TNoShell : public integrator::TShell {
public:
    void ShowLoginFields() override {}
    void WriteSettings() override {}
};

// This is the baseline: the component's consultation alone, with the document loaded once outside
// the loop.
void BM_ComponentConsultation(benchmark::State& state) {
    nfe::TNfeComponent component;
    Configure(component);
    component.NotasFiscais.LoadFromString(Document());
    for (auto _ : state) {
        component.Consultar();
    }
}
BENCHMARK(BM_ComponentConsultation)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_CycleConsultationJob(benchmark::State& state) {
    const fs::path folder =
        fs::temp_directory_path() / ("pravelo_nfe_job_bench_" + std::to_string(::getpid()));
    // Clears anything left by an earlier run with the same process id.
    fs::remove_all(folder);
    fs::create_directories(folder);
    {
        integrator::TFormState form;
        form.Controls.rgAmbiente.ItemIndex = 1;
        form.Controls.edtNumCertificado.Text = TNfePki::Get().ClientSerial();
        integrator::TCommandLog log(form.Controls, folder.string());
        platform::TManualEventLoop loop;
        test_support::TRecordingDialogs dialogs;
        TNoShell shell;
        // The timers' callbacks do nothing; each job is driven directly through RunJob.
        auto satTimer = loop.CreateTimer(std::chrono::milliseconds(3000), [] {});
        auto nfeTimer = loop.CreateTimer(std::chrono::milliseconds(3000), [] {});
        integrator::TWindowContext context{form,  log,       dialogs,   loop,
                                           shell, *satTimer, *nfeTimer, folder.string()};
        TInstantCloud cloud(form);
        nfe::TNfeComponent component;
        integrator::TNfeSettings settings;
        settings.Pkcs11Module.clear();
        settings.Pkcs12File = TNfePki::Get().File("client.p12");
        settings.CAFile = TNfePki::Get().File("ca.pem");
        integrator::TNfeCycle cycle(context, cloud, component, settings);
        // ConfigureNfe runs first, so the Configure call after it has the last word on the
        // component's settings.
        cycle.ConfigureNfe();
        // The address table and the PKCS#12 password the benchmark's own configuration names.
        Configure(component);
        fs::copy_file(component.Configuracoes.WebServices.ArquivoEnderecos, folder / "nfe_services.ini");
        for (auto _ : state) {
            cycle.RunJob();
        }
        // Each iteration should post exactly one success, so a smaller count means at least one
        // job failed.
        if (cloud.Posted != static_cast<int>(state.iterations())) {
            state.SkipWithError("a job was not answered with a success");
        }
    }
    fs::remove_all(folder);
}
BENCHMARK(BM_CycleConsultationJob)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    if (!bench_nfe::InitializeRepeated(argc, argv, 7)) {
        return 1;
    }
    // Starts the simulator before any benchmark runs.
    Sim();
    bench_nfe::TMedianReporter reporter(true);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    const double component = reporter.Median("BM_ComponentConsultation");
    const double cycle = reporter.Median("BM_CycleConsultationJob");
    // The difference is the integrator's own time. For example, a 42.00 ms cycle and a 35.50 ms
    // component call print 6.50 ms.
    if (component > 0 && cycle > 0) {
        std::printf(
            "NF-e consultation job: cycle %.2f ms, component call alone %.2f ms; the integrator's own "
            "time %.2f ms per job\n",
            cycle, component, cycle - component);
    }
    return 0;
}
