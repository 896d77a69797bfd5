#include "worker/WorkerProtocol.h"

#include <benchmark/benchmark.h>

namespace
{
juce::MemoryBlock makePictureFrame()
{
    juce::Image thumbnail (juce::Image::ARGB, ThumbnailPicture::thumbnailWidth, ThumbnailPicture::thumbnailHeight, true);
    thumbnail.clear (thumbnail.getBounds(), juce::Colours::teal);
    return WorkerProtocol::encodeFrame (WorkerProtocol::makePicture (1, thumbnail));
}

// The tool's side of a thumbnail from a worker: the frame's bytes walked
// (isSafeTreeData), read by JUCE, and the picture checked and copied out.
void decodePictureFrame (benchmark::State& state)
{
    const auto frame = makePictureFrame();

    for (auto _ : state)
    {
        WorkerProtocol::FrameDecoder decoder (WorkerProtocol::maxFrameBytesFromWorker);
        decoder.append (frame.getData(), frame.getSize());
        const auto message = WorkerProtocol::readWorkerMessage (*decoder.next());

        if (! message || ! message->picture.isValid())
            state.SkipWithError ("the picture was refused");

        benchmark::DoNotOptimize (message);
    }

    state.SetBytesProcessed ((int64_t) state.iterations() * (int64_t) frame.getSize());
}

// The walk alone, the part of the above that checks the bytes.
void walkPictureFrame (benchmark::State& state)
{
    const auto frame = makePictureFrame();

    for (auto _ : state)
        benchmark::DoNotOptimize (WorkerProtocol::isSafeTreeData (static_cast<const char*> (frame.getData()) + 4, frame.getSize() - 4));
}
}

BENCHMARK (decodePictureFrame)->Name ("DecodePictureFrame600x300")->Unit (benchmark::kMicrosecond);
BENCHMARK (walkPictureFrame)->Name ("WalkPictureFrame600x300")->Unit (benchmark::kMicrosecond);
