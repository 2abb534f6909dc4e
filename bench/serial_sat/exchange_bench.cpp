// vexorlink exchanges through vsat-sim on a pseudo-terminal, against the protocol's floor: the
// 105 ms of silence that ends every delivery plus the simulator's own reply time, measured here by
// sending the same command frame straight to the simulator. Also the CPU the library uses while it
// waits 15 s for a silent device.

#include <benchmark/benchmark.h>

#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <termios.h>
#include <unistd.h>
#include <zlib.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/support/vsat_sim_process.h"

namespace {

using TClock = std::chrono::steady_clock;
// This is added to each simulator reply time measured below to give the floor that the library is
// compared against.
constexpr double kSilenceMs = 105.0;

// Each simulator is vsat-sim on a pseudo-terminal of its own.
class TSim : public test_support::TVsatSimProcess {
public:
    // The simulator binary at VSAT_SIM_PATH is started with the given arguments. An empty list
    // gives a normal device, while {"--fault", "silence"} gives the silent one.
    explicit TSim(std::vector<std::string> arguments)
        : TVsatSimProcess(VSAT_SIM_PATH, std::move(arguments)) {}
};

// Entry points of the library, bound by name and called through these pointers.
struct TLibrary {
    char* (*ConsultarSAT)(int);
    char* (*EnviarDadosVenda)(int, char*, char*);
    int (*AbreSerialSAT)(int, int, int, int, int);
};

// The library is loaded and bound once. RTLD_NOW resolves its symbols at load time, and a failed
// dlopen throws with dlerror's text.
TLibrary& Library() {
    static TLibrary library = [] {
        void* handle = dlopen(VEXORLINK_PATH, RTLD_NOW | RTLD_LOCAL);
        if (handle == nullptr) {
            throw std::runtime_error(dlerror());
        }
        TLibrary bound{};
        bound.ConsultarSAT = reinterpret_cast<char* (*)(int)>(dlsym(handle, "ConsultarSAT"));
        bound.EnviarDadosVenda =
            reinterpret_cast<char* (*)(int, char*, char*)>(dlsym(handle, "EnviarDadosVenda"));
        bound.AbreSerialSAT =
            reinterpret_cast<int (*)(int, int, int, int, int)>(dlsym(handle, "AbreSerialSAT"));
        return bound;
    }();
    return library;
}

// One simulator for the whole run, named by vexorlink.cnf in a temporary current directory; both go
// away when the run ends.
struct TBenchDevice {
    // The folder name carries the process id. It becomes the current directory, and the simulator
    // must be started before its line path can be written into vexorlink.cnf.
    TBenchDevice()
        : Folder(std::filesystem::temp_directory_path() / ("vexorlink-bench-" + std::to_string(getpid()))) {
        std::filesystem::create_directories(Folder);
        std::filesystem::current_path(Folder);
        Sim = std::make_unique<TSim>(std::vector<std::string>{});
        std::ofstream(Folder / "vexorlink.cnf") << Sim->LinePath() << "\n";
    }
    // The simulator is stopped first, then the folder is removed. A failed removal is ignored.
    ~TBenchDevice() {
        Sim.reset();
        std::error_code ignored;
        std::filesystem::remove_all(Folder, ignored);
    }
    std::filesystem::path Folder;
    std::unique_ptr<TSim> Sim;
};

// A function-local static is created on first call and destroyed at exit, which runs the cleanup
// in ~TBenchDevice.
TSim& Device() {
    static TBenchDevice device;
    return *device.Sim;
}

// Each item gets its own nItem, description and product code 7890000+i; item 3, for example, has
// 7890003.
std::string SaleData(int items) {
    std::string sale =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?><CFe><infCFe versaoDadosEnt=\"0.07\"><ide>"
        "<CNPJ>16716114000172</CNPJ><signAC>SGR</signAC><numeroCaixa>001</numeroCaixa></ide><emit>"
        "<CNPJ>08723218000186</CNPJ><IE>149626224113</IE><indRatISSQN>N</indRatISSQN></emit><dest/>";
    for (int i = 1; i <= items; ++i) {
        sale +=
            "<det nItem=\"" + std::to_string(i) + "\"><prod><cProd>" + std::to_string(7890000 + i) +
            "</cProd><xProd>PRODUTO " + std::to_string(i) +
            "</xProd><NCM>22021000</NCM><CFOP>5102</CFOP>"
            "<uCom>UN</uCom><qCom>1.0000</qCom><vUnCom>2.50</vUnCom><indRegra>A</indRegra></prod><imposto>"
            "<ICMS><ICMSSN102><Orig>0</Orig><CSOSN>102</CSOSN></ICMSSN102></ICMS></imposto></det>";
    }
    return sale + "<total/><pgto><MP><cMP>01</cMP><vMP>2000.00</vMP></MP></pgto></infCFe></CFe>";
}

// The frame is 0x01 and three zero bytes, then the payload length as four little-endian bytes,
// then the payload, then one checksum byte. For example, a 19-byte payload gives the length bytes
// 13 00 00 00.
std::string CommandFrame(const std::string& payload) {
    std::string frame("\x01\x00\x00\x00", 4);
    auto length = static_cast<std::uint32_t>(payload.size());
    for (int i = 0; i < 4; ++i) {
        frame.push_back(static_cast<char>((length >> (8 * i)) & 0xFF));
    }
    frame += payload;
    unsigned sum = 0;
    // The checksum adds every byte except the first and keeps the low 8 bits.
    for (std::size_t i = 1; i < frame.size(); ++i) {
        sum += static_cast<unsigned char>(frame[i]);
    }
    frame.push_back(static_cast<char>(sum & 0xFF));
    return frame;
}

std::string SaleCommand(const std::string& sale) {
    // compressBound gives the worst-case size. compress2 at level 2 writes the real size back into
    // length, and the block is trimmed to it.
    uLongf length = compressBound(sale.size());
    std::string block(length, '\0');
    compress2(reinterpret_cast<Bytef*>(block.data()), &length, reinterpret_cast<const Bytef*>(sale.data()),
              sale.size(), 2);
    block.resize(length);
    // The command is this text prefix, then the compressed length as four little-endian bytes,
    // then the compressed block.
    std::string command = "000001|EnviarDadosVenda|123456|";
    for (int i = 0; i < 4; ++i) {
        command.push_back(static_cast<char>((length >> (8 * i)) & 0xFF));
    }
    return command + block;
}

// Milliseconds from writing the command frame to the last byte of the simulator's data frame.
double SimulatorReplyMs(const std::string& frame) {
    // The line is opened directly and without blocking, and raw mode keeps the bytes untranslated.
    // Stale input is flushed before the first round.
    int fd = open(Device().LinePath().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    termios settings{};
    tcgetattr(fd, &settings);
    cfmakeraw(&settings);
    tcsetattr(fd, TCSANOW, &settings);
    tcflush(fd, TCIFLUSH);
    double total = 0.0;
    const int rounds = 5;
    // The reply time is the average over five rounds.
    for (int round = 0; round < rounds; ++round) {
        auto start = TClock::now();
        std::size_t done = 0;
        while (done < frame.size()) {
            ssize_t wrote = write(fd, frame.data() + done, frame.size() - done);
            if (wrote > 0) {
                done += static_cast<std::size_t>(wrote);
            } else {
                // When a write takes nothing, the loop waits up to 100 ms for the line to accept
                // more.
                pollfd out{fd, POLLOUT, 0};
                poll(&out, 1, 100);
            }
        }
        std::vector<unsigned char> reply;
        std::size_t expected = 0;
        // The loop reads until the reply's length is known and that many bytes have arrived.
        while (expected == 0 || reply.size() < expected) {
            pollfd in{fd, POLLIN, 0};
            // Each wait lasts up to 5 s. A timeout or an error from poll throws instead of hanging
            // the benchmark.
            if (poll(&in, 1, 5000) <= 0) {
                throw std::runtime_error("vsat-sim did not answer");
            }
            unsigned char chunk[65536];
            ssize_t got = read(fd, chunk, sizeof chunk);
            if (got > 0) {
                reply.insert(reply.end(), chunk, chunk + got);
            }
            if (expected == 0 && reply.size() >= 13) {
                // Bytes 9 to 12 hold the data length in little-endian order, and the whole frame
                // is 14 bytes longer. A length of 100, for example, means 114 bytes.
                expected = 14 + (reply[9] | reply[10] << 8 | reply[11] << 16 |
                                 static_cast<std::size_t>(reply[12]) << 24);
            }
        }
        total += std::chrono::duration<double, std::milli>(TClock::now() - start).count();
    }
    close(fd);
    return total / rounds;
}

// For example, a 110 ms floor and 2300 ms over 20 iterations give mean_ms 115, above_floor_ms 5
// and ratio_to_floor about 1.045.
void Report(benchmark::State& state, double floorMs, double totalMs) {
    double meanMs = totalMs / static_cast<double>(state.iterations());
    state.counters["floor_ms"] = floorMs;
    state.counters["mean_ms"] = meanMs;
    state.counters["above_floor_ms"] = meanMs - floorMs;
    state.counters["ratio_to_floor"] = meanMs / floorMs;
}

void BM_ConsultarSAT(benchmark::State& state) {
    // The floor is measured once, before the loop. The mean uses only the time around each library
    // call.
    double floorMs = kSilenceMs + SimulatorReplyMs(CommandFrame("000001|ConsultarSAT"));
    double totalMs = 0.0;
    for (auto _ : state) {
        auto start = TClock::now();
        benchmark::DoNotOptimize(Library().ConsultarSAT(1));
        totalMs += std::chrono::duration<double, std::milli>(TClock::now() - start).count();
    }
    Report(state, floorMs, totalMs);
}

void BM_EnviarDadosVenda500Items(benchmark::State& state) {
    std::string sale = SaleData(500);
    // The floor is taken with the same compressed sale that the library sends.
    double floorMs = kSilenceMs + SimulatorReplyMs(CommandFrame(SaleCommand(sale)));
    // The array is writable because EnviarDadosVenda takes char*.
    char activation[] = "123456";
    double totalMs = 0.0;
    for (auto _ : state) {
        auto start = TClock::now();
        benchmark::DoNotOptimize(Library().EnviarDadosVenda(1, activation, sale.data()));
        totalMs += std::chrono::duration<double, std::milli>(TClock::now() - start).count();
    }
    Report(state, floorMs, totalMs);
}

double CpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    // User and system seconds and microseconds are added separately for the whole process, and the
    // microseconds are converted to seconds.
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// A silent device on COM1 of a folder of links; AbreSerialSAT moves the resolved library there.
void BM_CpuWhileWaitingForASilentDevice(benchmark::State& state) {
    // Device() runs first so the current directory and the normal simulator exist before the links
    // folder is created inside it.
    Device();
    TSim silent({"--fault", "silence"});
    std::filesystem::path links = std::filesystem::current_path() / "com";
    std::filesystem::create_directories(links);
    // Any link left by an earlier run is removed so that create_symlink can make it again.
    std::filesystem::remove(links / "COM1");
    std::filesystem::create_symlink(silent.LinePath(), links / "COM1");
    setenv("VEXORLINK_COM_DIR", links.c_str(), 1);
    Library().ConsultarSAT(1);
    Library().AbreSerialSAT(1, 0, 0, 0, 0);
    std::string sale = SaleData(1);
    char activation[] = "123456";
    double cpu = 0.0;
    double wall = 0.0;
    for (auto _ : state) {
        // CPU and wall time are measured around the same call. For example, 0.15 s of CPU over a
        // 15 s wait gives 1 percent of a core.
        double cpuStart = CpuSeconds();
        auto start = TClock::now();
        benchmark::DoNotOptimize(Library().EnviarDadosVenda(1, activation, sale.data()));
        wall += std::chrono::duration<double>(TClock::now() - start).count();
        cpu += CpuSeconds() - cpuStart;
    }
    state.counters["wait_s"] = wall;
    state.counters["cpu_percent_of_a_core"] = 100.0 * cpu / wall;
}

}  // namespace

// Iteration counts are fixed because each call waits on the simulator, and the silent-device case
// runs once since each of its calls waits for the whole timeout.
BENCHMARK(BM_ConsultarSAT)->Iterations(20)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_EnviarDadosVenda500Items)->Iterations(10)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_CpuWhileWaitingForASilentDevice)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK_MAIN();
