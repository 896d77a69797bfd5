/*
 * Reads picture files on a single pool thread and keeps the scaled results in a map for the
 * message thread. get() queues a job for a path not yet loaded, the job posts its result back, and
 * deliver() stores it and calls onLoaded. loaded and pending are touched on the message thread
 * only, while wanted is shared with the job and guarded by wantedLock.
 */
#include "app/PictureLoader.h"

#include "files/PictureFile.h"

juce::Image scaleToFit (const juce::Image& picture, int width, int height)
{
    if (! picture.isValid())
        return {};

    // The smaller ratio makes both sides fit: 400 x 100 into 100 x 100 gives 0.25 and so 100 x 25.
    // A side that would round down to 0, as with 1000 x 2, is kept at 1.
    const auto scale = juce::jmin ((float) width / (float) picture.getWidth(), (float) height / (float) picture.getHeight());
    return picture.rescaled (juce::jmax (1, (int) ((float) picture.getWidth() * scale)),
                             juce::jmax (1, (int) ((float) picture.getHeight() * scale)),
                             juce::Graphics::mediumResamplingQuality);
}

class PictureLoader::LoadJob : public juce::ThreadPoolJob
{
public:
    LoadJob (PictureLoader& owner, juce::String pathToLoad)
        : juce::ThreadPoolJob ("Load picture"), loader (&owner), path (std::move (pathToLoad)),
          width (owner.width), height (owner.height)
    {
    }

    // The loader outlives its jobs (its pool waits for them), so asking it
    // what is wanted is safe here; the picture goes back by a posted call.
    JobStatus runJob() override
    {
        if (! loader->isWanted (path))
        {
            // The empty failure is only a filler: with wasLoaded false it is not stored, and just
            // the pending mark goes, so a later get() can ask again.
            post (Expected<juce::Image>::failure ({}), false);
            return jobHasFinished;
        }

        auto picture = readPicture (juce::File (path));
        // A failed read is delivered too, so get() can give its reason without reading the file
        // again.
        post (picture ? Expected<juce::Image> (scaleToFit (*picture, width, height)) : picture, true);
        return jobHasFinished;
    }

private:
    void post (Expected<juce::Image> picture, bool wasLoaded)
    {
        juce::MessageManager::callAsync ([target = juce::WeakReference<PictureLoader> (loader.get()), p = path,
                                          picture = std::move (picture), wasLoaded]
        {
            if (target == nullptr)
                return;

            if (wasLoaded)
                target->deliver (p, picture);
            else
                target->pending.erase (p);
        });
    }

    juce::WeakReference<PictureLoader> loader;
    const juce::String path;
    const int width, height;
};

PictureLoader::PictureLoader (int tileWidth, int tileHeight, size_t picturesKept)
    : width (tileWidth), height (tileHeight), kept (picturesKept)
{
}

PictureLoader::~PictureLoader()
{
    pool.removeAllJobs (true, 10000);
}

const Expected<juce::Image>* PictureLoader::get (const juce::String& path)
{
    if (const auto found = loaded.find (path); found != loaded.end())
        return &found->second;

    // Only the first request for a path queues a job; the true hands the job to the pool to
    // delete.
    if (pending.insert (path).second)
        pool.addJob (new LoadJob (*this, path), true);

    return nullptr;
}

void PictureLoader::setWanted (std::set<juce::String> paths)
{
    {
        // The inner scope releases the lock before dropUnwanted() takes it again, as std::mutex
        // would deadlock.
        const std::scoped_lock lock (wantedLock);
        wanted = std::move (paths);
    }

    dropUnwanted();
}

bool PictureLoader::isWanted (const juce::String& path)
{
    const std::scoped_lock lock (wantedLock);
    return wanted.count (path) > 0;
}

void PictureLoader::deliver (const juce::String& path, Expected<juce::Image> picture)
{
    pending.erase (path);
    loaded.insert_or_assign (path, std::move (picture));
    dropUnwanted();

    if (onLoaded != nullptr)
        onLoaded (path);
}

void PictureLoader::dropUnwanted()
{
    if (loaded.size() <= kept)
        return;

    const std::scoped_lock lock (wantedLock);

    // Wanted pictures stay even above the limit: with kept at 2, five loaded and three wanted, the
    // two others go and three remain.
    for (auto it = loaded.begin(); it != loaded.end() && loaded.size() > kept;)
        it = wanted.count (it->first) > 0 ? std::next (it) : loaded.erase (it);
}
