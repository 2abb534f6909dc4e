// Writing the sale data of a 500-item, 10-payment sale (the layout's limits) with the CF-e writer,
// against building and serialising the same tree with libxml2. Prints ours / libxml2's as a ratio.

#include <benchmark/benchmark.h>
#include <libxml/tree.h>

#include <cstdio>
#include <iostream>
#include <map>
#include <string>

#include "sat_client/cfe.h"

namespace {

using namespace sat_client;

constexpr int kItens = 500;
constexpr int kPagamentos = 10;

// Builds the sale with kItens items and kPagamentos payments. IdentarXML asks the writer for
// indented output, matching the formatted dump in Libxml2.
TCFe MontarVenda() {
    TCFe cfe;
    cfe.IdentarXML = true;
    cfe.infCFe.versaoDadosEnt = 0.08;
    cfe.ide.CNPJ = "16716114000172";
    // signAC is a 344-character placeholder filled with 'A'.
    cfe.ide.signAC = std::string(344, 'A');
    cfe.ide.numeroCaixa = 1;
    cfe.Emit.CNPJ = "11111111111111";
    cfe.Emit.IE = "111111111111";
    cfe.Emit.cRegTrib = TRegTrib::RTRegimeNormal;
    cfe.Dest.CNPJCPF = "12345678909";
    cfe.Dest.xNome = "Cliente da Silva";
    for (int i = 1; i <= kItens; ++i) {
        TCFeDet& det = cfe.Det.Add();
        det.nItem = i;
        det.Prod.cProd = "PROD" + std::to_string(i);
        det.Prod.xProd = "Produto de teste numero " + std::to_string(i) + " pacote 500g";
        det.Prod.NCM = "09012100";
        det.Prod.CEST = "1234567";
        det.Prod.CFOP = "5102";
        det.Prod.uCom = "UN";
        // The quantity cycles from 1 to 7: item 6 gives 7, and item 7 gives 1.
        det.Prod.qCom = 1 + i % 7;
        // The unit price grows with the item number; item 10, for example, costs 13.49.
        det.Prod.vUnCom = 3.49 + i;
        // Only every third item gets a 0.50 discount. The others have 0, and Libxml2 then leaves
        // their vDesc out.
        det.Prod.vDesc = i % 3 == 0 ? 0.5 : 0;
        det.Imposto.vItem12741 = 0.37 * i;
        det.Imposto.ICMS.CST = TCSTIcms::cst00;
        det.Imposto.ICMS.pICMS = 18;
        det.Imposto.PIS = {TCstPis::pis01, 3.49 + i, 0.0165, 0, 0, 0};
        det.Imposto.COFINS = {TCstCofins::cof01, 3.49 + i, 0.076, 0, 0, 0};
    }
    for (int i = 0; i < kPagamentos; ++i) {
        TMP& mp = cfe.Pagto.Add();
        // Odd payments are credit card and even ones are cash. Only the odd ones get cAdmC 4,
        // which Libxml2 writes as "004".
        mp.cMP = i % 2 ? TCodigoMP::mpCartaodeCredito : TCodigoMP::mpDinheiro;
        // The amounts run from 100.25 for the first payment to 1002.50 for the tenth.
        mp.vMP = 100.25 * (i + 1);
        mp.cAdmC = i % 2 ? 4 : 0;
    }
    cfe.Total.vCFeLei12741 = 1234.56;
    cfe.InfAdic.infCpl = "Obrigado pela preferencia";
    return cfe;
}

// Formats with a fixed number of decimals through printf: Decimal(0.0165, 4) gives "0.0165", and
// Decimal(4.49, 2) gives "4.49". 64 bytes holds any value the benchmarks pass.
std::string Decimal(double valor, int casas) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.*f", casas, valor);
    return buffer;
}

// xmlNewTextChild escapes XML special characters in the value and returns the new element.
xmlNodePtr Filho(xmlNodePtr pai, const char* nome, const std::string& valor) {
    return xmlNewTextChild(pai, nullptr, BAD_CAST nome, BAD_CAST valor.c_str());
}

// Creates an empty element under pai for later children to hang from.
xmlNodePtr Grupo(xmlNodePtr pai, const char* nome) {
    return xmlNewChild(pai, nullptr, BAD_CAST nome, nullptr);
}

// The same elements and values, built as a libxml2 tree and serialised with indentation.
std::string Libxml2(const TCFe& cfe) {
    xmlDocPtr doc = xmlNewDoc(BAD_CAST "1.0");
    xmlNodePtr raiz = xmlNewNode(nullptr, BAD_CAST "CFe");
    xmlDocSetRootElement(doc, raiz);
    xmlNodePtr inf = Grupo(raiz, "infCFe");
    // versaoDadosEnt 0.08 is written as "0.08".
    xmlNewProp(inf, BAD_CAST "versaoDadosEnt", BAD_CAST Decimal(cfe.infCFe.versaoDadosEnt, 2).c_str());
    xmlNodePtr ide = Grupo(inf, "ide");
    Filho(ide, "CNPJ", cfe.ide.CNPJ);
    Filho(ide, "signAC", cfe.ide.signAC);
    // numeroCaixa is written as fixed text, not read from cfe. The same holds for indRatISSQN,
    // indRegra and the Orig and CST codes below.
    Filho(ide, "numeroCaixa", "001");
    xmlNodePtr emit = Grupo(inf, "emit");
    Filho(emit, "CNPJ", cfe.Emit.CNPJ);
    Filho(emit, "IE", cfe.Emit.IE);
    Filho(emit, "indRatISSQN", "S");
    xmlNodePtr dest = Grupo(inf, "dest");
    // The destination number goes out as CPF, matching the 11-digit value that MontarVenda sets.
    Filho(dest, "CPF", cfe.Dest.CNPJCPF);
    Filho(dest, "xNome", cfe.Dest.xNome);
    for (const TCFeDet& d : cfe.Det) {
        xmlNodePtr det = Grupo(inf, "det");
        xmlNewProp(det, BAD_CAST "nItem", BAD_CAST std::to_string(d.nItem).c_str());
        xmlNodePtr prod = Grupo(det, "prod");
        Filho(prod, "cProd", d.Prod.cProd);
        Filho(prod, "xProd", d.Prod.xProd);
        Filho(prod, "NCM", d.Prod.NCM);
        Filho(prod, "CEST", d.Prod.CEST);
        Filho(prod, "CFOP", d.Prod.CFOP);
        Filho(prod, "uCom", d.Prod.uCom);
        Filho(prod, "qCom", Decimal(d.Prod.qCom, 4));
        Filho(prod, "vUnCom", Decimal(d.Prod.vUnCom, 2));
        Filho(prod, "indRegra", "A");
        if (d.Prod.vDesc > 0) {
            Filho(prod, "vDesc", Decimal(d.Prod.vDesc, 2));
        }
        xmlNodePtr imposto = Grupo(det, "imposto");
        Filho(imposto, "vItem12741", Decimal(d.Imposto.vItem12741, 2));
        // The inner call creates ICMS under imposto, and the outer call creates ICMS00 inside it.
        // PIS and COFINS below are nested the same way.
        xmlNodePtr icms00 = Grupo(Grupo(imposto, "ICMS"), "ICMS00");
        Filho(icms00, "Orig", "0");
        Filho(icms00, "CST", "00");
        Filho(icms00, "pICMS", Decimal(d.Imposto.ICMS.pICMS, 2));
        xmlNodePtr pis = Grupo(Grupo(imposto, "PIS"), "PISAliq");
        Filho(pis, "CST", "01");
        Filho(pis, "vBC", Decimal(d.Imposto.PIS.vBC, 2));
        Filho(pis, "pPIS", Decimal(d.Imposto.PIS.pPIS, 4));
        xmlNodePtr cofins = Grupo(Grupo(imposto, "COFINS"), "COFINSAliq");
        Filho(cofins, "CST", "01");
        Filho(cofins, "vBC", Decimal(d.Imposto.COFINS.vBC, 2));
        Filho(cofins, "pCOFINS", Decimal(d.Imposto.COFINS.pCOFINS, 4));
    }
    Filho(Grupo(inf, "total"), "vCFeLei12741", Decimal(cfe.Total.vCFeLei12741, 2));
    xmlNodePtr pgto = Grupo(inf, "pgto");
    for (const TMP& m : cfe.Pagto) {
        xmlNodePtr mp = Grupo(pgto, "MP");
        Filho(mp, "cMP", CodigoMPToStr(m.cMP));
        Filho(mp, "vMP", Decimal(m.vMP, 2));
        // A zero cAdmC leaves the element out. Any other value is zero-padded to three digits.
        if (m.cAdmC != 0) {
            char adm[8];
            std::snprintf(adm, sizeof adm, "%03d", m.cAdmC);
            Filho(mp, "cAdmC", adm);
        }
    }
    Filho(Grupo(inf, "infAdic"), "infCpl", cfe.InfAdic.infCpl);
    xmlChar* buffer = nullptr;
    int tamanho = 0;
    // The last argument turns on indentation. libxml2 allocates the buffer, so it is copied into
    // the string and then released with xmlFree.
    xmlDocDumpFormatMemoryEnc(doc, &buffer, &tamanho, "UTF-8", 1);
    std::string xml(reinterpret_cast<const char*>(buffer), static_cast<size_t>(tamanho));
    xmlFree(buffer);
    xmlFreeDoc(doc);
    return xml;
}

// The sale is built once, outside the loop, so only GerarXML is timed. The byte count uses the
// size of XMLOriginal after the last call.
void BM_GerarXML(benchmark::State& state) {
    TCFe cfe = MontarVenda();
    for (auto _ : state) {
        benchmark::DoNotOptimize(cfe.GerarXML(true));
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * cfe.XMLOriginal.size()));
}
BENCHMARK(BM_GerarXML)->Unit(benchmark::kMicrosecond);

// Each iteration builds and serialises a whole new tree. The byte count uses the size from the
// last iteration.
void BM_Libxml2TreeAndDump(benchmark::State& state) {
    TCFe cfe = MontarVenda();
    size_t tamanho = 0;
    for (auto _ : state) {
        std::string xml = Libxml2(cfe);
        tamanho = xml.size();
        benchmark::DoNotOptimize(xml);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * tamanho));
}
BENCHMARK(BM_Libxml2TreeAndDump)->Unit(benchmark::kMicrosecond);

// Keeps each benchmark's CPU time per iteration (steadier than wall time on a shared machine) so the
// comparison can be printed at the end.
class TReporter : public benchmark::ConsoleReporter {
public:
    // Times are stored by benchmark name, so a run whose name appears again overwrites the earlier
    // value and only the last one remains.
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            tempos[run.benchmark_name()] = run.GetAdjustedCPUTime();
        }
    }
    std::map<std::string, double> tempos;
};

}  // namespace

// Unlike the NF-e benchmarks, repetitions and interleaving are not forced here; the command line
// alone decides them.
int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    TReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    auto nosso = reporter.tempos.find("BM_GerarXML");
    auto libxml = reporter.tempos.find("BM_Libxml2TreeAndDump");
    // Both names must be present, and the libxml2 time must be positive, before dividing.
    if (nosso != reporter.tempos.end() && libxml != reporter.tempos.end() && libxml->second > 0) {
        std::printf(
            "GerarXML(true), 500 items and 10 payments: %.2fx the time of libxml2 tree + dump "
            "(target: at most 1.00x)\n",
            nosso->second / libxml->second);
    }
    benchmark::Shutdown();
    return 0;
}
