// The signer: every signature checked by the independent xmlsec1 tool and the documents by the
// official schemas through xmllint, the text kept byte for byte, tampering found.

#include <gtest/gtest.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "nfe/certificate_store.h"
#include "nfe/nfe_exception.h"
#include "nfe/xml_signer.h"
#include "tests/nfe/signing_test_pki.h"

namespace {

using namespace nfe_test;

// The exact opening tag the tests search for: xmldsig as the default namespace and no other
// attributes. A signature written with a prefix or with more attributes would not be found by
// WithoutSignature or by the string searches below.
const std::string kSignatureStart = "<Signature xmlns=\"http://www.w3.org/2000/09/xmldsig#\">";
const std::string kSignatureEnd = "</Signature>";
// Used twice: to qualify the Id attribute's element for xmlsec1, and as the default namespace of
// hand-built documents.
const std::string kNfeNamespace = "http://www.portalfiscal.inf.br/nfe";

// Joins the name onto the directory given by the NFE_FIXTURES macro and reads that file.
std::string Fixture(const std::string& name) {
    return ReadFile(std::filesystem::path(NFE_FIXTURES) / name);
}

// The four ways the client key is opened: two token variants (Normal and NoPss) and two PKCS#12
// files.
enum class TKeySource { Token, TokenNoPss, Pkcs12, Pkcs12Legacy };

// For the two PKCS#12 cases the returned text is also the file name under Pki(), so those strings
// must match the rig's files. The token names serve only as trace labels.
const char* NameOf(TKeySource source) {
    switch (source) {
        case TKeySource::Token:
            return "token";
        case TKeySource::TokenNoPss:
            return "no-PSS token";
        case TKeySource::Pkcs12:
            return "client.p12";
        case TKeySource::Pkcs12Legacy:
            return "client-legacy.p12";
    }
    // Reached only for a value outside the four enumerators.
    return "";
}

// Token cases build their sources through TokenSources, choosing Normal or NoPss; file cases set
// only Pkcs12File. The store is then opened with the rig's PIN and password, and the certificate
// is picked by the client serial.
std::shared_ptr<nfe::TSigningKey> OpenKey(TKeySource source) {
    nfe::TCertificateSources sources;
    if (source == TKeySource::Token || source == TKeySource::TokenNoPss) {
        sources = TokenSources(source == TKeySource::Token ? TToken::Normal : TToken::NoPss);
    } else {
        sources.Pkcs12File = (Pki() / NameOf(source)).string();
    }
    nfe::TCertificateStore store(sources, RigPin(), RigPassword());
    return store.Open(ClientSerial());
}

// The signed text with its one Signature element cut out; empty when there is not exactly one.
std::string WithoutSignature(const std::string& signedText) {
    // The end tag is searched from the start tag onward. When begin is npos, that search also
    // yields npos, and the check below returns empty.
    const auto begin = signedText.find(kSignatureStart);
    const auto end = signedText.find(kSignatureEnd, begin);
    // A second start tag found after begin means two signatures. The empty result then cannot
    // equal a non-empty input, so the comparison fails instead of accepting a partial cut.
    if (begin == std::string::npos || end == std::string::npos ||
        signedText.find(kSignatureStart, begin + 1) != std::string::npos) {
        return {};
    }
    // Keeps the text before the start tag and after the end tag. For example,
    // "<a>X<Signature…>…</Signature></a>" gives "<a>X</a>".
    return signedText.substr(0, begin) + signedText.substr(end + kSignatureEnd.size());
}

// xmlsec1 verifies the signature and the certificate against the rig's root.
void ExpectXmlsecVerifies(const std::string& signedText, const std::string& idElement) {
    // Each call gets its own temporary folder, so the checks never share files.
    TTempDir folder;
    const auto file = folder.Path() / "signed.xml";
    WriteFile(file, signedText);
    std::string output;
    // --id-attr tells xmlsec1 which element's Id, in the NFe namespace, the Reference URI names.
    // --trusted-pem makes it check the embedded certificate against the rig's ca.pem. Passing
    // needs both exit status 0 and "OK" in the output.
    const int status = Run("xmlsec1 --verify --id-attr:Id " + kNfeNamespace + ":" + idElement +
                               " --trusted-pem " + Quoted(Pki() / "ca.pem") + " " + Quoted(file),
                           &output);
    EXPECT_EQ(status, 0) << output;
    EXPECT_NE(output.find("OK"), std::string::npos) << output;
}

void ExpectSchemaValid(const std::string& text, const std::string& schema) {
    TTempDir folder;
    const auto file = folder.Path() / "document.xml";
    WriteFile(file, text);
    std::string output;
    // With --nonet xmllint fetches nothing over the network, so the schema and its imports must
    // resolve from the NFE_SCHEMAS files.
    const int status = Run("xmllint --noout --nonet --schema " +
                               Quoted(std::filesystem::path(NFE_SCHEMAS) / schema) + " " + Quoted(file),
                           &output);
    EXPECT_EQ(status, 0) << output;
}

std::string WithoutDeclaration(const std::string& text) {
    // Cuts everything up to the first "?>" so the signed event can be nested inside another
    // element, where a declaration may not appear.
    return text.starts_with("<?xml") ? text.substr(text.find("?>") + 2) : text;
}

// One kind of document: its fixture, the element whose Id is referenced and signed, and its schema
// path under NFE_SCHEMAS.
struct TDocumentCase {
    std::string Fixture;
    std::string IdElement;
    std::string Schema;
    // What the schema validates: the signed document itself or the message that carries it.
    std::function<std::string(const std::string&)> Message;
};

// Built once, on the first call, and shared by every later call.
const std::vector<TDocumentCase>& Documents() {
    static const std::vector<TDocumentCase> documents = {
        {"nfe_assinar.xml", "infNFe", "PL_009j_NT2022_003_v100b/nfe_v4.00.xsd",
         [](const std::string& text) { return text; }},
        {"evento_cancelamento.xml", "infEvento", "Evento_Canc_PL_v1.01/envEventoCancNFe_v1.00.xsd",
         [](const std::string& text) {
             // The signed event, with its declaration removed, is wrapped in an envEvento root in
             // the NFe namespace with versao 1.00 and idLote 1. It is then validated against the
             // batch schema.
             return "<envEvento xmlns=\"" + kNfeNamespace + "\" versao=\"1.00\"><idLote>1</idLote>" +
                    WithoutDeclaration(text) + "</envEvento>";
         }},
        {"inutilizacao.xml", "infInut", "PL_009j_NT2022_003_v100b/inutNFe_v4.00.xsd",
         [](const std::string& text) { return text; }},
    };
    return documents;
}

// Runs 12 combinations: four keys times three documents. Each must keep the input's text, pass
// CheckSignature and xmlsec1, and validate against its schema.
TEST(XmlSigner, SignaturesVerifyWithXmlsecAndDocumentsMatchTheSchemas) {
    for (const TKeySource source :
         {TKeySource::Token, TKeySource::TokenNoPss, TKeySource::Pkcs12, TKeySource::Pkcs12Legacy}) {
        // One key per source, reused for all three documents.
        const auto key = OpenKey(source);
        for (const TDocumentCase& document : Documents()) {
            SCOPED_TRACE(std::string(NameOf(source)) + " " + document.Fixture);
            const std::string input = Fixture(document.Fixture);
            const std::string signedText = nfe::SignXml(input, *key);
            // Cutting the signature out must give back the input byte for byte. This shows the
            // signer changed nothing outside the Signature element.
            EXPECT_EQ(WithoutSignature(signedText), input);
            // An empty string means the signature holds; otherwise a reason text is returned, as
            // the tampering test checks.
            EXPECT_EQ(nfe::CheckSignature(signedText), "");
            ExpectXmlsecVerifies(signedText, document.IdElement);
            ExpectSchemaValid(document.Message(signedText), document.Schema);
        }
    }
}

TEST(XmlSigner, SignatureIsTheRootsLastChildAndDeclarationStays) {
    const auto key = OpenKey(TKeySource::Pkcs12);
    const std::string nfe = nfe::SignXml(Fixture("nfe_assinar.xml"), *key);
    // The fixture's declaration and the newline after it survive signing.
    EXPECT_TRUE(nfe.starts_with("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<NFe"));
    // The signature is placed directly after </infNFe>, with no whitespace, and directly before
    // </NFe>. The fixture's final newline stays after the root.
    EXPECT_NE(nfe.find("</infNFe>\n" + kSignatureStart), std::string::npos);
    EXPECT_NE(nfe.find(kSignatureEnd + "</NFe>\n"), std::string::npos);
    const std::string inut = nfe::SignXml(Fixture("inutilizacao.xml"), *key);
    // This fixture has neither a declaration nor a trailing newline, and the output adds neither.
    EXPECT_TRUE(inut.starts_with("<inutNFe"));
    EXPECT_TRUE(inut.ends_with(kSignatureEnd + "</inutNFe>"));
    // The Reference URI is "#" followed by the Id of the signed inutilization element.
    EXPECT_NE(inut.find("<Reference URI=\"#ID35261234567800019555001000000130000000135\">"),
              std::string::npos);
}

// Inclusive C14N takes every namespace in scope and inherited xml:* attributes: a root with
// more declarations, a prefixed root, CRLF line ends, comments and a BOM must still give a
// signature another implementation accepts, with the text around it untouched.
TEST(XmlSigner, UnusualButValidLayoutsVerifyWithXmlsec) {
    // The body holds escaped entities and non-ASCII text that canonicalisation must carry through
    // unchanged.
    const std::string body =
        "<infNFe versao=\"4.00\" Id=\"NFe35260312345678000195550010000001231000012347\">"
        "<ide><cUF>35</cUF></ide><det nItem=\"1\"><xProd>Açúcar &amp; café "
        "&lt;1kg&gt;</xProd></det></infNFe>";
    // Cases in order: a root with an extra namespace and xml:lang; a prefixed root with
    // single-quoted, spaced attributes; CRLF, comments and a processing instruction, where the
    // text "</NFe>" after the root must not be taken for the root's end; a BOM; CDATA; and a
    // declared ISO-8859-1 encoding.
    const std::vector<std::string> documents = {
        "<NFe xmlns=\"" + kNfeNamespace + "\" xmlns:x=\"urn:x\" xml:lang=\"pt\">" + body + "</NFe>",
        "<n:NFe xmlns:n=\"" + kNfeNamespace +
            "\"><n:infNFe Id=\"NFe1\"><n:ide a=\"1\"   b='2'/></n:infNFe></n:NFe>",
        "<?xml version=\"1.0\"?>\r\n<!-- antes -->\r\n<NFe xmlns=\"" + kNfeNamespace + "\">\r\n  " + body +
            "\r\n  <!-- fim -->\r\n</NFe  >\r\n<!-- depois </NFe> -->\r\n<?pi </NFe>?>\r\n",
        "\xEF\xBB\xBF<NFe xmlns=\"" + kNfeNamespace + "\">" + body + "</NFe>",
        "<NFe xmlns=\"" + kNfeNamespace + "\"><infNFe Id=\"NFe2\"><![CDATA[<texto>]]></infNFe></NFe>",
        "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><NFe xmlns=\"" + kNfeNamespace +
            "\"><infNFe Id=\"NFe3\"><xProd>P\xE3o de a\xE7\xFA"
            "car</xProd></infNFe></NFe>",
    };
    const auto key = OpenKey(TKeySource::Pkcs12);
    for (const std::string& input : documents) {
        SCOPED_TRACE(input);
        const std::string signedText = nfe::SignXml(input, *key);
        // These layouts are checked only by the signer's own checker and xmlsec1, not against a
        // schema.
        EXPECT_EQ(WithoutSignature(signedText), input);
        EXPECT_EQ(nfe::CheckSignature(signedText), "");
        ExpectXmlsecVerifies(signedText, "infNFe");
    }
}

// A document signed by an earlier build (with the rig's client.p12) keeps verifying: the check does
// not depend on the signer that made it, and a change in canonical form would show here.
TEST(XmlSigner, StoredSignedDocumentVerifies) {
    // The second assertion shows this stored file is nfe_assinar.xml plus exactly one Signature
    // element.
    const std::string stored = Fixture("nfe_assinada.xml");
    EXPECT_EQ(nfe::CheckSignature(stored), "");
    EXPECT_EQ(WithoutSignature(stored), Fixture("nfe_assinar.xml"));
}

TEST(XmlSigner, ResigningReplacesTheSignature) {
    const auto token = OpenKey(TKeySource::Token);
    const auto file = OpenKey(TKeySource::Pkcs12);
    const std::string input = Fixture("nfe_assinar.xml");
    // Signs first with the token key and then again with the file key, so a leftover first
    // signature would carry a different certificate.
    const std::string first = nfe::SignXml(input, *token);
    // Moving the old signature away from the end shows it is cut where it stands.
    std::string moved = WithoutSignature(first);
    // Copies the whole old Signature element. The length is the end tag's position plus its 12
    // characters, minus the start position.
    const std::string oldSignature =
        first.substr(first.find(kSignatureStart),
                     first.find(kSignatureEnd) + kSignatureEnd.size() - first.find(kSignatureStart));
    // Puts the old signature just before <infNFe, making it NFe's first child instead of its last.
    moved.insert(moved.find("<infNFe"), oldSignature);
    for (const std::string& signedOnce : {first, moved}) {
        const std::string second = nfe::SignXml(signedOnce, *file);
        // Matching the unsigned input shows the old signature was removed wherever it stood. Two
        // signatures would make WithoutSignature return empty.
        EXPECT_EQ(WithoutSignature(second), input);
        EXPECT_EQ(nfe::CheckSignature(second), "");
        ExpectXmlsecVerifies(second, "infNFe");
    }
}

TEST(XmlSigner, TamperedDocumentsFailCheckSignatureWithAReason) {
    const auto key = OpenKey(TKeySource::Pkcs12);
    // Every case below edits a copy of this one signed NFe.
    const std::string signedText = nfe::SignXml(Fixture("nfe_assinar.xml"), *key);
    // Replaces only the first match. A missing pattern records a failure and returns the copy
    // unchanged, so that case then fails on its reason.
    const auto replaced = [&](const std::string& from, const std::string& to) {
        std::string text = signedText;
        const auto at = text.find(from);
        EXPECT_NE(at, std::string::npos) << from;
        return at == std::string::npos ? text : text.replace(at, from.size(), to);
    };
    // Builds the base64 body of other.pem by dropping its "-----" armor lines and joining the
    // rest. It then swaps that in for the content of X509Certificate; 17 is the length of
    // "<X509Certificate>". The signature no longer matches that certificate's key.
    const auto otherCertificate = [&] {
        std::string pem = ReadFile(Pki() / "other.pem");
        std::string base64;
        std::istringstream lines(pem);
        for (std::string line; std::getline(lines, line);) {
            if (!line.starts_with("-----")) {
                base64 += line;
            }
        }
        const auto begin = signedText.find("<X509Certificate>") + 17;
        std::string text = signedText;
        return text.replace(begin, signedText.find("</X509Certificate>") - begin, base64);
    };
    // The first 8 characters after "<SignatureValue>", which is 16 characters long. They are
    // replaced with AAAAAAAA, or with BBBBBBBB when they already are that, so the text always
    // changes.
    const auto signatureValue = signedText.substr(signedText.find("<SignatureValue>") + 16, 8);
    struct TCase {
        std::string Name;
        std::string Text;
        std::string Reason;
    };
    // Each case pairs altered text with a fragment its reason must contain. Content and attribute
    // edits inside infNFe break the digest. Editing the first "xmldsig#sha1" changes the digest
    // method. The other cases point the reference at an Id that does not exist, add a second
    // Reference, switch canonicalisation to WithComments, remove the signature, append a copy of
    // the signature before </NFe>, and cut the text in half.
    const std::vector<TCase> cases = {
        {"value inside infNFe", replaced("<vNF>25.00</vNF>", "<vNF>2.50</vNF>"), "DigestValue"},
        {"attribute inside infNFe", replaced("nItem=\"1\"", "nItem=\"2\""), "DigestValue"},
        {"signature value", replaced(signatureValue, signatureValue == "AAAAAAAA" ? "BBBBBBBB" : "AAAAAAAA"),
         "SignatureValue"},
        {"another certificate", otherCertificate(), "SignatureValue"},
        {"digest method", replaced("xmldsig#sha1", "xmldsig#sha256"), "resumo"},
        {"reference", replaced("URI=\"#NFe", "URI=\"#X"), "referência"},
        {"second reference", replaced("</Reference>", "</Reference><Reference URI=\"\"/>"),
         "mais de uma referência"},
        {"canonicalisation",
         replaced("REC-xml-c14n-20010315\"/><SignatureMethod",
                  "REC-xml-c14n-20010315#WithComments\"/><SignatureMethod"),
         "canonicalização"},
        {"no signature", WithoutSignature(signedText), "sem assinatura"},
        {"two signatures",
         replaced("</NFe>", signedText.substr(signedText.find(kSignatureStart),
                                              signedText.find(kSignatureEnd) + kSignatureEnd.size() -
                                                  signedText.find(kSignatureStart)) +
                                "</NFe>"),
         "mais de uma assinatura"},
        {"not XML", signedText.substr(0, signedText.size() / 2), "XML inválido"},
    };
    // Only a substring has to match. A failure prints the case name and the reason actually
    // returned.
    for (const TCase& test : cases) {
        const std::string reason = nfe::CheckSignature(test.Text);
        EXPECT_NE(reason.find(test.Reason), std::string::npos) << test.Name << ": " << reason;
    }
    // Text outside infNFe is not signed: whitespace after it changes nothing.
    EXPECT_EQ(nfe::CheckSignature(replaced("</infNFe>", "</infNFe>\n\n")), "");
}

TEST(XmlSigner, RefusedInputsGiveAClearException) {
    const auto key = OpenKey(TKeySource::Pkcs12);
    struct TCase {
        std::string Text;
        std::string Message;
    };
    // Cases: text that is not XML; an unclosed element; a DOCTYPE with nested internal entities; a
    // DOCTYPE with an external system id; no Id attribute under NFe or inutNFe; a root outside the
    // namespace; an nfeProc wrapper root; and empty input. A DOCTYPE is refused whether it is
    // internal or external.
    const std::vector<TCase> cases = {
        {"isto não é XML", "XML inválido para assinatura: XML mal formado"},
        {"<NFe xmlns=\"" + kNfeNamespace + "\"><infNFe Id=\"a\">",
         "XML inválido para assinatura: XML mal formado"},
        {"<!DOCTYPE NFe [<!ENTITY a \"aaaaaaaaaa\"><!ENTITY b \"&a;&a;&a;&a;&a;&a;\">]><NFe xmlns=\"" +
             kNfeNamespace + "\"><infNFe Id=\"a\">&b;</infNFe></NFe>",
         "XML inválido para assinatura: DOCTYPE não é aceito"},
        {"<!DOCTYPE NFe SYSTEM \"http://example.invalid/nfe.dtd\"><NFe xmlns=\"" + kNfeNamespace +
             "\"><infNFe Id=\"a\"/></NFe>",
         "XML inválido para assinatura: DOCTYPE não é aceito"},
        {"<NFe xmlns=\"" + kNfeNamespace + "\"><infNFe versao=\"4.00\"/></NFe>",
         "Elemento com atributo Id não encontrado em NFe"},
        {"<inutNFe xmlns=\"" + kNfeNamespace + "\"/>", "Elemento com atributo Id não encontrado em inutNFe"},
        {"<NFe><infNFe Id=\"a\"/></NFe>", "não é NFe, evento nem inutNFe do namespace"},
        {"<nfeProc xmlns=\"" + kNfeNamespace + "\"><NFe><infNFe Id=\"a\"/></NFe></nfeProc>",
         "o elemento raiz nfeProc não é NFe"},
        {"", "XML inválido para assinatura"},
    };
    // The call must throw ENfeException. Returning normally is recorded by ADD_FAILURE, and any
    // other exception type escapes the catch and fails the test.
    for (const TCase& test : cases) {
        try {
            nfe::SignXml(test.Text, *key);
            ADD_FAILURE() << "no exception for " << test.Text;
        } catch (const nfe::ENfeException& error) {
            EXPECT_NE(std::string(error.what()).find(test.Message), std::string::npos)
                << test.Text << " -> " << error.what();
        }
    }
}

TEST(XmlSigner, SignatureCertificateIsTheSigners) {
    const auto key = OpenKey(TKeySource::Token);
    const std::string signedText = nfe::SignXml(Fixture("evento_cancelamento.xml"), *key);
    // The test takes ownership of the returned X509 and frees it with X509_free.
    std::unique_ptr<X509, decltype(&X509_free)> embedded(nfe::SignatureCertificate(signedText), X509_free);
    FILE* pem = fopen((Pki() / "client.pem").c_str(), "r");
    // ASSERT ends the test at once if client.pem cannot be opened.
    ASSERT_NE(pem, nullptr);
    std::unique_ptr<X509, decltype(&X509_free)> client(PEM_read_X509(pem, nullptr, nullptr, nullptr),
                                                       X509_free);
    // Closed right after reading, before the ASSERT below can return early.
    fclose(pem);
    ASSERT_NE(embedded, nullptr);
    // X509_cmp gives 0 only for equal certificates, so the embedded certificate must be the
    // token's client certificate.
    EXPECT_EQ(X509_cmp(embedded.get(), client.get()), 0);
    // An unsigned document and malformed text both give nullptr rather than an exception.
    EXPECT_EQ(nfe::SignatureCertificate(Fixture("evento_cancelamento.xml")), nullptr);
    EXPECT_EQ(nfe::SignatureCertificate("<x"), nullptr);
}

}  // namespace
