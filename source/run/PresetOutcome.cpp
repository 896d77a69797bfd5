/*
 * Sorts each verdict into one of three tallies; total is left alone, so finished() climbs towards
 * it as verdicts are counted.
 */
#include "run/PresetOutcome.h"

void countVerdict (RunCounts& counts, PresetVerdict verdict)
{
    switch (verdict)
    {
        case PresetVerdict::made:
        case PresetVerdict::madeButBlank:       ++counts.made; return;
        case PresetVerdict::skippedAsExcluded:  ++counts.skipped; return;
        case PresetVerdict::failed:
        case PresetVerdict::notRun:             ++counts.failed; return;
    }
}
