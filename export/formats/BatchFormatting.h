#pragma once
// Records formatted in batches by worker threads while the exporter reads
// the next ones, their bytes written to the sink in the records' order. A
// format is a copyable function object, one copy a batch slot:
//   void operator()(CTextBuffer& out, const CExportRecord& record)
// appends the record's bytes. A batch whose formatting faulted (a mapped page
// that could not be read in) is formatted again on the exporter's thread,
// where the fault is reported for its file. The records' texts are views into
// their file: Flush before the file goes away.
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "Common/Src/SeException.h"
#include "export/ExportRecord.h"
#include "export/formats/JsonText.h"
#include "export/formats/OutputSink.h"

template <class CFormat>
class CBatchFormatting {
public:
    static constexpr size_t BATCH = 256;
    static constexpr size_t SLOTS = 8;

    CBatchFormatting(const CFormat& format, unsigned threads) {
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

    // main formats a faulted batch again, on this thread.
    void Add(const CExportRecord& record, COutputSink& sink, CFormat& main) {
        CSlot& slot = Slots[Fill];
        slot.Records.push_back(record);
        if (slot.Records.size() == BATCH) Submit(sink, main);
    }

    // Every batch written (or, with discard, dropped); the records may go away after this.
    void Flush(COutputSink& sink, CFormat& main, bool discard) {
        std::unique_lock<std::mutex> hold(Lock);
        if (!Slots[Fill].Records.empty()) {
            if (discard) {
                Slots[Fill].Records.clear();
            } else {
                // The ring may be full: the oldest batch leaves first.
                while (Slots[Fill].State != EState::Filling) {
                    Changed.wait(hold, [&] { return Slots[Collect].State == EState::Done; });
                    WriteOut(hold, sink, main);
                }
                Slots[Fill].State = EState::Ready;
                Fill = (Fill + 1) % SLOTS;
                ++InFlight;
                Changed.notify_all();
            }
        }
        while (InFlight > 0) {
            Changed.wait(hold, [&] { return Slots[Collect].State == EState::Done; });
            if (discard) {
                Slots[Collect].Records.clear();
                Slots[Collect].State = EState::Filling;
                Collect = (Collect + 1) % SLOTS;
                --InFlight;
            } else {
                WriteOut(hold, sink, main);
            }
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
        std::vector<CExportRecord> Records;
        CTextBuffer Out;
        CFormat Format;
        EState State = EState::Filling;
        bool Faulted = false;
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
            slot->Faulted = false;
            try {
                for (const CExportRecord& record : slot->Records) slot->Format(slot->Out, record);
            } catch (CStdSeException* fault) {
                delete fault;
                slot->Faulted = true;
            }
            hold.lock();
            slot->State = EState::Done;
            Changed.notify_all();
        }
    }

    // Hands the batch being filled to the workers, and writes the batches
    // done, in order, until the next slot is free to fill.
    void Submit(COutputSink& sink, CFormat& main) {
        std::unique_lock<std::mutex> hold(Lock);
        Slots[Fill].State = EState::Ready;
        Fill = (Fill + 1) % SLOTS;
        ++InFlight;
        hold.unlock();
        Changed.notify_all();
        hold.lock();
        while (Slots[Collect].State == EState::Done || Slots[Fill].State != EState::Filling) {
            Changed.wait(hold, [&] { return Slots[Collect].State == EState::Done; });
            WriteOut(hold, sink, main);
        }
    }

    // Writes the oldest batch, which is done, and frees its slot.
    void WriteOut(std::unique_lock<std::mutex>& hold, COutputSink& sink, CFormat& main) {
        CSlot& slot = Slots[Collect];
        if (slot.Faulted) {
            // Freed first, so that the fault leaves the ring whole.
            std::vector<CExportRecord> records;
            records.swap(slot.Records);
            slot.Records.reserve(BATCH);
            slot.State = EState::Filling;
            Collect = (Collect + 1) % SLOTS;
            --InFlight;
            hold.unlock();
            CTextBuffer out;
            for (const CExportRecord& record : records) {
                out.Clear();
                main(out, record);
                sink.Append(out.View());
                sink.Commit();
            }
            hold.lock();
            return;
        }
        hold.unlock();
        sink.Append(slot.Out.View());
        sink.Commit();
        slot.Records.clear();
        hold.lock();
        slot.State = EState::Filling;
        Collect = (Collect + 1) % SLOTS;
        --InFlight;
    }

    CSlot Slots[SLOTS];
    size_t Fill = 0;      // the slot being filled
    size_t Collect = 0;   // the oldest slot not written yet
    size_t InFlight = 0;  // batches handed over and not written yet
    std::mutex Lock;
    std::condition_variable Changed;
    bool Stop = false;
    std::vector<std::thread> Threads;
};
