#include "export/ImageExport.h"

#include <chrono>
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <vector>

#include "base/TextEscapes.h"
#include "export/ClaimedFiles.h"
#include "platform/Console.h"
#include "platform/Threads.h"
#include "sources/Carver.h"

#if BRINDLEWICK_THREADS
#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#endif


namespace {

constexpr uint64_t PROGRESS_INTERVAL_MS = 200;
// Image reads are of a multiple of this (every sector size in use divides it).
constexpr size_t READ_MULTIPLE = 4096;

// The steady clock does not jump when the system time is set, so differences between two calls
// hold; a single value means nothing as a date.
uint64_t NowMs() {
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                     std::chrono::steady_clock::now().time_since_epoch())
                                     .count());
}


// Hands each record the carver finds to the exporter, under one origin.
class CCarveExport {
public:
    // The callback keeps this and the exporter by reference: the object must stay where it was
    // built, and the exporter must outlive it.
    CCarveExport(const COrigin& origin, CExporter& exporter)
        : Origin(origin),
          Carver([this, &exporter](uint64_t offset, const uint8_t* data, size_t length) {
              if (!exporter.ExportCarvedRecord(Origin, offset, data, length)) Whole = false;
          }) {}

    COrigin Origin;
    CCarver Carver;
    // Goes false at the first record the exporter could not export whole and stays so; later
    // records are still handed over.
    bool Whole = true;
};

// Reads bytes [at, stop) of the image into the run the carver is in, in
// the carver's large pieces, at moving on; false when a read fails (error
// said) or progress says to stop (error empty). The run is not ended.
bool CarveOn(CLayer& image, uint64_t& at, uint64_t stop, CCarver& carver, std::string& error,
             const std::function<bool()>& progress) {
    while (at < stop) {
        size_t room = 0;
        uint8_t* to = carver.Room(room);
        size_t count = static_cast<size_t>(std::min<uint64_t>(room, stop - at));
        // Whole sectors: the library reads any other length through a
        // buffer of its own, which it clears and copies out of.
        if (count > READ_MULTIPLE) count -= count % READ_MULTIPLE;
        if (!image.Read(at, to, count, error)) return false;
        carver.Commit(count);
        at += count;
        if (!progress()) {
            error.clear();
            return false;
        }
    }
    return true;
}

// Carves bytes [start, end) of the image but for the ranges in skip (in
// order, merged), read through the library straight into the carver's
// buffer, in the carver's large pieces.
// False also when progress says to stop (error then empty).
bool CarveRange(CLayer& image, uint64_t start, uint64_t end, const std::vector<CByteRange>& skip,
                CCarver& carver, std::string& error, const std::function<bool()>& progress) {
    auto next = std::lower_bound(skip.begin(), skip.end(), start,
                                 [](const CByteRange& range, uint64_t at) { return range.End <= at; });
    uint64_t at = start;
    while (at < end) {
        if (next != skip.end() && next->Start <= at) {
            at = std::max(at, next->End);
            ++next;
            continue;
        }
        uint64_t stop = next != skip.end() && next->Start < end ? next->Start : end;
        carver.Begin(at);
        bool read = CarveOn(image, at, stop, carver, error, progress);
        carver.End();
        if (!read) return false;
    }
    return true;
}

// Whether a carved record at offset lies whole outside the blocks in skip
// (merged, in order): a scan that stops at each of them finds it so.
bool OutsideSkip(const std::vector<CByteRange>& skip, uint64_t offset, size_t length) {
    auto after = std::lower_bound(skip.begin(), skip.end(), offset,
                                  [](const CByteRange& range, uint64_t at) { return range.End <= at; });
    return after == skip.end() || after->Start >= offset + length;
}

// Whether some bytes of run lie outside the blocks in skip (merged, in order).
bool ReadsOutsideSkip(const CByteRange& run, const std::vector<CByteRange>& skip) {
    uint64_t at = run.Start;
    auto next = std::lower_bound(skip.begin(), skip.end(), at,
                                 [](const CByteRange& range, uint64_t offset) { return range.End <= offset; });
    for (; next != skip.end() && next->Start <= at && at < run.End; ++next) at = std::max(at, next->End);
    return at < run.End;
}

#if BRINDLEWICK_THREADS
// Whether a target the twin stack made carves the same bytes as one of the
// stack that searched: the same layer by its path, the same runs.
bool SameCarve(const CCarveTarget& a, const CCarveTarget& b) {
    if (a.Origin.SourcePathText() != b.Origin.SourcePathText() || a.Runs.size() != b.Runs.size()) return false;
    if (a.Bytes->Size() != b.Bytes->Size()) return false;
    for (size_t i = 0; i < a.Runs.size(); ++i)
        if (a.Runs[i].Start != b.Runs[i].Start || a.Runs[i].End != b.Runs[i].End) return false;
    return true;
}

// The carve of a container's free runs (or of its whole bytes) on a thread
// of its own, through a second stack of the same layers (the libraries'
// handles are not shared between threads), while the first stack searches
// the file systems; the orphan search of a file system reads every cluster,
// as the carve does, so side by side the slower of the two bounds the run.
//
// The index files' blocks are not known until the search is done, so runs
// are carved whole and what the scan finds waits; the exporter then takes
// it run by run, leaves out the records that overlap an exported file's
// blocks (a scan that stops at them would not have found them) and carves
// itself, as before, whatever the twin could not give the same way: a
// target it has not (a container found among files, a file system whose
// names were lost), a run it could not read or whose read was reported
// (damage, a read error: said then by the stack that searched, in its
// place), and what follows once the records waiting pass the bound set
// with none of them a whole run yet.
//
// The free runs are walked through a third stack, on a thread of its own,
// since a file system's walk of its blocks takes long (one call a sector):
// the carve reads each run as far as the walk has passed and ends it where
// the walk ends it, so that its bytes reach the carver as one run, as
// before, and the carve need not wait for the whole walk.
class CCarveBeside {
public:
    // mostHeld: the most bytes of carved records held at once; past it the
    // twin waits for the exporter, or (when the exporter waits for the rest
    // of the run being carved) stops.
    // The twin opens the layers of path on the carve's thread, so that the
    // search need not wait for a second opening (an E01's tables).
    // hashes: hears every read of the twin's top layer (the log's media
    // digests), tapped as it opens, on the carve's thread.
    // walker: a third stack of the same layers, whose walk of the free runs
    // goes on its own thread while the twin carves what it has walked
    // (null: the twin walks them first itself).
    CCarveBeside(std::unique_ptr<CSourceStack> twin, std::unique_ptr<CSourceStack> walker, std::string path,
                 bool asImage, ECarve carve, std::shared_ptr<std::atomic<uint64_t>> reports,
                 const CCarveBesideSettings& settings, std::function<void(uint64_t, uint64_t, const uint8_t*, size_t)> hashes)
        : Twin(std::move(twin)), Walker(std::move(walker)), Path(std::move(path)), AsImage(asImage), Carve(carve),
          Reports(std::move(reports)), MostHeld(settings.MostHeldBytes),
          WalkStep(std::max<uint64_t>(1, settings.WalkStepBytes)), ReadsWhileWalking(settings.ReadsWhileWalking) {
        if (hashes)
            Twin->TopOpened = [this, hashes](CLayer& top) {
                uint64_t size = top.Size();
                top.TapReads([hashes, size](uint64_t offset, const uint8_t* data, size_t length) {
                    hashes(size, offset, data, length);
                });
                Tapped = true;
            };
        Thread = std::thread([this] { Run(); });
    }
    ~CCarveBeside() {
        {
            std::lock_guard<std::mutex> hold(Lock);
            Cancel = true;
        }
        Changed.notify_all();
        Thread.join();
        Twin.reset();
        Walker.reset();
    }
    CCarveBeside(const CCarveBeside&) = delete;
    CCarveBeside& operator=(const CCarveBeside&) = delete;

    // The twin's target that carves the same bytes as target, after those
    // matched before (each is taken once, in order); SIZE_MAX when none.
    size_t Match(const CCarveTarget& target) {
        std::unique_lock<std::mutex> hold(Lock);
        Changed.wait(hold, [this] { return TargetsKnown || Ended; });
        if (!TargetsKnown) return SIZE_MAX;
        for (size_t at = NextMatch; at < Targets.size(); ++at)
            if (SameCarve(Targets[at], target)) {
                NextMatch = at + 1;
                return at;
            }
        return SIZE_MAX;
    }

    // The records of the twin's target in order, a run's once the run is
    // carved whole (waiting calls waiting now and then, unlocked; before
    // hears of each run carved without a report, before its records); the
    // first run they do not cover, which the caller carves itself.
    size_t Take(size_t target, const std::function<void(uint64_t offset, const uint8_t* data, size_t length)>& use,
                const std::function<void()>& waiting, const std::function<void(size_t run)>& before) {
        size_t runs = Targets[target].Runs.size();
        std::vector<CFinding> run;
        std::unique_lock<std::mutex> hold(Lock);
        for (;;) {
            if (Queue.empty()) {
                if (Ended) {
                    // Stopped in this run (or before this target): the rest is the caller's.
                    size_t from = Stopped && StopTarget == target ? StopRun : 0;
                    DropRun(run);
                    return std::min(from, runs);
                }
                Waiting = true;
                Changed.notify_all();
                hold.unlock();
                waiting();
                hold.lock();
                Changed.wait_for(hold, std::chrono::milliseconds(PROGRESS_INTERVAL_MS),
                                 [this] { return !Queue.empty() || Ended; });
                Waiting = false;
                continue;
            }
            CFinding finding = std::move(Queue.front());
            Queue.pop_front();
            if (finding.Target < target) {
                // Of a target nobody carves so.
                Held -= Weight(finding);
                Changed.notify_all();
                continue;
            }
            if (finding.Target > target) {
                // Not of this target (it cannot be, each target ends with its last run): the caller carves it.
                Queue.push_front(std::move(finding));
                DropRun(run);
                return 0;
            }
            if (!finding.RunDone) {
                run.push_back(std::move(finding));
                continue;
            }
            // A run carved whole: its records are the caller's.
            hold.unlock();
            before(finding.Run);
            for (const CFinding& record : run) use(record.Offset, record.Bytes.data(), record.Bytes.size());
            hold.lock();
            DropRun(run);
            Held -= Weight(finding);
            Changed.notify_all();
            if (finding.Run + 1 == runs) return runs;
        }
    }

    // The free runs the twin's walk found for a layer of the same source
    // path, walked clean; null when none (the layer's own walk then).
    const std::vector<CByteRange>* KnownRuns(const CLayer& layer) {
        std::unique_lock<std::mutex> hold(Lock);
        Changed.wait(hold, [this] { return TargetsKnown || Ended; });
        if (!TargetsKnown) return nullptr;
        for (const CCarveTarget& target : Targets)
            if (target.Clean && target.Bytes->GetOrigin().SourcePathText() == layer.GetOrigin().SourcePathText())
                return &target.Runs;
        return nullptr;
    }

    // Bytes the twin has scanned so far, for the progress line.
    uint64_t Scanned() const { return ScannedBytes.load(std::memory_order_relaxed); }

private:
    struct CFinding {
        size_t Target = 0, Run = 0;
        bool RunDone = false;  // else a record
        uint64_t Offset = 0;
        std::vector<uint8_t> Bytes;
    };
    static uint64_t Weight(const CFinding& finding) { return sizeof(CFinding) + finding.Bytes.size(); }

    // Under the lock.
    void DropRun(std::vector<CFinding>& run) {
        for (const CFinding& finding : run) Held -= Weight(finding);
        run.clear();
        Changed.notify_all();
    }

    // False when the twin is to stop (cancelled, or held too much while the
    // exporter waits for this run).
    bool Push(CFinding finding) {
        uint64_t weight = Weight(finding);
        std::unique_lock<std::mutex> hold(Lock);
        for (;;) {
            if (Cancel) return false;
            if (Held + weight <= MostHeld || finding.RunDone) break;
            // All that is held waits in the exporter for the rest of this run.
            if (Waiting && Queue.empty()) return false;
            Changed.wait(hold);
        }
        Held += weight;
        Queue.push_back(std::move(finding));
        Changed.notify_all();
        return true;
    }

    // Carves each run of the targets known (Targets) whole, one after the other.
    void CarveKnown(size_t& target, size_t& run, bool& stopped) {
        for (target = 0; target < Targets.size() && !stopped; ++target) {
            const CCarveTarget& carving = Targets[target];
            CCarver carver = MakeCarver(target, run, stopped);
            for (run = 0; run < carving.Runs.size() && !stopped; ++run) {
                uint64_t reportsBefore = Reports->load();
                std::string error;
                uint64_t scannedBefore = carver.BytesScanned();
                uint64_t base = ScannedBytes.load(std::memory_order_relaxed);
                bool read = CarveRange(*carving.Bytes, carving.Runs[run].Start, carving.Runs[run].End, {}, carver,
                                       error, Progress(carver, scannedBefore, base, stopped));
                if (!RunCarved(read, reportsBefore, target, run, stopped)) break;
            }
            if (stopped) break;
        }
    }

    // Carves the runs the walker tells as it walks them: each run from its
    // first bytes on while the walk passes the rest, so that the whole run's
    // bytes reach the carver in order and it is ended where the walk ends it.
    void CarveWalked(size_t& target, size_t& run, bool& stopped) {
        for (target = 0; !stopped; ++target) {
            std::string path;
            {
                std::unique_lock<std::mutex> hold(Lock);
                Changed.wait(hold, [&] { return Cancel || Walked.size() > target || WalkEnded; });
                if (Cancel || WalkFailed) {
                    stopped = true;
                    run = 0;
                    return;
                }
                if (Walked.size() <= target) return;  // every target carved
                path = Walked[target].Path;
            }
            CLayer* bytes = Twin->FreeRunsLayer(path);
            if (bytes == nullptr) {
                // Not opened alike: the rest is the caller's.
                stopped = true;
                run = 0;
                return;
            }
            CCarver carver = MakeCarver(target, run, stopped);
            for (run = 0; !stopped; ++run) {
                uint64_t at = 0;
                {
                    std::unique_lock<std::mutex> hold(Lock);
                    Changed.wait(hold, [&] {
                        return Cancel || Walked[target].Runs.size() > run || Walked.size() > target + 1 || WalkEnded;
                    });
                    if (Cancel || WalkFailed) {
                        stopped = true;
                        return;
                    }
                    if (Walked[target].Runs.size() <= run) break;  // the target's every run carved
                    at = Walked[target].Runs[run].Start;
                }
                uint64_t reportsBefore = Reports->load();
                uint64_t scannedBefore = carver.BytesScanned();
                uint64_t base = ScannedBytes.load(std::memory_order_relaxed);
                std::function<bool()> progress = Progress(carver, scannedBefore, base, stopped);
                std::string error;
                bool read = true;
                carver.Begin(at);
                for (;;) {
                    uint64_t end = 0;
                    bool closed = false;
                    {
                        std::unique_lock<std::mutex> hold(Lock);
                        Changed.wait(hold, [&] {
                            const CWalkedRun& walked = Walked[target].Runs[run];
                            return Cancel || WalkEnded || walked.Closed || walked.End - at >= WalkStep;
                        });
                        const CWalkedRun& walked = Walked[target].Runs[run];
                        if (Cancel || (WalkFailed && !walked.Closed)) {
                            stopped = true;
                            break;
                        }
                        end = walked.End;
                        closed = walked.Closed;
                    }
                    if (at < end && !closed && ReadsWhileWalking != nullptr) ++*ReadsWhileWalking;
                    if (at < end && !(read = CarveOn(*bytes, at, end, carver, error, progress))) break;
                    if (closed) break;
                }
                carver.End();
                if (stopped) return;
                if (!RunCarved(read, reportsBefore, target, run, stopped)) return;
            }
        }
    }

    // The carver of a target, its records pushed as findings of target and run.
    CCarver MakeCarver(const size_t& target, const size_t& run, bool& stopped) {
        return CCarver([this, &target, &run, &stopped](uint64_t offset, const uint8_t* data, size_t length) {
            if (stopped) return;
            CFinding finding;
            finding.Target = target;
            finding.Run = run;
            finding.Offset = offset;
            finding.Bytes.assign(data, data + length);
            if (!Push(std::move(finding))) stopped = true;
        });
    }

    std::function<bool()> Progress(const CCarver& carver, uint64_t scannedBefore, uint64_t base, const bool& stopped) {
        return [this, &carver, scannedBefore, base, &stopped] {
            ScannedBytes.store(base + carver.BytesScanned() - scannedBefore, std::memory_order_relaxed);
            return !stopped;
        };
    }

    // A run carved to its end: its end told, unless a read failed or was
    // reported (the stack that searched reads it again, in its place) or the
    // twin is to stop; false then, with stopped.
    bool RunCarved(bool read, uint64_t reportsBefore, size_t target, size_t run, bool& stopped) {
        if (stopped || !read || Reports->load() != reportsBefore) {
            stopped = true;
            return false;
        }
        CFinding done;
        done.Target = target;
        done.Run = run;
        done.RunDone = true;
        if (!Push(std::move(done))) stopped = true;
        return !stopped;
    }

    void PublishTargets(std::vector<CCarveTarget> targets) {
        {
            std::lock_guard<std::mutex> hold(Lock);
            Targets = std::move(targets);
            TargetsKnown = true;
        }
        Changed.notify_all();
    }

    // On the walker's thread: opens the layers again and walks their free
    // runs, telling each as it goes; the targets are known once it is done.
    void Walk() {
        std::vector<CCarveTarget> targets;
        bool failed = false;
        try {
            if (Walker->OpenLayers(Path, AsImage)) {
                CFreeRunWatch watch;
                watch.Target = [this](const CLayer& layer) {
                    {
                        std::lock_guard<std::mutex> hold(Lock);
                        Walked.push_back({layer.GetOrigin().SourcePathText(), {}});
                    }
                    Changed.notify_all();
                };
                watch.Run = [this](uint64_t start, uint64_t end, bool closed) {
                    {
                        std::lock_guard<std::mutex> hold(Lock);
                        std::vector<CWalkedRun>& runs = Walked.back().Runs;
                        if (!runs.empty() && !runs.back().Closed && runs.back().Start == start)
                            runs.back() = {start, end, closed};
                        else
                            runs.push_back({start, end, closed});
                    }
                    Changed.notify_all();
                };
                bool whole = true;
                targets = Walker->FreeSpace([](const COrigin&, const std::string&) {}, whole, nullptr, &watch);
            }
        } catch (...) {
            // No memory, or a library that threw: nothing walked counts.
            targets.clear();
            failed = true;
        }
        {
            std::lock_guard<std::mutex> hold(Lock);
            Targets = std::move(targets);
            TargetsKnown = !failed;
            WalkEnded = true;
            WalkFailed = failed;
        }
        Changed.notify_all();
    }

    void Run() {
        size_t target = 0, run = 0;
        bool stopped = false;
        std::thread walking;
        try {
            if (Carve != ECarve::All && Walker) walking = std::thread([this] { Walk(); });
            bool opened = Twin->OpenLayers(Path, AsImage);
            if (walking.joinable()) {
                // Not opened: nothing carved alike, the carve after the search does it all.
                if (opened)
                    CarveWalked(target, run, stopped);
                else
                    stopped = true;
            } else {
                std::vector<CCarveTarget> targets;
                bool whole = true;
                if (!opened) {
                    // Nothing to carve alike: the carve after the search does it all.
                } else if (Carve == ECarve::All) {
                    CCarveTarget all;
                    if (Twin->WholeBytes(all)) targets.push_back(std::move(all));
                } else {
                    targets = Twin->FreeSpace([](const COrigin&, const std::string&) {}, whole);
                }
                PublishTargets(std::move(targets));
                CarveKnown(target, run, stopped);
            }
        } catch (...) {
            // No memory for a record held, or a library that threw: the rest is carved as before.
            stopped = true;
        }
        // The targets are the walk's: known once it is done.
        if (walking.joinable()) walking.join();
        // The twin's reads feed nothing once it is done.
        if (Tapped && Twin->Top()) Twin->Top()->TapReads(nullptr);
        {
            std::lock_guard<std::mutex> hold(Lock);
            if (stopped) {
                Stopped = true;
                StopTarget = target;
                StopRun = run;
            }
            Ended = true;
        }
        Changed.notify_all();
    }

    std::unique_ptr<CSourceStack> Twin;
    std::unique_ptr<CSourceStack> Walker;  // or none
    std::string Path;
    bool AsImage;
    ECarve Carve;
    std::shared_ptr<std::atomic<uint64_t>> Reports;  // made by the twin's layers
    uint64_t MostHeld;
    uint64_t WalkStep;            // bytes of a growing run read at once
    uint64_t* ReadsWhileWalking;  // or none
    bool Tapped = false;  // the carve's thread's own
    std::atomic<uint64_t> ScannedBytes{0};

    std::mutex Lock;
    std::condition_variable Changed;
    // Under the lock:
    std::vector<CCarveTarget> Targets;  // fixed once known
    bool TargetsKnown = false;
    size_t NextMatch = 0;
    std::deque<CFinding> Queue;
    uint64_t Held = 0;       // bytes of findings queued or in the exporter's run
    bool Waiting = false;    // the exporter waits for more of the queue
    bool Cancel = false;
    bool Ended = false;
    bool Stopped = false;    // ended before its last run
    size_t StopTarget = 0, StopRun = 0;
    // The walker's, as it walks: each target's layer by its source path, and
    // its runs so far, the last perhaps still growing.
    struct CWalkedRun {
        uint64_t Start = 0, End = 0;
        bool Closed = false;
    };
    struct CWalkedTarget {
        std::string Path;
        std::vector<CWalkedRun> Runs;
    };
    std::vector<CWalkedTarget> Walked;
    bool WalkEnded = false;
    bool WalkFailed = false;  // it threw: none of it counts

    std::thread Thread;      // last: started once the rest is made
};

// A twin of the stack for a container path, carving beside its search;
// null where that does not pay or could not tell the same: nothing to carve,
// one processor, log hashes that could not hear the carve's reads, no
// container.
std::unique_ptr<CCarveBeside> StartCarveBeside(const std::string& path, bool asImage, ECarve carve,
                                               const CSourceStack& stack, const CSourceHashes* hashes,
                                               const CCarveBesideSettings& settings) {
    if (!settings.On || carve == ECarve::None || (hashes && !hashes->Beside) || UsableProcessorCount() < 2 ||
        stack.IsExcludedPath(path))
        return nullptr;
    auto reports = std::make_shared<std::atomic<uint64_t>>(0);
    // Its views and openers are the stack's; its reports only counted. Made
    // here, above sources/, as every stack is, so that a static link finds
    // the openers of the build's container library.
    auto alike = [&stack](CStackHandlers handlers) {
        auto made = std::make_unique<CSourceStack>(std::move(handlers));
        made->ShadowCopies = stack.ShadowCopies;
        made->OpenContainerLayer = stack.OpenContainerLayer;
        made->OpenRawImageLayer = stack.OpenRawImageLayer;
        made->OpenNestedLayer = stack.OpenNestedLayer;
        return made;
    };
    CStackHandlers handlers;
    handlers.Report = [reports](const COrigin&, const std::string&) { reports->fetch_add(1); };
    auto twin = alike(std::move(handlers));
    // The walker's reads carve nothing: what they meet the twin's reads or the search say.
    std::unique_ptr<CSourceStack> walker;
    if (carve == ECarve::Unallocated) {
        CStackHandlers quiet;
        quiet.Report = [](const COrigin&, const std::string&) {};
        walker = alike(std::move(quiet));
    }
    return std::make_unique<CCarveBeside>(std::move(twin), std::move(walker), path, asImage, carve, std::move(reports),
                                          settings, hashes ? hashes->Beside : nullptr);
}
#else
class CCarveBeside {
public:
    size_t Match(const CCarveTarget&) { return SIZE_MAX; }
    const std::vector<CByteRange>* KnownRuns(const CLayer&) { return nullptr; }
    size_t Take(size_t, const std::function<void(uint64_t, const uint8_t*, size_t)>&, const std::function<void()>&,
                const std::function<void(size_t)>&) {
        return 0;
    }
    uint64_t Scanned() const { return 0; }
};
std::unique_ptr<CCarveBeside> StartCarveBeside(const std::string&, bool, ECarve, const CSourceStack&,
                                               const CSourceHashes*, const CCarveBesideSettings&) {
    return nullptr;
}
#endif

}  // namespace

void CImageProgress::Show(const CExporter& exporter, bool force) {
    if (!Line.IsShown()) return;
    uint64_t now = NowMs();
    if (!force && Line.IsUsed() && now - LastShown < PROGRESS_INTERVAL_MS) return;
    LastShown = now;
    char piece[256];
    snprintf(piece, sizeof piece, "file systems: %llu, files looked at: %llu, index files: %llu, records exported: %llu",
             static_cast<unsigned long long>(FileSystems), static_cast<unsigned long long>(FilesLookedAt),
             static_cast<unsigned long long>(IndexFiles), static_cast<unsigned long long>(exporter.GetRecordCount()));
    // The layer's path, its end when long: a line wider than the terminal
    // would wrap, and the next one no longer cover it.
    // A name in an image is the suspect's: it may not drive the terminal.
    std::string layer = TerminalText(PathText(Layer));
    constexpr size_t MOST_SHOWN = 60;
    if (layer.size() > MOST_SHOWN) {
        size_t from = layer.size() - (MOST_SHOWN - 3);
        while (from < layer.size() && (static_cast<unsigned char>(layer[from]) & 0xC0) == 0x80) ++from;
        layer = "..." + layer.substr(from);
    }
    std::string text = layer.empty() ? std::string(piece) : layer + ": " + piece;
    if (BytesCarved > 0) {
        snprintf(piece, sizeof piece, ", carved: %llu MiB", static_cast<unsigned long long>(BytesCarved >> 20));
        text += piece;
    }
    if (Total > 0) {
        uint64_t at = Position < Total ? Position : Total;
        snprintf(piece, sizeof piece, " (%u%%", static_cast<unsigned>(at * 100 / Total));
        text += piece;
        uint64_t elapsed = now - ScanStarted;
        if (elapsed >= 1000 && at > 0) {
            double rate = static_cast<double>(at) / (static_cast<double>(elapsed) / 1000.0);
            uint64_t left = static_cast<uint64_t>(static_cast<double>(Total - at) / rate);
            snprintf(piece, sizeof piece, ", %.0f MiB/s, %llu:%02llu left", rate / (1 << 20),
                     static_cast<unsigned long long>(left / 60), static_cast<unsigned long long>(left % 60));
            text += piece;
        }
        text += ')';
    }
    // The rest of a longer line before it is wiped.
    Line.Write(text + "\033[K");
}

// A total of 0 means the size is unknown or nothing is to be scanned; Show then leaves out the
// percentage and the time left.
void CImageProgress::BeginScan(uint64_t total) {
    Total = total;
    Position = 0;
    ScanStarted = NowMs();
}

void CImageProgress::Clear() { Line.Clear(); }

CStackHandlers StackHandlers(CExporter& exporter, CImageProgress& progress) {
    CStackHandlers handlers;
    handlers.IndexFile = [&exporter, &progress](const COrigin& origin, const uint8_t* data, uint64_t length) {
        ++progress.IndexFiles;
        bool whole = ExportClaimedIndexFile(exporter, origin, data, length);
        progress.Show(exporter);
        return whole;
    };
    handlers.CopiesOfNext = [&exporter](std::shared_ptr<CCopyLookup> copies) { exporter.SetCopies(std::move(copies)); };
    handlers.Report = [&exporter, &progress](const COrigin& where, const std::string& what) {
        progress.Clear();
        exporter.Report(where, what);
    };
    handlers.LayerOpened = [&exporter, &progress](const CLayer& layer) {
        const COrigin& origin = layer.GetOrigin();
        if (!origin.Steps.empty() && origin.Steps.back().Kind == EStepKind::FileSystem) ++progress.FileSystems;
        progress.Layer = origin.SourcePathText();
        progress.Show(exporter);
    };
    auto lookedAtBefore = std::make_shared<uint64_t>(0);
    auto lastLayer = std::make_shared<const CLayer*>(nullptr);
    handlers.Looking = [&exporter, &progress, lookedAtBefore, lastLayer](const CLayer& layer, uint64_t lookedAt) {
        if (*lastLayer != &layer) {
            *lastLayer = &layer;
            *lookedAtBefore = progress.FilesLookedAt;
        }
        progress.FilesLookedAt = *lookedAtBefore + lookedAt;
        progress.Show(exporter);
    };
    return handlers;
}

namespace {

// Carves each target's runs, the progress line told of every piece; where
// the carve beside the search carved a target's runs the same way, their
// records are taken from it, those in the index files' blocks left out.
bool CarveTargets(const std::vector<CCarveTarget>& targets, CExporter& exporter, CImageProgress& progress,
                  CCarveBeside* beside = nullptr, uint64_t* runsTaken = nullptr) {
    bool whole = true;
    uint64_t total = 0;
    for (const CCarveTarget& target : targets)
        for (const CByteRange& run : target.Runs) total += run.End - run.Start;
    uint64_t scanBefore = progress.BytesCarved;
    progress.BeginScan(total);
    for (const CCarveTarget& target : targets) {
        progress.Layer = target.Origin.SourcePathText();
        CCarveExport carving(target.Origin, exporter);
        size_t firstRun = 0;
        if (beside != nullptr && !target.Runs.empty()) {
            size_t twin = beside->Match(target);
            if (twin != SIZE_MAX) {
                uint64_t carvedBefore = progress.BytesCarved;
                uint64_t twinBefore = beside->Scanned();
                auto show = [&] {
                    uint64_t scanned = std::min(beside->Scanned() - twinBefore, total - (carvedBefore - scanBefore));
                    progress.BytesCarved = std::max(progress.BytesCarved, carvedBefore + scanned);
                    progress.Position = progress.BytesCarved - scanBefore;
                    progress.Show(exporter);
                };
                firstRun = beside->Take(
                    twin,
                    [&](uint64_t offset, const uint8_t* data, size_t length) {
                        if (OutsideSkip(target.Skip, offset, length) &&
                            !exporter.ExportCarvedRecord(carving.Origin, offset, data, length))
                            carving.Whole = false;
                    },
                    show,
                    [&, checked = false](size_t run) mutable {
                        // What the layer's checks met before (in the search's reads) is
                        // said where the carve's first read would have said it: at the
                        // first run with bytes outside the index files' blocks. A read
                        // of no bytes reads nothing more.
                        if (checked || !ReadsOutsideSkip(target.Runs[run], target.Skip)) return;
                        checked = true;
                        uint8_t none = 0;
                        std::string ignored;
                        target.Bytes->Read(target.Runs[run].Start, &none, 0, ignored);
                    });
                if (runsTaken != nullptr) *runsTaken += firstRun;
                // The runs taken, as scanned.
                uint64_t taken = 0;
                for (size_t run = 0; run < firstRun; ++run) taken += target.Runs[run].End - target.Runs[run].Start;
                progress.BytesCarved = carvedBefore + taken;
                progress.Position = progress.BytesCarved - scanBefore;
            }
        }
        for (size_t index = firstRun; index < target.Runs.size(); ++index) {
            const CByteRange& run = target.Runs[index];
            uint64_t carvedBefore = progress.BytesCarved;
            uint64_t scannedBefore = carving.Carver.BytesScanned();
            std::string readError;
            bool read = CarveRange(*target.Bytes, run.Start, run.End, target.Skip, carving.Carver, readError, [&] {
                progress.BytesCarved = carvedBefore + carving.Carver.BytesScanned() - scannedBefore;
                progress.Position = progress.BytesCarved - scanBefore;
                progress.Show(exporter);
                return true;
            });
            if (!read) {
                progress.Clear();
                exporter.Report(target.Origin, readError);
                whole = false;
            }
        }
        if (!carving.Whole) whole = false;
    }
    return whole;
}

}  // namespace

bool ExportSource(const std::string& path, bool asImage, ECarve carve, CSourceStack& stack, CExporter& exporter,
                  CImageProgress& progress, const CSourceHashes* hashes, const CCarveBesideSettings& besideSettings) {
    uint64_t indexFilesBefore = progress.IndexFiles, recordsBefore = exporter.GetRecordCount();
    uint64_t viewRepeatsBefore = exporter.GetViewRepeats();
    bool opened = false;
    // The carve of the free runs, beside the search, through layers of its own.
    std::unique_ptr<CCarveBeside> beside =
        StartCarveBeside(path, asImage, carve, stack, hashes, besideSettings);
    // The log's hashes are told of the top layer as soon as it is open, so
    // that they hear the search's reads too and hash the files beside it
    // while it runs; they read what the run did not before it is closed. The
    // image's checks see those reads too, so its damage is asked for after them.
    const CSourceHashes* told = nullptr;
    if (hashes)
        stack.TopOpened = [&](CLayer& top) {
            if (hashes->Opened) hashes->Opened(top, carve != ECarve::None);
            told = hashes;
        };
    bool whole = stack.ExportPath(path, asImage, &opened);
    stack.TopOpened = nullptr;
    if (told && told->Searched) told->Searched();
    auto close = [&] {
        beside.reset();
        if (told && told->Done) told->Done();
        if (stack.CheckDamage()) whole = false;
        progress.Layer.clear();
        stack.Close();
        return whole;
    };
    if (!opened || (!whole && !stack.OpenedInside() && !stack.Top()->HoldsFiles() && carve != ECarve::All)) {
        // Nothing inside it could be opened (said already); --carve=all still carves its bytes whole.
        return close();
    }
    // A layer's bytes that no listing reaches (a segment past a gap, a file
    // system with a name whose file could not be read) are carved whatever
    // --carve says; with --carve=all, those that lie outside the top's bytes.
    auto carveWhole = [&](bool besideWhole) {
        std::vector<CCarveTarget> targets = stack.CarvedWhole(
            [&](const COrigin& where, const std::string& what) {
                progress.Clear();
                exporter.Report(where, what);
            },
            besideWhole, whole);
        if (!targets.empty() && !CarveTargets(targets, exporter, progress, beside.get(), besideSettings.RunsTaken))
            whole = false;
        progress.EndScan();
    };
    // Said of the container, so that the case keeps it with its row.
    const COrigin top = stack.Top()->GetOrigin();
    auto sayOfTop = [&](const std::string& what, bool loss) {
        progress.Clear();
        exporter.Report(top, what);
        if (loss) whole = false;
    };
    if (uint64_t repeats = exporter.GetViewRepeats() - viewRepeatsBefore)
        sayOfTop(std::to_string(repeats) +
                     " records of shadow copies repeat, byte for byte, records of the same file in a later view of "
                     "its volume; left out",
                 false);
    if (carve == ECarve::None) {
        carveWhole(false);
        if (progress.IndexFiles == indexFilesBefore && exporter.GetRecordCount() == recordsBefore)
            sayOfTop("no index file found in it", true);
        progress.Show(exporter, true);
        return close();
    }

    // The index files are exported before anything is carved, so that their
    // blocks are left out and their records known.
    exporter.DropCarvedRepeats();
    uint64_t repeatsBefore = exporter.GetCarvedRepeats();
    std::vector<CCarveTarget> targets;
    if (carve == ECarve::All) {
        carveWhole(true);
        CCarveTarget target;
        if (stack.WholeBytes(target)) targets.push_back(std::move(target));
    } else {
        // The runs of every file system first, so that the progress line
        // knows how many bytes the scan has before it; where the carve
        // beside walked the same layer's runs clean, they are not walked again.
        CKnownFreeRuns known;
        if (beside) known = [&beside](const CLayer& layer) { return beside->KnownRuns(layer); };
        targets = stack.FreeSpace(
            [&](const COrigin& where, const std::string& what) {
                progress.Clear();
                exporter.Report(where, what);
            },
            whole, known);
    }
    if (!CarveTargets(targets, exporter, progress, beside.get(), besideSettings.RunsTaken)) whole = false;
    uint64_t repeats = exporter.GetCarvedRepeats() - repeatsBefore;
    if (progress.IndexFiles == indexFilesBefore && exporter.GetRecordCount() == recordsBefore)
        sayOfTop("no index file found in it, and no record carved", true);
    progress.Show(exporter, true);
    progress.EndScan();
    progress.Layer.clear();
    if (repeats != 0) sayOfTop(std::to_string(repeats) + " carved records repeat records of index files exported from it; left out", false);
    return close();
}

bool ExportCarvedFile(const std::string& path, CExporter& exporter, CImageProgress& progress,
                      const std::function<void(const uint8_t* data, size_t length)>& onBytes) {
    COrigin origin = COrigin().With({EStepKind::File, path}).With({EStepKind::Carved});
    CCarveExport carving(origin, exporter);
    auto say = [&](const std::string& line) {
        progress.Clear();
        exporter.Report(COrigin(), line);
    };
    std::string error;
    uint64_t carvedBefore = progress.BytesCarved;
    std::error_code sizeError;
    uint64_t size = std::filesystem::file_size(path, sizeError);
    progress.BeginScan(sizeError ? 0 : size);
    uint64_t repeatsBefore = exporter.GetCarvedRepeats();
    bool read = CarveFile(path, carving.Carver, error, [&](uint64_t scanned) {
        progress.Position = scanned;
        progress.BytesCarved = carvedBefore + scanned;
        progress.Show(exporter);
    }, onBytes);
    if (!read) say(error);
    bool found = carving.Carver.RecordsFound() > 0;
    if (read && !found) say(path + ": no record carved from it");
    progress.Show(exporter, true);
    progress.EndScan();
    if (uint64_t repeats = exporter.GetCarvedRepeats() - repeatsBefore)
        say(path + ": " + std::to_string(repeats) +
            " carved records repeat records of index files exported before; left out");
    return read && found && carving.Whole;
}
