#pragma once

#include "tests/common/BlockRig.h"
#include "zirra/ZirraAudioProcessor.h"

namespace marvane::zirra::test
{
using marvane::test::ccBytes;
using marvane::test::FakePlayHead;
using marvane::test::noteOffBytes;
using marvane::test::noteOnBytes;
using marvane::test::OutEvent;
using marvane::test::toHex;

using Rig = marvane::test::BlockRig<ZirraAudioProcessor, Event, Snapshot>;
using Input = std::vector<std::pair<int, std::vector<uint8_t>>>;
} // namespace marvane::zirra::test
