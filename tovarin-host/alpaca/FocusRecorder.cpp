/*
 * Collects plot records and focus points, replacing each list by a changed copy so that a pointer
 * given out earlier keeps its contents. A client's arrived move is held in pending, and a later
 * call of due turns it into a focus point once it has stood long enough. The record list has to
 * stay in time order, since trimming stops at the first record young enough.
 */
#include "alpaca/FocusRecorder.h"

#include <chrono>
#include <cmath>

namespace {

using Mark = FocusHistoryRecord::Mark;

}  // namespace

FocusRecorder::FocusRecorder(double standingSeconds)
    : standing(Clock::seconds(standingSeconds)),
      records(std::make_shared<const std::vector<FocusHistoryRecord>>()),
      kept(std::make_shared<const std::vector<FocusPoint>>()) {}

void FocusRecorder::keep(std::vector<FocusPoint> points) {
    if (points.size() > MostPoints) points.erase(points.begin(), points.end() - MostPoints);
    kept = std::make_shared<const std::vector<FocusPoint>>(std::move(points));
}

void FocusRecorder::sample(TimePoint at, int position, std::optional<double> averaged) {
    if (!records->empty()) {
        const FocusHistoryRecord& last = records->back();
        // Compared with the last record, not the last reading, so a slow drift adds up: from
        // 11.50, 11.53 is passed over but 11.56 gets a record.
        const bool sameTemperature =
            last.temperature.has_value() == averaged.has_value() &&
            (!averaged || std::fabs(*last.temperature - *averaged) < TemperatureStep);
        if (last.position == position && sameTemperature &&
            at - last.at < Clock::seconds(QuietSampleSeconds)) {
            return;
        }
    }
    FocusHistoryRecord r;
    r.at = at;
    r.position = position;
    r.temperature = averaged;
    append(r);
}

void FocusRecorder::moveEnded(TimePoint at, int position, std::optional<double> averaged,
                              bool client, bool arrived) {
    FocusHistoryRecord r;
    r.at = at;
    r.position = position;
    r.temperature = averaged;
    r.mark = client ? Mark::ClientMove : Mark::CompensatingMove;
    append(r);
    // A compensating move leaves pending alone, so the wait goes on for the position the client
    // chose.
    if (!client) return;
    pending.reset();
    if (arrived && averaged) pending = r;
}

std::optional<FocusPoint> FocusRecorder::due(TimePoint now, std::int64_t wallNow) {
    if (!pending || now - pending->at < standing) return std::nullopt;
    FocusPoint p;
    // The point is dated at the move's end, not when it falls due: 605 seconds after the move,
    // when is wallNow - 605.
    const auto ago = std::chrono::duration_cast<std::chrono::seconds>(now - pending->at);
    p.when = wallNow - ago.count();
    p.position = pending->position;
    // There is a value here because moveEnded fills pending only with a temperature present.
    p.temperature = *pending->temperature;
    // Its mark on the plot, where the client left it.
    FocusHistoryRecord end = *pending;
    end.mark = Mark::FocusRunEnd;
    pending.reset();
    auto history = std::make_shared<std::vector<FocusHistoryRecord>>(*records);
    // Samples may have come in since the move ended, so the mark goes back to its place in time,
    // after records of the same instant.
    auto place = history->end();
    while (place != history->begin() && (place - 1)->at > end.at) --place;
    history->insert(place, end);
    records = std::move(history);
    auto points = std::make_shared<std::vector<FocusPoint>>(*kept);
    points->push_back(p);
    if (points->size() > MostPoints) points->erase(points->begin());
    kept = std::move(points);
    return p;
}

void FocusRecorder::forget() {
    // Without this, a move made before the points were dropped could still become one.
    pending.reset();
    kept = std::make_shared<const std::vector<FocusPoint>>();
}

void FocusRecorder::append(const FocusHistoryRecord& record) {
    auto history = std::make_shared<std::vector<FocusHistoryRecord>>(*records);
    history->push_back(record);
    // Age is measured from the new record, then the count limit may drop more: 6001 records, none
    // too old, lose the first.
    const TimePoint oldest = record.at - Clock::seconds(KeptHours * 3600);
    std::size_t old = 0;
    while (old < history->size() && (*history)[old].at < oldest) ++old;
    if (history->size() - old > MostRecords) old = history->size() - MostRecords;
    history->erase(history->begin(), history->begin() + static_cast<std::ptrdiff_t>(old));
    records = std::move(history);
}
