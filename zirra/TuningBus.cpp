#include "zirra/TuningBus.h"

#include "shared/platform/Folders.h"
#include "shared/platform/SharedMemoryFile.h"

#include <juce_core/juce_core.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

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

uint32_t loadWord (const void* base, size_t offset) noexcept
{
    auto* word = reinterpret_cast<uint32_t*> (static_cast<char*> (const_cast<void*> (base)) + offset);
    return sharedWord (*word).load (std::memory_order_acquire);
}

void storeWord (void* base, size_t offset, uint32_t value) noexcept
{
    auto* word = reinterpret_cast<uint32_t*> (static_cast<char*> (base) + offset);
    sharedWord (*word).store (value, std::memory_order_release);
}

void writeHeader (void* view) noexcept
{
    storeWord (view, 4, bus::version);
    storeWord (view, 8, static_cast<uint32_t> (bus::payloadSize));
    storeWord (view, 12, 0);
    storeWord (view, 0, bus::magic);   // last: openers wait for it
}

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

bool clearDeadId (uint32_t& slot)
{
    auto word = sharedWord (slot);
    auto id = word.load (std::memory_order_acquire);
    if (id == 0 || platform::isProcessAlive (static_cast<int32_t> (id)))
        return false;
    return word.compare_exchange_strong (id, 0u, std::memory_order_acq_rel);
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

TuningBus::TuningBus() : ownBlock (std::make_unique<BusPayload>()), block (ownBlock.get()) {}

TuningBus::TuningBus (const std::string& path, const BusOpenOptions& options) : TuningBus()
{
    if (mapFile (path, options))
        ownBlock.reset();
    else
        file.reset();
}

TuningBus::~TuningBus() = default;

bool TuningBus::mapFile (const std::string& path, const BusOpenOptions& options)
{
    file = std::make_unique<platform::SharedMemoryFile>();
    const auto opened = file->open (path);
    if (opened == platform::SharedMemoryFile::OpenResult::failed)
        return false;

    if (opened == platform::SharedMemoryFile::OpenResult::created)
    {
        // Under the lock, so that an opener that gave up waiting cannot repair a file mid-setup.
        file->lockExclusive();
        if (! file->resize (bus::fileSize) || file->map (bus::fileSize) == nullptr)
        {
            file->closeAndRemove();
            return false;
        }
        writeHeader (file->data());
        file->unlock();
        block = reinterpret_cast<BusPayload*> (static_cast<char*> (file->data()) + bus::headerSize);
        return true;
    }

    auto& sharedFile = *file;
    const auto hasSize = [&sharedFile] { return sharedFile.fileSize() >= static_cast<int64_t> (bus::fileSize); };
    const auto hasMagic = [&sharedFile] { return loadWord (sharedFile.data(), 0) == bus::magic; };

    bool ready = waitUntil (options.sizeChecks, options.sleepBetweenChecks, hasSize);
    if (ready)
    {
        if (file->map (bus::fileSize) == nullptr)
            return false;
        ready = waitUntil (options.magicChecks, options.sleepBetweenChecks, hasMagic);
    }

    if (! ready)
    {
        // The creator died half-way or the file was damaged: set it up again, once, under the lock.
        if (! file->lockExclusive())
            return false;
        const bool repaired = (hasSize() || file->resize (bus::fileSize)) && file->map (bus::fileSize) != nullptr;
        if (repaired && ! hasMagic())
        {
            std::memset (file->data(), 0, bus::fileSize);
            writeHeader (file->data());
        }
        file->unlock();
        if (! repaired)
            return false;
    }

    if (loadWord (file->data(), 4) != bus::version || loadWord (file->data(), 8) != bus::payloadSize)
        return false;
    block = reinterpret_cast<BusPayload*> (static_cast<char*> (file->data()) + bus::headerSize);
    return true;
}

void TuningBus::sweep()
{
    for (auto& port : block->ports)
    {
        bool anyAlive = false;
        for (auto& slot : port.subscribers)
            if (! clearDeadId (slot) && sharedWord (slot).load (std::memory_order_acquire) != 0)
                anyAlive = true;
        if (! anyAlive)
            writeState (port, BusPortState {});
    }

    for (auto& record : block->instances)
        if (clearDeadId (record.words[0]))
        {
            sharedWord (record.words[1]).store (0, std::memory_order_relaxed);
            sharedWord (record.words[3]).store (0, std::memory_order_relaxed);
        }
}

int TuningBus::countSubscribers (int port) const noexcept
{
    int count = 0;
    for (auto& slot : block->ports[clampPort (port)].subscribers)
        if (sharedWord (slot).load (std::memory_order_acquire) != 0)
            ++count;
    return count;
}

BusMembership TuningBus::join (int port) noexcept
{
    port = clampPort (port);
    const auto self = static_cast<uint32_t> (platform::currentProcessId());
    for (auto& slot : block->ports[port].subscribers)
    {
        uint32_t expected = 0;
        if (sharedWord (slot).compare_exchange_strong (expected, self, std::memory_order_acq_rel))
            break;
    }
    return { port, true };
}

void TuningBus::leave (BusMembership& membership) noexcept
{
    if (! membership.joined)
        return;
    const auto port = clampPort (membership.port);
    const auto self = static_cast<uint32_t> (platform::currentProcessId());
    for (auto& slot : block->ports[port].subscribers)
    {
        uint32_t expected = self;
        if (sharedWord (slot).compare_exchange_strong (expected, 0u, std::memory_order_acq_rel))
            break;
    }
    if (countSubscribers (port) == 0)
        resetPort (port);
    membership.joined = false;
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

void TuningBus::resetPort (int port) noexcept { writeState (block->ports[clampPort (port)], BusPortState {}); }

namespace
{
// Built when the module loads, so that no audio thread ever constructs it, and never destroyed.
TuningBus& inProcessBus = *new TuningBus();

// Set once, never unmapped: audio threads of this process may hold the pointer at any time.
std::atomic<TuningBus*> mappedBus { nullptr };
} // namespace

bool openSharedBus()
{
    if (mappedBus.load (std::memory_order_acquire) != nullptr)
        return true;
    auto bus = std::make_unique<TuningBus> (bus::filePath());
    if (! bus->isShared())
        return false;
    TuningBus* expected = nullptr;
    if (mappedBus.compare_exchange_strong (expected, bus.get(), std::memory_order_acq_rel))
        bus.release();
    activeTuningBus().sweep();
    return true;
}

TuningBus& activeTuningBus() noexcept
{
    if (auto* bus = mappedBus.load (std::memory_order_acquire))
        return *bus;
    return inProcessBus;
}
} // namespace marvane::zirra
