#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "alpaca/FocusHistoryRecord.h"
#include "alpaca/FocusPoint.h"
#include "services/Clock.h"

// What a focuser's night leaves for its setup page: its position and
// averaged temperature over the last hours, with a mark at each move's end
// (the plot's records), and the focus points, taken where a client left the
// focuser standing for a while after its move. A plain value for the owner's
// thread; what it gives out is immutable, so that a snapshot can carry it.
class FocusRecorder {
public:
    using TimePoint = Clock::TimePoint;
    using History = std::shared_ptr<const std::vector<FocusHistoryRecord>>;
    using Points = std::shared_ptr<const std::vector<FocusPoint>>;

    // As far back as the plot is ever drawn, and no more records than that
    // takes at its busiest: a morning's restart is no night's end.
    static constexpr double KeptHours = 12;
    static constexpr std::size_t MostRecords = 6000;
    // A year of nights, at a few focus runs each, is more than a fit needs.
    static constexpr std::size_t MostPoints = 500;
    // A plain record at least this often while nothing changes, so that the
    // plot's lines run on through a quiet hour.
    static constexpr double QuietSampleSeconds = 60;
    // A change of the averaged temperature worth a record of its own.
    static constexpr double TemperatureStep = 0.05;

    // A client's focus stands once nothing but compensation has moved the
    // focuser for `standingSeconds` after its move.
    explicit FocusRecorder(double standingSeconds);

    // The points kept from before (oldest first): the newest MostPoints of them.
    void keep(std::vector<FocusPoint> points);
    // The focuser read at `at`: a record when it shows something new, or
    // when the last is old.
    void sample(TimePoint at, int position, std::optional<double> averaged);
    // A move ended at `at`, marked as a client's or compensation's. A
    // client's that arrived, with a temperature, starts the wait for its
    // focus point; any client's move ends the wait for the one before.
    void moveEnded(TimePoint at, int position, std::optional<double> averaged, bool client,
                   bool arrived);
    // The focus point due at `now`, taken into the points; `wallNow` is now
    // as seconds since 1970 UTC, which dates it.
    std::optional<FocusPoint> due(TimePoint now, std::int64_t wallNow);
    // The focuser was let go of: the client's move waiting is no focus point.
    void cancel() { pending.reset(); }
    // Every focus point kept goes (the optics changed, say).
    void forget();

    const History& history() const { return records; }
    const Points& points() const { return kept; }

private:
    void append(const FocusHistoryRecord& record);

    const Clock::Duration standing;
    History records;
    Points kept;
    // The client's move that may become a focus point.
    std::optional<FocusHistoryRecord> pending;
};
