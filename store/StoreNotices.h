#pragma once

#include <QObject>
#include <QString>

// What the record log has to tell the operator that comes from no operator action and no
// frame: the record file was removed or replaced while the station ran, and what became of
// its records. The log store raises these on the thread it runs on (the user-interface
// thread); the window passes them on to its reports.
class StoreNotices : public QObject {
    Q_OBJECT
public:
    static StoreNotices& instance();

signals:
    void notice(const QString& message);
};
