/*
 * Exercises the tuning bus through its file: creation, opening, refusal, repair, sweeping and
 * recovery. publish() fills the bus object's own block and sync() exchanges it with the file, so a
 * record crosses between two TuningBus objects when the publisher syncs before the listener. The
 * tests read or alter the raw bytes behind the bus and compare them with what it reports. Those
 * bytes are a 16-byte header, eight 224-byte port records and 1024 bytes of 16-byte instance
 * records, 2832 in all. Where a delay matters, waiting or time comes from a callback in the
 * options.
 */
#include "tests/tuning-bus/BusTestSupport.h"

#include "shared/platform/SharedMemoryFile.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fcntl.h>
#include <functional>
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

// replaceWithData() moves a new file over the path, so a bus that has the old file open goes on
// holding the old one; writeInPlace() changes the file that is open. A failed assertion returns
// from this helper only, not from the test.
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

/** Writes into the existing file at offset, as another process does: same file, no truncation. */
void writeInPlace (const std::string& path, size_t offset, const void* bytes, size_t count)
{
    const int fd = ::open (path.c_str(), O_WRONLY);
    ASSERT_GE (fd, 0);
    EXPECT_EQ (::pwrite (fd, bytes, count, static_cast<off_t> (offset)), static_cast<ssize_t> (count));
    ::close (fd);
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
        // The callback holds this, so the counter must outlive each bus that may still call it.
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

    // Audio threads publish into the process's block; the exchange carries it through the file.
    creator.publish (2, makeBusPortState (bustest::majorFrame (2), 0x1234, 3.0));
    // The creator must sync first: an exchange by the opener before that would find port 2 empty.
    creator.sync();
    opener.sync();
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
    // Version and payload size are right and only the magic is wrong, so this counts as a broken
    // file and not as another format. The 0xAB filling shows whether a repair also clears the
    // payload.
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
    // A good magic with another version or payload size is refused at the first look, hence no
    // waits. With a wrong magic or file length the opener waits 200 times, in case another process
    // is still writing, and then rebuilds the file. The empty and short files stop at 200, not
    // 400, because the repair after the size checks leaves a header that passes at once.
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
    // Gets the id of a process that has surely ended. The child leaves through _exit(), which
    // skips the exit handlers it inherited from the test process.
    const pid_t child = ::fork();
    ASSERT_GE (child, 0);
    if (child == 0)
        ::_exit (0);
    int status = 0;
    // Until it is waited for, an ended child remains as a zombie and its id still exists.
    ASSERT_EQ (::waitpid (child, &status, 0), child);
    const auto dead = static_cast<uint32_t> (child);
    const auto self = static_cast<uint32_t> (marvane::platform::currentProcessId());

    TuningBus bus (path);
    ASSERT_TRUE (bus.isShared());
    const auto tuning = makeBusPortState (bustest::majorFrame (3), 9, 0.0);
    // Nothing joins these ports, so their subscriber slots stay empty until ids are put into the
    // file image below.
    for (int p : { 3, 5, 6 })
        bus.publish (p, tuning);
    bus.sync();

    // What other processes left in the file.
    auto bytes = fileBytes (path);
    const auto put = [&bytes] (size_t offset, uint32_t value) { std::memcpy (bytes.data() + offset, &value, 4); };
    // The subscriber slots start 192 bytes into a port record. Slot (3, 2) is at 16 + 672 + 192 +
    // 8 = 888.
    const auto slot = [] (int port, int s) { return 16 + 224 * static_cast<size_t> (port) + 192 + 4 * static_cast<size_t> (s); };
    // Instance records follow the eight ports, which take 8 x 224 = 1792 bytes. Number 10 is at 16
    // + 1792 + 160 = 1968.
    const auto instance = [] (int i) { return 16 + 1792 + 16 * static_cast<size_t> (i); };
    // Slots 0 and 1 are empty, so a sweep that stopped at the first free slot would miss this id.
    put (slot (3, 2), dead);           // only a dead publisher
    put (slot (5, 0), dead);           // a dead one beside a live one
    put (slot (5, 1), self);
    put (slot (6, 0), 0xFFFFFFFFu);    // negative as a process id
    const uint32_t deadRecord[4] = { dead, 7, 8, 9 }, liveRecord[4] = { self, 1, 2, 3 };
    std::memcpy (bytes.data() + instance (10), deadRecord, 16);
    std::memcpy (bytes.data() + instance (11), liveRecord, 16);
    // No sync() stands between this write and the sweep, so sweep() has to take up the file's
    // contents by itself.
    writeInPlace (path, 0, bytes.data(), bytes.size());

    bus.sweep();

    BusPortState state;
    auto& payload = bus.payload();
    EXPECT_EQ (bus.countSubscribers (3), 0);
    ASSERT_TRUE (bus.read (3, state));
    EXPECT_EQ (state.writer, 0u) << "a port without a live subscriber is reset";

    EXPECT_EQ (payload.ports[5].subscribers[0], 0u);
    EXPECT_EQ (payload.ports[5].subscribers[1], self);
    ASSERT_TRUE (bus.read (5, state));
    EXPECT_EQ (state.writer, 9u) << "a live publisher keeps its port";

    EXPECT_EQ (bus.countSubscribers (6), 0);
    ASSERT_TRUE (bus.read (6, state));
    EXPECT_EQ (state.writer, 0u);

    const auto after = fileBytes (path);
    EXPECT_EQ (after[16 + 224 * 3] % 2, 0) << "the reset ends on an even counter";
    // Clearing the record of an ended process zeroes the words at index 0, 1 and 3, while the one
    // at index 2 keeps its 8.
    const uint32_t cleared[4] = { 0, 0, 8, 0 };
    EXPECT_EQ (std::memcmp (after.data() + instance (10), cleared, 16), 0);
    EXPECT_EQ (std::memcmp (after.data() + instance (11), liveRecord, 16), 0);
}

TEST_F (BusFile, DamageNeverFaultsAndTheBusComesBackOnceTheFileIsSound)
{
    // Moves only when the test adds to it, so the 200 ms limit is met exactly. It is declared
    // before the buses because their callback refers to it.
    double clock = 0.0;
    BusOpenOptions options;
    options.clockMs = [&clock] { return clock; };
    TuningBus publisher (path, options), listener (path, options);   // as two processes would
    ASSERT_TRUE (publisher.isShared() && listener.isShared());
    auto membership = publisher.join (2);

    const auto tuning = makeBusPortState (bustest::majorFrame (4), 0x77, 0.0);
    // Publishes first and syncs the publisher before the listener, so with a sound file one call
    // takes the tuning all the way across.
    const auto play = [&]   // an audio block of each, then each message thread's timer
    {
        publisher.publish (2, tuning);
        BusPortState ignored;
        listener.read (2, ignored);
        publisher.sync();
        listener.sync();
    };
    const auto writerSeenBy = [] (TuningBus& bus)
    {
        BusPortState state;
        return bus.read (2, state) ? state.writer : 0;
    };

    const auto foreign = header (bus::magic, 3, 2816);
    const auto garbage = std::vector<uint8_t> (4, 0xEE);
    struct Case
    {
        const char* name;
        std::function<void()> damage;
        bool repairedAfterAWhile;          // else left alone until restored
        std::function<void()> restore;
    };
    // Port 2 starts at 464 and its degrees at 490, so a cut at 500 leaves five of them. restore
    // stays empty where the bus repairs the file itself; it must not be called there, since an
    // empty std::function throws.
    const Case cases[] = {
        { "emptied", [&] { ASSERT_EQ (::truncate (path.c_str(), 0), 0); }, true, {} },
        { "cut inside a port record", [&] { ASSERT_EQ (::truncate (path.c_str(), 500), 0); }, true, {} },
        { "magic overwritten", [&] { writeInPlace (path, 0, garbage.data(), garbage.size()); }, true, {} },
        { "replaced by a file of another version", [&] { writeFile (path, foreign); }, false,
          [&] { ASSERT_TRUE (juce::File (path).deleteFile()); } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        play();
        ASSERT_EQ (writerSeenBy (listener), 0x77u);

        c.damage();
        play();   // nothing here reads the file but through checked reads: no fault, whatever it holds
        // The damage is noticed by the sync() calls in this play(), and the 200 ms count from
        // here.
        EXPECT_FALSE (publisher.isShared());
        EXPECT_FALSE (listener.isShared());
        EXPECT_EQ (writerSeenBy (listener), 0u) << "the listener is back on its own tuning";
        EXPECT_EQ (writerSeenBy (publisher), 0x77u) << "instances of the publisher's process still share it";

        clock += 199.0;
        play();
        EXPECT_FALSE (listener.isShared()) << "a damaged file is first left to whoever may be writing it";
        clock += 1.0;
        play();
        if (! c.repairedAfterAWhile)
        {
            EXPECT_FALSE (listener.isShared());
            EXPECT_EQ (fileBytes (path), foreign) << "a file of another version is left alone";
            c.restore();
            play();
        }
        EXPECT_TRUE (publisher.isShared());
        EXPECT_TRUE (listener.isShared());
        // The play() that links the file again is only asked to restore sharing; this one carries
        // the tuning across.
        play();
        EXPECT_EQ (writerSeenBy (listener), 0x77u) << "the listener follows again";
        // Exactly 1: the registration returns to the rebuilt file without being doubled.
        EXPECT_EQ (listener.countSubscribers (2), 1) << "the publisher's registration is made again";
        EXPECT_EQ (fileBytes (path).size(), bus::fileSize);
    }

    // A deleted file is made again at once, and both meet on the new one.
    ASSERT_TRUE (juce::File (path).deleteFile());
    // The clock stands still here, so a missing file is not subject to the 200 ms delay. After the
    // first play() has linked the new file, the second gives the tuning time to cross.
    play();
    play();
    EXPECT_TRUE (listener.isShared());
    EXPECT_EQ (writerSeenBy (listener), 0x77u);
    publisher.leave (membership);
}
