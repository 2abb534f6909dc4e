#pragma once
// Drives a fresh instance of vexorlink.so and a vsat-sim process on a pseudo-terminal.

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/vsat_sim_process.h"

namespace serialsattest {

// A temporary folder that becomes the current directory for the test's lifetime.
class TTempDir {
public:
    TTempDir();
    ~TTempDir();
    const std::filesystem::path& Path() const { return FPath; }

private:
    std::filesystem::path FPath;
    std::filesystem::path FPrevious;
};

// The library loaded from its own copy, so each test starts from the state of a fresh load.
class TVexorlink {
public:
    explicit TVexorlink(const std::filesystem::path& folder);

    using TSession = char* (*)(int);
    using TSessionCode = char* (*)(int, char*);
    using TSessionCodeText = char* (*)(int, char*, char*);
    using TSessionCodeTextText = char* (*)(int, char*, char*, char*);

    TSession ConsultarSAT;
    char* (*AtivarSAT)(int, int, char*, char*, int);
    TSessionCodeText ComunicarCertificadoICPBRASIL;
    TSessionCodeText EnviarDadosVenda;
    TSessionCodeTextText CancelarUltimaVenda;
    TSessionCodeText TesteFimAFim;
    TSessionCode ConsultarStatusOperacional;
    char* (*ConsultarNumeroSessao)(int, char*, int);
    TSessionCodeText ConfigurarInterfaceDeRede;
    TSessionCodeTextText AssociarAssinatura;
    TSessionCode AtualizarSoftwareSAT;
    TSessionCode ExtrairLogs;
    TSessionCode BloquearSAT;
    TSessionCode DesbloquearSAT;
    char* (*TrocarCodigoDeAtivacao)(int, char*, int, char*, char*);
    int (*AbreSerialSAT)(int, int, int, int, int);
    void (*CloseSerial)();
    int (*GeraNumeroSessao)();
    char* (*CodigoErro)(char*);

    std::int32_t Code();
    std::string Message();

private:
    void* FHandle;
};

// vsat-sim with the given options; the path of its line is known once the constructor returns.
class TSimulator {
public:
    explicit TSimulator(std::vector<std::string> arguments = {});
    ~TSimulator();
    const std::string& LinePath() const { return FProcess.LinePath(); }

private:
    test_support::TVsatSimProcess FProcess;
};

// A pseudo-terminal owned by the test, for byte-exact checks and replies a real device never sends.
class TRawDevice {
public:
    TRawDevice();
    ~TRawDevice();
    const std::string& LinePath() const { return FPath; }
    // Reads one command frame (waits up to timeoutMs); empty when none arrived.
    std::vector<std::uint8_t> ReadFrame(int timeoutMs = 5000);
    void Write(const std::vector<std::uint8_t>& bytes);
    void Write(const std::string& bytes);
    // Bytes the line holds for the library, written before it opens the port.
    int MasterFd() const { return FMaster; }

private:
    int FMaster = -1;
    int FHold = -1;
    std::string FPath;
    std::vector<std::uint8_t> FPending;
};

std::string DataFrame(const std::string& payload, int checksumDelta = 0);
// The text of the command inside a command frame.
std::string FramePayload(const std::vector<std::uint8_t>& frame);

void WriteFile(const std::filesystem::path& path, const std::string& content);

// A sale of itemCount items in the layout the integrator writes.
std::string SaleData(int itemCount);

std::string Base64Decode(const std::string& text);
std::vector<std::string> SplitFields(const std::string& text);

// Whether another process could take the device now (the library holds it while open).
bool DeviceIsFree(const std::string& path);

}  // namespace serialsattest
