// The journal at work around real SAT commands: the SAT component bound to the test vendor library,
// a real journal file and command log, and a scripted service behind the post.

#include <gtest/gtest.h>

#include <deque>
#include <memory>

#include "integrator/journal/sat_job_tracker.h"
#include "tests/platform/temp_folder.h"
#include "tests/sat_client/fake_sat.h"
#include "tests/sat_client/test_util.h"

namespace integrator {
namespace {

using namespace std::chrono_literals;
using sat_client::ESatErro;

// Drives TSatJobTracker around a TSatClient bound to the fake vendor library, with a real
// TSatJournal file, a TCommandLog, and a post callback whose answers the tests script. A job is
// set in the shared TFormState by TakeJob. AnswerKnownJob lets the journal answer or hold it back.
// CallDevice records the session before the library call and settles the outcome. AnswerJob stores
// the answer and posts it, while ResolvePending and StartSession retry posts and settle calls left
// open. The fake library records every call as "Function|args" text, which the helpers search to
// count calls and recover session numbers.
const std::string kSaleDocument = "<NFe><infNFe Id=\"NFe1\"/></NFe>";
// Forty-four-character key that SaleReply puts after "CFe" and that the restore tests expect as
// the sale's ID.
const std::string kKey = "35261211111111111111590000123450000011234567";

// What the service received in one result post.
struct TPosted {
    std::int32_t SatId;
    bool IsCancellation;
    bool Success;
    std::string Text;
};

// The service's answer to the next posts, in order: accept, refuse (HTTP error) or unreachable.
enum class TServiceAnswer { Accept, Refuse, Unreachable };

class SatJobTracker : public TempFolderTest {
protected:
    // The component must be initialised on the fake library before the tracker is built, because
    // the tracker takes it by reference along with journal, state and log.
    void SetUp() override {
        TempFolderTest::SetUp();
        sat.SetModelo(sat_client::TSatModelo::satDinamico_stdcall);
        sat.SetNomeDLL(FAKE_SAT_LIBRARY);
        sat.Config.infCFe_versaoDadosEnt = 0.07;
        sat.Config.SetEhUTF8(true);
        sat.Inicializar();
        log = std::make_unique<TCommandLog>(state.Controls, FFolder.string());
        // The journal's clock reads `now`, so retry delays pass only when a test adds to it.
        journal = std::make_unique<TSatJournal>(Path("sat_journal.db"), [this] { return now; });
        // The post callback copies what the service would receive from state at post time, then
        // takes the next scripted answer. An empty queue accepts, Refuse returns false, and
        // Unreachable throws like a socket failure.
        tracker = std::make_unique<TSatJobTracker>(*journal, sat, state, *log, [this](bool success) {
            posted.push_back({state.aSAT_id, state.aCancelamentoSAT, success, state.AXML_Retorno});
            const TServiceAnswer answer = answers.empty() ? TServiceAnswer::Accept : answers.front();
            if (!answers.empty()) {
                answers.pop_front();
            }
            if (answer == TServiceAnswer::Unreachable) {
                throw std::runtime_error("Socket Error # 111 Connection refused.");
            }
            return answer == TServiceAnswer::Accept;
        });
    }

    // These three state fields are what the tracker reads to identify a job: SAT id, document and
    // kind.
    void TakeJob(std::int32_t satId, const std::string& document = kSaleDocument, bool cancellation = false) {
        state.aSAT_id = satId;
        state.aXML = document;
        state.aCancelamentoSAT = cancellation;
    }

    // One job through the journal as the S@T cycle takes it: answered from the journal when it knows
    // the job, otherwise sent to the device and answered with what came back.
    TCallOutcome RunSale(std::int32_t satId, const std::string& document = kSaleDocument) {
        TakeJob(satId, document);
        // True means the tracker dealt with the job itself, either answering it from the journal
        // or keeping it back, so no device call follows.
        if (tracker->AnswerKnownJob()) {
            return TCallOutcome::Answered;
        }
        const TCallOutcome outcome = tracker->CallDevice([this] { sat.EnviarDadosVenda("<CFe/>"); });
        // Unresolved leaves the job Sending with no answer and no post; Answered and Failed both
        // go on to AnswerJob.
        if (outcome != TCallOutcome::Unresolved) {
            // Only an answered call with return code 6000 counts as authorised; a Failed call is
            // posted as "FALHA:" plus the device reply.
            const bool authorised =
                outcome == TCallOutcome::Answered && sat.Resposta().codigoDeRetorno == 6000;
            // AXML_Retorno must be set before AnswerJob, because the post callback reads it from
            // state.
            state.AXML_Retorno =
                authorised ? tracker->AuthorisedDocument(false) : "FALHA:" + tracker->DeviceReply();
            tracker->AnswerJob(authorised, tracker->DeviceReply());
        }
        return outcome;
    }

    int DeviceCalls(const std::string& function) const {
        int count = 0;
        for (const std::string& call : fake.Chamadas()) {
            // rfind(x, 0) == 0 is a prefix test, and the trailing "|" stops a longer function name
            // that shares the prefix from matching.
            count += call.rfind(function + "|", 0) == 0 ? 1 : 0;
        }
        return count;
    }

    // The session number the library received in its last call of `function`.
    int LastSession(const std::string& function) const {
        const auto calls = fake.Chamadas();
        for (auto call = calls.rbegin(); call != calls.rend(); ++call) {
            if (call->rfind(function + "|", 0) == 0) {
                // std::stoi reads the digits after "Function|" and stops at the next '|', e.g.
                // "EnviarDadosVenda|123456|..." gives 123456; -1 means the function was never
                // called.
                return std::stoi(call->substr(function.size() + 1));
            }
        }
        return -1;
    }

    bool Logged(const std::string& part) const {
        for (const std::string& line : state.Controls.mLog) {
            if (line.find(part) != std::string::npos) {
                return true;
            }
        }
        return false;
    }

    // An authorisation reply with return code 06000, which RunSale treats as authorised, carrying
    // the base64 fixture document and kKey.
    static std::string SaleReply(const std::string& session) {
        return session + "|06000|0000|Emitido com sucesso + conteúdo notas.|||" +
               Base64(Fixture("cfe_autorizado.xml")) + "|20261213000501|CFe" + kKey + "|15.00||QRSIG";
    }

    TFakeSat fake;
    sat_client::TSatClient sat;
    TFormState state;
    std::unique_ptr<TCommandLog> log;
    std::chrono::system_clock::time_point now =
        std::chrono::system_clock::time_point(std::chrono::hours(480000));
    std::unique_ptr<TSatJournal> journal;
    // Declared after everything it references, so it is destroyed first.
    std::unique_ptr<TSatJobTracker> tracker;
    // One answer is consumed per post, front first.
    std::deque<TServiceAnswer> answers;
    std::vector<TPosted> posted;
};

// Checks, from inside the vendor call, what another process would find in the journal file.
struct TInsideCall {
    std::string path;
    // Set by the hook with what a second, independent TSatJournal found in the file during the
    // vendor call.
    std::optional<TJournalEntry> seen;
};

TEST_F(SatJobTracker, SessionIsCommittedBeforeTheDeviceIsCalledAndTheAnswerBeforeItIsPosted) {
    TInsideCall inside{Path("sat_journal.db"), {}};
    // The hook runs inside the next vendor call and opens its own journal on the same file, so an
    // entry seen there proves the commit came before the library was reached.
    fake.GanchoNaProximaChamada(
        [](void* context) {
            auto* check = static_cast<TInsideCall*>(context);
            check->seen = TSatJournal(check->path).Find(41, false);
        },
        &inside);
    fake.Responder("EnviarDadosVenda", SaleReply("{sessao}"));
    tracker.reset();
    // The old tracker is destroyed first; the new one's post callback checks the file from a
    // separate journal instance before recording the post.
    tracker = std::make_unique<TSatJobTracker>(*journal, sat, state, *log, [this](bool success) {
        // The answer is in the file before the service hears of it.
        const auto entry = TSatJournal(Path("sat_journal.db")).Find(41, false);
        EXPECT_EQ(entry->State, TJobState::Answered);
        EXPECT_EQ(entry->Answer.ResultText, state.AXML_Retorno);
        posted.push_back({state.aSAT_id, state.aCancelamentoSAT, success, state.AXML_Retorno});
        return true;
    });

    EXPECT_EQ(RunSale(41), TCallOutcome::Answered);

    ASSERT_TRUE(inside.seen.has_value()) << "nothing was committed before the call";
    EXPECT_EQ(inside.seen->State, TJobState::Sending);
    // The session committed beforehand must be the one the library actually received.
    EXPECT_EQ(inside.seen->SessionNumber, LastSession("EnviarDadosVenda"));
    EXPECT_EQ(inside.seen->DocumentHash, TSatJournal::DocumentHash(kSaleDocument));
    ASSERT_EQ(posted.size(), 1u);
    EXPECT_TRUE(posted[0].Success);
    EXPECT_EQ(posted[0].Text, Fixture("cfe_autorizado.xml"));
    const auto entry = journal->Find(41, false);
    EXPECT_EQ(entry->State, TJobState::Posted);
    EXPECT_EQ(entry->SessionNumber, LastSession("EnviarDadosVenda"));
    EXPECT_TRUE(entry->Answer.Authorised);
    // The stored device reply is the raw reply text, not the document posted.
    EXPECT_EQ(entry->Answer.DeviceReply, sat.Resposta().RetornoStr);
}

TEST_F(SatJobTracker, JobOfferedAgainAfterAnAcceptedPostGetsTheStoredResultWithoutADeviceCall) {
    struct TCase {
        const char* name;
        std::string reply;
        bool cancellation;
    };
    const TCase cases[] = {
        {"authorised sale", SaleReply("{sessao}"), false},
        {"authorised cancellation",
         "{sessao}|07000|0000|Cupom cancelado com sucesso|||" + Base64(Fixture("cfe_canc_autorizado.xml")),
         true},
    };
    // Each case uses a fresh SAT id, so the previous case's journal entry cannot interfere.
    std::int32_t satId = 100;
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        ++satId;
        posted.clear();
        const std::string function = c.cancellation ? "CancelarUltimaVenda" : "EnviarDadosVenda";
        fake.Responder(function, c.reply);
        TakeJob(satId, kSaleDocument, c.cancellation);
        // On the first offer the journal does not know the job, so it must go to the device.
        ASSERT_FALSE(tracker->AnswerKnownJob());
        tracker->CallDevice([&] {
            c.cancellation ? sat.CancelarUltimaVenda("CFe" + kKey, "<CFeCanc/>")
                           : sat.EnviarDadosVenda("<CFe/>");
        });
        const int code = sat.Resposta().codigoDeRetorno;
        // 6000 authorises a sale and 7000 a cancellation; anything else is posted as a failure
        // with the raw reply.
        const bool authorised = code == 6000 || code == 7000;
        state.AXML_Retorno = !authorised      ? "FALHA:" + tracker->DeviceReply()
                             : c.cancellation ? sat.CFeCanc.AsXMLString()
                                              : sat.CFe.AsXMLString();
        tracker->AnswerJob(authorised, tracker->DeviceReply());
        // Device calls so far, to prove the second offer adds none.
        const int calls = DeviceCalls(function);

        // The service offers the same job once more.
        TakeJob(satId, kSaleDocument, c.cancellation);
        EXPECT_TRUE(tracker->AnswerKnownJob());
        EXPECT_EQ(DeviceCalls(function), calls);
        // The second post must repeat the first one field for field, taken from the journal.
        ASSERT_EQ(posted.size(), 2u);
        EXPECT_EQ(posted[1].SatId, posted[0].SatId);
        EXPECT_EQ(posted[1].IsCancellation, c.cancellation);
        EXPECT_EQ(posted[1].Success, posted[0].Success);
        EXPECT_EQ(posted[1].Text, posted[0].Text);
        EXPECT_TRUE(Logged("SatID = " + std::to_string(satId) + " já respondido pelo SAT"));
    }
}

TEST_F(SatJobTracker, AuthorisedJobIsNeverSentAgainEvenWithAnotherDocument) {
    fake.Responder("EnviarDadosVenda", SaleReply("{sessao}"));
    RunSale(5);
    // A different document for an authorised SAT id is still answered with the stored result and
    // never reaches the device.
    EXPECT_EQ(RunSale(5, "<NFe>outro documento</NFe>"), TCallOutcome::Answered);
    EXPECT_EQ(DeviceCalls("EnviarDadosVenda"), 1);
    EXPECT_EQ(posted.back().Text, Fixture("cfe_autorizado.xml"));
    EXPECT_TRUE(Logged("o documento difere do já autorizado"));
}

// Nothing was emitted for a refused job: a refusal can be passing (device busy, an activation code
// fixed later on the service), so the job offered again goes to the device again, with its document
// unchanged or not.
TEST_F(SatJobTracker, RefusedJobOfferedAgainGoesToTheDeviceAgain) {
    struct TCase {
        const char* name;
        std::string secondDocument;
        // The service's answer to the post of the refusal; Refuse leaves the refusal unposted, yet
        // the job must still go to the device again.
        TServiceAnswer firstPost;
    };
    const TCase cases[] = {
        {"same document", kSaleDocument, TServiceAnswer::Accept},
        {"corrected document", "<NFe>documento corrigido</NFe>", TServiceAnswer::Accept},
        {"refusal not yet accepted by the service", kSaleDocument, TServiceAnswer::Refuse},
    };
    std::int32_t satId = 60;
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        ++satId;
        posted.clear();
        const int before = DeviceCalls("EnviarDadosVenda");
        // Replies are queued in order: a busy refusal for the first call, then an authorisation
        // for the second.
        fake.Responder("EnviarDadosVenda", "{sessao}|06098|1999|SAT em processamento. Tente novamente.|||");
        fake.Responder("EnviarDadosVenda", SaleReply("{sessao}"));
        // Only the first post takes c.firstPost; later posts find the queue empty and are
        // accepted.
        answers = {c.firstPost};
        EXPECT_EQ(RunSale(satId), TCallOutcome::Answered);
        ASSERT_FALSE(posted.back().Success);

        EXPECT_EQ(RunSale(satId, c.secondDocument), TCallOutcome::Answered);
        // Two calls: the refused one and the authorised one.
        EXPECT_EQ(DeviceCalls("EnviarDadosVenda"), before + 2);
        EXPECT_TRUE(posted.back().Success);
        EXPECT_EQ(posted.back().Text, Fixture("cfe_autorizado.xml"));
        const auto entry = journal->Find(satId, false);
        EXPECT_EQ(entry->State, TJobState::Posted);
        EXPECT_TRUE(entry->Answer.Authorised);
        // The journal keeps the hash of the document last sent, here the second one.
        EXPECT_EQ(entry->DocumentHash, TSatJournal::DocumentHash(c.secondDocument));
        EXPECT_TRUE(Logged("SatID = " + std::to_string(satId) + ": job não autorizado anteriormente"));

        // Once emitted, it is answered from the journal.
        RunSale(satId, c.secondDocument);
        // The third offer is answered from the journal with no new call.
        EXPECT_EQ(DeviceCalls("EnviarDadosVenda"), before + 2);
    }
}

TEST_F(SatJobTracker, RefusedCancellationOfferedAgainGoesToTheDeviceAgain) {
    fake.Responder("CancelarUltimaVenda", "{sessao}|07098|1999|SAT em processamento.|||");
    fake.Responder("CancelarUltimaVenda", "{sessao}|07000|0000|Cupom cancelado com sucesso|||" +
                                              Base64(Fixture("cfe_canc_autorizado.xml")));
    for (int attempt = 0; attempt < 2; ++attempt) {
        // A cancellation job carries an empty document; the first pass is refused and the second
        // authorised.
        TakeJob(70, "", true);
        ASSERT_FALSE(tracker->AnswerKnownJob());
        tracker->CallDevice([&] { sat.CancelarUltimaVenda("CFe" + kKey, "<CFeCanc/>"); });
        const bool authorised = sat.Resposta().codigoDeRetorno == 7000;
        state.AXML_Retorno = authorised ? sat.CFeCanc.AsXMLString() : "FALHA:" + tracker->DeviceReply();
        tracker->AnswerJob(authorised, tracker->DeviceReply());
    }
    EXPECT_EQ(DeviceCalls("CancelarUltimaVenda"), 2);
    ASSERT_EQ(posted.size(), 2u);
    EXPECT_FALSE(posted[0].Success);
    EXPECT_TRUE(posted[1].Success);
    EXPECT_TRUE(posted[1].IsCancellation);
    TakeJob(70, "", true);
    // Only the authorised cancellation makes the journal answer the job itself.
    EXPECT_TRUE(tracker->AnswerKnownJob()) << "an authorised cancellation is answered from the journal";
}

TEST_F(SatJobTracker, FailedPostStaysPendingAndIsRetriedWhenDue) {
    fake.Responder("EnviarDadosVenda", SaleReply("{sessao}"));
    // The first post is refused, so the answer stays Answered and waits for a retry.
    answers = {TServiceAnswer::Refuse};
    RunSale(7);
    EXPECT_EQ(journal->Find(7, false)->State, TJobState::Answered);
    EXPECT_TRUE(Logged("SatID = 7: resultado recusado pelo serviço; fica pendente para novo envio"));

    // Not yet due, so nothing is posted and the tick goes on (true).
    EXPECT_TRUE(tracker->ResolvePending());
    EXPECT_EQ(posted.size(), 1u) << "not due before its delay";

    now += TSatJournal::kFirstRetryDelay;
    // Due now, but the service is unreachable: the tick stops (false) and the attempt count rises
    // to 2.
    answers = {TServiceAnswer::Unreachable};
    EXPECT_FALSE(tracker->ResolvePending()) << "an unreachable service ends the tick";
    EXPECT_TRUE(
        Logged("SatID = 7: o resultado não chegou ao serviço (Socket Error # 111 Connection refused.)"));
    EXPECT_EQ(journal->Find(7, false)->PostAttempts, 2);

    // The delay has doubled to twice the first one, so only now is the job due again; the empty
    // answer queue accepts it.
    now += 2 * TSatJournal::kFirstRetryDelay;
    EXPECT_TRUE(tracker->ResolvePending());
    ASSERT_EQ(posted.size(), 3u);
    for (const TPosted& post : posted) {
        EXPECT_EQ(post.SatId, 7);
        EXPECT_TRUE(post.Success);
        EXPECT_FALSE(post.IsCancellation);
        EXPECT_EQ(post.Text, Fixture("cfe_autorizado.xml"));
    }
    EXPECT_EQ(journal->Find(7, false)->State, TJobState::Posted);
    EXPECT_TRUE(Logged("SatID = 7: reenviando o resultado pendente"));
    // Three posts of the same stored result, and the device was called once.
    EXPECT_EQ(DeviceCalls("EnviarDadosVenda"), 1);
}

TEST_F(SatJobTracker, PendingResultOfAJobOfferedAgainIsPostedAtOnce) {
    fake.Responder("EnviarDadosVenda", SaleReply("{sessao}"));
    // The first post cannot reach the service, so the job stays Answered.
    answers = {TServiceAnswer::Unreachable};
    RunSale(8);
    ASSERT_EQ(journal->Find(8, false)->State, TJobState::Answered);
    // Offered again, the pending result is posted at once, without waiting for its retry delay.
    RunSale(8);
    EXPECT_EQ(journal->Find(8, false)->State, TJobState::Posted);
    EXPECT_EQ(posted.size(), 2u);
    EXPECT_EQ(DeviceCalls("EnviarDadosVenda"), 1);
}

// A reply that does not carry the call's session (the library's time-out text) leaves the outcome
// to the device's record of the session.
TEST_F(SatJobTracker, ReplyWithoutTheSessionIsSettledByTheDevicesRecord) {
    struct TCase {
        const char* name;
        std::string consultReply;  // "{sale}" stands for the sale's session
        // The consult's reply may hold "{sale}" placeholders, replaced with the sale's session
        // before the consult runs.
        TCallOutcome outcome;
        // Nothing posted when empty; the job must then stay Sending with the sale's session.
        std::optional<bool> postedSuccess;
        std::string postedText;
    };
    // Used both as the sale's reply and, for a Failed outcome, as the text posted after "FALHA:".
    const std::string timeout = "Timeout na comunicação com o equipamento.";
    const TCase cases[] = {
        {"device emitted the sale", SaleReply("{sale}"), TCallOutcome::Answered, true,
         Fixture("cfe_autorizado.xml")},
        // Emitted, but a success is never posted with a document nobody can read: asked again later.
        {"device emitted a CF-e the component cannot read",
         "{sale}|06000|0000|Emitido com sucesso|||" + Base64("<CFe><infCFe Id=\"CFe1\">"),
         TCallOutcome::Unresolved, std::nullopt, ""},
        {"device refused the sale", "{sale}|06010|1999|Erro de validação|||", TCallOutcome::Answered, false,
         "FALHA:{sale}|06010|1999|Erro de validação|||"},
        {"device knows nothing of it", "{sessao}|11003|0000|Sessão não existe|||", TCallOutcome::Failed,
         false, "FALHA:" + timeout},
        {"device does not answer either", timeout, TCallOutcome::Unresolved, std::nullopt, ""},
    };
    std::int32_t satId = 200;
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        ++satId;
        posted.clear();
        // The sale gets only the time-out text, which carries no session.
        fake.Responder("EnviarDadosVenda", timeout);
        struct TScript {
            TFakeSat* fake;
            std::string reply;
        } script{&fake, c.consultReply};
        // The consult's reply can only be written once the sale's session is known: from inside the call.
        fake.GanchoNaProximaChamada(
            [](void* context) {
                auto* s = static_cast<TScript*>(context);
                const std::string call = s->fake->Chamadas().back();
                const std::string session =
                    call.substr(call.find('|') + 1, call.find('|', 17) - call.find('|') - 1);
                for (auto at = s->reply.find("{sale}"); at != std::string::npos;
                     at = s->reply.find("{sale}")) {
                    // 6 is the length of "{sale}".
                    s->reply.replace(at, 6, session);
                }
                s->fake->Responder("ConsultarNumeroSessao", s->reply);
            },
            &script);

        EXPECT_EQ(RunSale(satId), c.outcome);
        const int session = LastSession("EnviarDadosVenda");
        // The last library call must be a consult of the sale's session, in the form
        // "ConsultarNumeroSessao|<its own session>||<sale session>".
        EXPECT_EQ(fake.Chamadas().back(), "ConsultarNumeroSessao|" +
                                              std::to_string(LastSession("ConsultarNumeroSessao")) + "||" +
                                              std::to_string(session));
        std::string expectedText = c.postedText;
        for (auto at = expectedText.find("{sale}"); at != std::string::npos;
             at = expectedText.find("{sale}")) {
            expectedText.replace(at, 6, std::to_string(session));
        }
        const auto entry = journal->Find(satId, false);
        // A case that posts must leave the job Posted; one that posts nothing leaves it Sending
        // with the sale's session.
        if (c.postedSuccess) {
            ASSERT_EQ(posted.size(), 1u);
            EXPECT_EQ(posted[0].Success, *c.postedSuccess);
            EXPECT_EQ(posted[0].Text, expectedText);
            EXPECT_EQ(entry->State, TJobState::Posted);
        } else {
            EXPECT_TRUE(posted.empty());
            EXPECT_EQ(entry->State, TJobState::Sending);
            EXPECT_EQ(entry->SessionNumber, session);
        }
    }
}

// Once the device has answered a session with an authorised document, a later "session does not
// exist" cannot make the sale unsent: forgetting the job would emit it a second time.
TEST_F(SatJobTracker, SessionAnsweredWithAnUnreadableDocumentIsNeverForgotten) {
    // The sale is authorised but its document cannot be read. The consults answer "session does
    // not exist" first, then an authorisation.
    fake.Responder("EnviarDadosVenda", "{sessao}|06000|0000|Emitido com sucesso|||" + Base64("<CFe>"));
    fake.ResponderComSessaoDaProximaChamada(
        "ConsultarNumeroSessao", {"{sessao}|11003|0000|Sessão não existe|||", SaleReply("{chamada}")});

    // The unreadable authorisation is not posted, and the later "does not exist" does not forget
    // the job either.
    EXPECT_EQ(RunSale(12), TCallOutcome::Unresolved);
    EXPECT_EQ(journal->Find(12, false)->State, TJobState::Sending);
    EXPECT_EQ(RunSale(12), TCallOutcome::Answered) << "offered again: only the device's record is asked";
    // Both offers together made a single sale call.
    EXPECT_EQ(DeviceCalls("EnviarDadosVenda"), 1);
    ASSERT_EQ(posted.size(), 1u);
    EXPECT_TRUE(posted[0].Success);
    EXPECT_EQ(posted[0].Text, Fixture("cfe_autorizado.xml"));
    EXPECT_EQ(journal->Find(12, false)->State, TJobState::Posted);
}

TEST_F(SatJobTracker, OpenCallIsNeverSentAgainWhileTheDeviceCannotTellItsOutcome) {
    // Writes an open Sending entry with session 4242 directly, as a run that died during the call
    // would leave it.
    journal->BeginDeviceCall(9, TSatJournal::DocumentHash(kSaleDocument), false, 4242);
    fake.Responder("ConsultarNumeroSessao", "Porta serial não está pronta, tente novamente");
    fake.Responder("ConsultarNumeroSessao", "Porta serial não está pronta, tente novamente");
    // Two not-ready replies come first, so the authorisation is only read by the third consult.
    fake.Responder("ConsultarNumeroSessao", SaleReply("4242"));

    EXPECT_TRUE(tracker->ResolvePending());
    // The device cannot tell the outcome yet, so the job is kept back without a call or a post.
    EXPECT_EQ(RunSale(9), TCallOutcome::Answered) << "answered by keeping the job back";
    EXPECT_EQ(DeviceCalls("EnviarDadosVenda"), 0);
    EXPECT_TRUE(posted.empty());
    EXPECT_TRUE(Logged("SatID = 9: a sessão 4242 deste job ainda não foi confirmada pelo SAT"));

    // This consult gets the authorisation, and the stored result is posted.
    EXPECT_TRUE(tracker->ResolvePending());
    EXPECT_EQ(DeviceCalls("EnviarDadosVenda"), 0);
    ASSERT_EQ(posted.size(), 1u);
    EXPECT_TRUE(posted[0].Success);
    EXPECT_EQ(posted[0].Text, Fixture("cfe_autorizado.xml"));
    EXPECT_EQ(journal->Find(9, false)->State, TJobState::Posted);
}

// A run that died during the device call left the job open; the next session start asks the device.
TEST_F(SatJobTracker, SessionStartSettlesCallsLeftOpenByAnEarlierRun) {
    struct TCase {
        const char* name;
        bool cancellation;
        std::string consultReply;
        std::optional<bool> postedSuccess;  // none: nothing posted
        // True when the device denies the session and the journal entry must be removed.
        bool forgotten;
    };
    const TCase cases[] = {
        {"sale emitted", false, SaleReply("555"), true, false},
        {"sale refused", false, "555|06010|1999|Erro|||", false, false},
        {"cancellation emitted", true,
         "555|07000|0000|Cupom cancelado|||" + Base64(Fixture("cfe_canc_autorizado.xml")), true, false},
        {"session unknown to the device", false, "{sessao}|11003|0000|Sessão não existe|||", std::nullopt,
         true},
        {"device silent", false, "", std::nullopt, false},
        {"answer of another kind", false, "555|07000|0000|Cupom cancelado|||", std::nullopt, false},
    };
    std::int32_t satId = 300;
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        ++satId;
        posted.clear();
        for (bool kind : {false, true}) {
            // Removes both kinds of the previous case's entry, so only this case's open call is
            // pending.
            journal->Forget(satId - 1, kind);
        }
        journal->BeginDeviceCall(satId, TSatJournal::DocumentHash(kSaleDocument), c.cancellation, 555);
        fake.Responder("ConsultarNumeroSessao", c.consultReply);

        // The argument is the retention in days.
        tracker->StartSession(90);

        // The consult must name session 555, the one left open.
        EXPECT_EQ(fake.Chamadas().back().substr(fake.Chamadas().back().rfind('|')), "|555");
        const auto entry = journal->Find(satId, c.cancellation);
        if (c.forgotten) {
            EXPECT_FALSE(entry.has_value());
            EXPECT_TRUE(Logged("SatID = " + std::to_string(satId) + ": sessão 555 desconhecida pelo SAT"));
        } else if (c.postedSuccess) {
            ASSERT_EQ(posted.size(), 1u);
            EXPECT_EQ(posted[0].SatId, satId);
            EXPECT_EQ(posted[0].IsCancellation, c.cancellation);
            EXPECT_EQ(posted[0].Success, *c.postedSuccess);
            EXPECT_EQ(entry->State, TJobState::Posted);
            // The stored device reply is exactly the consult's reply.
            EXPECT_EQ(entry->Answer.DeviceReply, c.consultReply);
            if (*c.postedSuccess) {
                EXPECT_EQ(posted[0].Text,
                          Fixture(c.cancellation ? "cfe_canc_autorizado.xml" : "cfe_autorizado.xml"));
            } else {
                EXPECT_EQ(posted[0].Text, "FALHA:" + c.consultReply);
            }
        } else {
            // Silence, or an answer of the wrong kind for the job, leaves the call open and
            // unposted.
            EXPECT_TRUE(posted.empty());
            EXPECT_EQ(entry->State, TJobState::Sending);
        }
    }
}

TEST_F(SatJobTracker, ForgottenJobIsSentWhenOfferedAgain) {
    journal->BeginDeviceCall(12, TSatJournal::DocumentHash(kSaleDocument), false, 777);
    // The device denies session 777, so the job is forgotten and then sent as new.
    fake.Responder("ConsultarNumeroSessao", "{sessao}|11003|0000|Sessão não existe|||");
    fake.Responder("EnviarDadosVenda", SaleReply("{sessao}"));
    EXPECT_EQ(RunSale(12), TCallOutcome::Answered);
    EXPECT_EQ(DeviceCalls("EnviarDadosVenda"), 1);
    EXPECT_EQ(journal->Find(12, false)->State, TJobState::Posted);
    // The fresh send uses a newly drawn session, not 777.
    EXPECT_NE(journal->Find(12, false)->SessionNumber, 777);
}

TEST_F(SatJobTracker, SessionStartRestoresTheLastAuthorisedSaleSoItCanBeCancelled) {
    // Job 1 is an authorised and posted sale; job 2 is a later refusal, which must not replace it
    // as the last sale.
    journal->RecordAnswer(1, "h", false, {"r", true, Fixture("cfe_autorizado.xml")});
    journal->MarkPosted(1, false);
    journal->RecordAnswer(2, "h", false, {"r", false, "FALHA:recusada"});

    tracker->StartSession(90);

    EXPECT_EQ(sat.CFe.infCFe.ID, kKey);
    EXPECT_TRUE(Logged("Última venda restaurada do diário: CFe" + kKey));
    fake.Responder("CancelarUltimaVenda",
                   "{sessao}|07000|0000|ok|||" + Base64(Fixture("cfe_canc_autorizado.xml")));
    // Called without arguments, the cancellation must use the key restored from the journal.
    sat.CancelarUltimaVenda();
    const std::string call = fake.Chamadas().back();
    EXPECT_NE(call.find("|CFe" + kKey + "|"), std::string::npos) << call;
}

TEST_F(SatJobTracker, SessionStartKeepsTheSaleTheComponentHolds) {
    journal->RecordAnswer(1, "h", false, {"r", true, Fixture("cfe_autorizado.xml")});
    // The component already holds a sale, so StartSession must not overwrite it.
    sat.CFe.infCFe.ID = "35000000000000000000000000000000000000000001";
    tracker->StartSession(90);
    EXPECT_EQ(sat.CFe.infCFe.ID, "35000000000000000000000000000000000000000001");
}

TEST_F(SatJobTracker, DamagedStoredSaleIsReportedAndLeavesTheComponentEmpty) {
    // A truncated document cannot be parsed, so the component is left with no sale and the failure
    // is logged.
    journal->RecordAnswer(1, "h", false, {"r", true, "<CFe><infCFe"});
    tracker->StartSession(90);
    EXPECT_TRUE(sat.CFe.infCFe.ID.empty());
    EXPECT_TRUE(Logged("A última venda do diário não pôde ser restaurada"));
}

TEST_F(SatJobTracker, SessionStartPrunesAcceptedJobsPastTheRetention) {
    // A refused job counts once posted: after 31 days against a 30-day retention it is pruned.
    journal->RecordAnswer(1, "h", false, {"r", false, "FALHA:x"});
    journal->MarkPosted(1, false);
    now += std::chrono::days(31);
    tracker->StartSession(30);
    EXPECT_FALSE(journal->Find(1, false).has_value());
    EXPECT_TRUE(Logged("Diário S@T: 1 job(s) com mais de 30 dias removido(s)"));
}

TEST_F(SatJobTracker, DrawnSessionNumberSkipsZeroAndNumbersTheJournalHolds) {
    struct TCase {
        std::vector<int> used;
        int drawn;
        int expected;
    };
    const TCase cases[] = {
        {{}, 123, 123}, {{}, 0, 1}, {{5}, 5, 6}, {{5, 6, 7}, 5, 8}, {{999998}, 999998, 1}, {{1, 2}, 0, 3},
    };
    std::int32_t satId = 1;
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.drawn);
        for (int session : c.used) {
            journal->BeginDeviceCall(satId++, "h", false, session);
        }
        int numero = c.drawn;
        // Fires the component's session-number event directly with the drawn value, which the
        // handler may change.
        sat.OnGetNumeroSessao(numero);
        EXPECT_EQ(numero, c.expected);
        // Open entries are forgotten after each case, so the used numbers do not carry over.
        for (const TJournalEntry& entry : journal->Unresolved()) {
            journal->Forget(entry.SatId, entry.IsCancellation);
        }
    }
}

TEST_F(SatJobTracker, JobTheJournalHoldsOpenIsRefusedBeforeTheLibraryIsCalled) {
    // Leaves job 13 open with session 31, so any new call for it must be refused.
    journal->BeginDeviceCall(13, "h", false, 31);
    TakeJob(13);
    try {
        tracker->CallDevice([this] { sat.EnviarDadosVenda("<CFe/>"); });
        FAIL() << "the device was reached";
    } catch (const ESatErro& error) {
        EXPECT_STREQ(error.what(), "SatID = 13 já foi enviado ao SAT; novo envio recusado");
    }
    EXPECT_EQ(DeviceCalls("EnviarDadosVenda"), 0);
    // The library was never reached and the component is not waiting for a reply.
    EXPECT_FALSE(sat.AguardandoResposta());
    // The refused attempt leaves the open session untouched.
    EXPECT_EQ(journal->Find(13, false)->SessionNumber, 31);
}

TEST_F(SatJobTracker, CallThatRaisesAfterReachingTheDeviceStaysOpen) {
    // An authorisation without a document raises in the component, and proves nothing by itself.
    fake.Responder("EnviarDadosVenda", "{sessao}|06000|0000|ok||");
    TakeJob(14);
    EXPECT_THROW(tracker->CallDevice([this] { sat.EnviarDadosVenda("<CFe/>"); }), ESatErro);
    const auto entry = journal->Find(14, false);
    // The device may have emitted, so the job stays open with the session the library received.
    EXPECT_EQ(entry->State, TJobState::Sending);
    EXPECT_EQ(entry->SessionNumber, LastSession("EnviarDadosVenda"));
    EXPECT_TRUE(Logged("SatID = 14: a chamada ao SAT na sessão " +
                       std::to_string(LastSession("EnviarDadosVenda")) + " falhou"));
}

TEST_F(SatJobTracker, OtherCommandsRecordNothing) {
    fake.Responder("ConsultarStatusOperacional", "{sessao}|10000|ok|||");
    TakeJob(15);
    // A status query is not a job, so it records no entry and claims no session in the journal.
    sat.ConsultarSAT();
    EXPECT_FALSE(journal->Find(15, false).has_value());
    EXPECT_FALSE(journal->UsesSession(LastSession("ConsultarSAT")));
}

}  // namespace
}  // namespace integrator
