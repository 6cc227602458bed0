#include "tests/tuning-bus/BusTestSupport.h"

#include "shared/platform/SharedMemoryFile.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

using namespace marvane::zirra;

namespace
{
std::vector<uint8_t> fileBytes (const std::string& path)
{
    juce::MemoryBlock block;
    juce::File (path).loadFileAsData (block);
    const auto* data = static_cast<const uint8_t*> (block.getData());
    return { data, data + block.getSize() };
}

void writeFile (const std::string& path, const std::vector<uint8_t>& bytes)
{
    juce::File file (path);
    file.getParentDirectory().createDirectory();
    if (bytes.empty())   // replaceWithData deletes the file for no data
        ASSERT_TRUE (file.deleteFile() && file.create());
    else
        ASSERT_TRUE (file.replaceWithData (bytes.data(), bytes.size()));
    ASSERT_EQ (file.getSize(), static_cast<juce::int64> (bytes.size()));
}

std::vector<uint8_t> header (uint32_t magic, uint32_t version, uint32_t payload, size_t total = bus::fileSize)
{
    std::vector<uint8_t> bytes (total, 0);
    const uint32_t words[] = { magic, version, payload, 0 };
    std::memcpy (bytes.data(), words, std::min (sizeof (words), total));
    return bytes;
}

const std::vector<uint8_t> expectedHeader = { 0x4E, 0x56, 0x52, 0x4D, 4, 0, 0, 0, 0x00, 0x0B, 0, 0, 0, 0, 0, 0 };

/** Counts the waits instead of sleeping through them. */
struct CountingWaits
{
    int count = 0;
    BusOpenOptions options()
    {
        BusOpenOptions o;
        o.sleepBetweenChecks = [this] { ++count; };
        return o;
    }
};

class BusFile : public ::testing::Test
{
protected:
    bustest::TempLocalAppData appData;
    std::string path = appData.busPath();
};
} // namespace

TEST_F (BusFile, IsCreatedInTheLocalFolderWithItsHeader)
{
    EXPECT_EQ (path, appData.root().getChildFile ("MARVANE/bus-v4.dat").getFullPathName().toStdString());

    TuningBus creator (path);
    ASSERT_TRUE (creator.isShared());
    const auto bytes = fileBytes (path);
    ASSERT_EQ (bytes.size(), 2832u);
    EXPECT_EQ (std::vector<uint8_t> (bytes.begin(), bytes.begin() + 16), expectedHeader);
    EXPECT_EQ (std::count (bytes.begin() + 16, bytes.end(), 0), 2816) << "the payload starts zero-filled";

    struct stat info {};
    ASSERT_EQ (::stat (path.c_str(), &info), 0);
    EXPECT_EQ (info.st_mode & 0777, 0600u) << "the bus is the user's own";

    // A second mapping sees the creator's bytes at once, without waiting.
    CountingWaits waits;
    TuningBus opener (path, waits.options());
    ASSERT_TRUE (opener.isShared());
    EXPECT_EQ (waits.count, 0);

    creator.publish (2, makeBusPortState (bustest::majorFrame (2), 0x1234, 3.0));
    BusPortState state;
    ASSERT_TRUE (opener.read (2, state));
    EXPECT_EQ (state.writer, 0x1234u);
    EXPECT_EQ (state.degrees[6], 1100);

    // The record sits at its place in the file: port 2 at 16 + 2 x 224, degrees 26 bytes on.
    const auto after = fileBytes (path);
    const size_t port2 = 16 + 2 * 224;
    EXPECT_EQ (after[port2], 2) << "sequence counter";
    EXPECT_EQ (after[port2 + 8], 4) << "format";
    EXPECT_EQ (after[port2 + 8 + 16], 2) << "tonic";
    EXPECT_EQ (after[port2 + 8 + 17], 7) << "degree count";
    EXPECT_EQ (after[port2 + 8 + 18 + 2], 200 & 0xFF);
    EXPECT_EQ (after[port2 + 8 + 18 + 3], 200 >> 8);
}

TEST_F (BusFile, RefusesOtherFormatsAndRepairsBrokenFiles)
{
    auto garbage = header (0x12345678, 4, 2816);
    std::fill (garbage.begin() + 16, garbage.end(), 0xAB);
    auto shortGarbage = std::vector<uint8_t> (100, 0xCD);

    struct Case
    {
        const char* name;
        std::vector<uint8_t> content;
        bool shared;
        int waits;   // 200 size checks or 200 magic checks before a repair
    };
    const Case cases[] = {
        { "another version", header (bus::magic, 3, 2816), false, 0 },
        { "another payload size", header (bus::magic, 4, 2000), false, 0 },
        { "broken magic", garbage, true, 200 },
        { "empty file", {}, true, 200 },
        { "short file", shortGarbage, true, 200 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        writeFile (path, c.content);
        CountingWaits waits;
        {
            TuningBus bus (path, waits.options());
            EXPECT_EQ (bus.isShared(), c.shared);
            EXPECT_EQ (waits.count, c.waits);
            if (! c.shared)
            {
                EXPECT_EQ (fileBytes (path), c.content) << "a refused file is left alone";
                // The bus still works inside the process.
                bus.publish (4, makeBusPortState (bustest::majorFrame (1), 5, 0.0));
                BusPortState state;
                ASSERT_TRUE (bus.read (4, state));
                EXPECT_EQ (state.tonic, 1);
                continue;
            }
        }
        const auto bytes = fileBytes (path);
        ASSERT_EQ (bytes.size(), 2832u);
        EXPECT_EQ (std::vector<uint8_t> (bytes.begin(), bytes.begin() + 16), expectedHeader);
        EXPECT_EQ (std::count (bytes.begin() + 16, bytes.end(), 0), 2816);

        CountingWaits again;
        TuningBus next (path, again.options());
        EXPECT_TRUE (next.isShared());
        EXPECT_EQ (again.count, 0) << "once repaired, the file opens without waiting";
    }
}

TEST_F (BusFile, SweepClearsProcessesThatEnded)
{
    const pid_t child = ::fork();
    ASSERT_GE (child, 0);
    if (child == 0)
        ::_exit (0);
    int status = 0;
    ASSERT_EQ (::waitpid (child, &status, 0), child);
    const auto dead = static_cast<uint32_t> (child);
    const auto self = static_cast<uint32_t> (marvane::platform::currentProcessId());

    TuningBus bus (path);
    ASSERT_TRUE (bus.isShared());
    auto& payload = bus.payload();
    const auto tuning = makeBusPortState (bustest::majorFrame (3), 9, 0.0);
    for (int p : { 3, 5, 6 })
        bus.publish (p, tuning);
    payload.ports[3].subscribers[2] = dead;           // only a dead publisher
    payload.ports[5].subscribers[0] = dead;           // a dead one beside a live one
    payload.ports[5].subscribers[1] = self;
    payload.ports[6].subscribers[0] = 0xFFFFFFFFu;    // negative as a process id
    payload.instances[10] = { { dead, 7, 8, 9 } };
    payload.instances[11] = { { self, 1, 2, 3 } };

    bus.sweep();

    BusPortState state;
    EXPECT_EQ (bus.countSubscribers (3), 0);
    ASSERT_TRUE (bus.read (3, state));
    EXPECT_EQ (state.writer, 0u) << "a port without a live subscriber is reset";
    EXPECT_EQ (payload.ports[3].sequence % 2, 0u);

    EXPECT_EQ (payload.ports[5].subscribers[0], 0u);
    EXPECT_EQ (payload.ports[5].subscribers[1], self);
    ASSERT_TRUE (bus.read (5, state));
    EXPECT_EQ (state.writer, 9u) << "a live publisher keeps its port";

    EXPECT_EQ (bus.countSubscribers (6), 0);
    ASSERT_TRUE (bus.read (6, state));
    EXPECT_EQ (state.writer, 0u);

    const BusInstanceRecord cleared { { 0, 0, 8, 0 } }, kept { { self, 1, 2, 3 } };
    EXPECT_EQ (std::memcmp (&payload.instances[10], &cleared, sizeof cleared), 0);
    EXPECT_EQ (std::memcmp (&payload.instances[11], &kept, sizeof kept), 0);
}
