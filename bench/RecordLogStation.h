#pragma once

#include "model/StationModel.h"
#include "records/RecordLog.h"
#include "widgets/FlexGrid.h"

#include <QString>
#include <QWidget>
#include <memory>

// The record log on its model, with the records grid that shows the model's grid, as the
// window makes them; every channel reads 23.5. The log is not opened yet. The model is
// made first so that it outlives the grid that shows it.
struct RecordLogStation {
    StationModel model;
    QWidget window;
    FlexGrid* fg = new FlexGrid(model.grid(), &window);
    std::unique_ptr<RecordLog> log;

    explicit RecordLogStation(const QString& path) {
        fg->setGeometry(0, 32, 313, 441);
        for (int chan = 0; chan < StationModel::channelCount; ++chan)
            model.setValue(chan, QStringLiteral("23.5"), 23.5);
        log = std::make_unique<RecordLog>(model, path);
    }
};
