#pragma once

namespace marvane::ui
{
/** The update checks' background threads, kept by the module so that none of them outlives
    its code. A client that goes away cuts its check's connection short and drops its result;
    the thread itself is joined by the next check or, at the latest, when the module's statics
    are destroyed (the host unloading the module, or the process ending).

    The number of check threads not yet finished. */
int runningUpdateChecks();

/** Cuts every running check short and joins all check threads. Blocks until they are gone. */
void finishUpdateChecks();
} // namespace marvane::ui
