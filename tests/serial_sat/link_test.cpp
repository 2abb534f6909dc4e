// The send routine and the port object against a pseudo-terminal, without the exchange around them.

#include "serial_sat/serial_link.h"
#include "serial_sat/serial_port.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

using namespace vexorlink;

namespace {

// Builds a pseudo-terminal. The master end plays the device, and FPath names the slave end that
// the port object opens.
class SerialSatLink : public testing::Test {
protected:
    void SetUp() override
    {
        FMaster = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        ASSERT_GE(FMaster, 0);
        ASSERT_EQ(grantpt(FMaster), 0);
        ASSERT_EQ(unlockpt(FMaster), 0);
        FPath = ptsname(FMaster);
        // FHold keeps a descriptor of its own on the slave. Raw mode on it lets frame bytes pass
        // without echo or line translation.
        FHold = open(FPath.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
        termios settings{};
        tcgetattr(FHold, &settings);
        cfmakeraw(&settings);
        tcsetattr(FHold, TCSANOW, &settings);
    }

    void TearDown() override
    {
        // Closes the port before the two pseudo-terminal descriptors it is attached to.
        SerialPort.Close();
        close(FHold);
        close(FMaster);
    }

    // Collects up to count bytes from the master, asking for no more than are still wanted so a
    // later frame stays unread. It returns fewer when 5 s pass with nothing to read.
    std::vector<std::uint8_t> Read(std::size_t count)
    {
        std::vector<std::uint8_t> bytes;
        while (bytes.size() < count) {
            pollfd fd{FMaster, POLLIN, 0};
            if (poll(&fd, 1, 5000) <= 0) {
                break;
            }
            std::uint8_t chunk[4096];
            ssize_t got = read(FMaster, chunk, std::min(sizeof chunk, count - bytes.size()));
            if (got > 0) {
                bytes.insert(bytes.end(), chunk, chunk + got);
            }
        }
        return bytes;
    }

    int FMaster = -1;
    int FHold = -1;
    std::string FPath;
};

TEST_F(SerialSatLink, SequenceWrapsThroughItsLowEightBits)
{
    // A one-byte command makes a 10-byte frame, and byte 1 carries the sequence. Over 258 sends it
    // must count 0 to 255, then 0 and 1.
    ASSERT_TRUE(SerialPort.Open(FPath.c_str(), 115200, HandleDelivery));
    std::vector<int> sequences;
    for (int i = 0; i < 258; ++i) {
        EnviaComando("x");
        std::vector<std::uint8_t> frame = Read(10);
        ASSERT_EQ(frame.size(), 10u);
        sequences.push_back(frame[1]);
    }
    EXPECT_EQ(sequences[0], 0);
    EXPECT_EQ(sequences[255], 255);
    EXPECT_EQ(sequences[256], 0);
    EXPECT_EQ(sequences[257], 1);
}

TEST_F(SerialSatLink, OpeningAnOpenPortKeepsItWhateverNameIsPassed)
{
    ASSERT_TRUE(SerialPort.Open(FPath.c_str(), 115200, HandleDelivery));
    // A second Open on an open port reports success and ignores the new name and rate. The
    // 10-character command still arrives as 19 bytes: nine around the text, as with the 1-byte
    // command's 10.
    EXPECT_TRUE(SerialPort.Open("/no/such/device", 9600, HandleDelivery));
    EXPECT_EQ(std::string(SerialPort.Name()), FPath);
    EnviaComando("still here");
    EXPECT_EQ(Read(19).size(), 19u);
    EXPECT_TRUE(SerialPort.Close());
    EXPECT_FALSE(SerialPort.Write(reinterpret_cast<const std::uint8_t*>("x"), 1));
    // Once the port is closed, Write fails, and Open on a missing path fails and leaves it closed.
    EXPECT_FALSE(SerialPort.Open("/no/such/device", 115200, HandleDelivery));
    EXPECT_FALSE(SerialPort.IsOpen());
}

TEST_F(SerialSatLink, ComNamesMapToTheLinkFolderWhenOneIsNamed)
{
    // The folder is per process, and a leftover COM17 link is removed before the new one is made.
    std::string folder = testing::TempDir() + "vexorlink-com-" + std::to_string(getpid());
    ASSERT_EQ(system(("mkdir -p " + folder).c_str()), 0);
    std::string link = folder + "/COM17";
    unlink(link.c_str());
    ASSERT_EQ(symlink(FPath.c_str(), link.c_str()), 0);
    setenv("VEXORLINK_COM_DIR", folder.c_str(), 1);
    EXPECT_TRUE(SerialPort.Open("COM17", 115200, HandleDelivery));
    SerialPort.Close();
    // COM18 has no link in the folder, so the name does not resolve and Open fails.
    EXPECT_FALSE(SerialPort.Open("COM18", 115200, HandleDelivery));
    unsetenv("VEXORLINK_COM_DIR");
    unlink(link.c_str());
    rmdir(folder.c_str());
}

} // namespace
