#pragma once

#include <cstdint>

// Told how far a long run over the records has come; it can ask the run to stop.
class Progress {
public:
    // How often, in records, a run reports.
    static constexpr std::int64_t every = 4096;

    virtual ~Progress() = default;
    // The records the run will go through, 0 when not known.
    virtual void start(std::int64_t total) = 0;
    // Records done so far. Returning false stops the run.
    virtual bool advance(std::int64_t done) = 0;
    // The run has gone on to a step of its own that reports no count, such as packing a
    // workbook ("compressing"); the next start() or finish() ends it.
    virtual void phase(const char* name) { static_cast<void>(name); }
    virtual void finish() = 0;
};

// Reports to a Progress that may be missing, every Progress::every records.
class ProgressTicker {
public:
    ProgressTicker(Progress* progress, std::int64_t total)
        : progress_(progress)
        , total_(total) {
        if (progress_ != nullptr)
            progress_->start(total);
    }
    ProgressTicker(const ProgressTicker&) = delete;
    ProgressTicker& operator=(const ProgressTicker&) = delete;
    ~ProgressTicker() {
        if (progress_ != nullptr)
            progress_->finish();
    }

    // One more record done; false when the run is asked to stop.
    bool tick() {
        ++done_;
        if (progress_ == nullptr || done_ % Progress::every != 0)
            return true;
        return progress_->advance(done_);
    }
    std::int64_t done() const { return done_; }
    // Every record is done, though the run goes on (a workbook still to be packed).
    void allDone() {
        if (progress_ != nullptr && total_ > 0)
            progress_->advance(total_);
    }
    void phase(const char* name) {
        if (progress_ != nullptr)
            progress_->phase(name);
    }

private:
    Progress* progress_;
    std::int64_t total_;
    std::int64_t done_ = 0;
};
