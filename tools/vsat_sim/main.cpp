// vsat-sim: a V-SAT device on a pseudo-terminal (or a given tty), for tests, demos and technicians.

#include "tools/vsat_sim/command_frames.h"
#include "tools/vsat_sim/device.h"

#include <CLI/CLI.hpp>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <set>
#include <string>

namespace {

using namespace vsatsim;

// Becomes the help text of the command line.
const char* const kDescription =
    "vsat-sim: acts as a V-SAT SAT device on a serial line.\n"
    "\n"
    "Without --tty it opens a pseudo-terminal and prints the path of its slave side on standard output\n"
    "(the only thing written there); point the serial SAT library at that path, for example with a\n"
    "first line in vexorlink.cnf, or make --link COM3 inside the folder named by VEXORLINK_COM_DIR.\n"
    "It decodes command frames (01, sequence, 00 00, length, payload, checksum), checks their checksum\n"
    "(a bad one is answered with NAK 0x15), decompresses the sale data and answers every SAT function\n"
    "with a data frame: EnviarDadosVenda with an authorised CF-e built from the sale data (06000, Base64),\n"
    "CancelarUltimaVenda of the last sale with its CFeCanc (07000), ConsultarStatusOperacional with the\n"
    "status fields (10000), and plain success replies for the other functions.\n"
    "It runs until killed; SIGTERM or SIGINT end it cleanly (removing the --link).\n"
    "Commands and replies are logged on standard error unless --quiet.\n"
    "\n"
    "Fault modes (--fault), for tests:\n"
    "  silence          never answer\n"
    "  bad-checksum     answer with a data frame whose checksum byte is wrong\n"
    "  unknown-control  answer with the single unknown control byte 0x7F\n"
    "  ack-before       send ACK 0x06 10 ms before the data frame (both arrive as one delivery)\n"
    "  split            send the data frame in two pieces 200 ms apart\n"
    "  empty-field3     answer with the reply's third field emptied\n"
    "  refuse-sale      refuse sales with 06010 and text after a sixth \"|\"\n"
    "With --recover, a bad-checksum or unknown-control answer is followed 200 ms later by the good one.";

enum class TFault { None, Silence, BadChecksum, UnknownControl, AckBefore, Split, EmptyField3, RefuseSale };

// An empty affected set means every function. A faultRate of 1.0 applies the fault to every
// affected command without drawing a random number.
struct TOptions {
    std::string tty;
    std::string link;
    std::string pathFile;
    std::string faultName = "none";
    TFault fault = TFault::None;
    bool recover = false;
    int delayMs = 0;
    double faultRate = 1.0;
    unsigned seed = 0;
    std::set<std::string> affected;
    bool quiet = false;
    TDeviceOptions device;
};

// Set in main to a signalfd for SIGTERM, SIGINT and SIGHUP. The signal is never read from it, so
// once one arrives every later poll on it reports ready.
int SignalFd = -1;

// Waits ms milliseconds unless a termination signal arrives first (then returns false).
bool Pause(int ms) {
    // poll returns 0 only on timeout. A signal, or a poll error, makes Pause return false.
    pollfd fd{SignalFd, POLLIN, 0};
    return poll(&fd, 1, ms) == 0;
}

bool WriteAll(int fd, const std::string& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        // The line is non-blocking, so a partial write continues from where it stopped. EAGAIN,
        // EINTR or a zero count waits up to 100 ms for room and retries, and any other error
        // returns false.
        ssize_t wrote = write(fd, bytes.data() + done, bytes.size() - done);
        if (wrote > 0) {
            done += static_cast<std::size_t>(wrote);
        } else if (wrote < 0 && errno != EAGAIN && errno != EINTR) {
            return false;
        } else {
            pollfd out{fd, POLLOUT, 0};
            poll(&out, 1, 100);
        }
    }
    return true;
}

void MakeRaw(int fd) {
    termios settings{};
    if (tcgetattr(fd, &settings) == 0) {
        // Raw mode stops the terminal from echoing or translating frame bytes. CLOCAL ignores
        // modem control lines and CREAD enables the receiver. If tcgetattr fails, the line is left
        // as it was.
        cfmakeraw(&settings);
        cfsetispeed(&settings, B115200);
        cfsetospeed(&settings, B115200);
        settings.c_cflag |= CLOCAL | CREAD;
        tcsetattr(fd, TCSANOW, &settings);
    }
}

// Control bytes and 127 become \xNN, so "\x01" takes four characters. The limit counts output
// characters and is checked before each byte, so an escape can go slightly past it before "..." is
// added.
std::string Printable(const std::string& text, std::size_t limit = 160) {
    std::string out;
    for (std::size_t i = 0; i < text.size() && out.size() < limit; ++i) {
        auto c = static_cast<unsigned char>(text[i]);
        if (c >= 32 && c != 127) {
            out += static_cast<char>(c);
        } else {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02X", c);
            out += hex;
        }
    }
    if (out.size() >= limit) {
        out += "...";
    }
    return out;
}

// Keeps everything up to the second "|" and resumes at the third: "1|06000|0000|ok" becomes
// "1|06000||ok". Without a third bar, the rest after the second is dropped. Text with fewer than
// two bars is returned unchanged.
std::string EmptyThirdField(const std::string& reply) {
    std::size_t first = reply.find('|');
    std::size_t second = first == std::string::npos ? first : reply.find('|', first + 1);
    if (second == std::string::npos) {
        return reply;
    }
    std::size_t third = reply.find('|', second + 1);
    return reply.substr(0, second + 1) + (third == std::string::npos ? std::string() : reply.substr(third));
}

class TSimulator {
public:
    // Keeps a reference to options, so they must outlive the simulator, while the device gets its
    // own copy of options.device.
    TSimulator(const TOptions& options, int line) : FOptions(options), FLine(line), FDevice(options.device) {}

    // Serves commands until a termination signal; false on a line error.
    bool Run() {
        std::uint8_t chunk[4096];
        for (;;) {
            pollfd fds[2] = {{SignalFd, POLLIN, 0}, {FLine, POLLIN, 0}};
            // A partial frame that stays incomplete for a second is dropped, so the line resynchronises.
            int ready = poll(fds, 2, FReader.HasPartial() ? 1000 : -1);
            // EINTR falls through to the checks below rather than ending the loop.
            if (ready < 0 && errno != EINTR) {
                return false;
            }
            // A signal wins over pending line data, which ends the run cleanly.
            if (fds[0].revents != 0) {
                return true;
            }
            // Only reachable with the 1-second timeout, that is, while part of a frame is
            // buffered.
            if (ready == 0) {
                Log("partial frame dropped after 1 s of silence");
                FReader.Reset();
                continue;
            }
            if ((fds[1].revents & POLLIN) == 0) {
                // No library on the line (a pty master whose slave closed); wait for it to come back.
                if (!Pause(50)) {
                    return true;
                }
                continue;
            }
            // The line is non-blocking, so this returns whatever has arrived, up to one chunk.
            ssize_t got = read(FLine, chunk, sizeof chunk);
            if (got <= 0) {
                if (!Pause(50)) {
                    return true;
                }
                continue;
            }
            FReader.Feed(chunk, static_cast<std::size_t>(got));
            // Drain returns false only when a signal interrupted one of Serve's pauses, which
            // still counts as a clean end.
            if (!Drain()) {
                return true;
            }
        }
    }

private:
    // Handles every complete item already buffered, because one read can hold several frames or
    // garbage before a frame. A frame whose checksum fails leaves frame untouched, and the next
    // valid one overwrites it.
    bool Drain() {
        TCommandFrame frame;
        for (;;) {
            switch (FReader.Take(frame)) {
                case TCommandReader::TOutcome::NeedMore:
                    return true;
                case TCommandReader::TOutcome::Garbage:
                    Log("bytes outside a frame ignored");
                    break;
                case TCommandReader::TOutcome::BadChecksum:
                    Log("command frame with a wrong checksum: NAK");
                    // A single NAK byte 0x15; the reply's sequence is unknown because the frame
                    // was rejected.
                    WriteAll(FLine, std::string(1, '\x15'));
                    break;
                case TCommandReader::TOutcome::Frame:
                    if (!Serve(frame)) {
                        return false;
                    }
                    break;
            }
        }
    }

    bool Serve(const TCommandFrame& frame) {
        TAnswer answer = FDevice.Answer(frame.payload);
        std::string shown = frame.payload;
        if (answer.function == "EnviarDadosVenda") {
            // In the log, the compressed bytes after the third "|" are replaced with their count.
            std::size_t third = shown.find('|', shown.find('|', shown.find('|') + 1) + 1);
            if (third != std::string::npos) {
                shown = shown.substr(0, third + 1) + "[" + std::to_string(shown.size() - third - 1) +
                        " bytes of compressed sale data]";
            }
        }
        Log("seq " + std::to_string(frame.sequence) + " <- " + Printable(shown));
        // When the rate is below 1, one number is drawn per command whose function is in the set,
        // so the same seed and commands give the same choices.
        bool affected = (FOptions.affected.empty() || FOptions.affected.count(answer.function) != 0) &&
                        (FOptions.faultRate >= 1.0 || FChance(FRandom) < FOptions.faultRate);
        // The delay applies only to affected commands, and a signal during it ends the run.
        if (affected && FOptions.delayMs > 0 && !Pause(FOptions.delayMs)) {
            return false;
        }
        TFault fault = affected ? FOptions.fault : TFault::None;
        std::string reply = fault == TFault::EmptyField3 ? EmptyThirdField(answer.reply) : answer.reply;
        // The reply echoes the command's sequence byte.
        std::string data = DataFrame(frame.sequence, reply);
        Log("-> " + Printable(reply) + (fault != TFault::None ? " [" + FOptions.faultName + "]" : ""));
        // refuse-sale is carried out by TDevice on every sale through refuseSales, whatever
        // --affect and --fault-rate say. Here it falls to the default branch and only tags the log
        // line, just like empty-field3, whose change was made above.
        switch (fault) {
            case TFault::Silence:
                return true;
            case TFault::BadChecksum: {
                std::string bad = data;
                // Raises the checksum byte by one, wrapping at 255, so the frame is otherwise
                // intact.
                bad.back() = static_cast<char>(bad.back() + 1);
                WriteAll(FLine, bad);
                return Recover(data);
            }
            case TFault::UnknownControl:
                WriteAll(FLine, std::string(1, '\x7F'));
                return Recover(data);
            case TFault::AckBefore:
                // The 10 ms gap is short enough for the ACK and the frame to reach the reader
                // together.
                WriteAll(FLine, std::string(1, '\x06'));
                if (!Pause(10)) {
                    return false;
                }
                WriteAll(FLine, data);
                return true;
            case TFault::Split: {
                // Thirteen header bytes plus half the payload, with 14 covering the header and
                // checksum. A 10-byte payload gives a 24-byte frame split at 18, and an empty
                // payload splits between the header and the checksum.
                std::size_t half = 13 + (data.size() - 14) / 2;
                WriteAll(FLine, data.substr(0, half));
                if (!Pause(200)) {
                    return false;
                }
                WriteAll(FLine, data.substr(half));
                return true;
            }
            default:
                WriteAll(FLine, data);
                return true;
        }
    }

    // With --recover the good answer follows the faulty one once the line has been quiet long enough
    // for the library to take them as two deliveries.
    bool Recover(const std::string& data) {
        if (!FOptions.recover) {
            return true;
        }
        if (!Pause(200)) {
            return false;
        }
        WriteAll(FLine, data);
        return true;
    }

    void Log(const std::string& line) const {
        if (!FOptions.quiet) {
            std::fprintf(stderr, "vsat-sim: %s\n", line.c_str());
        }
    }

    const TOptions& FOptions;
    int FLine;
    TDevice FDevice;
    TCommandReader FReader;
    // Initialised from FOptions, which is declared earlier and therefore already set when this
    // runs.
    std::mt19937 FRandom{FOptions.seed};
    std::uniform_real_distribution<double> FChance{0.0, 1.0};
};

}  // namespace

int main(int argc, char** argv) {
    TOptions options;
    CLI::App app{kDescription, "vsat-sim"};
    app.add_option("--tty", options.tty, "Use this serial device instead of a new pseudo-terminal");
    app.add_option("--link", options.link, "Create a symbolic link at this path to the pseudo-terminal");
    app.add_option("--path-file", options.pathFile, "Also write the line's path into this file");
    app.add_option("--serial", options.device.identity.serial, "Device serial number (nserieSAT, 9 digits)")
        ->capture_default_str();
    app.add_option("--uf", options.device.identity.uf, "State code (cUF) in the access keys")
        ->capture_default_str();
    app.add_option("--status-fields", options.device.statusFields, "Fields of the status reply (27 or 28)")
        ->check(CLI::IsMember({27, 28}))
        ->capture_default_str();
    app.add_flag("--compress", options.device.compressSaleReply,
                 "Send sale replies with the part after the sixth \"|\" as a compressed block");
    app.add_option("--fault", options.faultName, "Fault mode (see above)")
        ->check(CLI::IsMember({"none", "silence", "bad-checksum", "unknown-control", "ack-before", "split",
                               "empty-field3", "refuse-sale"}))
        ->capture_default_str();
    app.add_flag("--recover", options.recover, "Follow a faulty answer with the good one 200 ms later");
    app.add_option("--delay-ms", options.delayMs, "Wait this long before answering")
        ->check(CLI::NonNegativeNumber);
    app.add_option("--affect", options.affected,
                   "Apply the fault and the delay only to these functions (wire names, repeatable)");
    app.add_option(
           "--fault-rate", options.faultRate,
           "Share of the affected commands that get the fault and the delay (0 to 1), drawn at random")
        ->check(CLI::Range(0.0, 1.0))
        ->capture_default_str();
    app.add_option("--seed", options.seed, "Seed of the draws of --fault-rate")->capture_default_str();
    app.add_flag("--quiet", options.quiet, "Log nothing on standard error");
    // On --help or a bad option, the macro returns from main with CLI11's exit code.
    CLI11_PARSE(app, argc, argv);

    // The IsMember check guarantees a match, so options.fault always leaves this loop set.
    const std::pair<const char*, TFault> faults[] = {
        {"none", TFault::None},
        {"silence", TFault::Silence},
        {"bad-checksum", TFault::BadChecksum},
        {"unknown-control", TFault::UnknownControl},
        {"ack-before", TFault::AckBefore},
        {"split", TFault::Split},
        {"empty-field3", TFault::EmptyField3},
        {"refuse-sale", TFault::RefuseSale},
    };
    for (const auto& [name, fault] : faults) {
        if (options.faultName == name) {
            options.fault = fault;
        }
    }
    // Refused sales are decided inside the device, so the device's options carry this setting.
    options.device.refuseSales = options.fault == TFault::RefuseSale;

    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGHUP);
    // The signals are blocked before signalfd is created, so they arrive only through SignalFd and
    // never interrupt the process. With SIGPIPE ignored, a write to a closed line fails with an
    // error instead of killing the process.
    sigprocmask(SIG_BLOCK, &signals, nullptr);
    signal(SIGPIPE, SIG_IGN);
    SignalFd = signalfd(-1, &signals, SFD_CLOEXEC);

    int line = -1;
    int slaveHold = -1;
    std::string path;
    if (!options.tty.empty()) {
        // Non-blocking, because Run waits in poll and a read must not hang.
        line = open(options.tty.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        if (line < 0) {
            std::fprintf(stderr, "vsat-sim: cannot open %s: %s\n", options.tty.c_str(), std::strerror(errno));
            return 1;
        }
        MakeRaw(line);
        path = options.tty;
    } else {
        line = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        // The slave side cannot be opened until grantpt and unlockpt succeed.
        if (line < 0 || grantpt(line) != 0 || unlockpt(line) != 0 || ptsname(line) == nullptr) {
            std::fprintf(stderr, "vsat-sim: cannot create a pseudo-terminal: %s\n", std::strerror(errno));
            return 1;
        }
        path = ptsname(line);
        // Holding the slave open keeps the line alive between the library's openings, and raw mode
        // keeps the terminal from echoing or translating the frames.
        slaveHold = open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (slaveHold < 0) {
            std::fprintf(stderr, "vsat-sim: cannot open %s: %s\n", path.c_str(), std::strerror(errno));
            return 1;
        }
        MakeRaw(slaveHold);
    }
    if (!options.link.empty()) {
        // Any old file at the path is removed first, otherwise symlink fails with EEXIST.
        unlink(options.link.c_str());
        if (symlink(path.c_str(), options.link.c_str()) != 0) {
            std::fprintf(stderr, "vsat-sim: cannot create the link %s: %s\n", options.link.c_str(),
                         std::strerror(errno));
            return 1;
        }
    }
    if (!options.pathFile.empty()) {
        std::FILE* file = std::fopen(options.pathFile.c_str(), "w");
        if (file == nullptr) {
            std::fprintf(stderr, "vsat-sim: cannot write %s: %s\n", options.pathFile.c_str(),
                         std::strerror(errno));
            return 1;
        }
        std::fprintf(file, "%s\n", path.c_str());
        std::fclose(file);
    }
    // The path is the only output on stdout. The flush lets a parent reading a pipe get it before
    // the first command.
    std::printf("%s\n", path.c_str());
    std::fflush(stdout);

    TSimulator simulator(options, line);
    // Run returns false only on a poll error, whose errno is reported below.
    bool ok = simulator.Run();
    // The link is removed on both clean and failed ends.
    if (!options.link.empty()) {
        unlink(options.link.c_str());
    }
    if (slaveHold >= 0) {
        close(slaveHold);
    }
    close(line);
    if (!ok) {
        std::fprintf(stderr, "vsat-sim: line error: %s\n", std::strerror(errno));
        return 1;
    }
    return 0;
}
