#pragma once

#include "records/LogStore.h"

#include <QDateTime>
#include <QString>
#include <array>
#include <functional>
#include <memory>

class FlexGrid;
class QLabel;

// The record log of the main window: the store and its record set, the records grid
// with its record count, the logging of complete frames and delete all.
//
// Failures throw StoreFailure, whose message names the file and the reason: setFlex
// when the store cannot be opened; logFrame after the grid shows the record, when it
// cannot be stored (Rows then stays, so the next frame takes the same serial number);
// Command1_Click and delRec when the delete fails, before the grid is touched.
class RecordLog {
public:
    struct Controls {
        FlexGrid* fg = nullptr;
        QLabel* totalrec = nullptr;
        std::array<QLabel*, 8> Label1{}; // reading displays, channel 0 to 7
    };
    using Clock = std::function<QDateTime()>;

    RecordLog(
        const Controls& controls, QString storePath,
        Clock clock = [] { return QDateTime::currentDateTime(); });

    // Opens the store (replacing the open one) and writes the grid's header row and
    // column formats.
    void setFlex();
    // Shows every stored record in the grid, read as the rows come into view.
    void fillGrid();
    // Writes the frame shown in the reading displays into the grid's last row and
    // appends it to the store.
    void logFrame();
    // Asks for confirmation and, on Yes, deletes every record.
    void Command1_Click();
    void delRec();

    // The open store; throws StoreFailure before the first setFlex.
    LogStore& store() const;

private:
    void requireOpen() const;

    Controls c_;
    QString storePath_;
    Clock clock_;
    std::shared_ptr<LogStore> db_;
    std::shared_ptr<LogRecordset> rs_;
};
