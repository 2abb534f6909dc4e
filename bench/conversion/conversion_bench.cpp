// A sale's way from the service's NF-e text to the sale data bytes the SAT device takes (read,
// convert, write), against the floor of libxml2 merely parsing the same text into a tree. Both run
// on a 500-item NFC-e, the most a CF-e may carry.

#include <benchmark/benchmark.h>
#include <libxml/parser.h>

#include <cstdio>
#include <map>
#include <string>

#include "integrator/conversion/sale_converter.h"
#include "nfe/nfe_component.h"

namespace {

// Item(n) builds one <det> element numbered n from fixed text. Only the number, the EAN tail
// (100000 + n, so item 7 ends in 100007) and the lot vary. Every tenth item (n divisible by 10)
// also carries a <comb> block, so a 500-item note holds 50 of those and 450 without.
std::string Item(int n) {
    const std::string i = std::to_string(n);
    const bool fuel = n % 10 == 0;
    std::string item =
        "<det nItem=\"" + i + "\"><prod><cProd>PRD-" + i + ".01</cProd><cEAN>7891234" +
        std::to_string(100000 + n) + "</cEAN><xProd>Produto de teste nº " + i +
        " (embalagem - 500 g)</xProd><NCM>09012100</NCM><CEST>1700100</CEST>"
        "<CFOP>5102</CFOP><uCom>UN</uCom><qCom>2.0000</qCom><vUnCom>12.3456789012</vUnCom>"
        "<vProd>24.69</vProd><cEANTrib>SEM GTIN</cEANTrib><uTrib>UN</uTrib><qTrib>2.0000</qTrib>"
        "<vUnTrib>12.3456789012</vUnTrib><vDesc>0.50</vDesc><indTot>1</indTot>";
    if (fuel) {
        item +=
            "<comb><cProdANP>320102001</cProdANP><descANP>GASOLINA C COMUM</descANP><UFCons>SP</UFCons>"
            "</comb>";
    }
    item +=
        "</prod><imposto><vTotTrib>3.21</vTotTrib><ICMS><ICMS00><orig>0</orig><CST>00</CST><modBC>3</modBC>"
        "<vBC>24.19</vBC><pICMS>18.00</pICMS><vICMS>4.35</vICMS></ICMS00></ICMS><PIS><PISAliq><CST>01</CST>"
        "<vBC>24.19</vBC><pPIS>1.6500</pPIS><vPIS>0.40</vPIS></PISAliq></PIS><COFINS><COFINSAliq><CST>01</"
        "CST>"
        "<vBC>24.19</vBC><pCOFINS>7.6000</pCOFINS><vCOFINS>1.84</vCOFINS></COFINSAliq></COFINS></imposto>"
        "<infAdProd>Lote " +
        i + "</infAdProd></det>";
    return item;
}

// Wraps `items` generated <det> elements between a fixed header (ide, emit, dest) and a fixed
// trailer (totals, two payments, a signature stub and a protocol). The totals and payments are
// literal text and are not computed from the items.
std::string Nfce(int items) {
    std::string text =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?><nfeProc xmlns=\"http://www.portalfiscal.inf.br/nfe\" "
        "versao=\"4.00\"><NFe><infNFe versao=\"4.00\" Id=\"NFe35260312345678000195650010000012341000012345\">"
        "<ide><cUF>35</cUF><cNF>00001234</cNF><natOp>VENDA</natOp><mod>65</mod><serie>1</serie><nNF>1234</"
        "nNF>"
        "<dhEmi>2026-03-10T14:05:00-03:00</dhEmi><tpNF>1</tpNF><idDest>1</idDest><cMunFG>3550308</cMunFG>"
        "<tpImp>4</tpImp><tpEmis>1</tpEmis><cDV>5</cDV><tpAmb>2</tpAmb><finNFe>1</finNFe><indFinal>1</"
        "indFinal>"
        "<indPres>1</indPres><procEmi>0</procEmi><verProc>1.0</verProc></ide><emit><CNPJ>12345678000195</"
        "CNPJ>"
        "<xNome>Mercado Teste Ltda</xNome><enderEmit><xLgr>Rua A</xLgr><nro>1</nro><xBairro>Centro</xBairro>"
        "<cMun>3550308</cMun><xMun>São Paulo</xMun><UF>SP</UF><CEP>01001000</CEP></enderEmit>"
        "<IE>111222333444</IE><CRT>3</CRT></emit><dest><CPF>12345678909</CPF><xNome>Cliente Teste</xNome>"
        "<indIEDest>9</indIEDest></dest>";
    // Items are numbered from 1 through `items`, both included.
    for (int n = 1; n <= items; ++n) {
        text += Item(n);
    }
    text +=
        "<total><ICMSTot><vBC>0.00</vBC><vICMS>0.00</vICMS><vProd>12345.00</vProd><vNF>12095.00</vNF></"
        "ICMSTot>"
        "</total><transp><modFrete>9</modFrete></transp><pag><detPag><tPag>01</tPag><vPag>10000.00</vPag>"
        "</detPag><detPag><tPag>17</tPag><vPag>2095.00</vPag></detPag></pag><infAdic><infCpl>Obrigado</"
        "infCpl>"
        "</infAdic></infNFe><Signature xmlns=\"http://www.w3.org/2000/09/xmldsig#\"><SignedInfo>"
        "<DigestValue>AAAA</DigestValue></SignedInfo><SignatureValue>BBBB</SignatureValue></Signature></NFe>"
        "<protNFe versao=\"4.00\"><infProt><cStat>100</cStat></infProt></protNFe></nfeProc>";
    return text;
}

// The function-local static builds the text once, on the first call. Both benchmarks and main's
// printout therefore share one copy, and the cost of generating it stays out of every timed loop.
const std::string& Text() {
    static const std::string text = Nfce(500);
    return text;
}

// This is the floor: the text is parsed into a tree and freed, and nothing more. XML_PARSE_NONET
// keeps libxml2 from fetching anything over the network.
void BM_LibXml2BareParse(benchmark::State& state) {
    const std::string& text = Text();
    for (auto _ : state) {
        xmlDocPtr doc =
            xmlReadMemory(text.data(), static_cast<int>(text.size()), nullptr, nullptr, XML_PARSE_NONET);
        // DoNotOptimize keeps the compiler from discarding a parse whose result is otherwise
        // unused.
        benchmark::DoNotOptimize(doc);
        xmlFreeDoc(doc);
    }
    // The throughput figure is iterations times text size.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_LibXml2BareParse)->Unit(benchmark::kMicrosecond);

// This is the full path: load the NF-e text into the component, convert it, then generate the sale
// data from sat.CFe.
void BM_NfeToSaleData(benchmark::State& state) {
    const std::string& text = Text();
    integrator::TFormFields form;
    form.aSWHCNPJ = "16716114000172";
    sat_client::TSatClient sat;
    nfe::TNfeComponent component;
    // The lambda captures sat by reference, so the converter that holds it must not outlive sat;
    // both live until this function returns.
    integrator::TSaleConverter converter(form, sat, component, [&sat] { sat.CFe.IdentarXML = true; });
    for (auto _ : state) {
        // Clearing first makes each iteration start from an empty list instead of holding what the
        // previous iteration loaded.
        component.NotasFiscais.Clear();
        // The || short-circuits, so conversion is attempted only after a successful load. Either
        // failure ends the run with an error instead of timing a failing path.
        if (!component.NotasFiscais.LoadFromString(text) || !converter.ConvertNfeToCfe()) {
            state.SkipWithError("the benchmark's NF-e was not converted");
            break;
        }
        // Generating the output text is inside the timed loop and counts as part of the path.
        benchmark::DoNotOptimize(sat.CFe.GerarXML(true));
    }
    // This uses the same byte basis as the floor, so the two throughput figures compare directly.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_NfeToSaleData)->Unit(benchmark::kMicrosecond);

// Remembers each benchmark's CPU time per iteration (steadier than wall time on a shared machine) so the
// comparison can be printed at the end.
class TRatioReporter : public benchmark::ConsoleReporter {
public:
    // Keyed by benchmark name. A later run under the same name overwrites the earlier time.
    std::map<std::string, double> Times;

    // The normal console output comes first, and then the times are recorded.
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            // Only plain iteration rows that actually ran are kept. Aggregate rows such as means
            // from repetitions are left out.
            if (run.run_type == Run::RT_Iteration && run.iterations > 0) {
                Times[run.benchmark_name()] = run.GetAdjustedCPUTime();
            }
        }
    }
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    // Unknown flags end the program with status 1 before anything runs.
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    TRatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    // If a filter left out either benchmark, its lookup finds nothing and no ratio is printed.
    const auto floor = reporter.Times.find("BM_LibXml2BareParse");
    const auto ours = reporter.Times.find("BM_NfeToSaleData");
    // The floor must be positive so the division is defined. For example, 900 µs against 600 µs
    // prints 1.50x.
    if (floor != reporter.Times.end() && ours != reporter.Times.end() && floor->second > 0) {
        std::printf(
            "NF-e text (%zu bytes, 500 items) to sale data / libxml2 bare parse: %.2fx (target <= 1.5x)\n",
            Text().size(), ours->second / floor->second);
    }
    return 0;
}
