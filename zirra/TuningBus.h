#pragma once

#include "zirra/Tuning.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

namespace marvane::platform
{
class SharedMemoryFile;
}

namespace marvane::zirra
{
/** The tuning bus: eight ports through which one ZIRRA instance publishes its tuning and others,
    in this process or in other processes of the user, follow it. It lives in a small file that
    every process maps; each port is a record under a sequence counter plus eight subscriber
    process ids changed by compare-exchange. Without the file the bus runs on a block inside the
    process. The layout below is the file's, little-endian, and must not change. */
namespace bus
{
constexpr uint32_t magic = 0x4D52564Eu;       // bytes 4E 56 52 4D at the start of the file
constexpr uint32_t version = 4;
constexpr size_t headerSize = 16;
constexpr size_t payloadSize = 2816;
constexpr size_t fileSize = headerSize + payloadSize;   // 2832
constexpr int numPorts = 8;                   // port p serves bus group p + 1
constexpr int subscriberSlots = 8;
constexpr int numInstanceRecords = 64;
constexpr int maxPublishedDegrees = 64;
constexpr uint8_t noTonic = 255;
constexpr int maxReadTries = 8;
constexpr double maxDegreeCents = 32000.0;
constexpr double maxReferenceOffset = 600.0;  // what A4 311.127..622.254 Hz can give

/** bus-v4.dat in the local MARVANE folder, or empty when there is no such folder. */
std::string filePath();
} // namespace bus

/** The published tuning of a port: 184 bytes. Default-constructed it is the empty state that a
    reset writes. */
struct BusPortState
{
    uint32_t format = bus::version;
    uint32_t reserved0 = 0;
    uint64_t writer = 0;              // non-zero: the publishing instance; 0 = no publisher
    uint8_t tonic = bus::noTonic;     // pitch class 0..11
    uint8_t count = 0;                // degrees 0..64
    int16_t degrees[bus::maxPublishedDegrees] {};
    uint16_t zero146 = 0;
    float referenceOffset = 0.0f;     // cents
    float minusOne = -1.0f;
    float period = 0.0f;              // the publisher's period in cents; 0 from an older writer
    double playPosition = 0.0;        // quarter notes
    float tempo = 0.0f;               // 120 while published, 0 after a reset
    uint32_t reserved172 = 0;
    uint8_t zero176 = 0;
    uint8_t reserved177[7] {};
};

struct BusPortRecord
{
    uint32_t sequence;                // even while stable, odd while written
    uint32_t zero4;
    BusPortState state;
    uint32_t subscribers[bus::subscriberSlots];   // process ids; 0 = free
};

struct BusInstanceRecord
{
    uint32_t words[4];                // process id (0 = free), then three words
};

/** Bytes 16..2831 of the file. */
struct BusPayload
{
    BusPortRecord ports[bus::numPorts];
    BusInstanceRecord instances[bus::numInstanceRecords];
};

static_assert (sizeof (BusPortState) == 184);
static_assert (offsetof (BusPortState, tonic) == 16 && offsetof (BusPortState, degrees) == 18);
static_assert (offsetof (BusPortState, referenceOffset) == 148 && offsetof (BusPortState, period) == 156);
static_assert (offsetof (BusPortState, playPosition) == 160 && offsetof (BusPortState, tempo) == 168);
static_assert (offsetof (BusPortState, zero176) == 176);
static_assert (sizeof (BusPortRecord) == 224 && offsetof (BusPortRecord, subscribers) == 192);
static_assert (sizeof (BusPayload) == bus::payloadSize);

/** A processor's registration on a port while it publishes. */
struct BusMembership
{
    int32_t port = 0;
    bool joined = false;
};

/** How linking waits for another process that is still setting the file up, and how long a
    running process leaves a damaged file to whoever may be writing it before it repairs it. */
struct BusOpenOptions
{
    int sizeChecks = 200;
    int magicChecks = 200;
    std::function<void()> sleepBetweenChecks;   // empty: sleep 1 ms
    std::function<double()> clockMs;            // empty: the system's millisecond counter
    double repairAfterMs = 200.0;
};

/** What a publisher writes: the frame's tuning, this instance's token and the play position. */
BusPortState makeBusPortState (const TuningFrame& frame, uint64_t writer, double playPosition) noexcept;

/** Listener side: the tuning that a port record carries, checked, as a scale still to be
    normalised (degrees, period, every blend 0.5), a tonic 0..11 and a reference offset within
    +-600 cents. False when the record holds no usable tuning. */
bool busTuningFromState (const BusPortState& state, Scale& scale, int32_t& tonic, double& referenceOffset) noexcept;

/** The ports live in a block inside the process: audio threads publish and read there and never
    touch the file. A linked file is exchanged with that block on the message side (sync): this
    process's published ports go out, the other processes' ports and registrations come in, all
    through checked reads and writes. A file that is cut short, damaged, replaced or deleted
    therefore cannot fault a process: the block drops what came from the file (listeners go back
    to their own tuning, instances of this process keep sharing), and the bus links again once
    the file is sound, repairing a damaged one after a grace time. */
class TuningBus
{
public:
    /** A bus inside this process only: every port empty. */
    TuningBus();
    /** A bus linked to the file at path, created when missing (see link). */
    explicit TuningBus (const std::string& path, const BusOpenOptions& options = {});
    ~TuningBus();

    /** Whether a sound file is linked, so that ports travel between processes. */
    bool isShared() const noexcept { return shared.load (std::memory_order_acquire); }
    /** The block that audio threads use. */
    BusPayload& payload() noexcept { return *block; }

    /** Message side: links the file at path, creating it when missing, waiting as options say
        for a creator still setting it up and repairing a file that stays broken; a file of
        another format is refused and left alone. Exchanges once linked, after a sweep when asked. */
    bool link (const std::string& path, const BusOpenOptions& options = {}, bool sweepOnceLinked = false);
    /** Message side: checks the file and exchanges the ports with it (see the class). */
    void sync();
    /** sync, at most once per 25 ms of the options' clock. */
    void syncIfDue();

    /** Removes the ids of processes that ended without leaving and resets ports that no live
        process subscribes to; clears instance records of ended processes. */
    void sweep();
    /** Audio thread: the registrations on a port, as the last exchange saw them. */
    int countSubscribers (int port) const noexcept;
    /** Registers this process on a port (first free slot); a full port refuses silently but the
        membership still counts as joined. */
    BusMembership join (int port);
    /** Removes one registration of this process and resets the port when no one is left. */
    void leave (BusMembership& membership);

    /** Audio thread: a copy under the port's counter, nothing else. */
    void publish (int port, const BusPortState& state) noexcept;
    /** Audio thread: a consistent copy of the port's record in at most 8 tries. */
    bool read (int port, BusPortState& out) const noexcept;
    void resetPort (int port);

private:
    void openFile (bool wait);
    void exchangeLocked (bool blockingLock);
    void becomeShared();
    void fallBack();
    void exchangePorts();
    void copySubscribersFromFile();
    void showLocalSubscribers();
    void sweepFile();
    void sweepBlock();
    double now() const;

    std::unique_ptr<BusPayload> block;
    std::atomic<bool> shared { false };

    // Message side, under fileMutex.
    std::mutex fileMutex;
    std::unique_ptr<platform::SharedMemoryFile> file;
    std::string filePath;
    BusOpenOptions options;
    double damagedSinceMs = -1.0;
    bool sweepWhenShared = false;
    double lastSyncMs = -1.0e9;
    int localRegistrations[bus::numPorts] {};
    uint32_t exchangedSequence[bus::numPorts] {};   // the block's counter after the last exchange
    bool heldFromFile[bus::numPorts] {};            // the block's port holds what the file held
    bool pushNext[bus::numPorts] {};

    TuningBus (const TuningBus&) = delete;
    TuningBus& operator= (const TuningBus&) = delete;
};

/** Links the bus file of this user to the process's bus (later calls exchange at once); on
    failure the bus stays inside the process and a later call tries again. */
bool openSharedBus();
/** Message thread, from every instance's timer: keeps the process's bus and its file in step. */
void syncSharedBus();
/** The bus that this process's instances use. Safe on the audio thread. */
TuningBus& activeTuningBus() noexcept;
} // namespace marvane::zirra
