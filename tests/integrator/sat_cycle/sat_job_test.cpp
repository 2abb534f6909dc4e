/*
 * Runs TSatCycle one tick at a time against a fake SAT library and a queue-backed cloud, then
 * checks what reached the device, what was posted back and what was logged. TQueueCloud writes
 * each fetched job into the shared form state and builds each post from that same state, so a test
 * queues TJobs, calls RunJob once per tick and reads Posts. The fake library's answers are queued
 * per function with Responder before the tick that uses them, and CallsOf counts what the device
 * received. SetUp configures the client and calls ReinitSat, so every test starts with a ready
 * cycle. Tests that need a fresh cycle reset FCycle first.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <deque>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include "common/silent_abort.h"
#include "integrator/sat_cycle/sat_cycle.h"
#include "platform/manual_event_loop.h"
#include "sat_client/return_codes.h"
#include "tests/integrator/core/cycle_context.h"
#include "tests/sat_client/fake_sat.h"
#include "tests/sat_client/test_util.h"
#include "tests/support/recording_dialogs.h"

namespace {

using namespace std::chrono_literals;

// Reads in binary mode so the bytes come back unchanged; the code-page test compares raw
// Windows-1252 bytes.
std::string ReadBytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// One job as the service offers it: Cancellation selects the cancel path, and Xml is the document
// handed to the cycle.
struct TJob {
    int Id = 0;
    std::string Xml;
    bool Cancellation = false;
};

// A post as TQueueCloud saw it, copied from the form state at the moment PostSatResult ran.
struct TPost {
    int SatId = 0;
    bool Success = false;
    bool IsCancellation = false;
    std::string Text;
};

// The service: hands out queued jobs as FetchSatJob fills the window's fields, records each post.
class TQueueCloud : public integrator::TCloudOperations {
public:
    explicit TQueueCloud(integrator::TFormState& state) : FState(state) {}
    // The front job is handed out first, and each fetch pops one.
    std::deque<TJob> Jobs;
    std::vector<TPost> Posts;
    // When set, every post throws a connection error, as an unreachable service does, and nothing
    // is recorded.
    bool PostFails = false;

    void SetupEndpoints() override {}
    void Login() override {}
    void FetchSatConfig() override {}
    void FetchSatJob() override {
        // Clears the job fields first, so an empty queue leaves id 0, no XML and no cancellation
        // rather than the previous job's values.
        FState.aSAT_id = 0;
        FState.aCancelamentoSAT = false;
        FState.aXML.clear();
        if (Jobs.empty()) {
            return;
        }
        FState.aSAT_id = Jobs.front().Id;
        FState.aXML = Jobs.front().Xml;
        FState.aCancelamentoSAT = Jobs.front().Cancellation;
        Jobs.pop_front();
    }
    bool PostSatResult(bool success) override {
        if (PostFails) {
            throw std::runtime_error("Socket Error # 111 Connection refused.");
        }
        // Id, kind and AXML_Retorno are read from the shared state, so the post reflects whatever
        // the cycle left there when it posted.
        Posts.push_back({FState.aSAT_id, success, FState.aCancelamentoSAT, FState.AXML_Retorno});
        return true;
    }
    void FetchNfeJob() override {}
    bool PostNfeResult(bool) override { return true; }
    void DownloadDocument(const std::string&, const std::string&) override {}

private:
    // A reference into the base fixture's state; what FetchSatJob writes here is what the cycle
    // reads as the current job.
    integrator::TFormState& FState;
};

class SatJobTest : public CycleTest {
protected:
    void SetUp() override {
        CycleTest::SetUp();
        FCycle = std::make_unique<integrator::TSatCycle>(*FContext, FCloud, FSat);

        auto& c = FState.Controls;
        c.cbxModelo.Items = {"satNenhum", "satDinamico_cdecl", "satDinamico_stdcall"};
        c.cbxModelo.ItemIndex = 2;
        c.edNomeDLL.Text = FAKE_SAT_LIBRARY;
        FState.fCodigoAtivacao = "12345678";
        FState.fAssinatura = "assinatura-ac";
        FState.fVersaoSAT = "0.07";
        FState.aSWHCNPJ = "99888777000166";
        FState.aToken = "token";
        // Runs only after every field above is set; the journal test shows that when it fails,
        // FSat stays uninitialised.
        FCycle->ReinitSat();
    }
    // The demo sale; its product names hold non-ASCII letters that the code-page test looks for in
    // the saved file.
    static std::string Sale() {
        return ReadBytes(std::filesystem::path(DEMO_DATA_DIR) / "padaria_simples.xml");
    }
    // A success reply for EnviarDadosVenda: code 06000 and the authorised CF-e Base64-encoded in
    // the last field. The refusal test shows {sessao} comes back as the session number.
    static std::string Authorised() {
        return "{sessao}|06000|0000|Emitido com sucesso + conteúdo notas.|||" +
               Base64(ReadBytes(std::filesystem::path(SAT_CLIENT_TEST_DATA) / "cfe_autorizado.xml"));
    }
    // The same shape for CancelarUltimaVenda, with code 07000 and the authorised cancellation
    // document.
    static std::string CancellationAuthorised() {
        return "{sessao}|07000|0000|Cupom cancelado com sucesso|||" +
               Base64(ReadBytes(std::filesystem::path(SAT_CLIENT_TEST_DATA) / "cfe_canc_autorizado.xml"));
    }

    // The calls of one SAT function the library received, as "Function|session|arguments...".
    std::vector<std::string> CallsOf(const std::string& function) const {
        std::vector<std::string> calls;
        for (const std::string& call : FFake.Chamadas()) {
            // The trailing bar stops a function from matching another whose name it prefixes;
            // rfind at 0 is a starts-with test.
            if (call.rfind(function + "|", 0) == 0) {
                calls.push_back(call);
            }
        }
        return calls;
    }

    // The log from the first line that begins with `start`.
    std::vector<std::string> LogFrom(const std::string& start) const {
        const auto& log = FState.Controls.mLog;
        auto first = std::find_if(log.begin(), log.end(),
                                  [&](const std::string& l) { return l.rfind(start, 0) == 0; });
        // If no line matches, first equals end and the result is empty, so size assertions fail
        // rather than read past the log.
        return {first, log.end()};
    }

    // Built from the base fixture's FState, which is constructed before any member here.
    TQueueCloud FCloud{FState};
    TFakeSat FFake;
    sat_client::TSatClient FSat;
    // Created in SetUp from FCloud and FSat, which it borrows; it is declared last, so it is
    // destroyed before them.
    std::unique_ptr<integrator::TSatCycle> FCycle;
};

// The 48-dash line that opens and closes each job's block in the log.
const std::string kSeparator(48, '-');

TEST_F(SatJobTest, AuthorisedSaleIsPostedWithTheDevicesCfeAndLogged) {
    FFake.Responder("EnviarDadosVenda", Authorised());
    FCloud.Jobs.push_back({41, Sale(), false});
    // Disabled here so the check at the end shows that the SAT job did not turn the NF-e poller
    // on.
    FNfeTimer->SetEnabled(false);
    FCycle->RunJob();

    const auto sales = CallsOf("EnviarDadosVenda");
    ASSERT_EQ(sales.size(), 1u);
    // Recorded calls are bar-delimited, so the activation code is matched as a whole field.
    EXPECT_NE(sales[0].find("|12345678|"), std::string::npos) << "the activation code goes with the call";
    EXPECT_NE(sales[0].find("<xProd>Leite integral 1L</xProd>"), std::string::npos)
        << "the sale is the job's";
    EXPECT_NE(sales[0].find("<signAC>assinatura-ac</signAC>"), std::string::npos);

    ASSERT_EQ(FCloud.Posts.size(), 1u);
    const TPost& post = FCloud.Posts[0];
    EXPECT_EQ(post.SatId, 41);
    EXPECT_TRUE(post.Success);
    EXPECT_FALSE(post.IsCancellation);
    EXPECT_EQ(post.Text, FSat.CFe.AsXMLString());
    // The Id of the authorised CF-e from the test data, which shows the post carries the device's
    // document and not the job's sale.
    EXPECT_NE(post.Text.find("CFe35261211111111111111590000123450000011234567"), std::string::npos);
    EXPECT_TRUE(FState.FTransmitiu);
    EXPECT_FALSE(FNfeTimer->Enabled()) << "the NF-e poller is left alone";

    const auto block = LogFrom(kSeparator);
    // Five lines: separator, start time, SatID, end time, separator. The times vary, so only their
    // prefixes are checked.
    ASSERT_EQ(block.size(), 5u);
    EXPECT_EQ(block[1].rfind("Iniciado transmissão em: ", 0), 0u);
    EXPECT_EQ(block[2], "SatID = 41");
    EXPECT_EQ(block[3].rfind("Finalizado em: ", 0), 0u);
    EXPECT_EQ(block[4], kSeparator);
}

// The device emitted the document, but what came back cannot be read (a CF-e field left compressed,
// a damaged document). A success is never posted with it: the device keeps the document under the
// session, which is asked again on the next ticks until a readable one comes.
TEST_F(SatJobTest, AuthorisedDocumentThatCannotBeReadIsAskedForAgainUntilItCanBeRead) {
    // Function is the device call for the job kind. Unreadable is a read-back answer and Readable
    // a direct answer; each is converted below to the other's session marker. Key must appear in
    // the final post.
    struct TCase {
        bool Cancellation;
        const char* Function;
        std::string Unreadable;
        std::string Readable;
        const char* Key;
    };
    // Only the opening tags of a CF-e: it decodes, but it cannot be parsed as a whole document.
    const std::string damagedSale = "<CFe><infCFe Id=\"CFe35261211111111111111590000123450000011234567\">";
    const TCase cases[] = {
        {false, "EnviarDadosVenda", "{chamada}|06000|0000|Emitido com sucesso|||" + Base64(damagedSale),
         Authorised(), "CFe35261211111111111111590000123450000011234567"},
        // What is left of a compressed block once the reply is read as text (its length holds NULs).
        {false, "EnviarDadosVenda", "{chamada}|06000|0000|Emitido com sucesso|||!#", Authorised(),
         "CFe35261211111111111111590000123450000011234567"},
        {true, "CancelarUltimaVenda",
         "{chamada}|07000|0000|Cupom cancelado com sucesso|||" + Base64("<CFeCanc>"),
         CancellationAuthorised(), "chCanc="},
    };
    // A first sale is sent so that the cancellation case has a last sale to cancel.
    FFake.Responder("EnviarDadosVenda", Authorised());
    FCloud.Jobs.push_back({1, Sale(), false});
    FCycle->RunJob();
    // Gives job ids 21, 22 and 23, one per case, apart from the earlier job 1.
    int id = 20;
    for (const TCase& each : cases) {
        SCOPED_TRACE(each.Unreadable);
        std::string unreadableNow = each.Unreadable;
        // Replaces the 9-character {chamada} with {sessao} for the direct reply. Two lines down,
        // the 8-character {sessao} is replaced with {chamada} for the read-back.
        unreadableNow.replace(0, 9, "{sessao}");
        std::string readable = each.Readable;
        readable.replace(0, 8, "{chamada}");
        FFake.Responder(each.Function, unreadableNow);
        // Read-backs answer unreadable twice and then readable, which gives the three-tick
        // sequence below.
        FFake.ResponderComSessaoDaProximaChamada("ConsultarNumeroSessao",
                                                 {each.Unreadable, each.Unreadable, readable});
        const std::size_t posts = FCloud.Posts.size();
        // Counts are taken before the job, so the later checks measure only this case.
        const std::size_t calls = CallsOf(each.Function).size();
        FCloud.Jobs.push_back({++id, Sale(), each.Cancellation});

        // The call's own answer, then a read-back at once, then one per tick.
        EXPECT_NO_THROW(FCycle->RunJob());
        EXPECT_EQ(FCloud.Posts.size(), posts);
        EXPECT_NO_THROW(FCycle->RunJob());
        EXPECT_EQ(FCloud.Posts.size(), posts);
        EXPECT_NO_THROW(FCycle->RunJob());

        ASSERT_EQ(FCloud.Posts.size(), posts + 1);
        const TPost& post = FCloud.Posts.back();
        EXPECT_EQ(post.SatId, id);
        EXPECT_TRUE(post.Success);
        EXPECT_EQ(post.IsCancellation, each.Cancellation);
        EXPECT_NE(post.Text.find(each.Key), std::string::npos) << post.Text;
        EXPECT_NE(post.Text.find("<assinaturaQRCODE>"), std::string::npos) << post.Text;
        EXPECT_EQ(CallsOf(each.Function).size(), calls + 1) << "the device is never asked to emit it again";
        const auto& log = FState.Controls.mLog;
        EXPECT_TRUE(std::any_of(log.begin(), log.end(), [&](const std::string& line) {
            return line.find("SatID = " + std::to_string(id) +
                             ": o documento autorizado pelo SAT não pôde ser lido") != std::string::npos;
        }));
        // A readable document arrived before the limit, so the as-received fallback must not have
        // been used.
        EXPECT_TRUE(std::none_of(log.begin(), log.end(), [](const std::string& line) {
            return line.find("enviado ao serviço como recebido") != std::string::npos;
        }));
    }
}

// A device that keeps answering with a document nobody can read: after a few answers its bytes are
// posted as they came, so the sale is not held back for ever; never an empty document.
TEST_F(SatJobTest, AuthorisedDocumentThatStaysUnreadableIsPostedAsReceivedButNeverEmpty) {
    // Field is the reply's last field; Posted is the text the post must carry.
    struct TCase {
        std::string Field;
        std::string Posted;  // "{venda}" stands for the sale's reply as the device sent it
    };
    const std::string damagedSale = "<CFe><infCFe Id=\"CFe35261211111111111111590000123450000011234567\">";
    // A decodable but broken document, a field that is not Base64, and one that decodes to spaces
    // only. Only the first yields text to post; the other two are posted as the raw reply.
    const TCase cases[] = {
        {Base64(damagedSale), "<?xml version=\"1.0\" encoding=\"UTF-8\"?>" + damagedSale},
        {"!#", "{venda}"},
        {Base64("   "), "{venda}"},
    };
    int id = 30;
    for (const TCase& each : cases) {
        SCOPED_TRACE(each.Field);
        const std::string unreadable = "|06000|0000|Emitido com sucesso|||" + each.Field;
        FFake.Responder("EnviarDadosVenda", "{sessao}" + unreadable);
        FFake.ResponderComSessaoDaProximaChamada(
            "ConsultarNumeroSessao",
            std::vector<std::string>(integrator::TSatJobTracker::kUnreadableAnswersBeforePost - 1,
                                     "{chamada}" + unreadable));
        const std::size_t posts = FCloud.Posts.size();
        const std::size_t consults = CallsOf("ConsultarNumeroSessao").size();
        FCloud.Jobs.push_back({++id, Sale(), false});
        // Ticks until a post appears, at most 10 times, so a cycle that never posts fails the
        // assertion below instead of looping on.
        for (int tick = 0; tick < 10 && FCloud.Posts.size() == posts; ++tick) {
            EXPECT_NO_THROW(FCycle->RunJob());
        }

        ASSERT_EQ(FCloud.Posts.size(), posts + 1);
        EXPECT_EQ(CallsOf("ConsultarNumeroSessao").size(),
                  consults + integrator::TSatJobTracker::kUnreadableAnswersBeforePost - 1)
            << "the sale's own answer and then read-backs, up to the limit";
        const std::string sale = CallsOf("EnviarDadosVenda").back();
        // "EnviarDadosVenda|" is 17 characters, so the text from 17 to the next bar is the session
        // number the call used.
        const std::string session = sale.substr(17, sale.find('|', 17) - 17);
        std::string expected = each.Posted;
        // For the two undecodable fields, the post is the reply from its session number on,
        // exactly as the device sent it.
        if (expected == "{venda}") {
            expected = session + unreadable;
        }
        const TPost& post = FCloud.Posts.back();
        EXPECT_EQ(post.SatId, id);
        EXPECT_TRUE(post.Success);
        EXPECT_EQ(post.Text, expected);
        const auto& log = FState.Controls.mLog;
        EXPECT_TRUE(std::any_of(log.begin(), log.end(), [&](const std::string& line) {
            return line.find("SatID = " + std::to_string(id) + ": o documento autorizado pelo SAT") !=
                       std::string::npos &&
                   line.find("enviado ao serviço como recebido") != std::string::npos;
        }));
        // Offered again, it is answered from the journal: the device is not asked twice.
        const std::size_t sales = CallsOf("EnviarDadosVenda").size();
        // The same id is offered again after a successful post.
        FCloud.Jobs.push_back({id, Sale(), false});
        FCycle->RunJob();
        EXPECT_EQ(CallsOf("EnviarDadosVenda").size(), sales);
        EXPECT_EQ(FCloud.Posts.back().Text, expected);
    }
}

TEST_F(SatJobTest, RefusedSaleAndCancellationPostTheReplyAsFailure) {
    struct TCase {
        bool Cancellation;
        const char* Function;
        std::string Reply;
        std::vector<std::string> Header;
    };
    // A cancellation's block opens with an extra "XML CANCELAMENTO" line after the separator.
    const TCase cases[] = {
        {false,
         "EnviarDadosVenda",
         "{sessao}|06010|1999|Erro de validação do conteúdo.|0|Rejeicao|",
         {kSeparator}},
        {true,
         "CancelarUltimaVenda",
         "{sessao}|07007|1999|Chave não corresponde|||",
         {kSeparator, "XML CANCELAMENTO"}},
    };
    int id = 10;
    for (const TCase& each : cases) {
        SCOPED_TRACE(each.Function);
        // Cleared so that LogFrom finds this case's separator and not the previous one's.
        FState.Controls.mLog.clear();
        FFake.Responder(each.Function, each.Reply);
        FCloud.Jobs.push_back({++id, Sale(), each.Cancellation});
        FCycle->RunJob();

        ASSERT_FALSE(FCloud.Posts.empty());
        const TPost& post = FCloud.Posts.back();
        EXPECT_EQ(post.SatId, id);
        EXPECT_FALSE(post.Success);
        EXPECT_EQ(post.IsCancellation, each.Cancellation);
        EXPECT_EQ(post.Text, "FALHA:" + FSat.Resposta().RetornoStr);
        EXPECT_EQ(FSat.Resposta().RetornoStr.rfind(std::to_string(FSat.Resposta().numeroSessao) + "|", 0), 0u)
            << "the whole reply, from its session number";
        const auto block = LogFrom(kSeparator);
        // The header and then six lines. For a sale (one header line) that is 7 lines: separator,
        // an unchecked line, SatID, an unchecked line, reply, hint, separator.
        ASSERT_EQ(block.size(), each.Header.size() + 6);
        EXPECT_TRUE(std::equal(each.Header.begin(), each.Header.end(), block.begin()));
        EXPECT_EQ(block[each.Header.size() + 1], "SatID = " + std::to_string(id));
        EXPECT_EQ(block[each.Header.size() + 3], FSat.Resposta().RetornoStr) << "the reply is logged";
        EXPECT_EQ(block[each.Header.size() + 4], sat_client::ReturnCodeHint(FSat.Resposta().codigoDeRetorno))
            << "followed by what its code means";
        EXPECT_NE(block[each.Header.size() + 4], "");
        EXPECT_EQ(block.back(), kSeparator);
    }
}

TEST_F(SatJobTest, CancellationCancelsTheLastSaleSentNotTheJobsDocument) {
    FFake.Responder("EnviarDadosVenda", Authorised());
    FFake.Responder("CancelarUltimaVenda", CancellationAuthorised());
    FCloud.Jobs.push_back({1, Sale(), false});
    // The job document is not a sale, yet the cancel must still carry the key of the sale sent by
    // job 1.
    FCloud.Jobs.push_back({2, "<pedido/>", true});
    FCycle->RunJob();
    FCycle->RunJob();

    const auto cancels = CallsOf("CancelarUltimaVenda");
    ASSERT_EQ(cancels.size(), 1u);
    EXPECT_NE(cancels[0].find("|CFe35261211111111111111590000123450000011234567|"), std::string::npos)
        << cancels[0];
    ASSERT_EQ(FCloud.Posts.size(), 2u);
    EXPECT_TRUE(FCloud.Posts[1].Success);
    EXPECT_TRUE(FCloud.Posts[1].IsCancellation);
    EXPECT_EQ(FCloud.Posts[1].Text, FSat.CFeCanc.AsXMLString());
    EXPECT_NE(FCloud.Posts[1].Text.find("chCanc=\"CFe35261211111111111111590000123450000011234567\""),
              std::string::npos);
    EXPECT_TRUE(std::filesystem::exists(FFolder / "XML_transmitir" / "2.xml")) << "the job document is kept";
}

// A sale and its cancellation may come under the same id: each kind is its own job, and neither is
// ever answered with the other's result.
TEST_F(SatJobTest, SaleAndCancellationUnderOneIdAreTwoJobs) {
    // Answers are used per function in the order they were queued: the first cancel succeeds, the
    // second is refused, and both sales are authorised.
    FFake.Responder("EnviarDadosVenda", Authorised());
    FFake.Responder("CancelarUltimaVenda", CancellationAuthorised());
    FFake.Responder("CancelarUltimaVenda", "{sessao}|07007|1999|Chave não corresponde|||");
    FFake.Responder("EnviarDadosVenda", Authorised());
    // Id 7 is a sale and then a cancel; id 8 is a cancel and then a sale. Each tick takes one job.
    FCloud.Jobs.push_back({7, Sale(), false});
    FCloud.Jobs.push_back({7, Sale(), true});
    FCloud.Jobs.push_back({8, "<pedido/>", true});
    FCloud.Jobs.push_back({8, Sale(), false});
    for (int tick = 0; tick < 4; ++tick) {
        FCycle->RunJob();
    }

    EXPECT_EQ(CallsOf("CancelarUltimaVenda").size(), 2u) << "each cancellation reached the device";
    EXPECT_EQ(CallsOf("EnviarDadosVenda").size(), 2u) << "the sale after a cancellation reached the device";
    ASSERT_EQ(FCloud.Posts.size(), 4u);
    const bool kinds[] = {false, true, true, false};
    for (std::size_t i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(FCloud.Posts[i].IsCancellation, kinds[i]);
    }
    EXPECT_TRUE(FCloud.Posts[1].Success);
    EXPECT_NE(FCloud.Posts[1].Text.find("<CFeCanc"), std::string::npos) << FCloud.Posts[1].Text;
    // The second cancellation, refused by the device, is posted as a failure.
    EXPECT_EQ(FCloud.Posts[2].Text.rfind("FALHA:", 0), 0u);
    EXPECT_TRUE(FCloud.Posts[3].Success);
    EXPECT_NE(FCloud.Posts[3].Text.find("<CFe"), std::string::npos);
    EXPECT_EQ(FCloud.Posts[3].Text.find("<CFeCanc"), std::string::npos);
}

TEST_F(SatJobTest, JobWithoutNfeIsAnsweredAsFailureAndNeverSent) {
    // A real sale is sent first so that FSat.CFe holds a last sale, whose survival is checked
    // below.
    FFake.Responder("EnviarDadosVenda", Authorised());
    FCloud.Jobs.push_back({1, Sale(), false});
    FCycle->RunJob();
    const std::string lastSale = FSat.CFe.AsXMLString();

    for (const std::string& document : {std::string("<pedido><numero>77</numero></pedido>"), std::string(""),
                                        std::string("<NFe><infNFe>")}) {
        SCOPED_TRACE(document);
        FCloud.Jobs.push_back({9, document, false});
        FCycle->RunJob();
        EXPECT_EQ(CallsOf("EnviarDadosVenda").size(), 1u) << "the previous sale is never sent again";
        const TPost& post = FCloud.Posts.back();
        EXPECT_EQ(post.SatId, 9);
        EXPECT_FALSE(post.Success);
        EXPECT_EQ(post.Text.rfind("FALHA:CF-e não enviado ao SAT: ", 0), 0u) << post.Text;
        EXPECT_GT(post.Text.size(), std::string("FALHA:CF-e não enviado ao SAT: ").size())
            << "a reason is given";
        EXPECT_EQ(FSat.CFe.AsXMLString(), lastSale) << "a later cancellation still finds the last sale";
        const auto block = LogFrom(kSeparator);
        EXPECT_NE(std::find(block.begin(), block.end(), "SatID = 9"), block.end());
        // Cleared so the next case's LogFrom starts at its own block.
        FState.Controls.mLog.clear();
    }
}

TEST_F(SatJobTest, EmptyQueueSendsAndPostsNothing) {
    FCycle->RunJob();
    EXPECT_EQ(FState.Controls.lbinfo.Caption, "Nenhum CFe encontrado para a transmissão");
    EXPECT_TRUE(FCloud.Posts.empty());
    EXPECT_TRUE(CallsOf("EnviarDadosVenda").empty());
    // With no job, no document is saved, so the folder is never created.
    EXPECT_FALSE(std::filesystem::exists(FFolder / "XML_transmitir"));
}

TEST_F(SatJobTest, JobDocumentIsSavedInTheSystemCodePageAndReplacedBySameId) {
    // Two refusal answers are queued, one for each job; both jobs share id 5.
    FFake.Responder("EnviarDadosVenda", "{sessao}|06010|1999|Erro|||");
    FFake.Responder("EnviarDadosVenda", "{sessao}|06010|1999|Erro|||");
    FCloud.Jobs.push_back({5, Sale(), false});
    FCycle->RunJob();
    const std::filesystem::path file = FFolder / "XML_transmitir" / "5.xml";
    const std::string first = ReadBytes(file);
    // In Windows-1252, ã and ê are the single bytes E3 and EA, not UTF-8 pairs.
    EXPECT_NE(first.find("<xProd>P\xE3o franc\xEAs</xProd>"), std::string::npos) << "Windows-1252 bytes";

    FCloud.Jobs.push_back({5, "<outro/>", false});
    FCycle->RunJob();
    // A second job with the same id overwrites the file rather than adding another.
    EXPECT_EQ(ReadBytes(file), "<outro/>");
}

TEST_F(SatJobTest, PostThatCannotReachTheServiceStaysPendingAndTheJobIsNeverSentTwice) {
    FFake.Responder("EnviarDadosVenda", Authorised());
    // The device authorises but the post throws; RunJob must absorb the error and log it.
    FCloud.PostFails = true;
    FCloud.Jobs.push_back({3, Sale(), false});
    EXPECT_NO_THROW(FCycle->RunJob());
    EXPECT_TRUE(FCloud.Posts.empty());
    const auto& log = FState.Controls.mLog;
    EXPECT_TRUE(std::any_of(log.begin(), log.end(), [](const std::string& line) {
        return line.find("SatID = 3: o resultado não chegou ao serviço") != std::string::npos;
    }));

    // The service still offers the job: the stored answer is posted, the device is not called again.
    FCloud.PostFails = false;
    // Offered again under the same id, the stored answer is posted without a second device call.
    FCloud.Jobs.push_back({3, Sale(), false});
    FCycle->RunJob();
    EXPECT_EQ(CallsOf("EnviarDadosVenda").size(), 1u);
    ASSERT_EQ(FCloud.Posts.size(), 1u);
    EXPECT_TRUE(FCloud.Posts[0].Success);
    EXPECT_NE(FCloud.Posts[0].Text.find("<CFe"), std::string::npos);
}

TEST_F(SatJobTest, JournalThatCannotBeOpenedStopsTheSessionWithItsReason) {
    // The fixture's cycle is dropped before its journal files are replaced.
    FCycle.reset();
    const std::filesystem::path journal = FFolder / integrator::TSatJournal::kFileName;
    // Removes the journal and its -wal and -shm side files, so the garbage file below is all that
    // is found.
    for (const char* suffix : {"", "-wal", "-shm"}) {
        std::filesystem::remove(journal.string() + suffix);
    }
    // 4096 bytes of 'x' give a file the journal store rejects with "file is not a database", the
    // reason checked in the box.
    std::ofstream(journal, std::ios::binary) << std::string(4096, 'x');
    integrator::TSatCycle cycle(*FContext, FCloud, FSat);
    // The timer on and the caption Finalizar put the window in a running session, so the test can
    // see ReinitSat end it.
    FSatTimer->SetEnabled(true);
    FState.Controls.btIniciar.Caption = "Finalizar";

    EXPECT_THROW(cycle.ReinitSat(), common::ESilentAbort);
    EXPECT_FALSE(FSat.Inicializado());
    EXPECT_FALSE(FSatTimer->Enabled());
    EXPECT_EQ(FState.Controls.btIniciar.Caption, "Inicializar");
    ASSERT_FALSE(FDialogs.Boxes().empty());
    const std::string& box = FDialogs.Boxes().back().text;
    EXPECT_NE(box.find("Não foi possível abrir o diário de jobs S@T"), std::string::npos) << box;
    EXPECT_NE(box.find("file is not a database"), std::string::npos) << box;
    EXPECT_NE(box.find("A sessão S@T foi encerrada"), std::string::npos) << box;

    FCloud.Jobs.push_back({4, Sale(), false});
    // Without the journal, every tick aborts before the device is called.
    EXPECT_THROW(cycle.RunJob(), common::ESilentAbort);
    EXPECT_TRUE(CallsOf("EnviarDadosVenda").empty()) << "no sale goes to the device without the journal";
}

}  // namespace
