#pragma once
// Records formatted in batches by worker threads while the exporter reads
// the next ones, their bytes written to the sink in the records' order. A
// format is a copyable function object, one copy a batch slot:
//   void operator()(CTextBuffer& out, const CExportRecord& record)
// appends the record's bytes. A record owns what it holds, so a batch may
// outlive its file; a record written is handed back for reuse.
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "export/formats/ExportRecord.h"
#include "export/formats/JsonText.h"
#include "export/formats/OutputSink.h"

// Worker threads for a run of many records: one processor is left to the
// exporter, and more than `most` gain little over the writing. 0 for none.
inline unsigned FormattingThreads(unsigned most) {
    unsigned processors = std::thread::hardware_concurrency();
    unsigned threads = processors > 1 ? processors - 1 : 0;
    return threads > most ? most : threads;
}

template <class CFormat>
class CBatchFormatting {
public:
    static constexpr size_t BATCH = 256;
    static constexpr size_t SLOTS = 8;
    using CRecycle = std::function<void(std::unique_ptr<CExportRecord>)>;

    CBatchFormatting(const CFormat& format, unsigned threads, CRecycle recycle) : Recycle(std::move(recycle)) {
        for (CSlot& slot : Slots) {
            slot.Records.reserve(BATCH);
            slot.Format = format;
        }
        for (unsigned i = 0; i < threads; ++i) Threads.emplace_back([this] { Work(); });
    }
    ~CBatchFormatting() {
        {
            std::lock_guard<std::mutex> hold(Lock);
            Stop = true;
        }
        Changed.notify_all();
        for (std::thread& thread : Threads) thread.join();
    }

    void Add(std::unique_ptr<CExportRecord> record, COutputSink& sink) {
        CSlot& slot = Slots[Fill];
        slot.Records.push_back(std::move(record));
        if (slot.Records.size() == BATCH) Submit(sink);
    }

    // Every batch written.
    void Flush(COutputSink& sink) {
        std::unique_lock<std::mutex> hold(Lock);
        if (!Slots[Fill].Records.empty()) {
            // The ring may be full: the oldest batch leaves first.
            while (Slots[Fill].State != EState::Filling) {
                Changed.wait(hold, [&] { return Slots[Collect].State == EState::Done; });
                WriteOut(hold, sink);
            }
            Slots[Fill].State = EState::Ready;
            Fill = (Fill + 1) % SLOTS;
            ++InFlight;
            Changed.notify_all();
        }
        while (InFlight > 0) {
            Changed.wait(hold, [&] { return Slots[Collect].State == EState::Done; });
            WriteOut(hold, sink);
        }
    }

    // Each slot's format, for what it gathered on the way (after a Flush).
    template <class Visit>
    void ForEachFormat(Visit visit) {
        for (CSlot& slot : Slots) visit(slot.Format);
    }

private:
    enum class EState { Filling, Ready, Working, Done };
    struct CSlot {
        std::vector<std::unique_ptr<CExportRecord>> Records;
        CTextBuffer Out;
        CFormat Format;
        EState State = EState::Filling;
    };

    void Work() {
        std::unique_lock<std::mutex> hold(Lock);
        for (;;) {
            CSlot* slot = nullptr;
            Changed.wait(hold, [&] {
                // The oldest batch ready first.
                for (size_t i = 0; i < SLOTS && slot == nullptr; ++i) {
                    CSlot& candidate = Slots[(Collect + i) % SLOTS];
                    if (candidate.State == EState::Ready) slot = &candidate;
                }
                return slot != nullptr || Stop;
            });
            if (slot == nullptr) return;
            slot->State = EState::Working;
            hold.unlock();
            slot->Out.Clear();
            for (const auto& record : slot->Records) slot->Format(slot->Out, *record);
            hold.lock();
            slot->State = EState::Done;
            Changed.notify_all();
        }
    }

    // Hands the batch being filled to the workers, and writes the batches
    // done, in order, until the next slot is free to fill.
    void Submit(COutputSink& sink) {
        std::unique_lock<std::mutex> hold(Lock);
        Slots[Fill].State = EState::Ready;
        Fill = (Fill + 1) % SLOTS;
        ++InFlight;
        hold.unlock();
        Changed.notify_all();
        hold.lock();
        while (Slots[Collect].State == EState::Done || Slots[Fill].State != EState::Filling) {
            Changed.wait(hold, [&] { return Slots[Collect].State == EState::Done; });
            WriteOut(hold, sink);
        }
    }

    // Writes the oldest batch, which is done, and frees its slot.
    void WriteOut(std::unique_lock<std::mutex>& hold, COutputSink& sink) {
        CSlot& slot = Slots[Collect];
        hold.unlock();
        sink.Append(slot.Out.View());
        sink.Commit();
        for (auto& record : slot.Records) Recycle(std::move(record));
        slot.Records.clear();
        hold.lock();
        slot.State = EState::Filling;
        Collect = (Collect + 1) % SLOTS;
        --InFlight;
    }

    CRecycle Recycle;
    CSlot Slots[SLOTS];
    size_t Fill = 0;      // the slot being filled
    size_t Collect = 0;   // the oldest slot not written yet
    size_t InFlight = 0;  // batches handed over and not written yet
    std::mutex Lock;
    std::condition_variable Changed;
    bool Stop = false;
    std::vector<std::thread> Threads;
};
