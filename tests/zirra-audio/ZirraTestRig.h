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
} // namespace marvane::zirra::test
