// vexorlink against vsat-sim on a pseudo-terminal, through the exported functions.

#include "tests/serial_sat/harness.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <thread>

using namespace serialsattest;

namespace {

// kNotReady holds single-byte accented letters rather than the UTF-8 pairs of the other texts.
// Each is compared byte for byte.
const std::string kTimeout = "Timeout na comunica\xC3\xA7\xC3\xA3o com o equipamento.";
const std::string kChecksum = "Erro de checksum na comunica\xC3\xA7\xC3\xA3o com o equipamento.\n";
const std::string kUnknown = "Comando recebido do equipamento n\xC3\xA3o reconhecido.\n";
const std::string kNonConforming = "Mensagem recebida do equipamento fora de conformidade. Erro desconhecido.";
const std::string kNotReady = "Porta serial n\xE3o est\xE1 pronta, tente novamente";
const std::string kNoPort = "Erro ao tentar abrir a porta de comunicacao";
const std::string kNoZlib = "VEXORLINK.dll necessita zlib.dll";

class SerialSatSim : public testing::Test {
protected:
    // Clears variables an earlier test may have set; tests that need one set it themselves.
    void SetUp() override
    {
        unsetenv("VEXORLINK_COM_DIR");
        unsetenv("VEXORLINK_ZLIB");
    }

    // Kept out of SetUp so a test can write the configuration and links before the library loads
    // and reads them.
    void Load() { Library = std::make_unique<TVexorlink>(Dir.Path()); }

    void Configure(const std::string& firstLine) { WriteFile(Dir.Path() / "vexorlink.cnf", firstLine + "\n"); }

    // A folder of COMn links, named by VEXORLINK_COM_DIR.
    std::filesystem::path ComDir()
    {
        std::filesystem::path folder = Dir.Path() / "com";
        std::filesystem::create_directories(folder);
        // Later calls reuse the existing folder and set the same value again.
        setenv("VEXORLINK_COM_DIR", folder.c_str(), 1);
        return folder;
    }

    std::unique_ptr<TSimulator> StartOn(const std::string& com, std::vector<std::string> arguments = {})
    {
        // The simulator starts first, because the link target, its line path, is known only once
        // its constructor returns.
        auto simulator = std::make_unique<TSimulator>(std::move(arguments));
        std::filesystem::create_symlink(simulator->LinePath(), ComDir() / com);
        return simulator;
    }

    TTempDir Dir;
    std::unique_ptr<TVexorlink> Library;
    // A writable array because the exported functions take char*.
    char Activation[16] = "123456789";
};

// Simulator options, plus the reply text, Code and Message expected after one ConsultarSAT.
struct TFaultCase {
    const char* name;
    std::vector<std::string> arguments;
    std::string returned;
    std::int32_t code;
    std::string message;

    friend void PrintTo(const TFaultCase& c, std::ostream* os) { *os << c.name; }
};

class SerialSatFault : public SerialSatSim, public testing::WithParamInterface<TFaultCase> {};

TEST_P(SerialSatFault, ConsultarSatEndsWithTheOutcomeOfTheLastDelivery)
{
    const TFaultCase& c = GetParam();
    TSimulator simulator(c.arguments);
    Configure(simulator.LinePath());
    Load();
    auto start = std::chrono::steady_clock::now();
    std::string reply = Library->ConsultarSAT(4321);
    auto waited = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(reply, c.returned);
    EXPECT_EQ(Library->Code(), c.code);
    EXPECT_EQ(Library->Message(), c.message);
    // Failing outcomes must come only after the library has waited 900 to 2600 ms; answered cases
    // are not timed.
    if (c.code != 0) {
        EXPECT_GE(waited, std::chrono::milliseconds(900));
        EXPECT_LE(waited, std::chrono::milliseconds(2600));
    }
}

// Session 4321 appears as 004321. Silence and an acknowledgement before the data both end in a
// timeout with 32768. A bad checksum gives 3, and an unknown control or a split frame gives 4.
// With --recover, the good answer that follows wins. An empty third field gives the non-conforming
// text with Code 0 and an empty Message.
INSTANTIATE_TEST_SUITE_P(
    Cases, SerialSatFault,
    testing::Values(
        TFaultCase{"answered", {}, "004321|08000|SAT em opera\xC3\xA7\xC3\xA3o||", 0,
                   "Codigo: 08000.\nSAT em opera\xC3\xA7\xC3\xA3o"},
        TFaultCase{"silence", {"--fault", "silence"}, kTimeout, 32768, kTimeout},
        TFaultCase{"bad_checksum", {"--fault", "bad-checksum"}, kChecksum, 3, kChecksum},
        TFaultCase{"unknown_control", {"--fault", "unknown-control"}, kUnknown, 4, kUnknown},
        TFaultCase{"ack_before_data", {"--fault", "ack-before"}, kTimeout, 32768, kTimeout},
        TFaultCase{"split_frame", {"--fault", "split"}, kUnknown, 4, kUnknown},
        TFaultCase{"empty_third_field", {"--fault", "empty-field3"}, kNonConforming, 0, ""},
        TFaultCase{"bad_checksum_then_good", {"--fault", "bad-checksum", "--recover"},
                   "004321|08000|SAT em opera\xC3\xA7\xC3\xA3o||", 0, "Codigo: 08000.\nSAT em opera\xC3\xA7\xC3\xA3o"},
        TFaultCase{"unknown_control_then_good", {"--fault", "unknown-control", "--recover"},
                   "004321|08000|SAT em opera\xC3\xA7\xC3\xA3o||", 0,
                   "Codigo: 08000.\nSAT em opera\xC3\xA7\xC3\xA3o"}),
    [](const testing::TestParamInfo<TFaultCase>& p) { return std::string(p.param.name); });

// The parameter chooses whether the simulator compresses its replies.
class SerialSatSale : public SerialSatSim, public testing::WithParamInterface<bool> {};

TEST_P(SerialSatSale, AuthorisedSaleComesBackWithItsCfeInBase64AndCanBeCancelled)
{
    std::vector<std::string> arguments;
    if (GetParam()) {
        arguments.push_back("--compress");
    }
    TSimulator simulator(arguments);
    Configure(simulator.LinePath());
    Load();
    std::string sale = SaleData(3);
    std::string reply = Library->EnviarDadosVenda(55, Activation, sale.data());
    // An authorised sale answer has 12 fields. Field 6 is the CFe in Base64, field 8 is the key
    // that the CFe's Id repeats, and field 9 is the total that vCFe repeats.
    std::vector<std::string> fields = SplitFields(reply);
    ASSERT_EQ(fields.size(), 12u) << reply;
    EXPECT_EQ(fields[0], "000055");
    EXPECT_EQ(fields[1], "06000");
    EXPECT_EQ(Library->Message(), "Codigo: 06000.\nEmitido com sucesso + conte\xC3\xBA" "do notas.");
    std::string cfe = Base64Decode(fields[6]);
    EXPECT_NE(cfe.find("<vCFe>7.50</vCFe>"), std::string::npos) << cfe;
    EXPECT_NE(cfe.find("<nserieSAT>900004019</nserieSAT>"), std::string::npos);
    EXPECT_NE(cfe.find("Id=\"" + fields[8] + "\""), std::string::npos);
    EXPECT_EQ(fields[9], "7.50");

    // The device's record of the session is the sale's answer, block and all: the read-back must
    // give the same readable text as the sale did.
    std::string again = Library->ConsultarNumeroSessao(58, Activation, 55);
    EXPECT_EQ(again, reply);

    char empty[] = "";
    std::string key = fields[8];
    std::string cancellation = "<CFeCanc><infCFe chCanc=\"" + key + "\"/></CFeCanc>";
    // Cancelling with the key returns 07000 and a Base64 CFe that names the key.
    std::string cancelled = Library->CancelarUltimaVenda(56, Activation, key.data(), cancellation.data());
    std::vector<std::string> cancelFields = SplitFields(cancelled);
    ASSERT_GE(cancelFields.size(), 7u) << cancelled;
    EXPECT_EQ(cancelFields[1], "07000");
    EXPECT_NE(Base64Decode(cancelFields[6]).find("chCanc=\"" + key + "\""), std::string::npos);
    // A second cancel of the same sale, here with an empty XML, returns 07007.
    EXPECT_EQ(SplitFields(Library->CancelarUltimaVenda(57, Activation, key.data(), empty))[1], "07007");
}

INSTANTIATE_TEST_SUITE_P(Replies, SerialSatSale, testing::Values(false, true),
                         [](const testing::TestParamInfo<bool>& p) {
                             return std::string(p.param ? "compressed" : "plain");
                         });

TEST_F(SerialSatSim, RefusedSaleIsCutAtItsSixthBar)
{
    // The same cut at the sixth bar as in the raw-device case, here on the simulator's own refusal
    // text, with Code left at 0.
    TSimulator simulator({"--fault", "refuse-sale"});
    Configure(simulator.LinePath());
    Load();
    std::string sale = SaleData(1);
    EXPECT_EQ(std::string(Library->EnviarDadosVenda(8, Activation, sale.data())),
              "000008|06010|1999|Erro de valida\xC3\xA7\xC3\xA3o do conte\xC3\xBA" "do.|0|Rejeicao simulada");
    EXPECT_EQ(Library->Code(), 0);
}

TEST_F(SerialSatSim, StatusReplyCarriesTwentySevenOrTwentyEightFields)
{
    // Each count gets its own simulator, folder and library, because configuration is read once
    // per load. inner is the current directory for that iteration only.
    for (int count : {27, 28}) {
        TSimulator simulator({"--status-fields", std::to_string(count)});
        TTempDir inner;
        WriteFile(inner.Path() / "vexorlink.cnf", simulator.LinePath() + "\n");
        TVexorlink library(inner.Path());
        // The field count must match the simulator's setting exactly, with DESBLOQUEADO last.
        std::vector<std::string> fields = SplitFields(library.ConsultarStatusOperacional(3, Activation));
        EXPECT_EQ(fields.size(), static_cast<std::size_t>(count));
        EXPECT_EQ(fields[1], "10000");
        EXPECT_EQ(fields.back(), "DESBLOQUEADO");
    }
}

TEST_F(SerialSatSim, ExtrairLogsHoldsThePortUntilTheNextFunctionEnds)
{
    TSimulator simulator;
    Configure(simulator.LinePath());
    Load();
    std::vector<std::string> fields = SplitFields(Library->ExtrairLogs(1, Activation));
    ASSERT_GE(fields.size(), 2u);
    EXPECT_EQ(fields[1], "15000");
    // After ExtrairLogs the line stays held. CloseSerial does not free it, and only the end of the
    // next function releases it.
    EXPECT_FALSE(DeviceIsFree(simulator.LinePath()));
    Library->CloseSerial();
    EXPECT_FALSE(DeviceIsFree(simulator.LinePath()));
    EXPECT_EQ(SplitFields(Library->ConsultarSAT(2))[1], "08000");
    EXPECT_TRUE(DeviceIsFree(simulator.LinePath()));
}

TEST_F(SerialSatSim, AbreSerialSatOpensAndReleasesTheNamedPort)
{
    // No configuration file is written here, so the library reaches the device through the COM
    // link folder.
    auto simulator = StartOn("COM3");
    Load();
    // Opening COM3 returns 0 and leaves the line free again. COM7 has no link, so that open
    // returns 1, with Code and Message following.
    EXPECT_EQ(Library->AbreSerialSAT(3, 0, 0, 0, 0), 0);
    EXPECT_EQ(Library->Code(), 0);
    EXPECT_EQ(Library->Message(), "Porta COM3 aberta com sucesso");
    EXPECT_TRUE(DeviceIsFree(simulator->LinePath()));
    EXPECT_EQ(Library->AbreSerialSAT(7, 0, 0, 0, 0), 1);
    EXPECT_EQ(Library->Code(), 1);
    EXPECT_EQ(Library->Message(), "Erro ao abrir COM7");
}

TEST_F(SerialSatSim, ProbeSkipsSilentPortsAndKeepsTheFirstThatAnswers)
{
    // COM2 and COM9 stay silent; the probe passes over COM2 and keeps COM6, the first to answer.
    auto silent = StartOn("COM2", {"--fault", "silence"});
    auto device = StartOn("COM6");
    auto later = StartOn("COM9", {"--fault", "silence"});
    Load();
    EXPECT_EQ(SplitFields(Library->ConsultarSAT(10))[1], "08000");
    EXPECT_EQ(Library->Code(), 0);
    // Resolved once: the silent COM2 is not probed again.
    EXPECT_EQ(SplitFields(Library->ConsultarStatusOperacional(11, Activation))[1], "10000");
}

TEST_F(SerialSatSim, DeviceBeyondCom29IsNeverFound)
{
    // A device linked as COM30 is outside the names probed, so the call gets kNoPort with Code 1.
    auto device = StartOn("COM30");
    Load();
    EXPECT_EQ(std::string(Library->ConsultarSAT(1)), kNoPort);
    EXPECT_EQ(Library->Code(), 1);
    EXPECT_EQ(Library->Message(), kNoPort);
}

TEST_F(SerialSatSim, ConfiguredPortIsUsedWithoutAProbe)
{
    auto device = StartOn("COM1");
    auto silent = StartOn("COM4", {"--fault", "silence"});
    // Only the first line counts, its carriage return dropped. The silent COM4 is used, so the
    // call times out and COM1 is never tried.
    WriteFile(Dir.Path() / "vexorlink.cnf", "COM4\r\nCOM1\n");
    Load();
    EXPECT_EQ(std::string(Library->ConsultarSAT(1)), kTimeout);
    EXPECT_EQ(Library->Code(), 32768);
}

TEST_F(SerialSatSim, ConfigurationIsReadOnceFromTheCurrentDirectory)
{
    auto first = StartOn("COM2");
    auto second = StartOn("COM3", {"--fault", "unknown-control"});
    Configure("COM2");
    Load();
    EXPECT_EQ(SplitFields(Library->ConsultarSAT(1))[1], "08000");
    // Rewriting the file after the load changes nothing: COM3, which would answer with an unknown
    // control, is not used.
    Configure("COM3");
    EXPECT_EQ(SplitFields(Library->ConsultarSAT(2))[1], "08000");
}

TEST_F(SerialSatSim, ConfigurationBesideTheLibraryOnlyIsNotRead)
{
    auto device = StartOn("COM12");
    std::filesystem::path libraryFolder = Dir.Path() / "lib";
    std::filesystem::create_directories(libraryFolder);
    // The configuration sits only beside the library copy. Removing the COM12 link leaves a probe
    // nothing to find, so kNoPort rather than the not-ready text shows the file was not read.
    WriteFile(libraryFolder / "vexorlink.cnf", "COM12\n");
    Library = std::make_unique<TVexorlink>(libraryFolder);
    std::filesystem::remove(Dir.Path() / "com" / "COM12");
    EXPECT_EQ(std::string(Library->ConsultarSAT(1)), kNoPort);
}

TEST_F(SerialSatSim, EmptyFirstLineCountsAsResolvedWithAnEmptyName)
{
    auto device = StartOn("COM1");
    // An empty first line counts as a configured port with an empty name, so the open fails.
    // ConsultarSAT adds a period to the not-ready text, while BloquearSAT does not.
    WriteFile(Dir.Path() / "vexorlink.cnf", "\nCOM1\n");
    Load();
    EXPECT_EQ(std::string(Library->ConsultarSAT(1)), kNotReady + ".");
    EXPECT_EQ(Library->Code(), 1);
    EXPECT_EQ(Library->Message(), "Erro ao abrir ");
    EXPECT_EQ(std::string(Library->BloquearSAT(2, Activation)), kNotReady);
}

TEST_F(SerialSatSim, PortThatCannotBeOpenedIsReportedByEveryFunction)
{
    // A configured path that cannot be opened gives the not-ready text to each call, and Message
    // names the path.
    Configure((Dir.Path() / "no-such-tty").string());
    Load();
    EXPECT_EQ(std::string(Library->ConsultarSAT(1)), kNotReady + ".");
    EXPECT_EQ(Library->Message(), "Erro ao abrir " + (Dir.Path() / "no-such-tty").string());
    EXPECT_EQ(std::string(Library->ConsultarStatusOperacional(2, Activation)), kNotReady);
    EXPECT_EQ(Library->Code(), 1);
}

TEST_F(SerialSatSim, AssociarAssinaturaAfterAFailedOpenReturnsThePreviousReply)
{
    auto device = StartOn("COM1");
    Configure("COM1");
    Load();
    std::string previous = Library->ConsultarSAT(1);
    ASSERT_EQ(SplitFields(previous)[1], "08000");
    // COM8 has no link, so this open fails. AssociarAssinatura then returns the earlier
    // ConsultarSAT reply unchanged with Code 1, until a good open lets it reach the device and get
    // 13000.
    EXPECT_EQ(Library->AbreSerialSAT(8, 0, 0, 0, 0), 1);
    char cnpj[] = "16716114000172";
    char signature[] = "assinatura";
    EXPECT_EQ(std::string(Library->AssociarAssinatura(2, Activation, cnpj, signature)), previous);
    EXPECT_EQ(Library->Code(), 1);
    EXPECT_EQ(Library->AbreSerialSAT(1, 0, 0, 0, 0), 0);
    EXPECT_EQ(SplitFields(Library->AssociarAssinatura(3, Activation, cnpj, signature))[1], "13000");
}

TEST_F(SerialSatSim, MissingZlibFailsEveryCallButStillDrawsASessionNumber)
{
    // Points the zlib lookup at a missing file, so every exported call fails with kNoZlib.
    setenv("VEXORLINK_ZLIB", (Dir.Path() / "no-libz.so").c_str(), 1);
    auto device = StartOn("COM1");
    Configure("COM1");
    Load();
    EXPECT_EQ(Library->AbreSerialSAT(1, 0, 0, 0, 0), 1);
    EXPECT_EQ(Library->Message(), kNoZlib);
    std::string sale = SaleData(1);
    int session = -1;
    int before = -1;
    int after = -1;
    // Run on a new thread, whose session draws start from the generator's first output, as the
    // next test expects.
    std::thread fresh([&] {
        EXPECT_EQ(std::string(Library->EnviarDadosVenda(1, Activation, sale.data())), kNoZlib);
        EXPECT_EQ(Library->Code(), 1);
        timespec now{};
        clock_gettime(CLOCK_REALTIME, &now);
        // Milliseconds within the current second, read on both sides of the draw.
        before = static_cast<int>(now.tv_nsec / 1000000);
        session = Library->GeraNumeroSessao();
        clock_gettime(CLOCK_REALTIME, &now);
        after = static_cast<int>(now.tv_nsec / 1000000);
    });
    fresh.join();
    // The failed call took the generator's first output (346); this draw is its second (130).
    if (before <= after) {
        EXPECT_GE(session - 130, before);
        EXPECT_LE(session - 130, after);
    }
}

TEST_F(SerialSatSim, FirstSessionNumberOfAFreshThreadIs346PlusTheMilliseconds)
{
    Load();
    int session = -1;
    int before = -1;
    int after = -1;
    std::thread fresh([&] {
        timespec now{};
        clock_gettime(CLOCK_REALTIME, &now);
        before = static_cast<int>(now.tv_nsec / 1000000);
        session = Library->GeraNumeroSessao();
        clock_gettime(CLOCK_REALTIME, &now);
        after = static_cast<int>(now.tv_nsec / 1000000);
    });
    fresh.join();
    // 346 plus a millisecond count of 0 to 999 gives the range 346 to 1345.
    EXPECT_GE(session, 346);
    EXPECT_LE(session, 1345);
    if (before <= after) {
        EXPECT_GE(session - 346, before);
        EXPECT_LE(session - 346, after);
    }
}

TEST_F(SerialSatSim, ErrorRecordIsZeroBeforeAnyCall)
{
    Load();
    char record[304];
    // Filled with 0x55 so that any byte CodigoErro leaves unwritten would show. It must return the
    // same pointer and zero all 304 bytes.
    std::fill(std::begin(record), std::end(record), '\x55');
    EXPECT_EQ(Library->CodigoErro(record), record);
    EXPECT_TRUE(std::all_of(std::begin(record), std::end(record), [](char c) { return c == 0; }));
}

TEST_F(SerialSatSim, SessionNumbersOfCallsAndOfGeraNumeroSessaoShareOneHistory)
{
    auto device = StartOn("COM1");
    Configure("COM1");
    Load();
    std::vector<int> drawn;
    // 150 draws: each must differ from each of the up to 100 before it and lie in 0 to 33766.
    for (int i = 0; i < 150; ++i) {
        drawn.push_back(Library->GeraNumeroSessao());
    }
    for (std::size_t i = 0; i < drawn.size(); ++i) {
        for (std::size_t back = 1; back <= 100 && back <= i; ++back) {
            ASSERT_NE(drawn[i], drawn[i - back]);
        }
        ASSERT_GE(drawn[i], 0);
        ASSERT_LE(drawn[i], 33766);
    }
}

} // namespace

namespace {

TEST_F(SerialSatSim, DelayedRepliesStillCompleteWithinTheTimeLimit)
{
    // Only ConsultarSAT is delayed by 400 ms, and it still answers within the limit. BloquearSAT
    // afterwards is not delayed and gets 16000.
    TSimulator simulator({"--delay-ms", "400", "--affect", "ConsultarSAT"});
    Configure(simulator.LinePath());
    Load();
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(SplitFields(Library->ConsultarSAT(1))[1], "08000");
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(400));
    EXPECT_EQ(SplitFields(Library->BloquearSAT(2, Activation))[1], "16000");
}

TEST_F(SerialSatSim, LinkToTheLineExistsWhileTheSimulatorRuns)
{
    std::filesystem::path link = Dir.Path() / "COM3";
    {
        // The simulator makes the link to its line and removes it when destroyed at the end of
        // this block. Meanwhile the library reaches the line through the link's path.
        TSimulator simulator({"--link", link.string()});
        EXPECT_EQ(std::filesystem::read_symlink(link).string(), simulator.LinePath());
        Configure(link.string());
        Load();
        EXPECT_EQ(SplitFields(Library->ConsultarSAT(1))[1], "08000");
    }
    EXPECT_FALSE(std::filesystem::is_symlink(link));
}

} // namespace
