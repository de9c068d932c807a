#pragma once
// Records formatted in batches by worker threads while the exporter reads
// the next ones, their bytes written in the records' order. A format is a
// copyable function object, one copy a batch slot:
//   void operator()(CTextBuffer& out, const CExportRecord& record)
// appends the record's bytes. A record owns what it holds, so a batch may
// outlive its file; a record written is handed back for reuse.
//
// The worker that finishes the oldest batch writes it, and every later one
// done by then, straight from the batches' buffers to the sink's stream: the
// exporter's thread only reads records and hands them over, and no byte is
// copied on the way out. A slot goes round:
//   Filling (exporter) -> Ready -> Working (a worker) -> Done -> Writing
//   (the worker that writes) -> Written -> Filling (its records recycled)
// Each batch is one job of the export's pool; the exporter's thread sleeps
// on a condition variable while every slot is in flight.
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "export/record/ExportRecord.h"
#include "export/formats/ExportThreads.h"
#include "export/formats/JsonText.h"
#include "export/formats/OutputSink.h"

template <class CFormat>
class CBatchFormatting {
public:
    // Records a batch at most, and about the bytes its records may hold: few
    // batches (each one wakes a worker) for small records, and a few
    // megabytes in flight for large ones.
    static constexpr size_t BATCH = 256;
    static constexpr size_t BATCH_BYTES = 128 << 10;
    static constexpr size_t SLOTS = 8;
    using CRecycle = std::function<void(std::unique_ptr<CExportRecord>)>;

    CBatchFormatting(const CFormat& format, CWorkerPool& pool, CRecycle recycle) : Pool(pool), Recycle(std::move(recycle)) {
        for (CSlot& slot : Slots) {
            slot.Records.reserve(BATCH);
            slot.Format = format;
            slot.Job.Run = [this, &slot](size_t) { Work(slot); };
        }
    }
    // No batch may still be formatted or written when the slots go.
    ~CBatchFormatting() {
        for (CSlot& slot : Slots) Pool.Wait(slot.Job);
    }

    // The sink is the workers' from the first batch on, until Flush returns.
    void Add(std::unique_ptr<CExportRecord> record, COutputSink& sink) {
        CSlot& slot = Slots[Fill];
        slot.Bytes += record->KnownWeight();
        slot.Records.push_back(std::move(record));
        if (slot.Records.size() == BATCH || slot.Bytes >= BATCH_BYTES) Submit(sink);
    }

    // Every batch written; the sink is the caller's again.
    void Flush(COutputSink& sink) {
        if (!Slots[Fill].Records.empty()) Submit(sink);
        {
            std::unique_lock<std::mutex> hold(Lock);
            BatchWritten.wait(hold, [&] { return InFlight == 0; });
        }
        for (CSlot& slot : Slots)
            if (slot.State == EState::Written) Reclaim(slot);
    }

    // Each slot's format, for what it gathered on the way (after a Flush).
    template <class Visit>
    void ForEachFormat(Visit visit) {
        for (CSlot& slot : Slots) visit(slot.Format);
    }

private:
    enum class EState { Filling, Ready, Working, Done, Writing, Written };
    struct CSlot {
        std::vector<std::unique_ptr<CExportRecord>> Records;
        size_t Bytes = 0;  // the records' weight
        CTextBuffer Out;
        CFormat Format;
        EState State = EState::Filling;
        CWorkerPool::CJob Job;  // formats the batch, and writes what is done in order
    };

    // Hands the batch being filled to the workers, and waits until the next
    // slot is free to fill.
    void Submit(COutputSink& sink) {
        std::unique_lock<std::mutex> hold(Lock);
        if (Sink == nullptr) {
            // What the sink gathered before the workers came goes out first.
            sink.Flush();
            Sink = &sink;
        }
        CSlot& full = Slots[Fill];
        full.State = EState::Ready;
        Fill = (Fill + 1) % SLOTS;
        ++InFlight;
        hold.unlock();
        Pool.Start(full.Job, 1);
        hold.lock();
        CSlot& next = Slots[Fill];
        BatchWritten.wait(hold, [&] { return next.State == EState::Filling || next.State == EState::Written; });
        hold.unlock();
        if (next.State == EState::Written) Reclaim(next);
    }

    // The records of a written batch go back for reuse; on the exporter's
    // thread, which owns the spare records. Its job may be a moment from its
    // end when the batch is written.
    void Reclaim(CSlot& slot) {
        Pool.Wait(slot.Job);
        for (auto& record : slot.Records) Recycle(std::move(record));
        slot.Records.clear();
        slot.Bytes = 0;
        // A worker writing the batches before it reads each slot's state
        // under the lock.
        std::lock_guard<std::mutex> hold(Lock);
        slot.State = EState::Filling;
    }

    void Work(CSlot& slot) {
        {
            std::lock_guard<std::mutex> hold(Lock);
            slot.State = EState::Working;
        }
        slot.Out.Clear();
        for (const auto& record : slot.Records) slot.Format(slot.Out, *record);
        std::unique_lock<std::mutex> hold(Lock);
        slot.State = EState::Done;
        if (!WriterActive) WriteDone(hold);
    }

    // Writes the oldest batches while they are done; one worker at a time,
    // so that they leave in order. A batch done while this one writes is
    // seen when it comes back.
    void WriteDone(std::unique_lock<std::mutex>& hold) {
        WriterActive = true;
        while (Slots[Collect].State == EState::Done) {
            CSlot& slot = Slots[Collect];
            slot.State = EState::Writing;
            hold.unlock();
            Sink->WriteThrough(slot.Out.View());
            hold.lock();
            slot.State = EState::Written;
            Collect = (Collect + 1) % SLOTS;
            --InFlight;
            BatchWritten.notify_one();
        }
        WriterActive = false;
    }

    CWorkerPool& Pool;
    CRecycle Recycle;
    CSlot Slots[SLOTS];
    size_t Fill = 0;      // the slot being filled
    size_t Collect = 0;   // the oldest slot not written yet
    size_t InFlight = 0;  // batches handed over and not written yet
    bool WriterActive = false;
    COutputSink* Sink = nullptr;  // from the first batch on
    std::mutex Lock;
    std::condition_variable BatchWritten;  // the exporter waits for a free slot
};
