/*
 * Sets JUCE up for the whole process, then runs the registered benchmarks; an unrecognised
 * argument returns 1 before any start.
 */
#include "TestSupport.h"

#include <benchmark/benchmark.h>

int main (int argc, char** argv)
{
    testing_support::prepareXForJuce();
    juce::ScopedJuceInitialiser_GUI juce;
    benchmark::Initialize (&argc, argv);

    if (benchmark::ReportUnrecognizedArguments (argc, argv))
        return 1;

    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
