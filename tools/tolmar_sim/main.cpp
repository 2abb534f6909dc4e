// tolmar-sim: a Tolmar SAT device on TCP, for tests, demos and technicians without a device.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <iostream>
#include <string>
#include <thread>

#include "tools/tolmar_sim/device.h"
#include "tools/tolmar_sim/request_decoder.h"

namespace {

using namespace tolmar_sim;

// How the clock port answers a time-stamp push: "OK" with a trailing NUL, "OK" alone, "ERRO" with
// a NUL, or no answer while the connection is held open.
enum class TClockAnswer { Ok, OkWithoutNul, Error, Silent };

struct TOptions {
    std::string address = "127.0.0.1";
    int port = 8016;
    int clockPort = 8017;
    std::string recordPath;
    bool print = false;
    bool refuse = false;
    bool silent = false;
    bool keepOpen = false;
    bool reset = false;
    bool hangUp = false;
    int padding = 0;
    // Milliseconds between the two halves of an answer. Any negative value, the default, sends the
    // answer in one piece.
    int burstGapMs = -1;
    int readRate = 0;  // bytes per second the request is read at; 0 = as fast as it comes
    TClockAnswer clockAnswer = TClockAnswer::Ok;
    // How long one wait for request bytes may last. Each arriving chunk starts a new wait, so a
    // slow but steady sender is not cut off.
    int requestTimeoutMs = 10000;
};

// Set by OnSignal and checked by the accept loop and by WaitReadable, so SIGTERM or SIGINT ends
// the run once the current connection is done.
volatile sig_atomic_t gStop = 0;
// Self-pipe: the signal handler writes a byte to the write end so that any poll() watching the
// read end wakes at once. The byte is never read, so every later poll also wakes immediately until
// the process ends.
int gWakePipe[2] = {-1, -1};

// Only sets the flag and calls write(), both usable inside a signal handler. A failed write is
// ignored, because gStop alone still stops the loops at their next check.
void OnSignal(int) {
    gStop = 1;
    const char byte = 0;
    [[maybe_unused]] const ssize_t ignored = write(gWakePipe[1], &byte, 1);
}

// Opens a listening IPv4 TCP socket on address:port. Returns -1 when the socket cannot be created,
// the address does not parse, or bind or listen fails; the caller then reports errno.
int Listen(const std::string& address, int port) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return -1;
    }
    const int on = 1;
    // SO_REUSEADDR lets a restart bind the same port while connections from the previous run are
    // still in TIME_WAIT.
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in where{};
    where.sin_family = AF_INET;
    where.sin_port = htons(static_cast<uint16_t>(port));
    if (inet_pton(AF_INET, address.c_str(), &where.sin_addr) != 1 ||
        bind(fd, reinterpret_cast<sockaddr*>(&where), sizeof where) != 0 || listen(fd, 16) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// Waits until `fd` is readable, the stop signal arrives or `timeoutMs` passes; true when readable.
bool WaitReadable(int fd, int timeoutMs) {
    // The second entry watches the wake pipe, so a stop signal ends the wait early instead of
    // letting it run out.
    pollfd waiting[2] = {{fd, POLLIN, 0}, {gWakePipe[0], POLLIN, 0}};
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!gStop) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            return false;
        }
        // After an EINTR the remaining time is recomputed from the fixed deadline, so
        // interruptions do not stretch the total wait.
        const int ready = poll(waiting, 2, static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR) {
            continue;
        }
        // Hang-up and error count as readable so that the caller's recv() sees the close (0) or
        // the error (-1) and stops. A wake-up from the pipe alone returns false.
        return ready > 0 && (waiting[0].revents & (POLLIN | POLLHUP | POLLERR)) != 0;
    }
    return false;
}

// Writes all of `bytes`, retrying short sends and EINTR. On any other failure, or a zero return,
// it stops quietly and leaves the rest unsent. MSG_NOSIGNAL keeps a closed peer from raising
// SIGPIPE.
void SendAll(int fd, const std::string& bytes) {
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        const ssize_t n = send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) {
            if (n < 0 && errno == EINTR) {
                continue;
            }
            return;
        }
        sent += static_cast<std::size_t>(n);
    }
}

// Lower-case hex, two digits per byte, for the record file. An empty field becomes "-" so that
// each field stays one space-separated token.
std::string Hex(const std::string& bytes) {
    static const char kDigits[] = "0123456789abcdef";
    if (bytes.empty()) {
        return "-";
    }
    std::string out;
    for (const unsigned char c : bytes) {
        out += kDigits[c >> 4];
        out += kDigits[c & 15];
    }
    return out;
}

// A field for people: an int when it has 4 bytes and no printable reading, else text with escapes.
std::string Readable(const std::string& field) {
    std::int32_t value = 0;
    bool printable = !field.empty();
    for (std::size_t i = 0; i < field.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(field[i]);
        // A control byte makes the field unprintable, except tab, CR, LF, and a NUL as the last
        // byte (a text field's terminator). For example, "abc\0" stays text, while the bytes 05 00
        // 00 00 read as int 5.
        if ((c < 0x20 && !(c == 0 && i + 1 == field.size()) && c != '\n' && c != '\r' && c != '\t')) {
            printable = false;
        }
    }
    if (!printable && FieldAsInt(field, value)) {
        return "int " + std::to_string(value);
    }
    // A one-byte field of 0 or 1 is shown as a flag. A lone 0 reaches this point as printable,
    // because a final NUL counts as a terminator.
    if (field.size() == 1 && (field[0] == 0 || field[0] == 1)) {
        return "flag " + std::to_string(static_cast<int>(field[0]));
    }
    std::string text = "\"";
    for (const unsigned char c : field) {
        if (c == 0) {
            text += "\\0";
        } else if (c == '\n') {
            text += "\\n";
        } else if (c == '\r') {
            text += "\\r";
        } else if (c < 0x20) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\x%02x", c);
            text += escaped;
        } else {
            text += static_cast<char>(c);
        }
    }
    return text + "\"";
}

// Writes each event to the record file and, with --print, to standard output. std::endl flushes
// after every line, so the file is complete up to the last event even if the process is killed.
class TRecorder {
public:
    explicit TRecorder(const TOptions& options) : FPrint(options.print) {
        if (!options.recordPath.empty()) {
            FFile.open(options.recordPath, std::ios::app | std::ios::binary);
            // Ok() turns false only when a record path was given and could not be opened; with no
            // path there is nothing to fail.
            FOk = FFile.is_open();
        }
    }
    bool Ok() const { return FOk; }

    void Request(const TRequest& request) {
        if (FFile.is_open()) {
            FFile << "REQUEST " << request.message << ' ' << request.fields.size();
            for (const std::string& field : request.fields) {
                FFile << ' ' << Hex(field);
            }
            FFile << std::endl;
        }
        if (FPrint) {
            std::cout << "request " << TTolmarDevice::FunctionName(request.message) << " (" << request.message
                      << ")";
            for (const std::string& field : request.fields) {
                std::cout << "\n    " << Readable(field);
            }
            std::cout << std::endl;
        }
    }

    void Line(const std::string& kind, const std::string& text) {
        if (FFile.is_open()) {
            FFile << kind << ' ' << text << std::endl;
        }
        if (FPrint) {
            std::cout << kind << ' ' << text << std::endl;
        }
    }

private:
    bool FPrint;
    bool FOk = true;
    std::ofstream FFile;
};

// localtime_r fills a caller-owned struct, so no static buffer is shared with other localtime
// calls.
std::tm LocalNow() {
    const std::time_t now = std::time(nullptr);
    std::tm parts{};
    localtime_r(&now, &parts);
    return parts;
}

// Reads one request, records it, then answers it through the device unless a fault option says
// otherwise. It returns without answering on timeout, client close, an invalid request, --reset or
// --silent. In every case the caller closes the socket.
void ServeRequest(int fd, const TOptions& options, TTolmarDevice& device, TRecorder& recorder) {
    std::string received;
    TDecodeResult decoded;
    char chunk[65536];
    // Re-decodes the whole buffer after each chunk. The decoder reports Complete only once every
    // declared field has arrived, and any bytes after the request are ignored.
    while (decoded.status == TDecodeStatus::NeedMore) {
        if (!WaitReadable(fd, options.requestTimeoutMs)) {
            if (!received.empty()) {
                recorder.Line("INCOMPLETE", std::to_string(received.size()) + " bytes");
            }
            return;
        }
        // A slow reader takes a tenth of its rate every 100 ms, so the sender's buffers fill up and
        // its sends go through in small parts.
        const std::size_t want =
            options.readRate > 0 ? std::min(sizeof chunk, static_cast<std::size_t>(options.readRate / 10 + 1))
                                 : sizeof chunk;
        // Example: --read-rate 50 asks for 6 bytes per recv and sleeps 100 ms between reads, about
        // 60 bytes a second. Without a rate, up to 65536 bytes are taken at once.
        const ssize_t n = recv(fd, chunk, want, 0);
        // Zero means the client closed and a negative value means a socket error; either way, a
        // partial request is noted with its size.
        if (n <= 0) {
            if (!received.empty()) {
                recorder.Line("INCOMPLETE", std::to_string(received.size()) + " bytes");
            }
            return;
        }
        received.append(chunk, static_cast<std::size_t>(n));
        decoded = DecodeRequest(received);
        if (options.readRate > 0 && decoded.status == TDecodeStatus::NeedMore) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    }
    // An out-of-range count or length gets no answer at all, only an INVALID line with the
    // decoder's reason.
    if (decoded.status == TDecodeStatus::Invalid) {
        recorder.Line("INVALID", decoded.error);
        return;
    }
    // Recorded before any fault is applied, so the record shows what arrived even when no answer
    // goes out.
    recorder.Request(decoded.request);
    if (options.reset) {
        // Closing with a zero linger time sends RST instead of FIN.
        const linger abort{1, 0};
        // Only arms the linger option. The RST goes out when Finish closes the socket without
        // shutting it down first.
        setsockopt(fd, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
        return;
    }
    if (options.silent) {
        // Stay connected and say nothing until the library gives up and closes.
        while (WaitReadable(fd, 600000) && recv(fd, chunk, sizeof chunk, 0) > 0) {
        }
        return;
    }
    // The same device object answers every connection, so its kept session answers and last sale
    // carry over from one connection to the next. The padding goes after the device's reply; for
    // example, --pad 3 adds "###".
    const std::string answer = device.Answer(decoded.request, LocalNow()) +
                               std::string(static_cast<std::size_t>(options.padding), '#');
    // Example: an 11-byte answer goes out as 5 bytes, then the gap, then 6 bytes. A one-byte
    // answer is never split.
    if (options.burstGapMs >= 0 && answer.size() > 1) {
        const std::size_t half = answer.size() / 2;
        SendAll(fd, answer.substr(0, half));
        std::this_thread::sleep_for(std::chrono::milliseconds(options.burstGapMs));
        SendAll(fd, answer.substr(half));
    } else {
        SendAll(fd, answer);
    }
    // Draining until the client closes, or ten minutes pass, makes the client end the answer by
    // its own silence rule instead of by the close.
    if (options.keepOpen) {
        while (WaitReadable(fd, 600000) && recv(fd, chunk, sizeof chunk, 0) > 0) {
        }
    }
}

// Takes one clock push, records it, and answers as --clock-answer says. The content is not
// checked, so a short or malformed stamp gets the same answer.
void ServeClock(int fd, const TOptions& options, TRecorder& recorder) {
    std::string received;
    char chunk[64];
    // The push is 14 characters with no terminator; a shorter one is taken after a short silence.
    while (received.size() < 14 && WaitReadable(fd, received.empty() ? options.requestTimeoutMs : 100)) {
        const ssize_t n = recv(fd, chunk, sizeof chunk, 0);
        if (n <= 0) {
            break;
        }
        received.append(chunk, static_cast<std::size_t>(n));
    }
    recorder.Line("CLOCK", received.empty() ? "-" : received);
    switch (options.clockAnswer) {
        case TClockAnswer::Ok:
            // The explicit length keeps the NUL, which converting the plain "OK\0" literal to
            // std::string would drop.
            SendAll(fd, std::string("OK\0", 3));
            break;
        case TClockAnswer::OkWithoutNul:
            SendAll(fd, "OK");
            break;
        case TClockAnswer::Error:
            SendAll(fd, std::string("ERRO\0", 5));
            break;
        case TClockAnswer::Silent:
            // Holds the connection without answering until the client closes it or ten minutes
            // pass.
            while (WaitReadable(fd, 600000) && recv(fd, chunk, sizeof chunk, 0) > 0) {
            }
            break;
    }
}

// A shutdown before close ends the connection with an orderly FIN. When `reset` is true the
// shutdown is skipped, so the zero linger set by ServeRequest turns the close into an RST.
void Finish(int fd, bool reset) {
    if (!reset) {
        shutdown(fd, SHUT_RDWR);
    }
    close(fd);
}

}  // namespace

// Sets up both ports, then serves connections one at a time in a single thread. While one request
// or clock push is being handled, nothing else is accepted.
int main(int argc, char** argv) {
    TOptions options;
    CLI::App app{
        "tolmar-sim: simulates a Tolmar SAT device on TCP.\n"
        "Requests arrive on the request port as the library sends them (int32 message number, int32\n"
        "field count, then int32 length + bytes per field, little-endian); the device answers with a\n"
        "pipe-separated SatReply and closes. The clock port takes a 14-character UTC time stamp and\n"
        "answers \"OK\" and a NUL. A sale whose validation flag is 1 is authorised (06000, CF-e in\n"
        "Base64), flag 0 is refused (06010); the last authorised sale can be cancelled (07000);\n"
        "ConsultarStatusOperacional gives a full 10000 status. Runs until SIGTERM or SIGINT.\n"
        "Prints \"tolmar-sim: listening on ADDRESS ...\" on standard output once it accepts connections.",
        "tolmar-sim"};
    app.add_option("--address", options.address, "IPv4 address to listen on")->capture_default_str();
    app.add_option("--port", options.port, "request port")
        ->capture_default_str()
        ->check(CLI::Range(1, 65535));
    app.add_option("--clock-port", options.clockPort, "clock-push port")
        ->capture_default_str()
        ->check(CLI::Range(1, 65535));
    app.add_option(
           "--record", options.recordPath,
           "append every request to FILE, one line each: \"REQUEST <message> <count> <hex field>...\" "
           "(an empty field is \"-\"), \"CLOCK <stamp>\", \"INVALID <reason>\", \"INCOMPLETE <n> bytes\"")
        ->type_name("FILE");
    app.add_flag("--print", options.print, "print each decoded request on standard output");
    app.add_flag(
        "--refuse", options.refuse,
        "fault: do not listen on the request port, so connections are refused (the clock port still works)");
    app.add_flag("--silent", options.silent, "fault: accept and read each request, then never answer");
    app.add_flag("--hang-up", options.hangUp,
                 "fault: close each request connection as soon as it is accepted, reading nothing");
    app.add_flag("--reset", options.reset,
                 "fault: read each request, then reset the connection (RST) without answering");
    app.add_flag("--keep-open", options.keepOpen,
                 "after answering, keep the connection open until the client closes it (the client then ends "
                 "the answer by its 30 ms silence rule instead of by the close)");
    app.add_option(
           "--pad", options.padding,
           "fault: append N filler bytes (\"#\") to every answer, as a device that sends more than asked")
        ->type_name("N")
        ->check(CLI::Range(0, 100000000));
    app.add_option("--read-rate", options.readRate,
                   "fault: read each request at about this many bytes per second, as a device that reads "
                   "slowly")
        ->type_name("BYTES")
        ->check(CLI::Range(1, 100000000));
    app.add_option("--burst-gap", options.burstGapMs,
                   "fault: send each answer in two halves, MS milliseconds apart")
        ->type_name("MS")
        ->check(CLI::Range(0, 60000));
    app.add_option("--clock-answer", options.clockAnswer,
                   "answer to the clock push: ok (\"OK\" and a NUL), ok-without-nul, error, silent")
        ->transform(CLI::CheckedTransformer(
            std::map<std::string, TClockAnswer>{{"ok", TClockAnswer::Ok},
                                                {"ok-without-nul", TClockAnswer::OkWithoutNul},
                                                {"error", TClockAnswer::Error},
                                                {"silent", TClockAnswer::Silent}}));
    app.add_option("--request-timeout", options.requestTimeoutMs,
                   "give up on a connection whose request is incomplete after MS milliseconds")
        ->capture_default_str()
        ->check(CLI::Range(1, 3600000));
    CLI11_PARSE(app, argc, argv);

    // Checked here so that a bad address gets its own message instead of a generic listen failure.
    in_addr parsed{};
    if (inet_pton(AF_INET, options.address.c_str(), &parsed) != 1) {
        std::cerr << "tolmar-sim: --address must be an IPv4 address such as 127.0.0.1, not \""
                  << options.address << "\"\n";
        return 1;
    }

    // The pipe must exist before the handlers are installed, since OnSignal writes to it.
    if (pipe2(gWakePipe, O_CLOEXEC) != 0) {
        std::cerr << "tolmar-sim: cannot create the signal pipe: " << std::strerror(errno) << "\n";
        return 1;
    }
    struct sigaction action {};
    action.sa_handler = OnSignal;
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);
    // Backs up MSG_NOSIGNAL: writing to a client that has gone away returns an error instead of
    // ending the process.
    signal(SIGPIPE, SIG_IGN);

    TRecorder recorder(options);
    if (!recorder.Ok()) {
        std::cerr << "tolmar-sim: cannot open the record file " << options.recordPath << "\n";
        return 1;
    }
    // With --refuse no request socket exists, so the system refuses connections to that port while
    // the clock port keeps working.
    const int requests = options.refuse ? -1 : Listen(options.address, options.port);
    if (!options.refuse && requests < 0) {
        std::cerr << "tolmar-sim: cannot listen on " << options.address << ":" << options.port << ": "
                  << std::strerror(errno) << "\n";
        return 1;
    }
    const int clock = Listen(options.address, options.clockPort);
    if (clock < 0) {
        std::cerr << "tolmar-sim: cannot listen on " << options.address << ":" << options.clockPort << ": "
                  << std::strerror(errno) << "\n";
        return 1;
    }
    // Printed only after both sockets are listening, so a test that waits for this line can
    // connect at once.
    std::cout << "tolmar-sim: listening on " << options.address << " (requests "
              << (options.refuse ? "refused" : std::to_string(options.port)) << ", clock "
              << options.clockPort << ")" << std::endl;

    TTolmarDevice device;
    while (!gStop) {
        // The request socket is placed last so that, with --refuse, a count of 2 leaves it out of
        // the poll.
        pollfd waiting[3] = {{gWakePipe[0], POLLIN, 0}, {clock, POLLIN, 0}, {requests, POLLIN, 0}};
        const int ready = poll(waiting, requests >= 0 ? 3 : 2, -1);
        // Any poll failure other than EINTR leaves the loop, and the program exits with 0.
        if (ready < 0) {
            if (errno == EINTR) {
                continue;
            }
            break;
        }
        // A clock connection that is ready in the same round is served before the request
        // connection.
        if ((waiting[1].revents & POLLIN) != 0) {
            const int fd = accept4(clock, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd >= 0) {
                ServeClock(fd, options, recorder);
                Finish(fd, false);
            }
        }
        if (requests >= 0 && (waiting[2].revents & POLLIN) != 0) {
            const int fd = accept4(requests, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd >= 0) {
                if (options.hangUp) {
                    recorder.Line("HANGUP", "-");
                } else {
                    ServeRequest(fd, options, device, recorder);
                }
                // --hang-up and --reset both close without a shutdown first. For --reset, the
                // linger option set in ServeRequest makes that close an RST.
                Finish(fd, options.reset || options.hangUp);
            }
        }
    }
    if (requests >= 0) {
        close(requests);
    }
    close(clock);
    return 0;
}
