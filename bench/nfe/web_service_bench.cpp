// What the NF-e component adds to a web-service exchange: the status query through TNfeComponent
// (message, schema check, SOAP envelope, TLS client certificate, answer reading) against the same
// request sent by bare libcurl with the same key and certificate, both to sefaz-sim on loopback and
// both on a connection of their own, as the component makes every call. Target: at most 5 ms more.
#include <benchmark/benchmark.h>
#include <curl/curl.h>

#include <cstdio>
#include <memory>
#include <stdexcept>
#include <string>

#include "bench/nfe/median_runs.h"
#include "nfe/nfe_component.h"
#include "tests/support/nfe_rig.h"

namespace {

using test_support::TNfePki;
using test_support::TSefazSim;

// The simulator is created on first use and never deleted, so it lasts until the process exits.
TSefazSim& Sim() {
    static auto* sim = new TSefazSim();
    return *sim;
}

// This is a fixed SOAP 1.2 status request for environment 2. The bare benchmark posts it
// unchanged.
const std::string kEnvelope =
    "<?xml version=\"1.0\" encoding=\"utf-8\"?><soap12:Envelope "
    "xmlns:soap12=\"http://www.w3.org/2003/05/soap-envelope\"><soap12:Body><nfeDadosMsg "
    "xmlns=\"http://www.portalfiscal.inf.br/nfe/wsdl/NFeStatusServico4\"><consStatServ "
    "xmlns=\"http://www.portalfiscal.inf.br/nfe\" versao=\"4.00\"><tpAmb>2</tpAmb><cUF>35</cUF>"
    "<xServ>STATUS</xServ></consStatServ></nfeDadosMsg></soap12:Body></soap12:Envelope>";

// Why the bare exchange failed, kept while the benchmark library reports it.
std::string FailedExchange;

// This is libcurl's write callback. It appends size*count bytes to the string given as WRITEDATA.
// Returning exactly that count tells libcurl the data was taken; any other value makes the
// transfer fail.
size_t Collect(char* data, size_t size, size_t count, void* user) {
    static_cast<std::string*>(user)->append(data, size * count);
    return size * count;
}

void BM_BareLibcurlRoundTrip(benchmark::State& state) {
    const TNfePki& pki = TNfePki::Get();
    const std::string url = Sim().Url("NFeStatusServico4");
    CURL* curl = curl_easy_init();
    // The header list is built once, outside the loop, and freed after it. The reset in each round
    // drops the option, so the list is attached again every time.
    curl_slist* headers = curl_slist_append(
        nullptr,
        "Content-Type: application/soap+xml; charset=utf-8; "
        "action=\"http://www.portalfiscal.inf.br/nfe/wsdl/NFeStatusServico4/nfeStatusServicoNF\"");
    for (auto _ : state) {
        std::string answer;
        // The reset clears every option from the previous round, so each round sets the same full
        // list from scratch.
        curl_easy_reset(curl);
        curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
        curl_easy_setopt(curl, CURLOPT_CAINFO, pki.File("ca.pem").c_str());
        curl_easy_setopt(curl, CURLOPT_SSLCERT, pki.File("client.pem").c_str());
        curl_easy_setopt(curl, CURLOPT_SSLKEY, pki.File("client.key").c_str());
        // Each round opens a new connection and does not keep it afterwards.
        curl_easy_setopt(curl, CURLOPT_FRESH_CONNECT, 1L);
        curl_easy_setopt(curl, CURLOPT_FORBID_REUSE, 1L);
        // A full handshake each time, as the component makes.
        curl_easy_setopt(curl, CURLOPT_SSL_SESSIONID_CACHE, 0L);
        curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
        curl_easy_setopt(curl, CURLOPT_POSTFIELDS, kEnvelope.c_str());
        curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &Collect);
        curl_easy_setopt(curl, CURLOPT_WRITEDATA, &answer);
        // The buffer starts zeroed, so the failure message below has an empty part when libcurl
        // writes nothing into it.
        char error[CURL_ERROR_SIZE] = {};
        curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error);
        const CURLcode code = curl_easy_perform(curl);
        // Success needs two things: a completed transfer and cStat 107 in the answer. A transfer
        // that finishes with any other status still counts as a failure.
        if (code != CURLE_OK || answer.find("<cStat>107</cStat>") == std::string::npos) {
            // The message joins libcurl's text for the code, the error buffer and at most the
            // first 300 characters of the answer.
            FailedExchange =
                std::string(curl_easy_strerror(code)) + " " + error + ": " + answer.substr(0, 300);
            state.SkipWithError(FailedExchange.c_str());
            // The first failure ends the benchmark, so a broken setup is not timed again and
            // again.
            break;
        }
    }
    curl_slist_free_all(headers);
    curl_easy_cleanup(curl);
}
// Real time is used because most of each exchange is spent waiting on the simulator and the
// network stack, not on this process's CPU.
BENCHMARK(BM_BareLibcurlRoundTrip)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ComponentStatusServico(benchmark::State& state) {
    const TNfePki& pki = TNfePki::Get();
    nfe::TNfeComponent component;
    nfe::TConfiguracoes& c = component.Configuracoes;
    c.Certificados.NumeroSerie = pki.ClientSerial();
    c.Certificados.ArquivoPFX = pki.File("client.p12");
    c.Certificados.SenhaPFX = pki.Pkcs12Password();
    c.WebServices.CAFile = pki.File("ca.pem");
    // The service table that the simulator writes is what points the component at it on loopback.
    c.WebServices.ArquivoEnderecos = Sim().WriteServiceTable();
    c.WebServices.Ambiente = nfe::TAmbiente::taHomologacao;
    c.Arquivos.PathSchemas = NFE_SCHEMAS;
    // One component, configured once, serves every iteration.
    for (auto _ : state) {
        if (!component.StatusServico()) {
            state.SkipWithError("component exchange failed");
            break;
        }
    }
}
BENCHMARK(BM_ComponentStatusServico)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    if (!bench_nfe::InitializeRepeated(argc, argv, 7)) {
        return 1;
    }
    // libcurl is set up globally, and the simulator is started before any benchmark runs, so
    // neither cost falls inside a measurement.
    curl_global_init(CURL_GLOBAL_DEFAULT);
    Sim();
    // Passing true makes the reporter collect wall time, which matches the UseRealTime on both
    // benchmarks.
    bench_nfe::TMedianReporter reporter(true);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    const double bare = reporter.Median("BM_BareLibcurlRoundTrip");
    const double ours = reporter.Median("BM_ComponentStatusServico");
    if (bare > 0 && ours > 0) {
        // For example, 12.40 ms for the component and 10.00 ms for bare libcurl print an overhead
        // of 2.40 ms, which is 0.48x of the budget.
        std::printf(
            "NF-e status exchange: component %.2f ms, bare libcurl %.2f ms; overhead %.2f ms = %.2fx of "
            "the 5 ms budget\n",
            ours, bare, ours - bare, (ours - bare) / 5.0);
    }
    return 0;
}
