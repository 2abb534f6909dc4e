/*
 * Test harness for the serial SAT library. TTempDir moves the working directory into a fresh
 * temporary folder and back. TVexorlink loads a private copy of the library and binds its exports,
 * and TSimulator runs vsat-sim and requires a clean stop. TRawDevice plays the device on a
 * pseudo-terminal and reads whole command frames. The free functions build data frames, sale XML
 * and Base64, split replies on bars, and check whether a device path is unlocked.
 */
#include "tests/serial_sat/harness.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <stdexcept>

namespace serialsattest {

namespace {

// Numbers each loaded copy so every TVexorlink gets a distinct file name.
std::atomic<int> Copies{0};

template <typename T>
void Bind(void* handle, T& target, const char* name) {
    void* symbol = dlsym(handle, name);
    if (symbol == nullptr) {
        throw std::runtime_error(std::string("vexorlink.so lacks ") + name);
    }
    target = reinterpret_cast<T>(symbol);
}

// cfmakeraw turns off echo, line editing, CR translation and XON/XOFF handling, so frame bytes
// such as 0x11 pass through unchanged.
void MakeRaw(int fd) {
    termios settings{};
    tcgetattr(fd, &settings);
    cfmakeraw(&settings);
    tcsetattr(fd, TCSANOW, &settings);
}

}  // namespace

TTempDir::TTempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "vexorlink-test-XXXXXX").string();
    // mkdtemp fills in the XXXXXX in place inside `pattern`. The previous directory is saved so
    // the destructor can return to it.
    if (mkdtemp(pattern.data()) == nullptr) {
        throw std::runtime_error("mkdtemp failed");
    }
    FPath = pattern;
    FPrevious = std::filesystem::current_path();
    std::filesystem::current_path(FPath);
}

TTempDir::~TTempDir() {
    std::error_code ignored;
    // The error_code overloads keep the destructor from throwing if the folder is already gone.
    std::filesystem::current_path(FPrevious, ignored);
    std::filesystem::remove_all(FPath, ignored);
}

TVexorlink::TVexorlink(const std::filesystem::path& folder) {
    // dlopen of a path that is already loaded returns the same handle. Copying under a new name
    // gives each instance its own library state. RTLD_NOW resolves everything at load, and
    // RTLD_LOCAL keeps this copy's symbols away from the others.
    std::filesystem::path copy = folder / ("vexorlink-" + std::to_string(Copies++) + ".so");
    std::filesystem::copy_file(VEXORLINK_PATH, copy);
    FHandle = dlopen(copy.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (FHandle == nullptr) {
        throw std::runtime_error(dlerror());
    }
    Bind(FHandle, ConsultarSAT, "ConsultarSAT");
    Bind(FHandle, AtivarSAT, "AtivarSAT");
    Bind(FHandle, ComunicarCertificadoICPBRASIL, "ComunicarCertificadoICPBRASIL");
    Bind(FHandle, EnviarDadosVenda, "EnviarDadosVenda");
    Bind(FHandle, CancelarUltimaVenda, "CancelarUltimaVenda");
    Bind(FHandle, TesteFimAFim, "TesteFimAFim");
    Bind(FHandle, ConsultarStatusOperacional, "ConsultarStatusOperacional");
    Bind(FHandle, ConsultarNumeroSessao, "ConsultarNumeroSessao");
    Bind(FHandle, ConfigurarInterfaceDeRede, "ConfigurarInterfaceDeRede");
    Bind(FHandle, AssociarAssinatura, "AssociarAssinatura");
    Bind(FHandle, AtualizarSoftwareSAT, "AtualizarSoftwareSAT");
    Bind(FHandle, ExtrairLogs, "ExtrairLogs");
    Bind(FHandle, BloquearSAT, "BloquearSAT");
    Bind(FHandle, DesbloquearSAT, "DesbloquearSAT");
    Bind(FHandle, TrocarCodigoDeAtivacao, "TrocarCodigoDeAtivacao");
    Bind(FHandle, AbreSerialSAT, "AbreSerialSAT");
    Bind(FHandle, CloseSerial, "CloseSerial");
    Bind(FHandle, GeraNumeroSessao, "GeraNumeroSessao");
    Bind(FHandle, CodigoErro, "CodigoErro");
}

// CodigoErro fills a 304-byte record whose first four bytes are a little-endian code. Bytes 2C 01
// 00 00, for example, give 300.
std::int32_t TVexorlink::Code() {
    char record[304];
    CodigoErro(record);
    std::int32_t code = 0;
    for (int i = 3; i >= 0; --i) {
        code = code << 8 | static_cast<unsigned char>(record[i]);
    }
    return code;
}

std::string TVexorlink::Message() {
    char record[304];
    CodigoErro(record);
    // The message follows the code and is read up to a NUL or at most 300 bytes.
    return std::string(record + 4, strnlen(record + 4, 300));
}

TSimulator::TSimulator(std::vector<std::string> arguments) : FProcess(VSAT_SIM_PATH, std::move(arguments)) {}

TSimulator::~TSimulator() {
    EXPECT_TRUE(FProcess.Stop()) << "vsat-sim did not end cleanly";
}

TRawDevice::TRawDevice() {
    // The master side stays non-blocking for ReadFrame and Write. Opening the slave as FHold keeps
    // one slave descriptor open while the library opens and closes the port.
    FMaster = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (FMaster < 0 || grantpt(FMaster) != 0 || unlockpt(FMaster) != 0) {
        throw std::runtime_error("no pseudo-terminal");
    }
    FPath = ptsname(FMaster);
    FHold = open(FPath.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    MakeRaw(FHold);
}

TRawDevice::~TRawDevice() {
    close(FHold);
    close(FMaster);
}

std::vector<std::uint8_t> TRawDevice::ReadFrame(int timeoutMs) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        // Bytes build up in FPending across calls. Once the 8-byte header is in, bytes 4 to 7 give
        // the little-endian length, and a whole command frame is length + 9 bytes, so a 19-byte
        // payload gives a 28-byte frame. Anything past that frame stays pending for the next call.
        if (FPending.size() >= 8) {
            std::size_t length = FPending[4] | FPending[5] << 8 | FPending[6] << 16 |
                                 static_cast<std::size_t>(FPending[7]) << 24;
            if (FPending.size() >= length + 9) {
                std::vector<std::uint8_t> frame(FPending.begin(),
                                                FPending.begin() + static_cast<long>(length + 9));
                FPending.erase(FPending.begin(), FPending.begin() + static_cast<long>(length + 9));
                return frame;
            }
        }
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline -
                                                                          std::chrono::steady_clock::now());
        pollfd fd{FMaster, POLLIN, 0};
        // Returns an empty frame once the deadline has passed or poll reports no data in the time
        // left.
        if (left.count() <= 0 || poll(&fd, 1, static_cast<int>(left.count())) <= 0) {
            return {};
        }
        std::uint8_t chunk[65536];
        ssize_t got = read(FMaster, chunk, sizeof chunk);
        if (got > 0) {
            FPending.insert(FPending.end(), chunk, chunk + got);
        }
    }
}

void TRawDevice::Write(const std::vector<std::uint8_t>& bytes) {
    // Gives up once the library stops reading (its exchange ended and it closed the port).
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    std::size_t done = 0;
    while (done < bytes.size() && std::chrono::steady_clock::now() < deadline) {
        ssize_t wrote = write(FMaster, bytes.data() + done, bytes.size() - done);
        // When nothing could be written, waits up to 100 ms for room and tries again. A partial
        // write resumes from `done`.
        if (wrote <= 0) {
            pollfd fd{FMaster, POLLOUT, 0};
            poll(&fd, 1, 100);
            continue;
        }
        done += static_cast<std::size_t>(wrote);
    }
}

void TRawDevice::Write(const std::string& bytes) {
    Write(std::vector<std::uint8_t>(bytes.begin(), bytes.end()));
}

// Device-to-library data frame: 0x01, eight zero bytes, a little-endian length, the payload, and
// the low byte of the sum of every byte after the first, shifted by checksumDelta.
std::string DataFrame(const std::string& payload, int checksumDelta) {
    std::string frame("\x01\x00\x00\x00\x00\x00\x00\x00\x00", 9);
    auto length = static_cast<std::uint32_t>(payload.size());
    for (int i = 0; i < 4; ++i) {
        frame.push_back(static_cast<char>((length >> (8 * i)) & 0xFF));
    }
    frame += payload;
    unsigned sum = 0;
    for (std::size_t i = 1; i < frame.size(); ++i) {
        sum += static_cast<unsigned char>(frame[i]);
    }
    frame.push_back(static_cast<char>((sum + static_cast<unsigned>(checksumDelta)) & 0xFF));
    return frame;
}

std::string FramePayload(const std::vector<std::uint8_t>& frame) {
    // Drops the 8-byte command header and the trailing checksum. A frame shorter than 9 bytes
    // gives an empty payload.
    return frame.size() < 9 ? std::string() : std::string(frame.begin() + 8, frame.end() - 1);
}

void WriteFile(const std::filesystem::path& path, const std::string& content) {
    std::ofstream(path, std::ios::binary) << content;
}

// Repeats one item itemCount times, numbered from 1, with product codes from 1001. Each item is 2
// × 1.25, and the cash payment is written as 3.00 per item, so two items give "6.00".
std::string SaleData(int itemCount) {
    std::string sale =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?><CFe><infCFe versaoDadosEnt=\"0.07\"><ide>"
        "<CNPJ>16716114000172</CNPJ><signAC>SGR-SAT SISTEMA DE GESTAO E RETAGUARDA DO SAT</signAC>"
        "<numeroCaixa>001</numeroCaixa></ide><emit><CNPJ>08723218000186</CNPJ>"
        "<IE>149626224113</IE><indRatISSQN>N</indRatISSQN></emit><dest/>";
    for (int i = 1; i <= itemCount; ++i) {
        sale +=
            "<det nItem=\"" + std::to_string(i) + "\"><prod><cProd>" + std::to_string(1000 + i) +
            "</cProd><xProd>PRODUTO DE TESTE " + std::to_string(i) +
            "</xProd><NCM>22021000</NCM><CFOP>5102</CFOP><uCom>UN</uCom><qCom>2.0000</qCom>"
            "<vUnCom>1.25</vUnCom><indRegra>A</indRegra></prod><imposto><ICMS><ICMSSN102><Orig>0</Orig>"
            "<CSOSN>102</CSOSN></ICMSSN102></ICMS><PIS><PISSN><CST>49</CST></PISSN></PIS><COFINS><COFINSSN>"
            "<CST>49</CST></COFINSSN></COFINS></imposto></det>";
    }
    sale += "<total/><pgto><MP><cMP>01</cMP><vMP>" + std::to_string(3 * itemCount) +
            ".00</vMP></MP></pgto></infCFe></CFe>";
    return sale;
}

std::string Base64Decode(const std::string& text) {
    static const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    unsigned buffer = 0;
    int bits = 0;
    for (char c : text) {
        // Any character outside the alphabet is skipped, including '=' padding and line breaks.
        std::size_t value = alphabet.find(c);
        if (value == std::string::npos) {
            continue;
        }
        buffer = buffer << 6 | static_cast<unsigned>(value);
        bits += 6;
        // A byte is emitted each time eight bits are available. Bits left over at the end, from
        // padding, are dropped.
        if (bits >= 8) {
            bits -= 8;
            out.push_back(static_cast<char>((buffer >> bits) & 0xFF));
        }
    }
    return out;
}

std::vector<std::string> SplitFields(const std::string& text) {
    std::vector<std::string> fields;
    std::size_t start = 0;
    for (;;) {
        // "a||b|" splits into "a", "", "b", "", and an empty text gives one empty field.
        std::size_t bar = text.find('|', start);
        fields.push_back(text.substr(start, bar == std::string::npos ? std::string::npos : bar - start));
        if (bar == std::string::npos) {
            return fields;
        }
        start = bar + 1;
    }
}

bool DeviceIsFree(const std::string& path) {
    int fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    // flock locks an open file description, so the exclusive non-blocking lock fails while any
    // other descriptor holds a lock on the device. A path that cannot be opened also counts as not
    // free.
    bool free = flock(fd, LOCK_EX | LOCK_NB) == 0;
    close(fd);
    return free;
}

}  // namespace serialsattest
