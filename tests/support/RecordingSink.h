#pragma once

#include "model/StationReports.h"

#include <QString>
#include <vector>

// A front that records every failure and notice the station tells it, in order.
class RecordingSink : public ReportSink {
public:
    struct Told {
        Reports::Source source;
        ReportSink::Kind kind;
        QString message;
    };

    void show(Reports::Source source, Kind kind, const QString& message) override {
        told.push_back({source, kind, message});
    }
    void showFatal(Reports::Source source, const QString& message) override {
        told.push_back({source, Kind::Failure, message});
    }

    std::vector<Told> told;
};
