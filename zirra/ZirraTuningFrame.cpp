#include "zirra/ZirraAudioProcessor.h"
#include "zirra/BuiltInScales.h"
#include "zirra/ZirraParameters.h"

#include <algorithm>
#include <atomic>
#include <cmath>

namespace marvane::zirra
{
namespace
{
// The blend table is plain float data shared with the audio thread; relaxed atomic access keeps
// each 32-bit value whole without any lock.
float loadBlend (const float& slot) noexcept
{
    // The table itself is never const; only the reading path is.
    return std::atomic_ref<float> (const_cast<float&> (slot)).load (std::memory_order_relaxed);
}

void storeBlend (float& slot, float value) noexcept
{
    std::atomic_ref<float> (slot).store (value, std::memory_order_relaxed);
}
} // namespace

void ZirraAudioProcessor::initialiseBlendTable() noexcept
{
    for (int row = 0; row < numScaleIndices; ++row)
    {
        float values[maxScaleDegrees];
        defaultBlendRow (row, values);
        for (int slot = 0; slot < maxScaleDegrees; ++slot)
            storeBlend (blendTable[row][slot], values[slot]);
    }
}

void ZirraAudioProcessor::setBlend (int scale, int degree, float value) noexcept
{
    if (scale < 0 || scale >= numScaleIndices || degree < 0 || degree >= maxScaleDegrees)
        return;
    const float clamped = value > 0.0f ? std::min (value, 1.0f) : 0.0f; // NaN becomes 0
    storeBlend (blendTable[scale][degree], clamped);
}

float ZirraAudioProcessor::getBlend (int scale, int degree) const noexcept
{
    if (scale < 0 || scale >= numScaleIndices || degree < 0 || degree >= maxScaleDegrees)
        return 0.5f;
    return loadBlend (blendTable[scale][degree]);
}
} // namespace marvane::zirra
