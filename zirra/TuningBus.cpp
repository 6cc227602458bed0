#include "zirra/TuningBus.h"

#include "shared/platform/Folders.h"
#include "shared/platform/SharedMemoryFile.h"

#include <juce_core/juce_core.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <iterator>
#include <vector>

namespace marvane::zirra
{
static_assert (std::endian::native == std::endian::little, "the bus file is little-endian and mapped as is");

namespace
{
using platform::sharedWord;

int clampPort (int port) noexcept { return std::clamp (port, 0, bus::numPorts - 1); }

int16_t degreeToBus (double cents) noexcept
{
    if (std::isnan (cents))
        return 0;
    return static_cast<int16_t> (std::clamp (cents, -bus::maxDegreeCents, bus::maxDegreeCents));
}

// A writer always ends on an even counter, even after a crashed or concurrent writer left it odd;
// from an even counter this is +1 then +2, as every reader expects.
uint32_t beginWrite (uint32_t& sequence) noexcept
{
    auto counter = sharedWord (sequence);
    const auto old = counter.load (std::memory_order_relaxed);
    const auto odd = old + 1u + (old & 1u);
    counter.store (odd, std::memory_order_relaxed);
    std::atomic_thread_fence (std::memory_order_release);
    return odd;
}

void endWrite (uint32_t& sequence, uint32_t odd) noexcept
{
    sharedWord (sequence).store (odd + 1u, std::memory_order_release);
}

void writeState (BusPortRecord& record, const BusPortState& state) noexcept
{
    const auto odd = beginWrite (record.sequence);
    std::memcpy (static_cast<void*> (&record.state), &state, sizeof (BusPortState));
    endWrite (record.sequence, odd);
}

// File offsets of a port's fields and of the instance records.
size_t portOffset (int port) noexcept { return bus::headerSize + sizeof (BusPortRecord) * static_cast<size_t> (port); }
size_t sequenceOffset (int port) noexcept { return portOffset (port) + offsetof (BusPortRecord, sequence); }
size_t stateOffset (int port) noexcept { return portOffset (port) + offsetof (BusPortRecord, state); }
size_t subscribersOffset (int port) noexcept { return portOffset (port) + offsetof (BusPortRecord, subscribers); }
size_t instancesOffset() noexcept { return bus::headerSize + offsetof (BusPayload, instances); }

enum class FileCheck
{
    sound,
    damaged,   // short, or no magic: set up again after a grace time
    foreign    // another version or layout: left alone
};

FileCheck checkFile (const platform::SharedMemoryFile& file)
{
    uint32_t header[4] {};
    if (file.fileSize() < static_cast<int64_t> (bus::fileSize) || ! file.readAt (0, header, sizeof (header))
        || header[0] != bus::magic)
        return FileCheck::damaged;
    if (header[1] != bus::version || header[2] != bus::payloadSize)
        return FileCheck::foreign;
    return FileCheck::sound;
}

bool hasMagic (const platform::SharedMemoryFile& file)
{
    uint32_t word = 0;
    return file.readAt (0, &word, sizeof (word)) && word == bus::magic;
}

/** Zeroes the whole file and writes the header, the magic last. Under the file lock. */
bool rebuildFile (platform::SharedMemoryFile& file)
{
    std::vector<char> zeros (bus::fileSize, 0);
    const uint32_t rest[3] = { bus::version, static_cast<uint32_t> (bus::payloadSize), 0 };
    const uint32_t word = bus::magic;
    return (file.fileSize() >= static_cast<int64_t> (bus::fileSize) || file.resize (bus::fileSize))
           && file.writeAt (0, zeros.data(), zeros.size()) && file.writeAt (4, rest, sizeof (rest))
           && file.writeAt (0, &word, sizeof (word));
}

bool readFilePort (const platform::SharedMemoryFile& file, int port, BusPortState& out)
{
    for (int attempt = 0; attempt < bus::maxReadTries; ++attempt)
    {
        uint32_t before = 0, after = 0;
        BusPortState copy;
        if (! file.readAt (sequenceOffset (port), &before, sizeof (before)))
            return false;
        if ((before & 1u) != 0)
            continue;
        if (! file.readAt (stateOffset (port), &copy, sizeof (copy))
            || ! file.readAt (sequenceOffset (port), &after, sizeof (after)))
            return false;
        if (before == after)
        {
            out = copy;
            return true;
        }
    }
    return false;
}

/** The port's counter goes odd, the record is written, the counter goes even: the protocol that
    readers in every process follow. Under the file lock, so writers here never interleave. */
void writeFilePort (platform::SharedMemoryFile& file, int port, const BusPortState& state)
{
    uint32_t old = 0;
    if (! file.readAt (sequenceOffset (port), &old, sizeof (old)))
        return;
    const uint32_t odd = old + 1u + (old & 1u), even = odd + 1u;
    if (file.writeAt (sequenceOffset (port), &odd, sizeof (odd)))
        file.writeAt (stateOffset (port), &state, sizeof (state));
    file.writeAt (sequenceOffset (port), &even, sizeof (even));
}

bool readFileSubscribers (const platform::SharedMemoryFile& file, int port, uint32_t (&slots)[bus::subscriberSlots])
{
    return file.readAt (subscribersOffset (port), slots, sizeof (slots));
}

void writeFileSubscriber (platform::SharedMemoryFile& file, int port, int slot, uint32_t id)
{
    file.writeAt (subscribersOffset (port) + sizeof (uint32_t) * static_cast<size_t> (slot), &id, sizeof (id));
}

bool isDeadId (uint32_t id) { return id != 0 && ! platform::isProcessAlive (static_cast<int32_t> (id)); }

uint32_t selfId() noexcept { return static_cast<uint32_t> (platform::currentProcessId()); }

bool waitUntil (int checks, const std::function<void()>& sleep, const std::function<bool()>& done)
{
    for (int i = 0; i < checks; ++i)
    {
        if (done())
            return true;
        if (sleep)
            sleep();
        else
            juce::Thread::sleep (1);
    }
    return done();
}

} // namespace

std::string bus::filePath()
{
    const auto folder = platform::marvaneFolder (platform::localAppDataFolder());
    if (folder == juce::File())
        return {};
    return folder.getChildFile ("bus-v" + juce::String (bus::version) + ".dat").getFullPathName().toStdString();
}

BusPortState makeBusPortState (const TuningFrame& frame, uint64_t writer, double playPosition) noexcept
{
    BusPortState state;
    state.writer = writer;
    state.tonic = static_cast<uint8_t> (frame.params.tonic);
    const auto count = std::min<uint64_t> (frame.scale.count, static_cast<uint64_t> (maxScaleDegrees));
    state.count = static_cast<uint8_t> (count);
    for (uint64_t k = 0; k < count; ++k)
        state.degrees[k] = degreeToBus (frame.scale.degrees[k]);
    state.referenceOffset = static_cast<float> (frame.params.referenceOffset);
    state.period = static_cast<float> (frame.scale.span);
    state.playPosition = playPosition;
    state.tempo = 120.0f;
    return state;
}

bool busTuningFromState (const BusPortState& state, Scale& scale, int32_t& tonic, double& referenceOffset) noexcept
{
    if (state.writer == 0 || state.format != bus::version || static_cast<int8_t> (state.tonic) < 0
        || state.count == 0 || ! std::isfinite (state.referenceOffset))
        return false;

    scale = Scale {};
    const auto count = std::min<int> (state.count, maxScaleDegrees);
    scale.count = static_cast<uint64_t> (count);
    for (int k = 0; k < count; ++k)
        scale.degrees[k] = state.degrees[k];
    for (auto& blend : scale.blends)
        blend = 0.5f;

    const double last = scale.degrees[count - 1];
    if (std::isfinite (state.period) && state.period > 0.0f)
        scale.span = state.period;
    else
        scale.span = last < 1200.0 ? 1200.0 : last + 1.0;

    tonic = std::clamp<int32_t> (state.tonic, 0, 11);
    referenceOffset = std::clamp<double> (state.referenceOffset, -bus::maxReferenceOffset, bus::maxReferenceOffset);
    return true;
}

TuningBus::TuningBus() : block (std::make_unique<BusPayload>()) {}

TuningBus::TuningBus (const std::string& path, const BusOpenOptions& linkOptions) : TuningBus()
{
    link (path, linkOptions);
}

TuningBus::~TuningBus() = default;

double TuningBus::now() const
{
    return options.clockMs ? options.clockMs() : juce::Time::getMillisecondCounterHiRes();
}

bool TuningBus::link (const std::string& path, const BusOpenOptions& linkOptions, bool sweepOnceLinked)
{
    std::lock_guard<std::mutex> guard (fileMutex);
    fallBack();
    file.reset();
    filePath = path;
    options = linkOptions;
    damagedSinceMs = -1.0;
    sweepWhenShared = sweepOnceLinked;
    if (! filePath.empty())
        openFile (true);
    return isShared();
}

void TuningBus::syncIfDue()
{
    {
        std::lock_guard<std::mutex> guard (fileMutex);
        const auto time = now();
        if (time - lastSyncMs < 25.0 && time >= lastSyncMs)
            return;
        lastSyncMs = time;
    }
    sync();
}

void TuningBus::sync()
{
    std::lock_guard<std::mutex> guard (fileMutex);
    if (filePath.empty())
        return;
    if (file != nullptr && ! file->isStillAtItsPath())
    {
        // Deleted or replaced: whatever the path names now is what other processes will open.
        fallBack();
        file.reset();
        damagedSinceMs = -1.0;
    }
    if (file == nullptr)
    {
        // A folder that was removed as a whole stays removed until the next preparation.
        if (! juce::File (filePath).getParentDirectory().isDirectory())
            return;
        openFile (false);
        return;
    }
    exchangeLocked (false);
}

void TuningBus::openFile (bool wait)
{
    auto opened = std::make_unique<platform::SharedMemoryFile>();
    const auto result = opened->open (filePath);
    if (result == platform::SharedMemoryFile::OpenResult::failed)
        return;

    if (result == platform::SharedMemoryFile::OpenResult::created)
    {
        // Under the lock, so that an opener that gave up waiting cannot repair a file mid-setup.
        opened->lockExclusive();
        if (! rebuildFile (*opened))
        {
            opened->closeAndRemove();
            return;
        }
        opened->unlock();
    }
    else if (wait)
    {
        auto& f = *opened;
        const auto hasSize = [&f] { return f.fileSize() >= static_cast<int64_t> (bus::fileSize); };
        bool ready = waitUntil (options.sizeChecks, options.sleepBetweenChecks, hasSize)
                     && waitUntil (options.magicChecks, options.sleepBetweenChecks, [&f] { return hasMagic (f); });
        if (! ready)
        {
            // The creator died half-way or the file was damaged: set it up again, under the lock.
            if (! opened->lockExclusive())
                return;
            if (checkFile (*opened) == FileCheck::damaged)
                rebuildFile (*opened);
            opened->unlock();
        }
    }
    file = std::move (opened);
    exchangeLocked (wait);
}

void TuningBus::exchangeLocked (bool blockingLock)
{
    // Never wait on the message thread for another process: a busy file is exchanged next time.
    if (! (blockingLock ? file->lockExclusive() : file->tryLockExclusive()))
        return;
    const auto check = checkFile (*file);
    if (check == FileCheck::sound)
    {
        damagedSinceMs = -1.0;
        if (! isShared())
            becomeShared();
        exchangePorts();
    }
    else
    {
        fallBack();
        if (check == FileCheck::foreign)
            damagedSinceMs = -1.0;
        else if (damagedSinceMs < 0.0)
            damagedSinceMs = now();
        else if (now() - damagedSinceMs >= options.repairAfterMs && rebuildFile (*file))
        {
            damagedSinceMs = -1.0;
            becomeShared();
            exchangePorts();
        }
    }
    file->unlock();
}

void TuningBus::becomeShared()
{
    if (sweepWhenShared)
        sweepFile();
    sweepWhenShared = false;
    for (int port = 0; port < bus::numPorts; ++port)
        pushNext[port] = localRegistrations[port] > 0;
    shared.store (true, std::memory_order_release);
}

void TuningBus::fallBack()
{
    if (! isShared())
        return;
    shared.store (false, std::memory_order_release);
    // What other processes published is no longer known: listeners go back to their own tuning.
    // Ports published here were never taken from the file and keep serving this process.
    for (int port = 0; port < bus::numPorts; ++port)
    {
        auto& record = block->ports[port];
        if (heldFromFile[port] && sharedWord (record.sequence).load (std::memory_order_acquire) == exchangedSequence[port])
            writeState (record, BusPortState {});
        heldFromFile[port] = false;
        exchangedSequence[port] = sharedWord (record.sequence).load (std::memory_order_acquire);
    }
    showLocalSubscribers();
}

void TuningBus::exchangePorts()
{
    for (int port = 0; port < bus::numPorts; ++port)
    {
        auto& record = block->ports[port];
        const auto sequence = sharedWord (record.sequence).load (std::memory_order_acquire);
        BusPortState state;
        if (pushNext[port] || sequence != exchangedSequence[port])
        {
            // Written here since the last exchange: this process publishes the port.
            if ((sequence & 1u) == 0 && read (port, state))
            {
                writeFilePort (*file, port, state);
                exchangedSequence[port] = sequence;
                heldFromFile[port] = false;
                pushNext[port] = false;
            }
        }
        else if (localRegistrations[port] == 0 && readFilePort (*file, port, state))
        {
            // Another process's port. A port published here is never overwritten from the file,
            // so the block has a single writer.
            BusPortState current;
            if (! read (port, current) || std::memcmp (&current, &state, sizeof (state)) != 0)
                writeState (record, state);
            exchangedSequence[port] = sharedWord (record.sequence).load (std::memory_order_acquire);
            heldFromFile[port] = true;
        }
    }
    copySubscribersFromFile();
}

void TuningBus::copySubscribersFromFile()
{
    for (int port = 0; port < bus::numPorts; ++port)
    {
        uint32_t slots[bus::subscriberSlots] {};
        if (! readFileSubscribers (*file, port, slots))
            continue;
        // Registrations that the file lost (repaired, replaced, or a join that found it busy)
        // are made again, into free slots.
        auto missing = localRegistrations[port] - static_cast<int> (std::count (std::begin (slots), std::end (slots), selfId()));
        for (int slot = 0; slot < bus::subscriberSlots && missing > 0; ++slot)
            if (slots[slot] == 0)
            {
                slots[slot] = selfId();
                writeFileSubscriber (*file, port, slot, selfId());
                --missing;
            }
        for (int slot = 0; slot < bus::subscriberSlots; ++slot)
            sharedWord (block->ports[port].subscribers[slot]).store (slots[slot], std::memory_order_release);
    }
}

void TuningBus::showLocalSubscribers()
{
    for (int port = 0; port < bus::numPorts; ++port)
        for (int slot = 0; slot < bus::subscriberSlots; ++slot)
            sharedWord (block->ports[port].subscribers[slot])
                .store (slot < localRegistrations[port] ? selfId() : 0u, std::memory_order_release);
}

void TuningBus::sweepFile()
{
    for (int port = 0; port < bus::numPorts; ++port)
    {
        uint32_t slots[bus::subscriberSlots] {};
        if (! readFileSubscribers (*file, port, slots))
            return;
        bool anyAlive = false;
        for (int slot = 0; slot < bus::subscriberSlots; ++slot)
        {
            if (isDeadId (slots[slot]))
                writeFileSubscriber (*file, port, slot, 0);
            else if (slots[slot] != 0)
                anyAlive = true;
        }
        if (! anyAlive)
            writeFilePort (*file, port, BusPortState {});
    }

    BusInstanceRecord records[bus::numInstanceRecords] {};
    if (! file->readAt (instancesOffset(), records, sizeof (records)))
        return;
    for (int i = 0; i < bus::numInstanceRecords; ++i)
        if (isDeadId (records[i].words[0]))
        {
            const BusInstanceRecord cleared { { 0, 0, records[i].words[2], 0 } };
            file->writeAt (instancesOffset() + sizeof (BusInstanceRecord) * static_cast<size_t> (i), &cleared, sizeof (cleared));
        }
}

void TuningBus::sweepBlock()
{
    for (auto& port : block->ports)
    {
        bool anyAlive = false;
        for (auto& slot : port.subscribers)
        {
            auto word = sharedWord (slot);
            auto id = word.load (std::memory_order_acquire);
            if (isDeadId (id))
                word.compare_exchange_strong (id, 0u, std::memory_order_acq_rel);
            else if (id != 0)
                anyAlive = true;
        }
        if (! anyAlive)
            writeState (port, BusPortState {});
    }
}

void TuningBus::sweep()
{
    std::lock_guard<std::mutex> guard (fileMutex);
    if (! isShared())
    {
        sweepBlock();
        return;
    }
    if (! file->lockExclusive())
        return;
    if (checkFile (*file) == FileCheck::sound)
    {
        sweepFile();
        exchangePorts();
    }
    file->unlock();
}

int TuningBus::countSubscribers (int port) const noexcept
{
    int count = 0;
    for (auto& slot : block->ports[clampPort (port)].subscribers)
        if (sharedWord (slot).load (std::memory_order_acquire) != 0)
            ++count;
    return count;
}

BusMembership TuningBus::join (int port)
{
    port = clampPort (port);
    std::lock_guard<std::mutex> guard (fileMutex);
    ++localRegistrations[port];
    if (isShared())
    {
        // The registration is written by the exchange, now or (when another process holds the
        // file) at the next one.
        if (file->tryLockExclusive())
        {
            copySubscribersFromFile();
            file->unlock();
        }
    }
    else
    {
        for (auto& slot : block->ports[port].subscribers)
        {
            uint32_t expected = 0;
            if (sharedWord (slot).compare_exchange_strong (expected, selfId(), std::memory_order_acq_rel))
                break;
        }
    }
    return { port, true };
}

void TuningBus::leave (BusMembership& membership)
{
    if (! membership.joined)
        return;
    membership.joined = false;
    const auto port = clampPort (membership.port);
    std::lock_guard<std::mutex> guard (fileMutex);
    localRegistrations[port] = std::max (0, localRegistrations[port] - 1);
    if (isShared() && file->lockExclusive())
    {
        uint32_t slots[bus::subscriberSlots] {};
        if (readFileSubscribers (*file, port, slots))
        {
            const auto own = std::find (std::begin (slots), std::end (slots), selfId());
            if (own != std::end (slots))
            {
                writeFileSubscriber (*file, port, static_cast<int> (own - std::begin (slots)), 0);
                *own = 0;
            }
            if (std::count (std::begin (slots), std::end (slots), 0u) == bus::subscriberSlots)
                writeFilePort (*file, port, BusPortState {});
        }
        copySubscribersFromFile();
        file->unlock();
    }
    else
    {
        for (auto& slot : block->ports[port].subscribers)
        {
            uint32_t expected = selfId();
            if (sharedWord (slot).compare_exchange_strong (expected, 0u, std::memory_order_acq_rel))
                break;
        }
    }
    if (countSubscribers (port) == 0)
    {
        writeState (block->ports[port], BusPortState {});
        exchangedSequence[port] = sharedWord (block->ports[port].sequence).load (std::memory_order_acquire);
        pushNext[port] = false;
    }
}

void TuningBus::publish (int port, const BusPortState& state) noexcept
{
    writeState (block->ports[clampPort (port)], state);
}

bool TuningBus::read (int port, BusPortState& out) const noexcept
{
    auto& record = block->ports[clampPort (port)];
    auto counter = sharedWord (record.sequence);
    for (int attempt = 0; attempt < bus::maxReadTries; ++attempt)
    {
        const auto before = counter.load (std::memory_order_acquire);
        if ((before & 1u) != 0)
            continue;
        BusPortState copy;
        std::memcpy (static_cast<void*> (&copy), &record.state, sizeof (BusPortState));
        std::atomic_thread_fence (std::memory_order_acquire);
        if (counter.load (std::memory_order_relaxed) == before)
        {
            out = copy;
            return true;
        }
    }
    return false;
}

void TuningBus::resetPort (int port)
{
    port = clampPort (port);
    writeState (block->ports[port], BusPortState {});
    std::lock_guard<std::mutex> guard (fileMutex);
    exchangedSequence[port] = sharedWord (block->ports[port].sequence).load (std::memory_order_acquire);
    pushNext[port] = false;
    if (isShared() && file->lockExclusive())
    {
        writeFilePort (*file, port, BusPortState {});
        file->unlock();
    }
}

namespace
{
// Built when the module loads, so that no audio thread ever constructs it, and never destroyed:
// audio threads of this process may use it at any time.
TuningBus& processBus = *new TuningBus();
} // namespace

bool openSharedBus()
{
    if (processBus.isShared())
    {
        processBus.sync();
        return true;
    }
    return processBus.link (bus::filePath(), {}, true);
}

void syncSharedBus() { processBus.syncIfDue(); }

TuningBus& activeTuningBus() noexcept { return processBus; }
} // namespace marvane::zirra
