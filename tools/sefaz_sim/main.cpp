// sefaz-sim: the tax authorities' NF-e 4.00 web services on this machine, over HTTPS with client
// certificates. Used by the NF-e component's tests, the integrator's end-to-end tests and the demo.
// It shares no code with the component it serves: the two meet only on the wire.

#include <httplib.h>
#include <libxml/parser.h>
#include <openssl/ssl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <CLI/CLI.hpp>

#include <chrono>
#include <fstream>
#include <iostream>
#include <iterator>
#include <memory>
#include <thread>

#include "tools/sefaz_sim/authoriser.h"
#include "tools/sefaz_sim/request_recorder.h"

namespace {

// The program's help text, handed to CLI11 as the app description so that --help prints it. main
// only sets up TLS, routing, recording and signals; the statuses listed here come from TAuthoriser
// and the check functions.
constexpr const char* kDescription = R"(sefaz-sim: a simulator of the NF-e 4.00 authorisers' web services.

Serves HTTPS that requires a client certificate issued by --client-ca. Once listening it prints
"sefaz-sim listening on https://HOST:PORT" on standard output. SIGTERM or SIGINT end it.

Services, POST only, SOAP 1.2, at /ws/<Service>, or at /<Authoriser>/ws/<Service> so that one simulator
plays every authoriser (<Authoriser> is a name of letters, digits and '-', e.g. SVRS or MG; all share
one state and answer alike; the record names the one asked):
  NFeAutorizacao4 (enviNFe)         one NFe with indSinc 1: retEnviNFe 104 with the protNFe (100
                                    authorised); with indSinc 0: 452; several NFe: 103 and a receipt
  NFeRetAutorizacao4 (consReciNFe)  105 for the first query of a receipt, then 104 with each protNFe;
                                    106 for an unknown receipt
  NFeConsultaProtocolo4 (consSitNFe) 100 with protNFe, 101 when cancelled (plus procEventoNFe of
                                    each event), 217 for an unknown key
  NFeRecepcaoEvento4 (envEvento)    128 with one retEvento per evento: 135 for a cancellation
                                    (110111) with the right nProt or a CC-e (110110); 222 wrong nProt;
                                    573 already cancelled or same CC-e sequence; 218 CC-e of a
                                    cancelled NF-e; 217 unknown key; 490 any other event type
  NFeInutilizacao4 (inutNFe)        102 with nProt; 256 when the range overlaps an invalidated one;
                                    241 when an authorised NF-e's number lies in the range
  NFeStatusServico4 (consStatServ)  107 with tMed
Content-Type must be application/soap+xml with charset=utf-8 (an action parameter, when present,
must be the service's namespace + "/" + operation), else HTTP 415 with a SOAP Fault. A request that
is not a SOAP 1.2 Envelope/Body/nfeDadosMsg (of the service's WSDL namespace) holding the service's
message in the NF-e namespace gets HTTP 500 with a SOAP Fault (soap:Sender). A message whose versao
is not 4.00 (envEvento: 1.00) gets 239.

Checks, in order: --schemas (225 "Rejeição: Falha no Schema XML: <reason>"), then per document:
  587 a namespace other than the NF-e default (or a prefix) inside the NFe
  502 infNFe Id is not "NFe" + the key its fields compose (cUF, AAMM of dhEmi, CNPJ, mod, serie,
      nNF, tpEmis, cNF, cDV)
  253 the key's check digit is wrong
  297 no Signature, digest or signature value differs
  298 not C14N 1.0 / enveloped + C14N transforms / SHA-1 / RSA-SHA1 / one Reference to the Id
  290 no usable X509Certificate      293 signer certificate not issued by --client-ca
  213 signer certificate is not the TLS client certificate
  394/396/397/398/445/474/583 an NFC-e's QR code, version 2 or 3, against the document: missing,
      a parameter missing or differing (key, tpAmb, day, vNF, digVal, recipient), another
      version, a version 3 signature where none belongs, none where one must be, or one that is
      not the document signer's RSA-SHA1 of the first seven fields (the version 2 hash is not
      checked: the simulator knows no CSC)
  204 same key, same digest: "Rejeição: Duplicidade de NF-e [nProt:<first>][dhAut:<first>]"
  539 same key with another digest, or same number/series/CNPJ under another key:
      "...[chNFe:<first key>][nRec:<first lot's receipt>]"
  206 the number lies in an invalidated range

--script FILE: one scripted answer a line, taken in order per service (each request to a service
takes its next line; a service with no lines left answers normally; "#" starts a comment):
  <Service> cstat N [xMotivo]  answer status N. NFeAutorizacao4: 100/150 (and the denials
                               110/301/302/303) at the protNFe level in a lot 104 (100/150
                               authorise), any other N at the lot level. NFeRecepcaoEvento4: N in
                               each retEvento of a lot 128 (135/136/155 register the event), but
                               656 at the lot level. Other services: N at the message level.
                               A document that fails the checks keeps its own rejection.
  NFeRecepcaoEvento4 noevents N [xMotivo]   the lot refused with N and no retEvento
  NFeAutorizacao4 receipt      answer an indSinc 1 lot with 103 and a receipt, as some
                               authorisers do; NFeRetAutorizacao4 then answers 105, then 104
  NFeRetAutorizacao4 pending N this query's receipt answers 105 N times (this one included), then 104
  <Service> http500            HTTP 500 with a plain-text body
  <Service> fault TEXT         HTTP 500 with a SOAP Fault (soap:Receiver) whose reason is TEXT
  <Service> close              close the connection without answering
  <Service> trickle MS         the normal answer, one byte every MS milliseconds
  <Service> delay MS           the normal answer after MS milliseconds
  NFeAutorizacao4|NFeConsultaProtocolo4 forge FORGERY
                               an impostor's authorisation (100) of the request's NF-e, never
                               recorded: foreign-namespace (the answer in another namespace),
                               other-key (the protocol names another key) or other-digest (its
                               digVal is not the document's)
  <Service> garbage            HTTP 200 with a body that is not XML

--record DIR: every request's body as DIR/NNNN-<Service>.xml and a line "NNNN <Service> <outcome>"
in DIR/requests.log, followed by " at <Authoriser>" for a request to /<Authoriser>/ws/<Service>; the
outcome is the message's cStat followed by the documents' statuses (protNFe, retEvento) comma-separated,
or fault, http404, http415, http500, close, garbage.
--state FILE: the authorised keys, protocols, events and invalidated ranges survive a restart.)";

// Deleter for std::unique_ptr, so the client-CA store is freed on every way out of the try block,
// a thrown exception included.
struct TX509StoreFree {
    void operator()(X509_STORE* store) const { X509_STORE_free(store); }
};
// Deleter for the peer certificate taken in the request handler, which SSL_get1_peer_certificate
// hands over with its own reference.
struct TX509Free {
    void operator()(X509* certificate) const { X509_free(certificate); }
};

// Reads the whole file as bytes, in binary mode so no line endings are translated. A file that
// cannot be opened throws std::runtime_error, not the std::invalid_argument caught around the
// script parse. So an unreadable --script reaches the outer catch and exits with 1, while a
// malformed one exits with 2.
std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        throw std::runtime_error("cannot read " + path);
    }
    return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace

// Exits with 2 for a script that does not parse and with 1 for any setup failure (CA, schemas, TLS
// files, binding, or an exception from a constructor). It exits with 0 once a stop signal has
// ended the server.
int main(int argc, char** argv) {
    CLI::App app{kDescription, "sefaz-sim"};
    std::string certFile;
    std::string keyFile;
    std::string clientCa;
    // Loopback by default, so only this machine can connect unless --host names another address.
    std::string host = "127.0.0.1";
    // 0 makes bind_to_any_port pick a free port below, and the port chosen is printed in the
    // listening line.
    int port = 0;
    std::string schemasFolder;
    std::string scriptFile;
    std::string recordFolder;
    std::string stateFile;
    // Added to each answer's scripted delay; CLI::Range caps it at 600000 ms, ten minutes.
    int delayMs = 0;
    app.add_option("--cert", certFile, "the server's certificate (PEM, chain after it)")->required();
    app.add_option("--key", keyFile, "the server's private key (PEM)")->required();
    app.add_option("--client-ca", clientCa, "CA (PEM) that issues the client and signer certificates")
        ->required();
    app.add_option("--host", host, "address to listen on")->capture_default_str();
    app.add_option("--port", port, "port to listen on; 0 picks a free one")->capture_default_str();
    app.add_option("--schemas", schemasFolder,
                   "folder of the official schema packages; validate every message");
    app.add_option("--script", scriptFile, "scripted answers and faults (see above)");
    app.add_option("--record", recordFolder, "save every request and log its outcome in this folder");
    app.add_option("--state", stateFile, "keep the authorised documents in this file across restarts");
    app.add_option("--delay-ms", delayMs, "wait this long before every answer")->check(CLI::Range(0, 600000));
    // Returns from main with CLI11's own exit code on --help, a missing required option or a
    // --delay-ms out of range.
    CLI11_PARSE(app, argc, argv);
    // libxml2 sets up its global tables here, once, before the server's threads use it.
    xmlInitParser();

    // Signals are taken by one thread with sigwait, so the server's threads never see them. A peer
    // that hangs up while an answer is written must not end the simulator with SIGPIPE.
    sigset_t stopSignals;
    // The mask must be set before any thread exists, because threads inherit their creator's mask;
    // the server's workers and the stopper then all keep SIGTERM and SIGINT blocked, and only
    // sigwait receives them.
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGINT);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    // With SIGPIPE ignored, a write to a closed connection fails with an error inside the library
    // instead.
    signal(SIGPIPE, SIG_IGN);

    try {
        // This store serves the signer checks (293 and the chain); the TLS layer loads the same
        // --client-ca file separately into its own context below.
        std::unique_ptr<X509_STORE, TX509StoreFree> trusted(X509_STORE_new());
        if (X509_STORE_load_file(trusted.get(), clientCa.c_str()) != 1) {
            throw std::runtime_error("cannot load the client CA " + clientCa);
        }
        // Stays null without --schemas, and the null pointer is then what TAuthoriser receives.
        std::unique_ptr<sefaz_sim::TSchemaSet> schemas;
        if (!schemasFolder.empty()) {
            schemas = std::make_unique<sefaz_sim::TSchemaSet>(schemasFolder);
        }
        sefaz_sim::TAnswerScript script;
        if (!scriptFile.empty()) {
            // Only a parse error (std::invalid_argument) is caught here; it is reported with the
            // file name and exit code 2.
            try {
                script = sefaz_sim::TAnswerScript::Parse(ReadAll(scriptFile));
            } catch (const std::invalid_argument& error) {
                std::cerr << "sefaz-sim: " << scriptFile << " " << error.what() << "\n";
                return 2;
            }
        }
        // The authoriser keeps raw pointers to the store and the schemas. Both are declared before
        // it in this scope, so they are destroyed after it, and the server declared below is
        // destroyed before it.
        sefaz_sim::TAuthoriser authoriser(trusted.get(), schemas.get(), std::move(script), stateFile);
        // An empty --record folder makes Save return 0 and Log do nothing.
        sefaz_sim::TRequestRecorder recorder(recordFolder);

        // The callback fills the server's SSL_CTX. A chain, key or CA file that does not load, or
        // a key that does not match the certificate, returns false, which leaves the server
        // invalid for the is_valid test below.
        httplib::SSLServer server([&](SSL_CTX& context) {
            if (SSL_CTX_use_certificate_chain_file(&context, certFile.c_str()) != 1 ||
                SSL_CTX_use_PrivateKey_file(&context, keyFile.c_str(), SSL_FILETYPE_PEM) != 1 ||
                SSL_CTX_check_private_key(&context) != 1 ||
                SSL_CTX_load_verify_locations(&context, clientCa.c_str(), nullptr) != 1) {
                return false;
            }
            // The CA names sent in the certificate request tell the client which issuer its
            // certificate must come from.
            SSL_CTX_set_client_CA_list(&context, SSL_load_client_CA_file(clientCa.c_str()));
            // Mutual TLS as the authorisers run it: no client certificate, no connection.
            SSL_CTX_set_verify(&context, SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT, nullptr);
            // A server that verifies clients must name its sessions, or OpenSSL refuses every
            // resumption with an internal error alert; clients that resume sessions are normal.
            static const unsigned char kSessionContext[] = "sefaz-sim";
            // sizeof counts the terminating NUL, so subtracting 1 passes only the 9 characters of
            // "sefaz-sim".
            SSL_CTX_set_session_id_context(&context, kSessionContext, sizeof kSessionContext - 1);
            return true;
        });
        // The message names all three files because the callback does not report which step
        // failed.
        if (!server.is_valid()) {
            std::cerr << "sefaz-sim: cannot set up TLS with " << certFile << ", " << keyFile << " and "
                      << clientCa << "\n";
            return 1;
        }
        // A client under a sanitizer, or a trickled answer, can take longer than the library's 5 s.
        server.set_read_timeout(30, 0);
        // Reads and writes each get 30 seconds, six times the library default cited above. The
        // payload limit that follows is 32 MiB (33554432 bytes), while fifty documents of 500 KB
        // come to about 25 MB, which leaves room for the envelope.
        server.set_write_timeout(30, 0);
        // Fifty documents of 500 KB each is the largest lot an authoriser takes.
        server.set_payload_max_length(32 * 1024 * 1024);

        // The pattern matches every path, so the handler routes requests itself; a path outside
        // the two forms leaves the service empty, and Handle decides that answer.
        server.Post(".*", [&](const httplib::Request& request, httplib::Response& response) {
            // "/ws/<Service>" or "/<Authoriser>/ws/<Service>".
            const std::string marker = "/ws/";
            const size_t at = request.path.find(marker);
            // "/ws/NFeStatusServico4" gives at 0, the service NFeStatusServico4 and no authoriser.
            // "/SVRS/ws/NFeAutorizacao4" gives at 5, and rfind('/', 4) is 0, so the service is
            // NFeAutorizacao4 and the authoriser SVRS. "/a/b/ws/X" gives at 4, but rfind finds the
            // slash at 2, so it is not served. Only the first "/ws/" counts, and at - 1 is
            // evaluated only when at is neither 0 nor npos.
            const bool served = at == 0 || (at != std::string::npos && request.path.rfind('/', at - 1) == 0);
            const std::string service = served ? request.path.substr(at + marker.size()) : "";
            // The authoriser name is everything between the leading slash and "/ws/"; the recorder
            // filters it again when logging.
            const std::string askedAuthoriser = served && at > 0 ? request.path.substr(1, at - 1) : "";
            // The body is saved before Handle runs, so a request whose handling throws is still on
            // disk. The number, 0 when not recording, ties the file to its log line.
            const int number = recorder.Save(service, request.body);
            // get1 adds a reference that the unique_ptr releases; Handle receives this as the TLS
            // client certificate that signers are compared with.
            std::unique_ptr<X509, TX509Free> transmitter(SSL_get1_peer_certificate(request.ssl));
            sefaz_sim::TAnswer answer;
            // Any exception from Handle becomes HTTP 500 with a SOAP Fault carrying the exception
            // text, logged as "fault", so the client still gets an answer.
            try {
                answer = authoriser.Handle(service, request.get_header_value("Content-Type"), request.body,
                                           transmitter.get());
            } catch (const std::exception& error) {
                answer = sefaz_sim::TAnswer();
                answer.HttpStatus = 500;
                answer.Body = sefaz_sim::SoapFault(false, error.what());
                answer.Outcome = "fault";
            }
            // Logging comes before the delay and the delivery, so the log line exists even when
            // the connection is then closed or the trickle is cut short.
            recorder.Log(number, service, answer.Outcome, askedAuthoriser);
            // The scripted delay and --delay-ms add up, so 200 + 50 sleeps 250 ms; the sleep holds
            // only this worker thread.
            const int delay = answer.DelayMs + delayMs;
            if (delay > 0) {
                std::this_thread::sleep_for(std::chrono::milliseconds(delay));
            }
            if (answer.Delivery == sefaz_sim::TDelivery::Close) {
                // Both directions shut: the client reads end-of-stream where the answer should be.
                ::shutdown(SSL_get_fd(request.ssl), SHUT_RDWR);
                // The status only completes the handler's response; with the socket shut both
                // ways, none of it reaches the client.
                response.status = 500;
                return;
            }
            response.status = answer.HttpStatus;
            // The provider runs after the handler returns, so the body moves into a shared_ptr
            // that the lambda holds by copy. Each call sleeps, then writes one byte at the offset
            // given and ignores the length offered, so a 1500-byte answer at 10 ms takes about 15
            // s.
            if (answer.TrickleMs > 0) {
                const auto body = std::make_shared<std::string>(std::move(answer.Body));
                const int pause = answer.TrickleMs;
                response.set_content_provider(
                    body->size(), answer.ContentType,
                    [body, pause](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                        std::this_thread::sleep_for(std::chrono::milliseconds(pause));
                        return sink.write(body->data() + offset, 1);
                    });
                return;
            }
            // Any other answer is sent whole, with the status and content type the authoriser
            // chose.
            response.set_content(answer.Body, answer.ContentType);
        });

        // bind_to_any_port returns the chosen port or -1, and a fixed port maps the bool result to
        // the port or -1, so one test of bound <= 0 covers both cases.
        const int bound =
            port == 0 ? server.bind_to_any_port(host) : (server.bind_to_port(host, port) ? port : -1);
        if (bound <= 0) {
            std::cerr << "sefaz-sim: cannot listen on " << host << ":" << port << "\n";
            return 1;
        }
        // std::endl flushes, so a parent reading standard output gets the line, with the real
        // port, at once.
        std::cout << "sefaz-sim listening on https://" << host << ":" << bound << std::endl;

        // The stopper waits in sigwait for SIGTERM or SIGINT, then calls stop, which makes
        // listen_after_bind return.
        std::thread stopper([&] {
            int signal = 0;
            sigwait(&stopSignals, &signal);
            server.stop();
        });
        // Serves requests on the bound socket and blocks this thread until stop is called or the
        // socket fails.
        server.listen_after_bind();
        // listen_after_bind also returns when the socket fails; wake the stopper so it can be joined.
        pthread_kill(stopper.native_handle(), SIGTERM);
        // Waits for the stopper, whether a real signal or the SIGTERM sent above woke it.
        stopper.join();
    } catch (const std::exception& error) {
        // Setup exceptions end here with exit 1: a CA store that does not load, a schema that does
        // not load, or a record folder that cannot be created.
        std::cerr << "sefaz-sim: " << error.what() << "\n";
        return 1;
    }
    return 0;
}
