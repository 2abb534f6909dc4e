// Signing a 500-item NF-e with a PKCS#12 key, against the floor of what any signer must do: one
// libxml2 parse of the same text and one RSA-2048 SHA-1 signature.

#include <benchmark/benchmark.h>
#include <libxml/parser.h>
#include <openssl/evp.h>
#include <openssl/pkcs12.h>
#include <openssl/x509.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "bench/nfe/median_runs.h"
#include "nfe/certificate_store.h"
#include "nfe/xml_signer.h"

namespace {

// The PKCS#12 file is sealed with this password in Pkcs12Key, and the store's callback hands the
// same value back when it opens the file, so the two uses must stay equal.
constexpr char kPassword[] = "bench";

// Builds one <det> element in which the product code, the description and the lot all carry n, so
// each of the 500 items in Text() differs. All other values are fixed, and each element ends in a
// newline.
std::string Item(int n) {
    const std::string i = std::to_string(n);
    return "<det nItem=\"" + i + "\"><prod><cProd>PRD-" + i +
           "</cProd><cEAN>SEM GTIN</cEAN><xProd>Produto de teste nº " + i +
           " (embalagem - 500 "
           "g)</xProd><NCM>09012100</NCM><CFOP>5102</CFOP><uCom>UN</uCom><qCom>2.0000</qCom>"
           "<vUnCom>12.3456789012</vUnCom><vProd>24.69</vProd><cEANTrib>SEM GTIN</cEANTrib><uTrib>UN</uTrib>"
           "<qTrib>2.0000</qTrib><vUnTrib>12.3456789012</vUnTrib><vDesc>0.50</vDesc><indTot>1</indTot></prod>"
           "<imposto><vTotTrib>3.21</vTotTrib><ICMS><ICMS00><orig>0</orig><CST>00</CST><modBC>3</modBC>"
           "<vBC>24.19</vBC><pICMS>18.00</pICMS><vICMS>4.35</vICMS></ICMS00></ICMS><PIS><PISAliq><CST>01</"
           "CST>"
           "<vBC>24.19</vBC><pPIS>1.6500</pPIS><vPIS>0.40</vPIS></PISAliq></PIS><COFINS><COFINSAliq><CST>01</"
           "CST>"
           "<vBC>24.19</vBC><pCOFINS>7.6000</pCOFINS><vCOFINS>1.84</vCOFINS></COFINSAliq></COFINS></imposto>"
           "<infAdProd>Lote " +
           i + "</infAdProd></det>\n";
}

// The document is built on the first call, and every later call returns the same string. main
// calls it before any timing starts, so building it never falls inside a measured iteration.
const std::string& Text() {
    static const std::string text = [] {
        std::string nfe =
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<NFe xmlns=\"http://www.portalfiscal.inf.br/nfe\">"
            "<infNFe versao=\"4.00\" "
            "Id=\"NFe35260312345678000195550010000001231000012347\"><ide><cUF>35</cUF>"
            "<cNF>00001234</cNF><natOp>VENDA</natOp><mod>55</mod><serie>1</serie><nNF>123</nNF>"
            "<dhEmi>2026-03-10T14:05:00-03:00</dhEmi><tpNF>1</tpNF></ide><emit><CNPJ>12345678000195</CNPJ>"
            "<xNome>Loja Teste Ltda</xNome></emit>\n";
        // Items are numbered 1 to 500, and each one goes between the header block and the totals.
        for (int n = 1; n <= 500; ++n) {
            nfe += Item(n);
        }
        nfe +=
            "<total><ICMSTot><vProd>12345.00</vProd><vNF>12095.00</vNF></ICMSTot></total><transp><modFrete>9"
            "</modFrete></transp><pag><detPag><tPag>01</tPag><vPag>12095.00</vPag></detPag></pag></infNFe></"
            "NFe>\n";
        return nfe;
    }();
    return text;
}

// A fresh RSA-2048 key and certificate in a PKCS#12 file, opened through the store as an A1.
std::shared_ptr<nfe::TSigningKey> Pkcs12Key() {
    // Key generation, writing the file and opening it through the store happen once per process.
    // Later calls share the same key object.
    static std::shared_ptr<nfe::TSigningKey> key = [] {
        EVP_PKEY* pkey = EVP_RSA_gen(2048);
        X509* certificate = X509_new();
        // The serial set here is what store.Open looks up below, written there as hex digits, so
        // the two must change together.
        ASN1_INTEGER_set(X509_get_serialNumber(certificate), 0x4E4645);
        X509_gmtime_adj(X509_getm_notBefore(certificate), 0);
        // The certificate is valid from now for 86400 seconds, which is one day.
        X509_gmtime_adj(X509_getm_notAfter(certificate), 86400);
        X509_NAME* name = X509_get_subject_name(certificate);
        X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8,
                                   reinterpret_cast<const unsigned char*>("LOJA BENCH:12345678000195"), -1,
                                   -1, 0);
        // The issuer is the subject itself, and the certificate is signed with its own key, so no
        // CA is involved.
        X509_set_issuer_name(certificate, name);
        X509_set_pubkey(certificate, pkey);
        X509_sign(certificate, pkey, EVP_sha256());
        // The zeros leave the key and certificate algorithms, the iteration counts and the key
        // type to the library's defaults.
        PKCS12* p12 = PKCS12_create(kPassword, "bench", pkey, certificate, nullptr, 0, 0, 0, 0, 0);
        // mkdtemp overwrites the trailing XXXXXX in place to make a unique folder name, which is
        // why the string's own buffer is passed.
        std::string folder = (std::filesystem::temp_directory_path() / "nfe-signing-bench-XXXXXX").string();
        mkdtemp(folder.data());
        const std::string path = folder + "/bench.p12";
        FILE* file = std::fopen(path.c_str(), "wb");
        i2d_PKCS12_fp(file, p12);
        std::fclose(file);
        // The in-memory objects are freed once the file is written. The key that the benchmarks
        // use comes back from the file through the store.
        PKCS12_free(p12);
        X509_free(certificate);
        EVP_PKEY_free(pkey);
        // The store is given the file path and a password callback that answers kPassword for any
        // argument.
        nfe::TCertificateStore store(
            {"", path}, {}, [](const std::string&) { return std::optional<std::string>(kPassword); });
        auto opened = store.Open("4E4645");
        // The file and its folder are removed as soon as Open returns, before any benchmark uses
        // the key.
        std::filesystem::remove_all(folder);
        return opened;
    }();
    return key;
}

// This is the floor. Each iteration does one libxml2 parse and free of the same text, and one
// SHA-1 RSA signature over a 700-byte buffer, with nothing else that signing needs.
void BM_ParseAndOneSignature(benchmark::State& state) {
    const std::string& text = Text();
    const auto key = Pkcs12Key();
    // About the size of a canonical SignedInfo.
    const std::string signedInfo(700, 'x');
    // 512 bytes is room enough for the 256-byte signature that an RSA-2048 key produces. The
    // length variable takes this capacity in and gets the real size back.
    unsigned char signature[512];
    for (auto _ : state) {
        xmlDocPtr doc =
            xmlReadMemory(text.data(), static_cast<int>(text.size()), nullptr, nullptr, XML_PARSE_NONET);
        benchmark::DoNotOptimize(doc);
        xmlFreeDoc(doc);
        // A new context is made and freed in every iteration, so its setup cost counts toward the
        // floor.
        EVP_MD_CTX* context = EVP_MD_CTX_new();
        size_t length = sizeof signature;
        EVP_DigestSignInit(context, nullptr, EVP_sha1(), nullptr, key->Key());
        EVP_DigestSign(context, signature, &length, reinterpret_cast<const unsigned char*>(signedInfo.data()),
                       signedInfo.size());
        EVP_MD_CTX_free(context);
        benchmark::DoNotOptimize(signature);
    }
    // Both benchmarks count the whole NF-e text once per iteration, so their throughput figures
    // share the same base.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ParseAndOneSignature)->Unit(benchmark::kMicrosecond);

// The measured path is SignXml over the same text and the same key. Its result is passed to
// DoNotOptimize so the call cannot be dropped.
void BM_SignXml(benchmark::State& state) {
    const std::string& text = Text();
    const auto key = Pkcs12Key();
    for (auto _ : state) {
        benchmark::DoNotOptimize(nfe::SignXml(text, *key));
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_SignXml)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
    // Unless told otherwise, repeat each benchmark and interleave the repetitions, so a burst of
    // load from elsewhere falls on both sides of the ratio.
    if (!bench_nfe::InitializeRepeated(argc, argv, 9)) {
        // An unrecognised command-line argument ends the program with status 1 before any
        // benchmark runs.
        return 1;
    }
    // The key's generation and the text are made before any timing starts.
    Text();
    Pkcs12Key();
    // The default reporter keeps CPU time, which the printed ratio names.
    bench_nfe::TMedianReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    // Median returns 0 for a name that recorded no run, for example when a filter excluded it or
    // it failed. The check below then skips the ratio.
    const double floor = reporter.Median("BM_ParseAndOneSignature");
    const double ours = reporter.Median("BM_SignXml");
    // For example, a floor of 2000 µs and 3600 µs for SignXml print as 1.80x.
    if (floor > 0 && ours > 0) {
        std::printf(
            "SignXml of a 500-item NF-e (%zu bytes) / one parse + one RSA-2048 signature: %.2fx "
            "(median CPU time of each; target <= 2x)\n",
            Text().size(), ours / floor);
    }
    return 0;
}
