#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <benchmark/benchmark.h>
#include <QApplication>
#include <QTimer>

#include "integrator/main_window.h"
#include "integrator/qt/qt_event_loop.h"
#include "integrator/qt/qt_shell.h"
#include "tests/integrator/core/fake_collaborators.h"

// Peak memory of the tray program at rest: the Qt window and the core with an NF-e session running
// against an empty queue, its pollers and watchdog ticking. The network and the devices are fakes,
// so the figure is the front-end's and the core's own. Each run is a fresh child process, so its
// peak resident set (VmHWM) belongs to this set-up alone; the figure is reported against the 80 MB
// ceiling for an idle integrator.

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr double kCeilingMb = 80.0;

long PeakRssKb() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmHWM:", 0) == 0) {
            return std::strtol(line.c_str() + 6, nullptr, 10);
        }
    }
    return -1;
}

// Runs in the child: start-up, a session start, then `idle` of ticking; returns the peak in kB.
long RunIdleSession(const fs::path& home, std::chrono::milliseconds idle) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    int argc = 1;
    char name[] = "gui_idle_memory_bench";
    char* argv[] = {name, nullptr};
    QApplication application(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);

    std::ofstream(home / "integrador.ini", std::ios::binary)
        << "[TIPO]\r\nSAT=0\r\n[NFE]\r\nNUMSERIECERTIFICADO=12AB\r\nAMBIENTE=1\r\n"
           "[SAT]\r\nUser=loja@exemplo.com\r\n";
    integrator::qt::TQtEventLoop loop;
    fakes::TFakeFactory factory;
    integrator::qt::TQtShell shell(loop, false);
    integrator::TfrmPrincipal form(
        {loop, shell.Dialogs(), factory, home.string(), {"/opt/pravelo/PraveloSAT"}, home.string()});
    shell.Attach(form);
    form.FormCreate();
    shell.Start();
    form.State().Controls.edtSenha.Text = "senha";
    form.Guarded([&form] { form.btIniciarClick(); });

    QTimer stop;
    stop.setSingleShot(true);
    QObject::connect(&stop, &QTimer::timeout, [&loop] { loop.Quit(); });
    stop.start(idle);
    loop.Run();
    const bool running = form.tmBuscaNFe().Enabled();
    shell.Detach();
    return running ? PeakRssKb() : -1;
}

void BM_IdleGuiPeakRss(benchmark::State& state) {
    const fs::path home = fs::temp_directory_path() / ("pravelo_gui_bench_" + std::to_string(getpid()));
    fs::create_directories(home);
    setenv("XDG_CONFIG_HOME", (home / "config").c_str(), 1);
    double peakMb = 0;
    for (auto _ : state) {
        int pipeFds[2];
        if (pipe(pipeFds) != 0) {
            state.SkipWithError("pipe failed");
            break;
        }
        const pid_t child = fork();
        if (child == 0) {
            close(pipeFds[0]);
            const long kb = RunIdleSession(home, std::chrono::milliseconds(state.range(0)));
            const ssize_t written = write(pipeFds[1], &kb, sizeof kb);
            _exit(written == sizeof kb ? 0 : 1);
        }
        close(pipeFds[1]);
        long kb = -1;
        const ssize_t got = read(pipeFds[0], &kb, sizeof kb);
        close(pipeFds[0]);
        int status = 0;
        waitpid(child, &status, 0);
        if (got != sizeof kb || kb <= 0) {
            state.SkipWithError("the idle session did not run");
            break;
        }
        peakMb = static_cast<double>(kb) / 1024.0;
    }
    fs::remove_all(home);
    state.counters["peak_rss_mb"] = peakMb;
    state.counters["ratio_to_80mb_ceiling"] = peakMb / kCeilingMb;
}

// 3.5 s of idling covers a poller tick (every 3 s) and three watchdog ticks.
BENCHMARK(BM_IdleGuiPeakRss)->Arg(3500)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
